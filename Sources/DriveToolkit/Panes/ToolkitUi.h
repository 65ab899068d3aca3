#pragma once
#include "ThemeColor.h"

#include <QDateTime>
#include <QFont>
#include <QLabel>
#include <QString>

#include <cstdint>
#include <optional>

class QHBoxLayout;

// What the toolkit window's panes share: the text sizes by pixels, and the
// number formats of the cells. Their labels are TileLabel's plain labels.
namespace ToolkitUi {
inline constexpr double kHeadline = 13, kBody = 13, kCallout = 12, kCaption = 10, kCaption2 = 9;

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
    // In one of the window theme's text levels.
    void set(const QString& symbol, const QString& text, NamedColor level, double px = ToolkitUi::kCallout,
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
    std::optional<NamedColor> level_;
    QColor color_;
    double px_ = ToolkitUi::kCallout;
};

// What an empty pane or list shows in its place: a large symbol, a title
// and a line saying what to do, centred, in the window's secondary tones.
class ToolkitEmptyState : public QWidget {
    Q_OBJECT
public:
    explicit ToolkitEmptyState(QWidget* parent = nullptr);
    void set(const QString& symbol, const QString& title, const QString& text);
    QString symbol() const { return symbol_; }
    QString title() const;
    QString text() const;
    static constexpr double kSymbolPx = 34;
    static constexpr int kTextWidth = 420; // a few short lines, not one long one

protected:
    void changeEvent(QEvent* e) override;

private:
    void refresh();
    QLabel* icon_;
    QLabel* title_;
    QLabel* text_;
    QString symbol_;
};
