#pragma once
#include "ThemeEnv.h"

#include <QWidget>

class SymbolView;
class ThemedRoot;
class TileTitleView;

// The common frame of every dashboard tile: the theme's title row with the
// tile's own controls and a drag handle, the content at the top, the
// theme's padding, minimum height and background. The widget is larger than
// the visible frame by the background's bleed (shadow, glow) on every side;
// the grid places a tile so that frameRect() sits on its cell.
class Tile : public QWidget {
    Q_OBJECT
public:
    Tile(Panel panel, QWidget* content, QWidget* accessory = nullptr, QWidget* parent = nullptr);

    Panel panel() const { return panel_; }
    QWidget* content() const { return content_; }
    QWidget* accessory() const { return accessory_; }
    SymbolView* dragHandle() const { return handle_; }
    TileTitleView* titleView() const { return title_; }
    // How far the background reaches beyond the frame.
    QMargins bleed() const;
    QRect frameRect() const { return rect().marginsRemoved(bleed()); }
    quint64 backgroundRenders() const { return background_.renders(); }
    // Where the theme's plate is opaque inside, the child at the bottom that
    // paints that part (none otherwise).
    QWidget* plateInside() const { return inside_; }
    // Paints the plate into p in the tile's coordinates, for the tile
    // (inside false) or its opaque inside (true): directly where the inside
    // is cheap to paint, else from the kept copy.
    void paintPlate(QPainter& p, bool inside);
    // The root whose ground this tile's inside paints under a translucent
    // plate (none where the plate is opaque or the ground kept whole).
    const ThemedRoot* groundRoot() const;
    // The pixels the inside keeps, in bytes.
    qsizetype keptInsideBytes() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;

private:
    void applyTheme();
    void placeInside();

    Panel panel_;
    QWidget* content_;
    QWidget* accessory_;
    TileTitleView* title_;
    SymbolView* handle_;
    ThemeID appliedFor_ = ThemeID::futuristic;
    DrawingCache background_;
    // An opaque widget (Qt then paints nothing under it): the content's
    // repaints on every tick paint the plate's inside (directly where that
    // is cheap, else from the kept plate) and not the window's ground, which
    // then needs no kept copy.
    QWidget* inside_ = nullptr;
};
