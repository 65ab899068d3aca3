/*
 * Draws widgets on top of Fusion, replacing a few pieces and handing the rest to the base style.
 * Buttons inside a tile become capsules tinted from the palette's text colour, check boxes and
 * radio buttons are painted flat, and scroll bars shrink to a bare rounded handle. The scroll bar
 * has one source of geometry: subControlRect works it out, and both the painting and the hit test
 * ask it, so what is drawn and what reacts to the mouse stay in step. Colours are read from the
 * option's palette at each paint, so a changed palette shows at the next one.
 */
#include "ThemeStyle.h"

#include "Contrast.h"
#include "ThemeColor.h"
#include "Tile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {
// Push buttons and tool buttons with a text inside a dashboard tile.
bool inTile(const QWidget* w)
{
    if (!w || !(qobject_cast<const QPushButton*>(w) || qobject_cast<const QToolButton*>(w)))
        return false;
    // The tile may be any ancestor, so a button nested in inner containers still counts.
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const Tile*>(p))
            return true;
    return false;
}

// Tool buttons with an icon are left out: they keep the base style's panel even inside a tile.
bool textToolButton(const QWidget* w)
{
    const auto* b = qobject_cast<const QToolButton*>(w);
    return b && !b->text().isEmpty() && b->toolButtonStyle() != Qt::ToolButtonIconOnly && b->icon().isNull();
}

// The capsule of a button in a tile: a wash of the text colour, stronger
// when hovered or pressed, fainter when disabled.
void paintCapsule(QPainter* p, const QStyleOption* opt)
{
    const bool enabled = opt->state & QStyle::State_Enabled;
    const QColor text = opt->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    double wash = 0.10;
    // Pressed or checked is tested first, so a checked button keeps the strong wash while hovered.
    if (opt->state & (QStyle::State_Sunken | QStyle::State_On))
        wash = 0.24;
    else if (enabled && (opt->state & QStyle::State_MouseOver))
        wash = 0.16;
    // Half a pixel in, the one pixel wide outline falls on whole pixels and stays inside the
    // rectangle.
    const QRectF r = QRectF(opt->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // The radius stops at 8: a button 30 high leaves 29, whose half is 14.5, and gets 8; one 14
    // high leaves 13 and gets 6.5, fully round ends.
    const double radius = std::min(r.height() / 2, 8.0);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(withOpacity(text, enabled ? 0.35 : 0.2), 1));
    p->setBrush(withOpacity(text, enabled ? wash : 0.05));
    p->drawRoundedRect(r, radius, radius);
    if (opt->state & QStyle::State_HasFocus) {
        p->setPen(QPen(opt->palette.color(QPalette::Highlight), 1.5));
        p->setBrush(Qt::NoBrush);
        // The focus ring runs one pixel inside the outline; taking the same pixel off the radius
        // keeps the two curves parallel.
        p->drawRoundedRect(r.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    p->restore();
}
} // namespace

ThemeStyle::ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// Calling this again is harmless: a ThemeStyle already in place is kept. QApplication takes
// ownership of the new style.
void ThemeStyle::install()
{
    if (qobject_cast<ThemeStyle*>(QApplication::style()))
        return;
    QApplication::setStyle(new ThemeStyle);
}

QColor ThemeStyle::indicatorOutline(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    // Half way to the text, or further until it reads at 3:1.
    QColor c = Contrast::mix(window, Contrast::over(text, window), 0.55);
    // The first pass repeats the 0.55 mix, later ones move on by 0.05. The loop ends near the full
    // text colour even if the ratio is not met, so a low-contrast palette gets the strongest mix
    // tried.
    for (double t = 0.55; t < 1.0 && Contrast::ratio(c, window) < Contrast::kTertiary + 0.3; t += 0.05)
        c = Contrast::mix(window, Contrast::over(text, window), t);
    return c;
}

void ThemeStyle::drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const
{
    if (pe == PE_IndicatorCheckBox || pe == PE_IndicatorRadioButton) {
        const bool enabled = opt->state & State_Enabled;
        // The partly checked state counts as on here, so it gets the accent fill too; only the
        // mark differs below.
        const bool on = opt->state & (State_On | State_NoChange);
        const QPalette& pal = opt->palette;
        const QColor outline = indicatorOutline(pal);
        const QColor accent = pal.color(QPalette::Active, QPalette::Highlight);
        const QColor mark = pal.color(QPalette::Active, QPalette::HighlightedText);
        const double opacity = enabled ? 1.0 : 0.4;
        const QRectF r = QRectF(opt->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Multiplied into the painter's own opacity, so a fade set by the caller still applies.
        p->setOpacity(p->opacity() * opacity);
        p->setPen(QPen(on ? accent : outline, 1.5));
        p->setBrush(on ? accent : pal.color(QPalette::Base));
        if (pe == PE_IndicatorRadioButton) {
            p->drawEllipse(r);
            if (on) {
                p->setPen(Qt::NoPen);
                p->setBrush(mark);
                const double d = r.width() * 0.4;
                p->drawEllipse(QRectF(r.center().x() - d / 2, r.center().y() - d / 2, d, d));
            }
        } else {
            p->drawRoundedRect(r, 3, 3);
            // Tested before the tick, because `on` is also true for the partly checked state.
            if (opt->state & State_NoChange) {
                p->setPen(QPen(mark, 2, Qt::SolidLine, Qt::RoundCap));
                p->drawLine(QPointF(r.left() + r.width() * 0.25, r.center().y()),
                            QPointF(r.right() - r.width() * 0.25, r.center().y()));
            } else if (on) {
                QPainterPath tick;
                tick.moveTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52);
                tick.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.72);
                tick.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.30);
                p->setPen(QPen(mark, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p->setBrush(Qt::NoBrush);
                p->drawPath(tick);
            }
        }
        p->restore();
        return;
    }
    if ((pe == PE_PanelButtonCommand || pe == PE_PanelButtonTool || pe == PE_PanelButtonBevel) && inTile(w) &&
        (qobject_cast<const QPushButton*>(w) || textToolButton(w))) {
        paintCapsule(p, opt);
        return;
    }
    if (pe == PE_FrameFocusRect && inTile(w))
        return; // the capsule shows focus itself
    QProxyStyle::drawPrimitive(pe, opt, p, w);
}

void ThemeStyle::drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p, const QWidget* w) const
{
    if (ce == CE_PushButtonBevel && inTile(w)) {
        paintCapsule(p, opt);
        return;
    }
    // The toolbar and the menu bar lie flat in their window colour (the top
    // edge of the backdrop), not in Fusion's lighter gradient.
    if (ce == CE_ToolBar || ce == CE_MenuBarEmptyArea) {
        p->fillRect(opt->rect, opt->palette.color(QPalette::Window));
        return;
    }
    QProxyStyle::drawControl(ce, opt, p, w);
}

void ThemeStyle::drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                                    const QWidget* w) const
{
    if (cc == CC_ScrollBar) {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(opt);
        // An option of another type draws nothing, matching the empty rectangles subControlRect
        // returns for it.
        if (!bar)
            return;
        if (bar->minimum == bar->maximum)
            return; // nothing to scroll: no handle
        const QRect handle = subControlRect(cc, opt, SC_ScrollBarSlider, w);
        // Hovering the groove does not brighten the handle: the slider itself must be the active
        // part.
        const bool active = (opt->activeSubControls & SC_ScrollBarSlider) && (opt->state & (State_MouseOver | State_Sunken));
        const QColor text = opt->palette.color(QPalette::Active, QPalette::WindowText);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(withOpacity(text, active ? 0.6 : 0.38));
        // Painted two pixels slimmer on each side than the area that takes the mouse, which stays
        // the full handle.
        const QRectF r = QRectF(handle).adjusted(2, 2, -2, -2);
        const double radius = std::min(r.width(), r.height()) / 2;
        p->drawRoundedRect(r, radius, radius);
        p->restore();
        return;
    }
    QProxyStyle::drawComplexControl(cc, opt, p, w);
}

QRect ThemeStyle::subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                                 const QWidget* w) const
{
    if (cc == CC_ScrollBar) {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(opt);
        if (!bar)
            return {};
        const bool vertical = bar->orientation == Qt::Vertical;
        const QRect all = opt->rect;
        const int length = vertical ? all.height() : all.width();
        const int range = bar->maximum - bar->minimum;
        // The handle takes the page's share of the whole: length 200, range 300 and page step 100
        // give 200 * 100 / 400 = 50. A range of 10000 would give 2 and is raised to 28. On a bar
        // shorter than 28 the lower bound drops to its length, since std::clamp needs bounds in
        // order. Without a range the handle fills the bar and the division is skipped.
        const int handle = range <= 0 ? length
                                      : std::clamp(int(std::lround(double(length) * bar->pageStep /
                                                                   double(range + bar->pageStep))),
                                                   std::min(length, 28), length);
        // The handle's start moves over what it leaves free. With length 200 and handle 50,
        // position 150 of 0 to 300 gives 75: the sub page covers 0 to 75, the slider 75 to 125,
        // the add page 125 to 200.
        const int pos = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle,
                                                bar->upsideDown);
        auto span = [&](int from, int size) {
            return vertical ? QRect(all.left(), all.top() + from, all.width(), size)
                            : QRect(all.left() + from, all.top(), size, all.height());
        };
        switch (sc) {
        case SC_ScrollBarGroove: return all;
        case SC_ScrollBarSlider: return span(pos, handle);
        case SC_ScrollBarSubPage: return span(0, pos);
        case SC_ScrollBarAddPage: return span(pos + handle, length - pos - handle);
        // The line buttons get no rectangle, so the groove can use the full length.
        default: return {};
        }
    }
    return QProxyStyle::subControlRect(cc, opt, sc, w);
}

QStyle::SubControl ThemeStyle::hitTestComplexControl(ComplexControl cc, const QStyleOptionComplex* opt,
                                                     const QPoint& pos, const QWidget* w) const
{
    if (cc == CC_ScrollBar) {
        // The three parts follow each other without overlap, so at most one contains the point.
        for (SubControl sc : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage})
            if (subControlRect(cc, opt, sc, w).contains(pos))
                return sc;
        return SC_None;
    }
    return QProxyStyle::hitTestComplexControl(cc, opt, pos, w);
}

int ThemeStyle::pixelMetric(PixelMetric pm, const QStyleOption* opt, const QWidget* w) const
{
    if (pm == PM_ScrollBarExtent)
        return kScrollBarExtent;
    // Same number as the lower bound in subControlRect, which does not read this metric; change
    // both together.
    if (pm == PM_ScrollBarSliderMin)
        return 28;
    return QProxyStyle::pixelMetric(pm, opt, w);
}

int ThemeStyle::styleHint(StyleHint sh, const QStyleOption* opt, const QWidget* w, QStyleHintReturn* ret) const
{
    // Non-transient bars keep their own place beside the content instead of fading in over it.
    if (sh == SH_ScrollBar_Transient)
        return 0;
    return QProxyStyle::styleHint(sh, opt, w, ret);
}

QPixmap ThemeStyle::generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap, const QStyleOption* opt) const
{
    if (mode != QIcon::Disabled)
        return QProxyStyle::generatedIconPixmap(mode, pixmap, opt);
    // The symbol in its own colour, plainly faded: a greyed light symbol
    // on a dark theme would still look enabled.
    QPixmap out(pixmap.size());
    // The size above is in device pixels. Without the ratio, a 32 pixel symbol at ratio 2 would be
    // drawn 16 wide into a corner of the result.
    out.setDevicePixelRatio(pixmap.devicePixelRatio());
    // A new pixmap starts with undefined pixels, which would show through the faded symbol.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setOpacity(0.35);
    p.drawPixmap(0, 0, pixmap);
    return out;
}
