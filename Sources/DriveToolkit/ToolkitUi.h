#pragma once
#include "ThemeColor.h"

#include <QDateTime>
#include <QFont>
#include <QLabel>
#include <QString>

#include <cstdint>

class QHBoxLayout;

// What the toolkit window's panes share: the standard fonts by pixel size,
// plain-text labels in a named tone, and the number formats of the cells.
namespace ToolkitUi {
inline constexpr double kHeadline = 13, kBody = 13, kCallout = 12, kCaption = 10, kCaption2 = 9;

QFont font(double px, QFont::Weight weight = QFont::Normal, bool monospaced = false);
// A label that shows its text as plain text (names and paths are never markup).
QLabel* label(const QString& text, double px, NamedColor tone, QWidget* parent, QFont::Weight weight = QFont::Normal);
QColor resolve(const ThemeColor& c);
// Gives a label's text a named colour now (for labels whose tone changes).
void setTone(QLabel* l, NamedColor c);
// The time of day in the locale's long time format, without the zone.
QString timeOfDay(const QDateTime& t);
// A byte count held in a double, limited to the signed 64-bit range first.
std::int64_t clampBytes(double bytes);
} // namespace ToolkitUi

// A symbol and a text in one colour: the panes' notices, warnings and errors.
class ToolkitNotice : public QWidget {
    Q_OBJECT
public:
    explicit ToolkitNotice(QWidget* parent = nullptr);
    void set(const QString& symbol, const QString& text, const ThemeColor& color, double px = ToolkitUi::kCallout,
             QFont::Weight weight = QFont::Normal);
    QString text() const;
    QColor color() const { return color_; }
    QString symbol() const { return symbol_; }

protected:
    void changeEvent(QEvent* e) override;

private:
    void refresh();
    QLabel* icon_;
    QLabel* text_;
    QString symbol_;
    ThemeColor tone_;
    QColor color_;
    double px_ = ToolkitUi::kCallout;
};
