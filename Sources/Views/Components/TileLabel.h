#pragma once
#include "ThemeColor.h"
#include "Typography.h"
#include "WidthHeights.h"

#include <QLabel>

#include <optional>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;
class QScrollArea;
class QToolButton;

// The plain labels and small symbol buttons of the device and volume tiles.
// Every label is plain text: names of volumes, devices and sensors come from
// outside and must never be read as markup.
// One line of plain text cut at the end with an ellipsis when it does not
// fit; text() keeps the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    // keepsWidth: the label asks its layout for its whole text as its
    // minimum (others give way first) and is cut only when the tile is
    // narrower than every minimum; otherwise it gives way readily.
    ElidedLabel(const QFont& font, QWidget* parent = nullptr, bool keepsWidth = false);
    QSize minimumSizeHint() const override;
    int heightForWidth(int w) const override;
    // The text as drawn at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool keepsWidth_;
    mutable QString measuredText_;
    mutable QFont measuredFont_;
    mutable int measuredWidth_ = 0;
    mutable WidthHeights heights_;
};

namespace TileLabel {
// A label in the tile's font design at px, in a named text colour (none:
// the inherited one), which follows later changes of the appearance.
QLabel* make(const QString& text, double px, QWidget* parent, std::optional<NamedColor> color = std::nullopt,
             QFont::Weight weight = QFont::Normal, bool monoDigits = false);
void setColor(QWidget* w, NamedColor c);
void setColor(QWidget* w, const QColor& c);
// The font of the theme's design for w.
QFont font(const QWidget* w, double px, QFont::Weight weight = QFont::Normal, bool monoDigits = false);
// The font of a given design.
QFont font(FontDesign design, double px, QFont::Weight weight = QFont::Normal);
// A label of plain text in the standard design at px, in a named text
// colour that follows later changes of the appearance. Unlike make(), it is
// a plain QLabel: it grows or wraps with its text and is never cut.
QLabel* plain(const QString& text, double px, QWidget* parent, NamedColor color, QFont::Weight weight = QFont::Normal);
// A borderless button showing one of our symbols at a font size px, with a
// plain-text tooltip.
QToolButton* symbolButton(const QString& symbol, double px, NamedColor color, const QString& toolTip,
                          QWidget* parent);
QToolButton* symbolButton(const QString& symbol, double px, const QColor& color, const QString& toolTip,
                          QWidget* parent);
// Box layouts without margins.
QVBoxLayout* column(QWidget* owner, int spacing);
QHBoxLayout* row(int spacing);
// A vertical scroll area around inner that lets the tile's background
// show through, at most maxHeight tall.
QScrollArea* clearScrollArea(QWidget* inner, int maxHeight, QWidget* parent);
} // namespace TileLabel
