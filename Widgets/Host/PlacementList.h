#pragma once
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// One placed widget: its kind and family, and its position in pixels
// relative to the top-left corner of the named screen.
struct Placement {
    QString id;
    QString kind;
    QString family;
    QString screen;
    int x = 0;
    int y = 0;
    bool operator==(const Placement&) const = default;
};

// The widgets the host shows, kept in
// $XDG_CONFIG_HOME/<folder>/WidgetHost.json as
// {"widgets":[{"id","kind","family","screen","x","y"}]}. Written atomically
// when a widget is placed, moved or removed. A file that cannot be read,
// is not such a list or is larger than 1 MiB is moved aside to
// "WidgetHost.json.bad" and the host starts empty. Entries this host does
// not know (an unknown kind or family, from a newer version) are skipped
// and kept in the file, and so are widgets past the first kMaxWidgets. The
// file is read without blocking (a FIFO in its place is a bad file) and
// written 0600 in a 0700 folder. While any widget is placed an autostart entry
// starts the host at login; it goes with the last widget.
class PlacementList {
public:
    // known(kind, family): whether the host can show such a widget.
    using Known = std::function<bool(const QString& kind, const QString& family)>;
    // file: the list; autostartFile: the login entry; hostProgram: what it starts.
    PlacementList(QString file, QString autostartFile, QString hostProgram, Known known);

    static QString standardFile();         // <config>/<build folder>/WidgetHost.json
    static QString standardAutostartFile(); // <config>/autostart/<bundle id>.WidgetHost.desktop
    static constexpr qint64 kMaxBytes = 1024 * 1024;
    // Each widget is a desktop window of its own: a list of thousands (a
    // fault, or a hand-made file) would flood the display server.
    static constexpr std::size_t kMaxWidgets = 50;

    // Reads the file; returns false when it was moved aside.
    bool load();
    const std::vector<Placement>& placements() const { return placements_; }
    const Placement* find(const QString& id) const;
    // Whether kMaxWidgets are placed; add() then refuses.
    bool full() const { return placements_.size() >= kMaxWidgets; }
    // How many widgets the last load() left out for the cap (kept in the file).
    std::size_t beyondCap() const { return beyondCap_; }

    // Each writes the file (and keeps the autostart entry in step); false
    // when writing failed (the list in memory still changed), or when add()
    // finds the list full (the list is unchanged).
    bool add(const Placement& p);
    bool move(const QString& id, const QString& screen, int x, int y);
    bool remove(const QString& id);

    // The last write's failure, if any.
    const QString& lastError() const { return error_; }

private:
    bool save();
    void syncAutostart();

    QString file_;
    QString autostart_;
    QString hostProgram_;
    Known known_;
    std::vector<Placement> placements_;
    std::vector<QJsonObject> kept_; // entries of unknown kinds or families, or past the cap
    QString error_;
    std::size_t beyondCap_ = 0;
};
