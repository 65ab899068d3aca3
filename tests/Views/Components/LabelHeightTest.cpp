// Wrapping labels keep the heights they answered per width while their
// text and font stay; a change of either is answered afresh.
#include "Rows.h"
#include "TileLabel.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

// Two label classes go through the same steps, each returning to an earlier text or font so that a
// kept height that outlived its text or font would show up as a wrong number.
TEST(LabelHeight, FollowsTextAndFontThroughItsKeptWidths)
{
    const QString shortText = QStringLiteral("Nominal");
    const QString longText = QStringLiteral("A status line long enough to need a second line at this width");
    // The large font is a copy of the small one with only the pixel size changed, so nothing but
    // size can explain a taller label.
    QFont small = Typography::font({11, QFont::Normal, FontDesign::standard});
    QFont large = small;
    large.setPixelSize(22);

    MiddleElidedLabel middle(shortText, 2);
    middle.setFont(small);
    ElidedLabel wrapped(small);
    wrapped.setWordWrap(true);
    wrapped.setText(shortText);
    // The two classes name their text setters differently, so each case wraps them in callables.
    // These hold references to the local labels, which must outlive the table.
    struct Case {
        const char* name;
        std::function<void(const QString&)> setText;
        std::function<void(const QFont&)> setFont;
        QWidget* label;
    };
    const Case cases[] = {
        {"middle-elided", [&](const QString& t) { middle.setFullText(t); }, [&](const QFont& f) { middle.setFont(f); },
         &middle},
        {"wrapped", [&](const QString& t) { wrapped.setText(t); }, [&](const QFont& f) { wrapped.setFont(f); },
         &wrapped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 180;
        const int one = c.label->heightForWidth(w);
        EXPECT_GT(one, 0);
        // The short text is as high at 1000 as at 180, so it takes one line at both.
        EXPECT_EQ(c.label->heightForWidth(1000), one);
        c.setText(longText);
        const int two = c.label->heightForWidth(w);
        EXPECT_GT(two, one) << "a longer text wraps";
        EXPECT_EQ(c.label->heightForWidth(1000), one) << "a wide enough label keeps it on one line";
        // Width 180 was last answered for the long text; a stale entry would return two here.
        c.setText(shortText);
        EXPECT_EQ(c.label->heightForWidth(w), one);
        c.setFont(large);
        EXPECT_GT(c.label->heightForWidth(w), one) << "a larger font is taller";
        c.setFont(small);
        EXPECT_EQ(c.label->heightForWidth(w), one);
    }
}
