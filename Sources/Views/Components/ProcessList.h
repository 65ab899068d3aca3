#pragma once
#include "ProcessListModel.h"
#include "ThemeEnv.h"

#include <QWidget>

#include <functional>

class QMenu;

// A titled list of top processes, painted as one widget. Rows are keyed by
// process id: a row that stays in the list keeps its hover state. While the
// pointer is over a row its quit control shows in the theme's style (a lock
// for a protected process); the context menu offers quit, force quit and the
// helper actions. Quitting goes through the ProcessRowControl.
class ProcessList : public QWidget {
    Q_OBJECT
public:
    using ValueText = std::function<QString(const ProcessListEntry&)>;
    ProcessList(const QString& title, ValueText value, ProcessRowControl* control, QWidget* parent = nullptr);

    void setItems(std::vector<ProcessListEntry> items);
    const std::vector<ProcessListEntry>& items() const { return items_; }
    // The pid of the hovered row, if any.
    std::optional<qint32> hoveredPid() const { return hovered_; }

    // Row geometry, for hit testing and tests.
    QRectF rowRect(int index) const;
    QRectF quitControlRect(int index) const;
    int rowAt(QPointF pos) const;
    // The context menu of a row (owned by the caller). Its buttons call the
    // control.
    QMenu* buildMenu(int index, QWidget* parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The quit glyph of each theme, centred in rect.
    static void paintQuitGlyph(QPainter& p, const QRectF& rect, const DashboardTheme& theme, const DrawEnv& env);
    static QSizeF quitGlyphSize(ThemeID theme);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool event(QEvent* e) override;

private:
    void setHovered(std::optional<qint32> pid);
    double titleHeight() const;
    double rowHeight() const;
    ProcRowActions actionsFor(int index) const;

    QString title_;
    ValueText value_;
    ProcessRowControl* control_;
    std::vector<ProcessListEntry> items_;
    QStringList values_;  // the rows' value texts as last shown
    // Where the pointer rests over the list, while it does.
    std::optional<QPointF> pointer_;
    std::optional<qint32> hovered_;
    std::optional<qint32> pressedQuit_;
};
