#pragma once
#include "Panel.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

class Scheduler;

// The dashboard's two transient states, kept outside the themed widget tree
// so that a theme change (which rebuilds every tile) does not reset them:
// the panel whose tile is being dragged, and the panel whose tile wears the
// highlight ring after a reveal. Main thread only.
class DashboardState : public QObject {
    Q_OBJECT
public:
    // move(dragged, target) changes the stored panel order.
    using Move = std::function<void(Panel dragged, Panel target)>;

    DashboardState(Scheduler& mainQueue, Move move, QObject* parent = nullptr);

    std::optional<Panel> dragging() const { return dragging_; }
    std::optional<Panel> highlighted() const { return highlighted_; }

    // --- drag and drop
    // A drag started on the tile of p.
    void beginDrag(Panel p);
    // A drag entered the tile of target. Only a drag that started in this
    // dashboard (fromThisGrid) and carries another panel reorders; text
    // dragged in from elsewhere never does. Returns whether the order changed.
    bool dragEntered(Panel target, bool fromThisGrid);
    // A drop on any tile: accepted, ends the drag.
    void dropPerformed();
    // The drag that began here has ended, dropped or not (released outside
    // every tile, or cancelled with Escape). Without this a cancelled drag
    // would leave its panel behind as `dragging`, and a later text drop from
    // another program would move that panel.
    void dragEnded();

    // --- reveal
    // A reveal request: rings `target` (the view scrolls to it first) and
    // clears the ring kRingMs later. Each reveal schedules its own clearing,
    // which always clears, so a second reveal within that time loses its
    // ring early. No target: nothing happens. Returns whether it acted.
    bool reveal(std::optional<Panel> target);

    static constexpr std::int64_t kRingMs = 2500;

Q_SIGNALS:
    void draggingChanged();
    void highlightedChanged();
    // Scroll so the cell of p is centred.
    void scrollRequested(Panel p);

private:
    void setDragging(std::optional<Panel> p);
    void setHighlighted(std::optional<Panel> p);

    Scheduler& main_;
    Move move_;
    std::optional<Panel> dragging_;
    std::optional<Panel> highlighted_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
