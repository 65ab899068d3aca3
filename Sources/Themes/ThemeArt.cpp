#include "ThemeArt.h"

#include <QGuiApplication>

namespace {
std::optional<ThemeID> gCurrent;

// The icon the program showed before any theme icon was applied: what a
// theme without an icon asset goes back to.
const QIcon& standardIcon()
{
    static const QIcon icon = QGuiApplication::windowIcon();
    return icon;
}
} // namespace

QString ThemeArt::slug(ThemeID id)
{
    switch (id) {
    case ThemeID::color: return QStringLiteral("color");
    case ThemeID::carDashboard: return QStringLiteral("car-dashboard");
    case ThemeID::futuristic: return QStringLiteral("futuristic");
    case ThemeID::oldSchool: return QStringLiteral("old-school");
    case ThemeID::techHeavy: return QStringLiteral("tech-heavy");
    }
    return {};
}

QString ThemeArt::dockIconName(ThemeID id) { return QStringLiteral("ThemeDockIcon-") + slug(id); }

QString ThemeArt::logoName(ThemeID id, bool stacked)
{
    return (stacked ? QStringLiteral("ThemeLogoS-") : QStringLiteral("ThemeLogoH-")) + slug(id);
}

bool ThemeArt::hasLogo(ThemeID id, bool dark) { return dark ? id != ThemeID::color : id != ThemeID::techHeavy; }

void ThemeArt::applyDockIcon(ThemeID id)
{
    const NamedImagePtr image = NamedImages::find(dockIconName(id));
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QIcon& standard = standardIcon();  // taken before the first change
        const QIcon& want = image ? image->icon() : standard;
        // Re-applying the icon already shown changes nothing (the same
        // picture always yields the same icon object).
        if (QGuiApplication::windowIcon().cacheKey() != want.cacheKey())
            QGuiApplication::setWindowIcon(want);
    }
    gCurrent = image ? std::optional<ThemeID>(id) : std::nullopt;
}

void ThemeArt::releaseDockIcon()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    const QIcon& standard = standardIcon();
    if (QGuiApplication::windowIcon().cacheKey() != standard.cacheKey())
        QGuiApplication::setWindowIcon(standard);
}

std::optional<ThemeID> ThemeArt::current() { return gCurrent; }

NamedImagePtr ThemeArt::logo(ThemeID id, bool stacked, bool dark)
{
    if (!hasLogo(id, dark))
        return nullptr;
    return NamedImages::find(logoName(id, stacked));
}
