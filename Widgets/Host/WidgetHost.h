#pragma once
#include "PlacementList.h"
#include "WidgetBundleInterface.h"
#include "WidgetCenter.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

class DispatchQueue;
class WidgetGallery;
class WidgetWindow;

// Shows the placed widgets of a plug-in on the desktop and keeps their
// timelines: each widget asks its provider for a timeline on a worker queue
// (no file is read on the GUI thread), shows the latest entry whose date has
// come and asks again at the timeline's reload date. A reload request asks
// every widget again, coalesced. A tap starts the main program with the
// widget's link as its one argument; the program's own hand-over passes it
// to a running copy.
class WidgetHost : public QObject {
    Q_OBJECT
public:
    // program: the main program's executable (a sibling of the host).
    WidgetHost(std::vector<WidgetKindInfo> kinds, PlacementList& list, QString program, QObject* parent = nullptr);
    ~WidgetHost() override;

    // Shows the widgets of the (loaded) placement list.
    void start();

    QList<WidgetConfiguration> currentConfigurations() const;
    void reloadAllTimelines();
    void showGallery();
    // A new widget on the primary screen, at its next free spot; returns its
    // id, or nothing when the list is full.
    QString place(const QString& kind, WidgetFamily family);
    // Where a new widget of size goes in a screen's work area beside the
    // widgets already there: the free spot nearest the top right corner,
    // filling a column downwards before the next column to its left, kept
    // kPlacementMargin from the area's edges and kPlacementGap from the
    // others. With no free spot left, cascaded from the top right corner.
    static QPoint freeSpot(const QRect& area, QSize size, const std::vector<QRect>& taken);
    static constexpr int kPlacementMargin = 24;
    static constexpr int kPlacementGap = 16;
    void remove(const QString& id);

    std::vector<WidgetWindow*> windows() const;

Q_SIGNALS:
    // A widget was given a new entry to show (it repaints).
    void entryShown();

private:
    struct Slot;
    const WidgetKindInfo* kindOf(const QString& kind) const;
    void show(const Placement& p);
    void request(const QString& id);
    void deliver(const QString& id, WidgetTimeline timeline);
    void showDue(Slot& s);
    void tap(const QString& id);
    void savePosition(const QString& id);
    void applyScheme();
    // Tells once per run that the cap of placed widgets was met.
    void sayFull(const QString& what);

    std::vector<WidgetKindInfo> kinds_;
    PlacementList& list_;
    QString program_;
    std::unique_ptr<DispatchQueue> worker_;
    std::map<QString, std::unique_ptr<Slot>> slots_;
    QPointer<WidgetGallery> gallery_;
    bool reloadQueued_ = false;
    bool saidFull_ = false;
};

// The host's side of the bus contract, on the object path of the contract.
class WidgetHostService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.velmaris.WidgetHost1")
public:
    explicit WidgetHostService(WidgetHost& host, QObject* parent = nullptr) : QObject(parent), host_(host) {}

public Q_SLOTS:
    QList<WidgetConfiguration> GetCurrentConfigurations() { return host_.currentConfigurations(); }
    void ReloadAllTimelines() { host_.reloadAllTimelines(); }
    void ShowGallery() { host_.showGallery(); }

private:
    WidgetHost& host_;
};
