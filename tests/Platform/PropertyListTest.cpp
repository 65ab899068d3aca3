/*
 * Checks that PropertyList turns XML property lists into Qt values and refuses other input. Short
 * bodies are wrapped by doc() and go to parse() as bytes, or are written to a temporary folder for
 * readDictionary() to load by path. Both calls return something that tests false on failure, so
 * one bad element has to reject the whole document instead of leaving a partial result.
 */
#include "PropertyList.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Supplies a valid prologue and plist element around the body, so a wrapped case can fail only
// because of its body. Cases about the wrapper itself are written out in full.
QByteArray doc(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
        + body + "\n</plist>\n";
}
} // namespace

TEST(PropertyList, ReadsEveryValueType)
{
    // The integer is padded with spaces and the base64 is split over two lines, so whitespace has
    // to be ignored in both: aGVs gives "hel" and bG8= gives "lo".
    const auto v = PropertyList::parse(doc(R"(<dict>
        <key>s</key><string>Velmaris &amp; co</string>
        <key>i</key><integer> -42 </integer>
        <key>r</key><real>1.5</real>
        <key>t</key><true/>
        <key>f</key><false/>
        <key>d</key><date>2026-01-02T03:04:05Z</date>
        <key>b</key><data>aGVs
          bG8=</data>
        <key>a</key><array><integer>1</integer><string>x</string><dict/></array>
        <key>e</key><string/>
    </dict>)"));
    ASSERT_TRUE(v);
    const QVariantMap m = v->toMap();
    EXPECT_EQ(m.value("s").toString(), "Velmaris & co");
    // The type is checked apart from the value because QVariant converts on request: a string
    // holding -42 would also pass toLongLong().
    EXPECT_EQ(m.value("i").typeId(), QMetaType::LongLong);
    EXPECT_EQ(m.value("i").toLongLong(), -42);
    EXPECT_EQ(m.value("r").typeId(), QMetaType::Double);
    EXPECT_EQ(m.value("r").toDouble(), 1.5);
    EXPECT_EQ(m.value("t"), QVariant(true));
    EXPECT_EQ(m.value("f"), QVariant(false));
    EXPECT_EQ(m.value("d").toDateTime(), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(m.value("b").toByteArray(), "hello");
    const QVariantList a = m.value("a").toList();
    ASSERT_EQ(a.size(), 3);
    EXPECT_EQ(a[0].toLongLong(), 1);
    EXPECT_EQ(a[1].toString(), "x");
    EXPECT_EQ(a[2].typeId(), QMetaType::QVariantMap);
    // A missing key would give an invalid QVariant, whose toString() is empty too, so only the
    // type shows that the empty element was kept.
    EXPECT_EQ(m.value("e").typeId(), QMetaType::QString);
}

TEST(PropertyList, RejectsWhatIsNotAnXmlPropertyList)
{
    const QByteArray cases[] = {
        QByteArray("bplist00\xd1\x01\x02", 11),                      // binary form
        doc("<dict><key>a</key></dict>"),                            // key without value
        doc("<dict><string>a</string><string>b</string></dict>"),    // value without key
        doc("<dict><key>a</key><integer>1.5</integer></dict>"),      // not an integer
        doc("<dict><key>a</key><data>!!</data></dict>"),             // not base64
        doc("<dict><key>a</key><unknown/></dict>"),                  // unknown element
        doc("<dict></dict><dict></dict>"),                           // two top-level values
        "<plist><dict><key>a</key><string>x</string></plist>",       // not well-formed
        "<html><dict/></html>",                                      // not a plist
        "",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toStdString());
        EXPECT_FALSE(PropertyList::parse(c));
    }
}

TEST(PropertyList, ReadDictionaryWantsADictionaryFile)
{
    QTemporaryDir dir;
    const auto write = [&](const char* name, const QByteArray& bytes) {
        // The file is flushed and closed when f goes out of scope, before the caller opens the
        // returned path. ASSERT_ macros need a void function, hence EXPECT_ here.
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const auto dict = PropertyList::readDictionary(write("a.plist", doc("<dict><key>k</key><string>v</string></dict>")));
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->value("k").toString(), "v");
    EXPECT_FALSE(PropertyList::readDictionary(write("b.plist", doc("<array/>"))));
    EXPECT_FALSE(PropertyList::readDictionary(dir.filePath("missing.plist")));
}
