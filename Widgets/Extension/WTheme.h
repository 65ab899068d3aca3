#pragma once
#include "Appearance.h" // ColorScheme

#include <QColor>
#include <QString>

class QPainter;
class QRectF;

// The widgets' own palette, chosen by the snapshot's theme text and the
// colour scheme the host shows the widget in. The colours are fixed here;
// they do not come from the program's themes.
struct WTheme {
    QColor bgTop;
    QColor bgBottom;
    QColor accent;    // headers, the disk bar
    QColor a;         // first series: CPU, download
    QColor b;         // second series: memory, upload
    QColor text;      // main values
    QColor secondary; // details, footer, captions, tracks (0.2), divider (0.3)
    bool mono = false; // monospaced text when true, rounded when false
    bool dark = false;

    // Exact match of the five theme raw values; anything else is futuristic.
    static WTheme of(const QString& theme, ColorScheme scheme);
    // The container background: bgTop at the top edge to bgBottom at the
    // bottom edge.
    void paintBackground(QPainter& p, const QRectF& rect) const;
    bool operator==(const WTheme&) const = default;
};

// The widgets' two number formats.
namespace WF {
// Whole percent, halves away from zero, 0 to 100 ("23%"); NaN gives 100%.
QString pct(double x);
// Bytes per second in decimal units ("180 KB/s", "1.2 MB/s").
QString rate(double x);
} // namespace WF
