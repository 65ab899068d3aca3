#pragma once
#include "ThemeColor.h"

#include <QObject>

#include <optional>

// The application's appearance: an explicit scheme when one is set (a theme
// that forces dark, or the user's light/dark choice), else the desktop's.
// Changes on the main thread only; themed views repaint on `changed`.
class Appearance : public QObject {
    Q_OBJECT
public:
    static Appearance& shared();

    ColorScheme scheme() const;
    std::optional<ColorScheme> explicitScheme() const { return explicit_; }
    // None clears the explicit appearance so the desktop's setting applies.
    void setExplicitScheme(std::optional<ColorScheme> s);

Q_SIGNALS:
    void changed();

private:
    Appearance();
    bool eventFilter(QObject* o, QEvent* e) override;
    std::optional<ColorScheme> explicit_;
};
