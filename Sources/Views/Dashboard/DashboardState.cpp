/*
 * Keeps the dragged and the highlighted panel and signals a change of either, while reordering
 * goes out through the move callback. No widget is touched here: the receivers of the signals do
 * the drawing and scrolling.
 */
#include "DashboardState.h"

#include "Scheduler.h"

DashboardState::DashboardState(Scheduler& mainQueue, Move move, QObject* parent)
    : QObject(parent), main_(mainQueue), move_(std::move(move))
{
}

void DashboardState::setDragging(std::optional<Panel> p)
{
    if (dragging_ == p)
        return;
    dragging_ = p;
    Q_EMIT draggingChanged();
}

void DashboardState::setHighlighted(std::optional<Panel> p)
{
    if (highlighted_ == p)
        return;
    highlighted_ = p;
    Q_EMIT highlightedChanged();
}

void DashboardState::beginDrag(Panel p)
{
    setDragging(p);
}

bool DashboardState::dragEntered(Panel target, bool fromThisGrid)
{
    if (!fromThisGrid || !dragging_ || *dragging_ == target)
        return false;
    // dragging_ stays set after a move, so one drag can reorder again on each further tile it
    // enters.
    if (move_)
        move_(*dragging_, target);
    return true;
}

void DashboardState::dropPerformed()
{
    setDragging(std::nullopt);
}

void DashboardState::dragEnded()
{
    setDragging(std::nullopt);
}

bool DashboardState::reveal(std::optional<Panel> target)
{
    if (!target)
        return false;
    Q_EMIT scrollRequested(*target);
    setHighlighted(target);
    // The pointer expires with this object, so a clearing that runs later does nothing.
    std::weak_ptr<bool> alive = alive_;
    main_.asyncAfter(kRingMs, [this, alive] {
        if (alive.lock())
            setHighlighted(std::nullopt);
    });
    return true;
}
