#include "Contrast.h"
#include "ControlPalette.h"
#include "Looks.h"
#include "SegmentButton.h"
#include "SymbolIcon.h"
#include "ThemeStyle.h"
#include "Themes.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

class ThemeStyleLook : public testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        ThemeStyle::install();
        theme = Themes::make(GetParam().theme);
        const ColorScheme s = theme->forcedScheme().value_or(GetParam().scheme);
        window.setPalette(ControlPalette::make(*theme, s, QApplication::palette()));
        window.setAutoFillBackground(true);
        new QHBoxLayout(&window);
    }
    template <typename W> W* add(W* w)
    {
        window.layout()->addWidget(w);
        return w;
    }
    QImage shot(QWidget* w)
    {
        window.adjustSize();
        window.show();
        QApplication::processEvents();
        return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
    // The colour in img farthest from the window colour, inside rect.
    QColor strongest(const QImage& img, const QRect& rect)
    {
        const QColor bg = window.palette().color(QPalette::Window);
        QColor best = bg;
        double most = 1;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (const double r = Contrast::ratio(img.pixelColor(x, y), bg); r > most)
                    most = r, best = img.pixelColor(x, y);
        return best;
    }
    ThemePtr theme;
    QWidget window;
};

} // namespace

// Unticked check boxes and radio buttons show an outline that reads at 3:1
// on the window; ticked ones are filled; disabled ones are fainter.
TEST_P(ThemeStyleLook, UntickedIndicatorsAreVisibleTickedFilledDisabledFaint)
{
    const QColor window_ = window.palette().color(QPalette::Window);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{add(new QCheckBox("Show in tray")),
                                                                     add(new QRadioButton("Dark"))}) {
        const QImage off = shot(b);
        QStyleOptionButton opt;
        opt.initFrom(b);
        const QRect box =
            b->style()->subElementRect(b->inherits("QCheckBox") ? QStyle::SE_CheckBoxIndicator
                                                                : QStyle::SE_RadioButtonIndicator,
                                       &opt, b) &
            b->rect();
        const QColor outline = strongest(off, box);
        EXPECT_GE(Contrast::ratio(outline, window_), Contrast::kTertiary)
            << b->text().toStdString() << ": " << outline.name().toStdString() << " on " << window_.name().toStdString();
        b->setChecked(true);
        const QImage on = shot(b);
        const QColor accent = window.palette().color(QPalette::Highlight);
        // Inside the box or circle, clear of the tick and the dot.
        const QColor centre = on.pixelColor(box.left() + box.width() / 2, box.top() + int(box.height() * 0.22));
        EXPECT_LE(Contrast::ratio(centre, accent), 1.5) << "ticked: " << centre.name().toStdString();
        b->setEnabled(false);
        const QImage disabled = shot(b);
        EXPECT_LT(Contrast::ratio(strongest(disabled, box), window_), Contrast::ratio(strongest(on, box), window_))
            << "a disabled indicator looks the same as an enabled one";
    }
}

// The chosen segment differs from the others in fill and in text.
TEST_P(ThemeStyleLook, TheSelectedSegmentDiffersInFillAndText)
{
    auto* a = add(new SegmentButton(true, false, nullptr));
    auto* b = add(new SegmentButton(false, true, nullptr));
    a->setText("256 MB");
    b->setText("1 GB");
    b->setChecked(true);
    shot(a);
    const QImage off = a->grab().toImage(), on = b->grab().toImage();
    const QColor offFill = off.pixelColor(3, off.height() / 2), onFill = on.pixelColor(3, on.height() / 2);
    EXPECT_GE(Contrast::ratio(offFill, onFill), 1.5) << offFill.name().toStdString() << " vs " << onFill.name().toStdString();
    // The text: the colour farthest from each fill.
    auto ink = [](const QImage& img, const QColor& fill) {
        double most = 1;
        QColor best = fill;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 6; x < img.width() - 6; ++x)
                if (const double r = Contrast::ratio(img.pixelColor(x, y), fill); r > most)
                    most = r, best = img.pixelColor(x, y);
        return best;
    };
    const QColor offInk = ink(off, offFill), onInk = ink(on, onFill);
    EXPECT_NE(offInk.rgb(), onInk.rgb());
    EXPECT_GE(Contrast::ratio(onInk, onFill), Contrast::kBody) << "the chosen segment's text";
}

// A disabled button's symbol is drawn fainter than an enabled one's.
TEST_P(ThemeStyleLook, DisabledSymbolsAreFaded)
{
    auto* b = add(new QToolButton);
    setSymbolIcon(b, "chevron.down", 13);
    b->setIconSize(QSize(16, 16));
    const QColor bg = window.palette().color(QPalette::Window);
    // The whole shot: the button's rect may still be its size from before
    // the window was laid out.
    const QImage on = shot(b);
    const double enabled = Contrast::ratio(strongest(on, on.rect()), bg);
    b->setEnabled(false);
    const QImage off = shot(b);
    const double disabled = Contrast::ratio(strongest(off, off.rect()), bg);
    EXPECT_LT(disabled, 1 + (enabled - 1) * 0.6) << "enabled " << enabled << ":1, disabled " << disabled << ":1";
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemeStyleLook, testing::ValuesIn(allLooks()), lookName);

// Scroll bars are slim and have no arrow buttons; the handle still moves
// with the value and a click beside it pages.
TEST(ThemeStyle, ScrollBarsAreSlimWithoutArrows)
{
    ThemeStyle::install();
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 900);
    bar.setPageStep(100);
    bar.resize(bar.sizeHint().width(), 400);
    EXPECT_EQ(bar.sizeHint().width(), ThemeStyle::kScrollBarExtent);
    QStyleOptionSlider opt;
    opt.initFrom(&bar);
    opt.orientation = Qt::Vertical;
    opt.minimum = 0;
    opt.maximum = 900;
    opt.pageStep = 100;
    opt.sliderPosition = 0;
    QStyle* s = bar.style();
    EXPECT_TRUE(s->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddLine, &bar).isEmpty());
    EXPECT_TRUE(s->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSubLine, &bar).isEmpty());
    const QRect top = s->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, &bar);
    EXPECT_EQ(top.top(), 0);
    EXPECT_EQ(top.height(), 40); // a tenth of the bar for a tenth of the range
    opt.sliderPosition = 900;
    const QRect bottom = s->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, &bar);
    EXPECT_EQ(bottom.bottom(), 399);
    EXPECT_EQ(s->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, QPoint(5, 100), &bar), QStyle::SC_ScrollBarSubPage);
}
