#pragma once
#include "DriveHealth.h"
#include "DuplicateFinder.h"
#include "SpeedTester.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DispatchQueue;

enum class ToolkitTab { health, speed, duplicates };
namespace ToolkitTabs {
inline constexpr std::array<ToolkitTab, 3> allCases = {ToolkitTab::health, ToolkitTab::speed, ToolkitTab::duplicates};
QString rawValue(ToolkitTab t);
std::optional<ToolkitTab> fromRaw(const QString& raw);
} // namespace ToolkitTabs

// Passes a speed-test progress report on when more than 0.1 s went by since
// the last one passed on, or when a phase is complete.
class ProgressThrottle {
public:
    bool pass(std::int64_t nowNs, double fraction);

private:
    std::optional<std::int64_t> last_;
};

// The slow listings the model runs (tests put their own in place).
struct ToolkitServices {
    std::function<std::vector<DriveHealth>()> healthScan = [] { return DriveHealthService::scan(); };
    std::function<std::vector<SpeedTarget>()> listTargets = [] { return SpeedTester::targets(); };
};

// The drive toolkit's state and the one place its three tools start. Main
// thread only; each tool runs on its own serial queue and its results come
// back to the main thread in order. Nothing is saved and nothing runs on a
// timer.
class ToolkitModel : public QObject {
    Q_OBJECT
public:
    using Services = ToolkitServices;

    explicit ToolkitModel(Services services = Services(), QObject* parent = nullptr);
    ~ToolkitModel() override;
    static ToolkitModel& shared();
    // The shared model when something has made it, else null.
    static ToolkitModel* sharedIfCreated();

    // Published state.
    ToolkitTab tab = ToolkitTab::health;
    std::vector<DriveHealth> drives;
    bool healthLoading = false;
    std::optional<QDateTime> healthCheckedAt;

    std::vector<SpeedTarget> targets;
    std::optional<QString> targetID;
    int sizeMB = 1024;
    bool speedRunning = false;
    QString speedPhase;
    double speedFraction = 0;
    std::vector<SpeedResult> speedResults; // newest first
    std::optional<QString> speedError;
    SpeedTester tester;

    std::optional<QString> folder;
    std::optional<QString> folderError;
    DupScanOptions options;
    bool scanning = false;
    DupProgress dupProgress;
    std::vector<DupGroup> groups;
    int groupsRevision = 0; // bumped whenever groups is replaced or pruned
    bool scanned = false;
    QSet<QByteArray> selected; // native paths of the ticked files
    std::optional<QString> trashReport;
    bool trashing = false;
    DuplicateFinder finder;

    // Derived.
    std::optional<SpeedTarget> target() const;
    static std::vector<int> sizeChoices();
    std::vector<DupFile> selectedFiles() const;
    std::int64_t selectedBytes() const;
    int fullySelectedGroups() const;

    // Setters that publish.
    void setTab(ToolkitTab t);
    void setTargetID(const std::optional<QString>& id);
    void setSizeMB(int mb);
    void setOptions(const DupScanOptions& o);
    void setSelected(const QByteArray& path, bool on);
    void clearSelection();
    // Replaces the groups (a scan's result, or a test's) and publishes.
    void setGroups(std::vector<DupGroup> g);

    void refreshHealth();
    void refreshTargets();
    void runSpeed();
    void setFolder(const QString& path);
    void scan();
    void selectAllButOldest();
    void trashSelected();
    bool applyTestHooks();

    // The summary of a move to the Trash.
    static QString trashReportText(const DuplicateFinder::TrashOutcome& o);

    // Tests: wait until every queued job of the tools has run.
    void drainForTests();

Q_SIGNALS:
    void tabChanged();
    void healthChanged();
    void speedChanged();
    void duplicatesChanged();

private:
    // A tool's queue, made with its first job (main thread): most runs of
    // the monitor never use a tool, and each queue is a thread.
    DispatchQueue& queue(std::unique_ptr<DispatchQueue>& q, const char* tool,
                         QThread::Priority priority = QThread::InheritPriority);

    Services services_;
    std::unique_ptr<DispatchQueue> healthQueue_, volumesQueue_, speedQueue_, dupQueue_;
    // Bumped whenever the duplicate results start over (new folder, new
    // scan): work begun for an older generation is dropped when it lands.
    int dupGeneration_ = 0;
};
