/*
 * Turns the text of an XML property list into nested QVariants by recursive descent over a
 * QXmlStreamReader. readDictionary limits the file size and hands the bytes to parse, which checks
 * the plist wrapper, lets readValue build the single top-level value and then reads on to the end
 * of the document. A failure at any depth comes back as nullopt and drops the whole result, so a
 * caller never sees a partly filled tree.
 */
#include "PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QXmlStreamReader>

namespace {

constexpr qint64 kMaxFileBytes = 1 << 20;
// Bounds the recursion that nested input can cause. The top-level value has depth 0, so a value at
// depth 64 is still read and one at 65 fails the parse.
constexpr int kMaxDepth = 64;

// Reads the element the reader is positioned on (a StartElement) and leaves
// the reader on its EndElement.
std::optional<QVariant> readValue(QXmlStreamReader& r, int depth)
{
    if (depth > kMaxDepth)
        return std::nullopt;
    const QString tag = r.name().toString();
    if (tag == u"dict") {
        QVariantMap map;
        while (r.readNextStartElement()) {
            if (r.name() != u"key")
                return std::nullopt;
            const QString key = r.readElementText();
            // No start element here means that the key was the last thing in the dict, without a
            // value.
            if (r.hasError() || !r.readNextStartElement())
                return std::nullopt;
            auto v = readValue(r, depth + 1);
            if (!v)
                return std::nullopt;
            // A repeated key replaces the earlier value.
            map.insert(key, *v);
        }
        // The loop ends both at the closing tag and on malformed XML; only the error state tells
        // them apart.
        if (r.hasError())
            return std::nullopt;
        return QVariant(map);
    }
    if (tag == u"array") {
        QVariantList list;
        while (r.readNextStartElement()) {
            auto v = readValue(r, depth + 1);
            if (!v)
                return std::nullopt;
            list.append(*v);
        }
        if (r.hasError())
            return std::nullopt;
        return QVariant(list);
    }
    if (tag == u"true" || tag == u"false") {
        const bool b = tag == u"true";
        r.skipCurrentElement();
        return QVariant(b);
    }
    // With its default behaviour readElementText raises an error on a child element, so markup
    // inside a scalar is refused.
    const QString text = r.readElementText();
    if (r.hasError())
        return std::nullopt;
    if (tag == u"string")
        return QVariant(text);
    if (tag == u"integer") {
        bool ok = false;
        const qlonglong v = text.trimmed().toLongLong(&ok);
        // An empty, non-decimal or out-of-range number clears ok and fails the whole parse.
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    if (tag == u"real") {
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    if (tag == u"date") {
        const QDateTime d = QDateTime::fromString(text.trimmed(), Qt::ISODate);
        return d.isValid() ? std::optional<QVariant>(QVariant(d)) : std::nullopt;
    }
    if (tag == u"data") {
        QByteArray raw = text.toLatin1();
        // Encoded data is commonly wrapped and indented, and the strict decoding below would abort
        // at the first blank.
        raw.replace(' ', "").replace('\n', "").replace('\t', "").replace('\r', "");
        auto res = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
        return res ? std::optional<QVariant>(QVariant(*res)) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<QVariant> PropertyList::parse(const QByteArray& xml)
{
    if (xml.startsWith("bplist"))
        return std::nullopt;
    QXmlStreamReader r(xml);
    if (!r.readNextStartElement() || r.name() != u"plist")
        return std::nullopt;
    if (!r.readNextStartElement())
        return std::nullopt;
    auto v = readValue(r, 0);
    if (!v)
        return std::nullopt;
    // Nothing but the closing </plist> may follow.
    if (r.readNextStartElement() || r.hasError())
        return std::nullopt;
    // Reading to the end brings out errors after </plist>, such as stray text.
    while (!r.atEnd())
        r.readNext();
    if (r.hasError())
        return std::nullopt;
    return v;
}

std::optional<QVariantMap> PropertyList::readDictionary(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileBytes)
        return std::nullopt;
    // Asking for one byte more than the limit reveals a file that grew after the size check.
    const QByteArray bytes = f.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes)
        return std::nullopt;
    auto v = parse(bytes);
    if (!v || v->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v->toMap();
}
