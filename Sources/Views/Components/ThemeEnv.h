#pragma once
#include "Theme.h"

#include <QImage>

#include <memory>
#include <optional>

class QWidget;

// The current theme travels down the widget tree: a widget's theme is the
// one of its nearest ThemedRoot ancestor, or for a widget under no root the
// theme of the plain windows (WindowTheme).
namespace ThemeEnv {
const ThemePtr& of(const QWidget* w);
// Scheme, inherited text colour and font design for drawing in w.
DrawEnv drawEnv(const QWidget* w);
// A theme-independent colour resolved for w's scheme.
QColor resolve(const QWidget* w, const ThemeColor& c);
// A named colour for w: the label levels are those of w's theme (its own
// text colour, fainter at the secondary and tertiary levels); the other
// names resolve as they are.
QColor text(const QWidget* w, NamedColor c);
// Rich-text-proof tooltip text: outside text is shown exactly as written.
QString plainToolTip(const QString& text);
} // namespace ThemeEnv

// Keeps the pixels of one static drawing (a background, a title) so that a
// repaint of an unchanged widget only copies them. The key covers the theme,
// the drawing's own key, the size, the device pixel ratio and the scheme. A
// drawing whose middle repeats is kept with its middle left out, and drawn
// back with it stretched from one column and row.
class DrawingCache {
public:
    // Paints d into rect (bleed outside it included).
    void paint(QPainter& p, const Drawing& d, const QRectF& rect, const DrawEnv& env, ThemeID theme);
    // Starts painting the pixels a paint of d into rect at the pixel ratio
    // would keep, on a thread of the global pool; that paint waits for them
    // instead of painting. For drawings that paint from their arguments alone.
    void prepare(DrawingPtr d, const QRectF& rect, const DrawEnv& env, ThemeID theme, double dpr);
    void clear()
    {
        image_ = {};
        runs_.reset();
        key_.clear();
        pending_.reset();
    }
    quint64 renders() const { return renders_; }
    // The pixels kept, in bytes.
    qsizetype keptBytes() const;

private:
    // What is kept for a drawing in a rectangle: the key and the kept part.
    struct Plan {
        QString key;
        QRectF kept, keptArea;
        int cutX = 0, cutY = 0;
    };
    static Plan plan(const Drawing& d, const QRectF& rect, const DrawEnv& env, ThemeID theme, double dpr);
    struct Runs;
    // What is kept: the pixels, or the same as runs of equal pixels.
    struct Kept {
        QImage image;
        std::shared_ptr<const Runs> runs;
    };
    static Kept render(const Drawing& d, const Plan& pl, const DrawEnv& env, double dpr);
    bool held() const { return !image_.isNull() || runs_; }
    // The block of device pixels a kept picture's middle repeats from.
    static QRect middleBlock(const Drawing& d, const Plan& pl, double dpr);
    // Draws the kept runs back, the exposed part only, filled into a band
    // of rows at a time and copied.
    void paintRuns(QPainter& p, const QRectF& area, double dpr) const;
    struct Pending;

    QString key_;
    QImage image_;
    std::shared_ptr<const Runs> runs_;
    // The one colour of a kept picture's repeating middle, where it has one.
    std::optional<QRgb> middle_;
    std::shared_ptr<Pending> pending_;
    quint64 renders_ = 0;
};
