#pragma once
#include "ThemeEnv.h"
#include "WidthHeights.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QGridLayout;

// A labelled fact as one row of the caller's two-column grid: the label in
// the secondary style, then an optional 8-point dot and the value, which can
// be selected, wraps to two lines and is then shortened in its middle.
struct InfoRow {
    QString label;
    QString value;
    std::optional<ThemeColor> color;

    // Adds the row's two cells at `row` of grid; returns the value label.
    QLabel* addTo(QGridLayout* grid, int row, QWidget* parent) const;
};

// A label whose text is word-wrapped into at most maxLines lines and
// shortened in the middle when it needs more; it asks for the height of the
// lines it shows.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    // keepsLines: its minimum width is the narrowest at which the whole text
    // still wraps into maxLines lines, so the layout lets others give way
    // before this text is shortened.
    MiddleElidedLabel(const QString& text, int maxLines, QWidget* parent = nullptr, bool keepsLines = false);
    void setFullText(const QString& text);
    QString fullText() const { return full_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void relayout(int width);
    QString full_;
    int maxLines_;
    bool keepsLines_;
    mutable QString minWidthFor_;
    mutable int minWidth_ = 0;
    mutable WidthHeights heights_;
};

// A filled circle of one colour (the dot of a fact row, a status light).
class ColorDot : public QWidget {
    Q_OBJECT
public:
    ColorDot(const ThemeColor& c, double size, QWidget* parent = nullptr);
    void setColor(const ThemeColor& c);
    const ThemeColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ThemeColor color_;
};

// A legend entry: dot, label (secondary), value (digits of one width), on
// one line that shrinks to 70 % before the label is cut. The entries of one
// legend shrink together: all are drawn at the smallest scale any needs.
class LegendDot : public QWidget {
    Q_OBJECT
public:
    LegendDot(const ThemeColor& color, const QString& label, const QString& value, QWidget* parent = nullptr);
    void setValue(const QString& value);
    // The widest texts its values can take ("0000.00 GB"): the entry keeps
    // room for the widest of them, so its size does not follow the digits.
    void setReserve(const QStringList& widest);
    // Whether label and value show whole at its width and shown scale.
    bool fitsWhole() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The font scale this entry needs at a width (1 down to 0.7).
    double scaleForWidth(double width) const;
    // The scale it is drawn at: the smallest of its legend.
    double shownScale() const;
    // Makes dots one legend.
    static void shareScale(const std::vector<LegendDot*>& dots);
    // Its width at full size.
    double naturalWidth() const;
    // Draws at this scale whatever its width (a legend grid decides it).
    void setFixedScale(std::optional<double> s);
    // The dot and the gaps, which keep their size when the texts shrink.
    static constexpr double kFixedWidth = 18;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    double naturalWidth(const QFont& f) const;
    std::shared_ptr<std::vector<QPointer<LegendDot>>> group_;
    std::optional<double> fixedScale_;
    mutable QString measuredValue_;
    mutable QFont measuredFont_;
    mutable double measuredWidth_ = -1;
    QStringList reserve_;
    ThemeColor color_;
    QString label_;
    QString value_;
};

// Legend entries row by row in a grid of up to `columns` columns, each
// column as wide as its widest entry. When the width is short, every entry
// shrinks by one shared factor (down to 0.7); where that is not enough the
// grid takes fewer columns and more rows, and only in one column are labels
// cut.
class LegendGrid : public QWidget {
    Q_OBJECT
public:
    LegendGrid(int columns, double hSpacing, double vSpacing, QWidget* parent = nullptr);
    // The entries, in order; the grid becomes their parent.
    void setDots(const std::vector<LegendDot*>& dots);
    // The factor the entries are drawn at for a width.
    double scaleForWidth(double width) const;
    // The columns used at a width.
    int columnsFor(double width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* e) override;

private:
    std::vector<double> columnWidths(int columns) const;
    // The factor for a width at a number of columns, unclamped (below 0.7:
    // labels would be cut).
    double neededScale(double width, int columns) const;
    void place();
    int columns_;
    double hSpacing_;
    double vSpacing_;
    std::vector<LegendDot*> dots_;
};

// A capsule split into coloured segments by fractions of its whole width,
// with 1 point between neighbours over a faint track.
class SegmentBar : public QWidget {
    Q_OBJECT
public:
    using Segment = std::pair<double, ThemeColor>;
    SegmentBar(std::vector<Segment> segments, double height, QWidget* parent = nullptr);
    void setSegments(std::vector<Segment> segments);

    // Segment rectangles for a bar of width w and height h: each W × clamped
    // fraction wide (NaN and negatives 0, above 1 the whole width), laid
    // left to right with a 1-point gap after each.
    static std::vector<QRectF> segmentRects(const std::vector<double>& fractions, double w, double h);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<Segment> segments_;
    double height_;
};
