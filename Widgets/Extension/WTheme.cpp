/*
 * Picks the widgets' fixed palettes and writes percentages and transfer rates as text.
 * WTheme::of() turns the theme text into an id and returns one complete palette. The color and
 * techHeavy palettes have a light and a dark variant; the other three look the same in both
 * schemes and set dark to true.
 */
#include "WTheme.h"

#include "CFormat.h"
#include "ThemeColor.h"
#include "ThemeID.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace {
QColor grey(double w) { return srgb(w, w, w); }
} // namespace

WTheme WTheme::of(const QString& theme, ColorScheme scheme)
{
    const bool dark = scheme == ColorScheme::dark;
    const QColor secondary = namedColor(NamedColor::secondaryLabel).resolve(scheme);
    const QColor white(Qt::white), black(Qt::black);
    switch (ThemeIDs::fromRawValue(theme).value_or(ThemeID::futuristic)) {
    case ThemeID::color: {
        const QColor blue = systemColor(SystemColor::blue).resolve(scheme);
        const QColor pink = systemColor(SystemColor::pink).resolve(scheme);
        // The values follow the order in which WTheme declares its members, as aggregate
        // initialization requires; the last two are mono and dark.
        if (dark)
            return {srgb(0.16, 0.12, 0.20), srgb(0.08, 0.12, 0.20), blue, blue, pink, white, secondary, false, true};
        return {srgb(0.98, 0.93, 0.97), srgb(0.90, 0.95, 1.00), blue, blue, pink, black, secondary, false, false};
    }
    case ThemeID::carDashboard:
        return {grey(0.16), grey(0.07),          srgb(1.00, 0.38, 0.10), srgb(1.00, 0.38, 0.10),
                srgb(0.35, 0.78, 1.00), white, grey(0.65), false, true};
    // Leaves the switch for the return at the end, which unknown theme text reaches too through
    // value_or above.
    case ThemeID::futuristic:
        break;
    case ThemeID::oldSchool: {
        const QColor green = srgb(0.25, 1.00, 0.42);
        return {srgb(0.01, 0.05, 0.02), srgb(0.01, 0.035, 0.015), green, green, srgb(1.00, 0.72, 0.12), green,
                srgb(0.25, 1.00, 0.42, 0.6), true, true};
    }
    case ThemeID::techHeavy: {
        const QColor green = systemColor(SystemColor::green).resolve(scheme);
        const QColor orange = systemColor(SystemColor::orange).resolve(scheme);
        if (dark)
            return {grey(0.13), grey(0.09), green, green, orange, white, secondary, true, true};
        return {grey(0.95), grey(0.89), green, green, orange, black, secondary, true, false};
    }
    }
    return {srgb(0.01, 0.02, 0.06), srgb(0.02, 0.07, 0.13), srgb(0.00, 0.90, 1.00), srgb(0.00, 0.90, 1.00),
            srgb(1.00, 0.18, 0.85), srgb(0.80, 0.96, 1.00), srgb(0.45, 0.70, 0.80), true, true};
}

void WTheme::paintBackground(QPainter& p, const QRectF& rect) const
{
    QLinearGradient g(rect.topLeft(), rect.bottomLeft());
    g.setColorAt(0, bgTop);
    g.setColorAt(1, bgBottom);
    p.fillRect(rect, g);
}

namespace WF {

QString pct(double x)
{
    // "x < 100" is false for NaN, which therefore shows as 100%.
    const double v = x < 100 ? std::round(std::max(x, 0.0)) : 100.0;
    // The value is whole and between 0 and 100 here, so the cast loses nothing: 22.5 has become 23
    // and gives "23%".
    return QString::number(qint64(v)) + u'%';
}

QString rate(double x)
{
    const double v = x >= 0 ? x : 0; // NaN too
    if (v < 1e3)
        return cformat("%.0f B/s", v);
    // The limits are tested before rounding, in steps of 1,000: 999 stays "999 B/s", while 1,000
    // gives "1 KB/s".
    if (v < 1e6)
        return cformat("%.0f KB/s", v / 1e3);
    if (v < 1e9)
        return cformat("%.1f MB/s", v / 1e6);
    return cformat("%.2f GB/s", v / 1e9);
}

} // namespace WF
