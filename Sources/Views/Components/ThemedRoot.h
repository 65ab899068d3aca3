#pragma once
#include "KeptBlocks.h"
#include "ThemeEnv.h"

#include <QPointer>
#include <QWidget>

#include <functional>

// A themed window's root (dashboard, history window, compact layout). It
// paints the theme's window background (cached per size, scale and scheme),
// keeps the theme's overlay above its content without taking clicks, sets
// the font design and text palette, and on a theme change deletes its
// content and builds it anew. State that must outlive a theme change lives
// in a controller outside the rebuilt tree; the factory reads it.
class ThemedRoot : public QWidget {
    Q_OBJECT
public:
    using ContentFactory = std::function<QWidget*(ThemedRoot* root)>;

    explicit ThemedRoot(ContentFactory factory, ThemeID theme = ThemeID::futuristic, QWidget* parent = nullptr);

    const ThemePtr& theme() const { return theme_; }
    ThemeID themeID() const { return themeID_; }
    // Rebuilds the content when the identifier differs from the current one.
    void setThemeID(ThemeID id);
    QWidget* content() const { return content_; }
    QWidget* overlay() const { return overlay_; }
    // Times the window background was rendered (not copied from its cache).
    quint64 backgroundRenders() const { return background_.renders(); }
    // The window background's pixels kept, in bytes.
    qsizetype keptBackgroundBytes() const { return background_.keptBytes() + groundBlocks_.keptBytes(); }
    // Whether the window background is kept only where it is repainted
    // again and again; tiles then paint the ground under their plates.
    bool groundKeptWhereRepainted() const;
    // Names what the window background depends on (theme, scheme, size).
    QString groundKey() const;
    // Paints the window background directly, in the root's coordinates.
    void paintGround(QPainter& p) const;

    // Starts painting the window background for the root's size on a
    // thread of the global pool, for the next paint.
    void prepareBackground();

    // Gives a window of its own (a dialog) this root's palette and font.
    void dress(QWidget* window) const;

Q_SIGNALS:
    void contentRebuilt(QWidget* content);
    // The theme's control palette was set (a theme or scheme change); for
    // parts of the window outside the root, such as the toolbar.
    void paletteApplied(const QPalette& palette);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void applyTheme();
    void rebuild();

    ContentFactory factory_;
    ThemeID themeID_;
    ThemePtr theme_;
    QPointer<QWidget> content_;
    QWidget* overlay_ = nullptr;
    DrawingCache background_;
    KeptBlocks groundBlocks_;
};
