#pragma once
#include <QString>

// What the recorder can say about its database, for the history views: read
// from any thread through HistoryRecorder::status().
struct HistoryStatus {
    enum class Store {
        ok,           // written and read as usual (also before the first write)
        busy,         // another program holds the file's lock beyond the busy timeout
        laterVersion, // written by a later version: read for the charts, never written
        unavailable,  // cannot be opened or written; samples stay in memory
    };
    Store store = Store::ok;
    // SQLite's text for busy and unavailable.
    QString reason;
    // Where a damaged file was moved during this run, when one was.
    QString movedAsideTo;

    bool operator==(const HistoryStatus&) const = default;
};
