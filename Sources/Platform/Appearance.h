#pragma once
#include <QDBusVariant>
#include <QObject>
#include <optional>

// Light or dark, as a theme may force it or the user may choose it.
enum class ColorScheme { light, dark };

// The application's appearance. Qt 6.4 has no colour-scheme switch, so an
// explicit scheme installs a light or dark application palette of our own;
// "follow the system" reads the desktop's preference from the freedesktop
// settings portal (org.freedesktop.appearance color-scheme) and follows its
// changes, light when no portal answers.
class Appearance : public QObject {
    Q_OBJECT
public:
    static Appearance& shared();

    // nullopt: follow the system. Needs a QGuiApplication; without one it
    // only records the choice.
    void apply(std::optional<ColorScheme> scheme);

    // The scheme now in effect.
    ColorScheme effectiveScheme() const { return effective_; }
    ColorScheme scheme() const { return effective_; }
    void setExplicitScheme(std::optional<ColorScheme> s) { apply(s); }
    // The explicit scheme last applied (nullopt while following the system).
    std::optional<ColorScheme> explicitScheme() const { return explicit_; }
    // The desktop's preference as last read (nullopt: none known).
    std::optional<ColorScheme> systemScheme() const { return system_; }

Q_SIGNALS:
    // The scheme in effect changed (themed views repaint).
    void changed();

private Q_SLOTS:
    void onPortalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    Appearance();
    void readPortal();
    void install();
    std::optional<ColorScheme> explicit_;
    std::optional<ColorScheme> system_;
    ColorScheme effective_ = ColorScheme::light;
    bool portalWatched_ = false;
};
