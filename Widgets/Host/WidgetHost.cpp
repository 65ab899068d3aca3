/*
 * Keeps a desktop window for each shown widget and feeds it from its provider's timeline. show()
 * opens the window and calls request(), which has the worker build a timeline; deliver() stores
 * it, and showDue() displays the entry that is due and sets the timer for the next step. When the
 * timer fires, the next entry is shown or a new timeline is requested. The slots_ map, keyed by
 * placement id, is the shared state, and later steps look the id up again because the widget may
 * be gone by then. Changes by the user also go through list_, which saves them.
 */
#include "WidgetHost.h"

#include "Appearance.h"
#include "DispatchQueue.h"
#include "Subprocess.h"
#include "WidgetGallery.h"
#include "WidgetWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <functional>

// What the host holds for one shown widget. Erasing it from slots_ also destroys the timer, but
// not the window, which has to be deleted separately.
struct WidgetHost::Slot {
    WidgetWindow* window = nullptr; // owned by Qt (deleteLater on removal)
    // Points into kinds_, so that vector must not change while there are slots.
    const WidgetKindInfo* kind = nullptr;
    WidgetFamily family = WidgetFamily::systemSmall;
    WidgetTimeline timeline;
    QTimer timer;
    // At most one timeline request per widget is under way; further ones meanwhile only set again.
    bool inFlight = false;
    bool again = false;
};

WidgetHost::WidgetHost(std::vector<WidgetKindInfo> kinds, PlacementList& list, QString program, QObject* parent)
    : QObject(parent), kinds_(std::move(kinds)), list_(list), program_(std::move(program)),
      worker_(std::make_unique<DispatchQueue>(QStringLiteral("org.velmaris.widgethost.timelines")))
{
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { applyScheme(); });
}

WidgetHost::~WidgetHost()
{
    for (auto& [id, s] : slots_)
        delete s->window;
    // The worker drains its requests; their answers find no receiver.
    worker_.reset();
}

const WidgetKindInfo* WidgetHost::kindOf(const QString& kind) const
{
    for (const WidgetKindInfo& k : kinds_)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

// Shows what list_ holds at this moment, so the list has to be loaded before.
void WidgetHost::start()
{
    for (const Placement& p : list_.placements())
        show(p);
    if (list_.beyondCap() > 0)
        sayFull(QStringLiteral("%1 more widgets in the list are not shown").arg(list_.beyondCap()));
}

// Warns once in the host's lifetime, whichever caller comes first, so repeated tries to add a
// widget do not fill the log.
void WidgetHost::sayFull(const QString& what)
{
    if (saidFull_)
        return;
    saidFull_ = true;
    qWarning("widget host: at most %zu widgets are shown; %s", PlacementList::kMaxWidgets, qPrintable(what));
}

std::vector<WidgetWindow*> WidgetHost::windows() const
{
    std::vector<WidgetWindow*> out;
    for (const auto& [id, s] : slots_)
        out.push_back(s->window);
    return out;
}

QList<WidgetConfiguration> WidgetHost::currentConfigurations() const
{
    QList<WidgetConfiguration> out;
    for (const Placement& p : list_.placements())
        out.push_back({p.kind, p.family});
    return out;
}

void WidgetHost::show(const Placement& p)
{
    const WidgetKindInfo* kind = kindOf(p.kind);
    const std::optional<WidgetFamily> family = widgetFamilyFromRaw(p.family);
    // An entry whose kind or family is not known here gets no window and no slot.
    if (!kind || !family)
        return;
    auto slot = std::make_unique<Slot>();
    slot->kind = kind;
    slot->family = *family;
    auto* w = new WidgetWindow(p.id, *kind, *family);
    slot->window = w;
    w->setScheme(Appearance::shared().effectiveScheme());
    const TimelineContext ctx{*family, QSizeF(WidgetWindow::sizeFor(*family)), false};
    // Gives the window something to draw until the first timeline arrives from the worker.
    if (kind->placeholder)
        w->setEntry(kind->placeholder(ctx)); // reads no file

    // The position relative to its screen; a screen that is gone means the
    // primary one, with the widget kept inside its available area.
    QScreen* screen = nullptr;
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == p.screen)
            screen = s;
    QPoint pos;
    if (screen) {
        pos = screen->geometry().topLeft() + QPoint(p.x, p.y);
    } else {
        screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        const QSize size = w->size();
        pos = area.topLeft() + QPoint(p.x, p.y);
        // QRect::right() is the last pixel inside, hence the + 1: in an area 1024 wide from 0, a
        // widget 300 wide may start at 724 at most. The std::max keeps the upper bound from
        // falling below the lower one when the widget is wider than the area, which std::clamp
        // does not allow.
        pos.setX(std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
        pos.setY(std::clamp(pos.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    }
    w->move(pos);
    connect(w, &WidgetWindow::tapped, this, &WidgetHost::tap);
    connect(w, &WidgetWindow::moved, this, &WidgetHost::savePosition);
    connect(w, &WidgetWindow::removeRequested, this, &WidgetHost::remove);
    connect(w, &WidgetWindow::galleryRequested, this, &WidgetHost::showGallery);
    slot->timer.setSingleShot(true);
    // Accurate to about a second only, which is enough here because the handler compares dates
    // itself.
    slot->timer.setTimerType(Qt::VeryCoarseTimer);
    const QString id = p.id;
    connect(&slot->timer, &QTimer::timeout, this, [this, id] {
        auto it = slots_.find(id);
        if (it == slots_.end())
            return;
        Slot& s = *it->second;
        // From the policy date on, the timeline is used up and a new one is fetched. Before it,
        // the timer stands for an entry that has come due, or for a wait that was cut short, and
        // showDue() sorts out which.
        if (QDateTime::currentDateTimeUtc() >= s.timeline.policy.date)
            request(id);
        else
            showDue(s);
    });
    // The slot has to be in the map before request(), which finds it by id and would otherwise do
    // nothing.
    slots_[id] = std::move(slot);
    w->showOnDesktop();
    request(id);
}

void WidgetHost::request(const QString& id)
{
    auto it = slots_.find(id);
    if (it == slots_.end())
        return;
    Slot& s = *it->second;
    if (s.inFlight) {
        s.again = true;
        return;
    }
    s.inFlight = true;
    // The task gets copies of the function and context rather than the slot, which may be erased
    // while the worker is still busy.
    const auto timeline = s.kind->timeline;
    const TimelineContext ctx{s.family, QSizeF(WidgetWindow::sizeFor(s.family)), false};
    QPointer<WidgetHost> self(this);
    worker_->async([self, id, timeline, ctx] {
        WidgetTimeline t = timeline ? timeline(ctx) : WidgetTimeline{};
        postTo(self.data(), [self, id, t = std::move(t)]() mutable {
            if (self)
                self->deliver(id, std::move(t));
        });
    });
}

void WidgetHost::deliver(const QString& id, WidgetTimeline timeline)
{
    auto it = slots_.find(id);
    // The widget was removed while its timeline was being built, so the answer is dropped.
    if (it == slots_.end())
        return;
    Slot& s = *it->second;
    s.inFlight = false;
    // showDue() stops at the first entry in the future and so needs ascending dates. The stable
    // sort keeps the provider's order among equal dates, so the last of them is the one shown.
    std::stable_sort(timeline.entries.begin(), timeline.entries.end(),
                     [](const WidgetEntryPtr& a, const WidgetEntryPtr& b) { return a->date() < b->date(); });
    s.timeline = std::move(timeline);
    // Something asked for a reload while this timeline was being built, so it may already be out
    // of date. It is shown anyway and one more request follows, however many came in.
    if (s.again) {
        s.again = false;
        showDue(s);
        request(id);
        return;
    }
    showDue(s);
}

// Picks the latest entry that is not in the future, and the earlier of the next entry's date and
// the policy date for the timer. At 10:05, with entries for 10:00, 10:10 and 10:20 and a policy
// date of 10:15, it shows the first and wakes at 10:10.
void WidgetHost::showDue(Slot& s)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    WidgetEntryPtr due;
    QDateTime next = s.timeline.policy.date;
    for (const WidgetEntryPtr& e : s.timeline.entries) {
        if (e->date() <= now)
            due = e;
        else {
            if (!next.isValid() || e->date() < next)
                next = e->date();
            break;
        }
    }
    // With nothing due yet, the window keeps what it shows, such as the placeholder.
    if (due) {
        s.window->setEntry(due);
        Q_EMIT entryShown();
    }
    if (next.isValid()) {
        // A date already past gives 0, so the timer fires at once. One far ahead is cut to about
        // 12 days to fit an int; the timer handler then finds nothing new and waits again.
        const qint64 ms = std::clamp<qint64>(now.msecsTo(next), 0, INT_MAX / 2);
        s.timer.start(int(ms));
    }
}

void WidgetHost::reloadAllTimelines()
{
    // Several requests in one turn of the event loop make one round.
    if (reloadQueued_)
        return;
    reloadQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        reloadQueued_ = false;
        std::vector<QString> ids;
        for (const auto& [id, s] : slots_)
            ids.push_back(id);
        for (const QString& id : ids)
            request(id);
    });
}

// Starts program_ with the kind's link as its only argument; a kind without a valid link ignores
// the tap.
void WidgetHost::tap(const QString& id)
{
    auto it = slots_.find(id);
    if (it == slots_.end() || !it->second->kind->tapLink.isValid())
        return;
    QString error;
    if (!launchDetached({program_, it->second->kind->tapLink.toString()}, &error))
        qWarning("widget host: cannot start %s: %s", qPrintable(program_), qPrintable(error));
}

void WidgetHost::savePosition(const QString& id)
{
    auto it = slots_.find(id);
    if (it == slots_.end())
        return;
    WidgetWindow* w = it->second->window;
    // The widget belongs to the screen that holds its centre, even if an edge reaches into
    // another. If the centre lies on no screen, the window's own screen is used.
    QScreen* screen = QGuiApplication::screenAt(w->geometry().center());
    if (!screen)
        screen = w->screen();
    // Relative to the whole screen's corner, the same origin show() adds again. On a screen that
    // starts at x 1920, a window at 2000 is stored as 80.
    const QPoint rel = w->pos() - (screen ? screen->geometry().topLeft() : QPoint());
    if (!list_.move(id, screen ? screen->name() : QString(), rel.x(), rel.y()))
        qWarning("widget host: cannot save the widget positions: %s", qPrintable(list_.lastError()));
}

// Returns the top left corner for a new widget, trying columns from right to left and each column
// from top to bottom. The first spot that is inside the margins and clear of the taken ones wins.
QPoint WidgetHost::freeSpot(const QRect& area, QSize size, const std::vector<QRect>& taken)
{
    const QRect inner = area.adjusted(kPlacementMargin, kPlacementMargin, -kPlacementMargin, -kPlacementMargin);
    // Every spot worth trying lies at the area's top right or just beside
    // (left of, or under) a widget that is there.
    std::vector<int> xs{inner.right() + 1 - size.width()}, ys{inner.top()};
    for (const QRect& t : taken) {
        // Leaves exactly the gap between the two: with a gap of 10, a widget at x 700 and a new
        // one 200 wide, this gives 490.
        xs.push_back(t.left() - kPlacementGap - size.width());
        ys.push_back(t.bottom() + 1 + kPlacementGap);
    }
    std::sort(xs.begin(), xs.end(), std::greater<>());
    std::sort(ys.begin(), ys.end());
    for (int x : xs) {
        if (x < inner.left() || x + size.width() - 1 > inner.right())
            continue;
        for (int y : ys) {
            const QRect spot(QPoint(x, y), size);
            if (!inner.contains(spot))
                continue;
            const bool clear = std::none_of(taken.begin(), taken.end(), [&](const QRect& t) {
                // The taken rectangle is widened by the gap, so a spot that merely comes too close
                // is refused as well.
                return spot.intersects(t.adjusted(-kPlacementGap, -kPlacementGap, kPlacementGap, kPlacementGap));
            });
            if (clear)
                return spot.topLeft();
        }
    }
    // No room: down and left from the top right corner, a step per widget,
    // still within the area.
    const int step = kPlacementMargin * int(taken.size() % 10);
    QPoint at(inner.right() + 1 - size.width() - step, inner.top() + step);
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    return at;
}

// Adds a widget to the primary screen and returns its new id, or an empty string when the list is
// full.
QString WidgetHost::place(const QString& kind, WidgetFamily family)
{
    if (list_.full()) {
        sayFull(QStringLiteral("no widget was added"));
        return {};
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect geo = screen ? screen->geometry() : area;
    const QSize size = WidgetWindow::sizeFor(family);
    std::vector<QRect> taken;
    // Windows on other screens cannot be in the way; without a screen every window counts.
    for (const auto& [id, slot] : slots_)
        if (slot->window->screen() == screen || !screen)
            taken.push_back(slot->window->frameGeometry());
    const QPoint at = freeSpot(area, size, taken);
    // The spot was chosen inside the available area, which leaves out panels, but is stored
    // relative to the full screen, as show() expects.
    Placement p{QUuid::createUuid().toString(QUuid::WithoutBraces), kind, rawValue(family),
                screen ? screen->name() : QString(), at.x() - geo.left(), at.y() - geo.top()};
    // A failed write is only logged: list_ already holds the widget in memory, so it is shown all
    // the same.
    if (!list_.add(p))
        qWarning("widget host: cannot save the widget list: %s", qPrintable(list_.lastError()));
    show(p);
    return p.id;
}

void WidgetHost::remove(const QString& id)
{
    auto it = slots_.find(id);
    if (it != slots_.end()) {
        it->second->window->hide();
        // The request can come from a signal of this very window, so it must not be deleted before
        // control has left its code. Hiding it first makes it vanish at once.
        it->second->window->deleteLater();
        slots_.erase(it);
    }
    if (!list_.remove(id) && !list_.lastError().isEmpty())
        qWarning("widget host: cannot save the widget list: %s", qPrintable(list_.lastError()));
}

void WidgetHost::showGallery()
{
    // While the gallery is open, another call only brings it to the front and builds no new
    // previews.
    if (!gallery_) {
        gallery_ = new WidgetGallery(kinds_);
        gallery_->setAttribute(Qt::WA_DeleteOnClose);
        connect(gallery_, &WidgetGallery::addRequested, this,
                [this](const QString& kind, WidgetFamily f) { place(kind, f); });
        // Previews from the providers' snapshots, built off the GUI thread.
        for (const WidgetKindInfo& k : kinds_)
            for (WidgetFamily f : k.families) {
                QPointer<WidgetGallery> g(gallery_);
                const auto snapshot = k.snapshot;
                const QString kind = k.kind;
                const TimelineContext ctx{f, QSizeF(WidgetWindow::sizeFor(f)), true};
                worker_->async([g, snapshot, kind, f, ctx] {
                    WidgetEntryPtr e = snapshot ? snapshot(ctx) : nullptr;
                    postTo(g.data(), [g, kind, f, e] {
                        // The gallery deletes itself on closing, which can happen before a preview
                        // is ready. The colour scheme is read here, at delivery, so a change
                        // during the build is respected.
                        if (g)
                            g->setPreview(kind, f, e, Appearance::shared().effectiveScheme());
                    });
                });
            }
    }
    gallery_->show();
    gallery_->raise();
    gallery_->activateWindow();
}

void WidgetHost::applyScheme()
{
    const ColorScheme s = Appearance::shared().effectiveScheme();
    for (auto& [id, slot] : slots_)
        slot->window->setScheme(s);
}
