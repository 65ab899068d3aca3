#pragma once
#include "CPUSampler.h"
#include "TrayAdaptors.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class AppSettings;
class QLabel;
class QVBoxLayout;
class SystemMonitor;
class WindowRouter;

// What the popover works with. Unset members take the program's own.
struct MenuBarEnv {
    AppSettings* settings = nullptr;
    SystemMonitor* monitor = nullptr;
    WindowRouter* router = nullptr;
    // Whether the dashboard has a compact layout (the row is hidden without).
    std::function<bool()> compactAvailable;
    // Ends the program (QCoreApplication::quit by default).
    std::function<void()> quit;
};

// One metric row: label and value on a line, below it a band with the
// history graphs (the second series in orange behind the main one in mint).
class MenuMetricRow : public QWidget {
    Q_OBJECT
public:
    MenuMetricRow(QString label, QWidget* parent = nullptr);
    void set(const QString& value, std::vector<double> main, std::vector<double> second, std::optional<double> max);
    const QString& value() const { return value_; }
    // The scale both graphs share: the given one, else the larger of the
    // series' largest values, a series without values counting as 1.
    static double scaleMax(const std::vector<double>& main, const std::vector<double>& second,
                           std::optional<double> max, bool hasSecond);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString label_;
    QString value_;
    std::vector<double> main_;
    std::vector<double> second_;
    bool hasSecond_ = false;
    double max_ = 1;
};

// An action row: symbol and title across the popover's width, an accent
// backdrop with white text while the pointer is over it.
class MenuRowButton : public QAbstractButton {
    Q_OBJECT
public:
    MenuRowButton(QWidget* parent = nullptr);
    void setSymbol(const QString& name) { symbol_ = name; update(); }
    const QString& symbol() const { return symbol_; }
    bool hovered() const { return hover_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString symbol_;
    bool hover_ = false;
};

// The tray popover: logo and computer name, four live rows with their
// history graphs, and the actions (open the dashboard, compact or full
// layout, settings, quit). A frameless popup 290 px wide; Escape or a click
// outside closes it. While shown it gives the live loop demand and installs
// the navigation's window opener. Main thread.
class MenuBarView : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarView(MenuBarEnv env, QWidget* parent = nullptr);
    ~MenuBarView() override;

    static constexpr int kWidth = 290;
    static inline const QColor kMint = QColor(62, 217, 192);

    struct Action {
        QString title;
        QString symbol;
        bool visible = true;
        std::function<void()> run;
    };
    // The four actions, with their current titles and visibility.
    QList<Action> actions();
    // The same as tray menu entries (a separator before "Quit Velmaris").
    QList<TrayMenuEntry> menuEntries();

    // Opens the popover at a screen rectangle (the icon or the click point),
    // else at the cursor.
    void popup(std::optional<QRect> anchor);
    // Where a popover of size opens for an anchor: centred on it, below it
    // in the screen's upper half and above it in the lower, kept within the
    // available area.
    static QPoint placement(const QRect& anchor, QSize size, const QRect& screen, const QRect& available);

    // Reads the live model into the rows.
    void refresh();
    // The processor row's value: user + system, at most 100 %.
    static QString cpuValue(const CoreLoad& load);

    MenuMetricRow* row(int i) const { return rows_.value(i); }
    MenuRowButton* actionButton(int i) const { return buttons_.value(i); }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void refreshActions();
    void openMain();

    MenuBarEnv env_;
    QLabel* computer_ = nullptr;
    QList<MenuMetricRow*> rows_;
    QList<MenuRowButton*> buttons_;
};
