#include "Theme.h"

namespace {
class PartsDrawing final : public Drawing {
public:
    explicit PartsDrawing(DrawingParts p) : p_(std::move(p)) {}
    QSizeF size(QSizeF offer, const DrawEnv& env) const override { return p_.size ? p_.size(offer, env) : offer; }
    QMarginsF bleed() const override { return p_.bleed; }
    QString cacheKey() const override { return p_.cacheKey; }
    Repeats repeats() const override { return p_.repeats; }
    std::optional<double> minimumWidth(const DrawEnv& env) const override
    {
        if (!p_.minimumWidth)
            return std::nullopt;
        return p_.minimumWidth(env);
    }
    void paint(QPainter& p, const QRectF& r, const DrawEnv& env) const override
    {
        if (p_.paint)
            p_.paint(p, r, env);
    }

private:
    DrawingParts p_;
};

class EmptyDrawing final : public Drawing {
public:
    QSizeF size(QSizeF, const DrawEnv&) const override { return {0, 0}; }
    bool isEmpty() const override { return true; }
    QString cacheKey() const override { return QStringLiteral("empty"); }
    void paint(QPainter&, const QRectF&, const DrawEnv&) const override {}
};

constexpr auto kDark = ColorScheme::dark;
const ThemeScalars kScalars[] = {
    // id, forcedScheme, fontDesign, minW, minH, padding, spacing, chartStyle, chartScale, miniGraphs
    {ThemeID::color, std::nullopt, FontDesign::rounded, 420, 330, 16, 14, ChartStyle::gradientArea, 1, false},
    {ThemeID::carDashboard, kDark, FontDesign::standard, 420, 340, 16, 14, ChartStyle::line, 1, false},
    {ThemeID::futuristic, kDark, FontDesign::monospaced, 420, 330, 16, 14, ChartStyle::glow, 1, false},
    {ThemeID::oldSchool, kDark, FontDesign::monospaced, 420, 330, 16, 14, ChartStyle::step, 1, false},
    {ThemeID::techHeavy, std::nullopt, FontDesign::monospaced, 330, 250, 10, 8, ChartStyle::spark, 0.62, true},
};
} // namespace

DrawingPtr makeDrawing(DrawingParts parts) { return std::make_shared<PartsDrawing>(std::move(parts)); }

DrawingPtr emptyDrawing()
{
    static const DrawingPtr e = std::make_shared<EmptyDrawing>();
    return e;
}

const ThemeScalars& themeScalars(ThemeID id) { return kScalars[static_cast<int>(id)]; }

QColor DashboardTheme::textColor(ColorScheme s) const
{
    return (palette_.text ? *palette_.text : namedColor(NamedColor::label)).resolve(s);
}

QColor DashboardTheme::secondaryTextColor(ColorScheme s) const
{
    return palette_.text ? palette_.text->opacity(kSecondaryOpacity).resolve(s)
                         : namedColor(NamedColor::secondaryLabel).resolve(s);
}

QColor DashboardTheme::tertiaryTextColor(ColorScheme s) const
{
    return palette_.text ? palette_.text->opacity(kTertiaryOpacity).resolve(s)
                         : namedColor(NamedColor::tertiaryLabel).resolve(s);
}

QColor DrawEnv::secondaryText() const
{
    return secondary.isValid() ? secondary : namedColor(NamedColor::secondaryLabel).resolve(scheme);
}

QColor DrawEnv::tertiaryText() const
{
    return tertiary.isValid() ? tertiary : namedColor(NamedColor::tertiaryLabel).resolve(scheme);
}

ThemeColor hue(Panel p)
{
    switch (p) {
    case Panel::overview: return systemColor(SystemColor::blue);
    case Panel::processor: return systemColor(SystemColor::pink);
    case Panel::memory: return systemColor(SystemColor::purple);
    case Panel::gpu: return systemColor(SystemColor::green);
    case Panel::network: return systemColor(SystemColor::teal);
    case Panel::storage: return systemColor(SystemColor::orange);
    case Panel::volumes: return systemColor(SystemColor::indigo);
    case Panel::driveFormats: return systemColor(SystemColor::teal);
    case Panel::displays: return systemColor(SystemColor::cyan);
    case Panel::audio: return systemColor(SystemColor::red);
    case Panel::temperatures: return systemColor(SystemColor::orange);
    case Panel::history: return systemColor(SystemColor::mint);
    }
    return {};
}
