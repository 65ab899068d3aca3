/*
 * Chooses a brand picture for the theme and for a light or dark ground, fits it centred into an
 * area and dresses it with a shadow, glow, badge or scanlines as the theme asks. LogoArea::paint
 * first gets a Plan from the size, theme and scheme, turns it into a BrandLogo::Spec, finds the
 * rectangle the logo will cover, draws what belongs beneath it and then the logo through
 * BrandLogo::paint. Plans are worked out anew at each paint, so a resize or theme change needs no
 * reset here. The widgets only hand their rectangle and theme environment to the static paint
 * functions, which work with any painter.
 */
#include "LogoArea.h"

#include "Effects.h"
#include "FuturisticTheme.h"
#include "LEDReadout.h"
#include "Shapes.h"
#include "ThemeArt.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>

// ---- BrandLogo --------------------------------------------------------------

QString BrandLogo::baseName(Kind kind)
{
    switch (kind) {
    case Kind::horizontal: return QStringLiteral("VelmarisLogo");
    case Kind::stacked: return QStringLiteral("VelmarisLogoStacked");
    case Kind::mark: return QStringLiteral("VelmarisMark");
    }
    return {};
}

// The first answer given wins: the spec's own choice, then the scheme the theme forces, then the
// scheme of the surroundings. True selects the picture made for a dark ground.
bool BrandLogo::isDark(std::optional<bool> forceDark, std::optional<ColorScheme> forced, ColorScheme scheme)
{
    if (forceDark)
        return *forceDark;
    if (forced)
        return *forced == ColorScheme::dark;
    return scheme == ColorScheme::dark;
}

// Themed art comes first, except for the mark, which is looked up by its plain name at once. A
// theme without art falls through to the named picture; a null result makes paint write the name
// as text.
NamedImagePtr BrandLogo::image(const Spec& spec, ThemeID theme, bool dark)
{
    if (spec.themed && spec.kind != Kind::mark)
        if (NamedImagePtr art = ThemeArt::logo(theme, spec.kind == Kind::stacked, dark))
            return art;
    return NamedImages::find(baseName(spec.kind) + (dark ? QStringLiteral("OnDark") : QStringLiteral("OnLight")));
}

// Keeps the picture's proportions by taking the smaller of the two ratios, and enlarges small
// pictures too. A 400 by 100 picture limited to 234 by 44 gets k = min(0.585, 0.44) = 0.44 and
// becomes 176 by 44. An empty picture or frame gives an empty rectangle at the centre, which also
// avoids dividing by zero.
QRectF BrandLogo::fittedRect(QSizeF imageSize, const QRectF& area, double maxWidth, double maxHeight)
{
    const double w = std::max(0.0, std::min(maxWidth, area.width()));
    const double h = std::max(0.0, std::min(maxHeight, area.height()));
    if (imageSize.isEmpty() || w <= 0 || h <= 0)
        return QRectF(area.center(), QSizeF(0, 0));
    const double k = std::min(w / imageSize.width(), h / imageSize.height());
    const QSizeF s = imageSize * k;
    return QRectF(area.center() - QPointF(s.width() / 2, s.height() / 2), s);
}

namespace {
// The product name when no artwork is found: semibold, shrunk (down to 0.05
// of 100 points) to fit the frame instead of being cut.
QRectF paintName(QPainter& p, const QRectF& area, double maxW, double maxH, const QColor& color)
{
    const QString name = QStringLiteral("Velmaris");
    QFont f = Typography::font({100, QFont::DemiBold});
    const QFontMetricsF fm(f);
    const double w = std::max(0.0, std::min(maxW, area.width())), h = std::max(0.0, std::min(maxH, area.height()));
    // Unlike a picture, the text is not enlarged beyond its 100 points. The lower bound wins over
    // the frame, so in a tiny or empty area the returned rectangle can be larger than the area.
    const double k = std::max(0.05, std::min({1.0, w / fm.horizontalAdvance(name), h / fm.height()}));
    f = Typography::scaled(f, k);
    const QFontMetricsF sm(f);
    const QSizeF s(sm.horizontalAdvance(name), sm.height());
    const QRectF r(area.center() - QPointF(s.width() / 2, s.height() / 2), s);
    p.save();
    p.setFont(f);
    p.setPen(color);
    // drawText takes the baseline, not the top of the text, hence the added ascent.
    p.drawText(QPointF(r.left(), r.top() + sm.ascent()), name);
    p.restore();
    return r;
}
} // namespace

// Returns the rectangle really covered, for the picture as for the text; LogoArea::paint relies on
// it to place effects around the text.
QRectF BrandLogo::paint(QPainter& p, const QRectF& area, const Spec& spec, const DashboardTheme& theme,
                        const DrawEnv& env)
{
    const bool dark = isDark(spec.forceDark, theme.forcedScheme(), env.scheme);
    const NamedImagePtr img = image(spec, theme.id(), dark);
    if (!img)
        return paintName(p, area, spec.maxWidth, spec.maxHeight, env.foreground);
    const QRectF r = fittedRect(img->size(), area, spec.maxWidth, spec.maxHeight);
    img->paint(p, r);
    return r;
}

BrandLogo::BrandLogo(const Spec& spec, QWidget* parent) : QWidget(parent), spec_(spec)
{
    setAccessibleName(QStringLiteral("Velmaris"));
}

QSize BrandLogo::sizeHint() const
{
    // Rounded up, so that a fractional limit is not cut by a whole-pixel widget.
    return {int(std::ceil(spec_.maxWidth)), int(std::ceil(spec_.maxHeight))};
}

void BrandLogo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, rect(), spec_, *ThemeEnv::of(this), ThemeEnv::drawEnv(this));
}

// ---- LogoArea ---------------------------------------------------------------

const QColor& LogoArea::brandMint()
{
    static const QColor c = QColor::fromRgb(0x3E, 0xD9, 0xC0);
    return c;
}

// Depends on its arguments alone; whether Tech Heavy art exists is passed in. For 300 by 60 the
// ratio is 5, so the logo is horizontal, at most 234 wide and min(70, 44) = 44 high.
LogoArea::Plan LogoArea::plan(QSizeF size, ThemeID theme, bool techArt)
{
    Plan pl;
    const double w = size.width(), h = size.height();
    // Returns before visible is set, and paint then draws nothing. It also keeps h from being zero
    // in the division below.
    if (h < 44 || w < 120)
        return pl;
    pl.visible = true;
    const bool wide = w / h > 3.2;
    using K = BrandLogo::Kind;
    if (wide)
        pl.kind = K::horizontal;
    else
        pl.kind = theme == ThemeID::techHeavy && !techArt ? K::horizontal : K::stacked;
    if (pl.kind == K::horizontal) {
        pl.maxW = 0.78 * w;
        pl.maxH = std::min(70.0, h - 16);
    } else {
        pl.maxW = 0.62 * w;
        pl.maxH = std::min(170.0, h - 16);
    }
    switch (theme) {
    case ThemeID::color: pl.treatment = Treatment::colorShadow; break;
    case ThemeID::carDashboard:
        pl.treatment = Treatment::carBadge;
        pl.forceDark = true;
        break;
    case ThemeID::futuristic:
        pl.treatment = Treatment::glow;
        pl.forceDark = true;
        break;
    case ThemeID::oldSchool:
        pl.treatment = Treatment::phosphor;
        pl.forceDark = true;
        break;
    case ThemeID::techHeavy:
        if (techArt) {
            pl.treatment = Treatment::techThemed;
            pl.opacity = 0.9;
        } else {
            // Replaces the kind and limits chosen above with a small, faint, unthemed logo: at 200
            // by 200 it may be 84 wide and 24 high.
            pl.treatment = Treatment::techPlain;
            pl.kind = K::horizontal;
            pl.maxW = 0.42 * w;
            pl.maxH = std::min(24.0, h - 8);
            pl.themed = false;
            pl.opacity = 0.6;
        }
        break;
    }
    return pl;
}

// Repeats the last two steps of BrandLogo::isDark, because the plan needs the answer before a spec
// exists. Keep the two in step, or the plan may find art for one scheme while painting looks for
// the other.
bool LogoArea::techDark(const DashboardTheme& theme, ColorScheme scheme)
{
    if (const auto forced = theme.forcedScheme())
        return *forced == ColorScheme::dark;
    return scheme == ColorScheme::dark;
}

// Only the horizontal art is asked for. Where the plan then picks the stacked kind and the theme
// has none, BrandLogo::image falls back to the named picture.
LogoArea::Plan LogoArea::plan(QSizeF size, const DashboardTheme& theme, ColorScheme scheme)
{
    // The Tech Heavy question is asked only in that theme.
    const bool techArt = theme.id() == ThemeID::techHeavy &&
                         ThemeArt::logo(ThemeID::techHeavy, false, techDark(theme, scheme)) != nullptr;
    return plan(size, theme.id(), techArt);
}

namespace {
// A shadow of the logo's own shape, cached per picture, size and colour.
void logoShadow(QPainter& p, const QRectF& logoRect, const BrandLogo::Spec& spec, const DashboardTheme& theme,
                const DrawEnv& env, const QColor& color, double radius, QPointF offset)
{
    const bool dark = BrandLogo::isDark(spec.forceDark, theme.forcedScheme(), env.scheme);
    const NamedImagePtr img = BrandLogo::image(spec, theme.id(), dark);
    const QString key = QStringLiteral("logo.") + (img ? img->name() : QStringLiteral("text"));
    // The fitted rectangle serves as the area here. Fitting a picture into it again gives the same
    // rectangle, so the shadow's shape lines up with the logo painted later.
    Effects::drawCachedShadow(p, key, logoRect, radius, color, offset, [&](QPainter& sp) {
        BrandLogo::paint(sp, logoRect, spec, theme, env);
    });
}

void badgeWell(QPainter& p, const QRectF& r, double radius)
{
    const QPainterPath shape = Shapes::continuousRoundedRect(r, radius);
    // The radius is part of the key because badges of equal size can still differ in their
    // corners.
    Effects::drawCachedShadow(p, QStringLiteral("logo.badge.") + QString::number(radius), r, 6,
                              withOpacity(Qt::black, 0.6), {0, 3}, [&](QPainter& sp) { sp.fillPath(shape, Qt::black); });
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, srgb(0.14, 0.14, 0.14));
    fill.setColorAt(1, srgb(0.03, 0.09, 0.08));
    p.fillPath(shape, fill);
    QLinearGradient rim(r.topLeft(), r.bottomLeft());
    rim.setColorAt(0, srgb(0.92, 0.92, 0.92));
    rim.setColorAt(0.5, srgb(0.28, 0.28, 0.28));
    rim.setColorAt(1, srgb(0.75, 0.75, 0.75));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(rim), 2.5));
    // The pen is centred on its path, so half its width, 1.25, lies on either side. The radius
    // shrinks by the same amount, 40 to 38.75, to keep the rim's corners concentric with the
    // plate's.
    p.drawPath(Shapes::continuousRoundedRect(Shapes::strokeInside(r, 2.5), std::max(0.0, radius - 1.25)));
}
} // namespace

void LogoArea::paint(QPainter& p, const QRectF& rect, const DashboardTheme& theme, const DrawEnv& env)
{
    const Plan pl = plan(rect.size(), theme, env.scheme);
    if (!pl.visible)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Sets the painter's opacity outright instead of multiplying it; the restore at the end brings
    // the caller's value back, along with the pen and brush badgeWell changes.
    p.setOpacity(pl.opacity);
    BrandLogo::Spec spec{pl.kind, pl.maxW, pl.maxH, pl.forceDark, pl.themed};
    const bool dark = BrandLogo::isDark(spec.forceDark, theme.forcedScheme(), env.scheme);
    // Finds the frame before anything is drawn, since shadows and badge must go beneath the logo.
    // It shares dark with every spec passed in, so those must keep the same forceDark.
    auto logoRect = [&](const BrandLogo::Spec& s) {
        const NamedImagePtr img = BrandLogo::image(s, theme.id(), dark);
        if (img)
            return BrandLogo::fittedRect(img->size(), rect, s.maxWidth, s.maxHeight);
        // The text fallback's frame is found by painting it off-screen.
        QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
        // One pixel is enough, as only the returned rectangle is used. The painter is declared
        // after its image so that it ends first.
        QPainter sp(&scratch);
        return BrandLogo::paint(sp, rect, s, theme, env);
    };
    switch (pl.treatment) {
    case Treatment::colorShadow: {
        const QRectF r = logoRect(spec);
        logoShadow(p, r, spec, theme, env, withOpacity(brandMint(), 0.35), 10, {0, 3});
        BrandLogo::paint(p, rect, spec, theme, env);
        break;
    }
    case Treatment::glow: {
        const QColor glow = FuturisticTheme::cyan();
        const QRectF r = logoRect(spec);
        // The wide, faint glow goes down first and the tight, strong one over it, both before the
        // logo.
        logoShadow(p, r, spec, theme, env, withOpacity(glow, 0.35), 12, {0, 0});
        logoShadow(p, r, spec, theme, env, withOpacity(glow, 0.75), 3, {0, 0});
        BrandLogo::paint(p, rect, spec, theme, env);
        break;
    }
    case Treatment::phosphor: {
        const QColor glow = theme.palette().accent.resolve(env.scheme);
        const QRectF r = logoRect(spec);
        logoShadow(p, r, spec, theme, env, withOpacity(glow, 0.55), 2.5, {0, 0});
        BrandLogo::paint(p, rect, spec, theme, env);
        // Half strength for the scanlines alone, which lie over the finished logo and only within
        // its rectangle.
        p.setOpacity(pl.opacity * 0.5);
        ScanlineOverlay::paint(p, r);
        break;
    }
    case Treatment::carBadge: {
        const bool horizontal = pl.kind == BrandLogo::Kind::horizontal;
        const double radius = horizontal ? 40 : 26, hp = horizontal ? 24 : 30, vp = horizontal ? 12 : 16;
        // The logo is made smaller than the plan allows to leave room for the badge around it.
        // With limits of 234 by 44, a 400 by 100 picture becomes 126.72 by 31.68.
        BrandLogo::Spec inner = spec;
        inner.maxWidth = 0.8 * pl.maxW;
        inner.maxHeight = 0.72 * pl.maxH;
        const QRectF r = logoRect(inner);
        QSizeF badge(r.width() + 2 * hp, r.height() + 2 * vp);
        // Padding gives way before the badge outgrows the plan: in that example 174.72 by 55.68 is
        // cut to 174.72 by 44, leaving 6.16 above and below instead of 12. Badge and logo share
        // the centre of rect, so they stay aligned.
        badge = badge.boundedTo(QSizeF(pl.maxW, pl.maxH));
        const QRectF b(rect.center() - QPointF(badge.width() / 2, badge.height() / 2), badge);
        badgeWell(p, b, radius);
        BrandLogo::paint(p, rect, inner, theme, env);
        break;
    }
    case Treatment::techThemed:
    case Treatment::techPlain: BrandLogo::paint(p, rect, spec, theme, env); break;
    }
    p.restore();
}

LogoArea::LogoArea(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Velmaris"));
    // Takes the space the layout can spare; when that is too little, the plan hides the logo.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(0);
}

void LogoArea::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, rect(), *ThemeEnv::of(this), ThemeEnv::drawEnv(this));
}
