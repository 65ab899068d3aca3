#pragma once
#include "AppSettings.h"
#include "Clock.h"
#include "Defaults.h"
#include "FakeScheduler.h"
#include "HistoryTile.h"
#include "TestEnv.h"

#include <QCoreApplication>

#include <deque>

// A history view's surroundings: settings and defaults in a temporary home,
// a navigation object of its own, a loader whose answers the test gives,
// and the reload pauses on a virtual clock.
struct HistoryViewRig {
    struct Request {
        HistoryRange range;
        std::function<void(HistoryModel::Rows)> done;
    };

    HistoryViewEnv env()
    {
        HistoryViewEnv e;
        e.settings = &settings;
        e.defaults = &defaults;
        e.load = [this](HistoryRange r, std::function<void(HistoryModel::Rows)> done) {
            requests.push_back({r, std::move(done)});
        };
        e.status = [this] { return status; };
        e.mainQueue = &sched;
        e.openWindow = [this](const QString& id) { opened << id; };
        e.nav = &nav;
        e.clock = &clock;
        return e;
    }
    // Answers the oldest open request with rows (none: an empty range).
    void answer(HistoryModel::Rows rows = {})
    {
        ASSERT_FALSE(requests.empty());
        Request r = std::move(requests.front());
        requests.pop_front();
        r.done(std::move(rows));
        QCoreApplication::processEvents();
    }
    // Rows every step seconds over the range, ending now.
    HistoryModel::Rows rows(HistoryRange r, double value = 40) const
    {
        HistoryModel::Rows out;
        const std::int64_t now = clock.wallMs() / 1000, step = stepSeconds(r);
        for (std::int64_t t = now - spanSeconds(r) + step; t <= now; t += step) {
            HSample s{t, std::vector<double>(kHColCount, value), std::nullopt, std::nullopt};
            if (r == HistoryRange::week) {
                s.lo = std::vector<double>(kHColCount, value / 2);
                s.hi = std::vector<double>(kHColCount, value * 2);
            }
            out.push_back(std::move(s));
        }
        return out;
    }
    int requestsFor(HistoryRange r) const
    {
        int n = 0;
        for (const Request& q : requests)
            n += q.range == r;
        return n;
    }

    testenv::TempHome home;
    VirtualClock clock;
    FakeScheduler sched{clock};
    Defaults defaults{home.path() + "/defaults.json"};
    AppSettings settings{defaults};
    HistoryNav nav;
    std::deque<Request> requests;
    HistoryStatus status; // what the recorder says about its database
    QStringList opened;
};
