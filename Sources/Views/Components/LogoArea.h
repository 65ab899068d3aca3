#pragma once
#include "NamedImages.h"
#include "ThemeEnv.h"

#include <QWidget>

#include <optional>

// The product logo in one of three arrangements: the current theme's own
// artwork, or the plain artwork for a light or dark background, or the
// product name as text when no artwork is found.
class BrandLogo : public QWidget {
    Q_OBJECT
public:
    enum class Kind { horizontal, stacked, mark };
    struct Spec {
        Kind kind = Kind::horizontal;
        double maxWidth = 0;
        double maxHeight = 0;
        std::optional<bool> forceDark;  // when present, decides dark or light artwork by itself
        bool themed = false;            // whether the theme's own artwork may be used
    };

    // "VelmarisLogo", "VelmarisLogoStacked", "VelmarisMark".
    static QString baseName(Kind kind);
    // forceDark when given, else the theme's forced scheme, else the scheme
    // the logo is shown in.
    static bool isDark(std::optional<bool> forceDark, std::optional<ColorScheme> forced, ColorScheme scheme);
    // The picture to draw: the theme's (themed, not a mark), else the plain
    // one for the darkness; none when neither exists.
    static NamedImagePtr image(const Spec& spec, ThemeID theme, bool dark);
    // Where a picture of that size is drawn: aspect-fitted into at most
    // maxWidth × maxHeight (and the area), centred in the area.
    static QRectF fittedRect(QSizeF imageSize, const QRectF& area, double maxWidth, double maxHeight);
    // Draws the logo centred in area; returns the rectangle it covers.
    static QRectF paint(QPainter& p, const QRectF& area, const Spec& spec, const DashboardTheme& theme,
                        const DrawEnv& env);

    explicit BrandLogo(const Spec& spec, QWidget* parent = nullptr);
    const Spec& spec() const { return spec_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Spec spec_;
};

// The logo block at the foot of the overview tile: it measures the space it
// is given, picks an arrangement and frames the logo in the current theme's
// treatment (soft mint shadow, cyan glow, phosphor glow with scan lines,
// chrome badge, or the plain artwork).
class LogoArea : public QWidget {
    Q_OBJECT
public:
    enum class Treatment { colorShadow, carBadge, glow, phosphor, techThemed, techPlain };
    struct Plan {
        bool visible = false;
        BrandLogo::Kind kind = BrandLogo::Kind::horizontal;
        Treatment treatment = Treatment::glow;
        double maxW = 0;
        double maxH = 0;
        double opacity = 1;
        std::optional<bool> forceDark;
        bool themed = true;
    };
    // The decision for a block of `size` in a theme; techArt says whether
    // the Tech Heavy theme has a logo for its current darkness.
    static Plan plan(QSizeF size, ThemeID theme, bool techArt);
    // The Tech Heavy question's darkness: the forced scheme if any, else the
    // scheme the block is shown in.
    static bool techDark(const DashboardTheme& theme, ColorScheme scheme);
    static Plan plan(QSizeF size, const DashboardTheme& theme, ColorScheme scheme);
    static void paint(QPainter& p, const QRectF& rect, const DashboardTheme& theme, const DrawEnv& env);

    // The soft shadow of the Color treatment.
    static const QColor& brandMint();

    explicit LogoArea(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {300, 100}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent*) override;
};
