#pragma once
#include "ThemeID.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

// One process of a top list, as the process list shows it (the fields of the
// process sampler's record).
struct ProcessListEntry {
    qint32 id = 0;  // process id; the identity of a row
    QString name;
    double cpu = 0;
    quint64 memory = 0;
    QString path;
};

// A process as a quit target.
struct ProcRowTarget {
    qint32 pid = 0;
    QString name;
    bool isApp = false;
    qint64 startSec = 0;
    bool operator==(const ProcRowTarget&) const = default;
};

// What may be done with one process, as the process control service answers.
struct ProcRowActions {
    std::optional<QString> protectedReason;
    ProcRowTarget process;
    std::optional<ProcRowTarget> parentApp;
};

// The process control service as the list uses it: asked for the actions of
// each row when it is drawn, and handed the chosen quit. The service runs
// the confirmation and the quit on its own and reports every outcome itself.
class ProcessRowControl {
public:
    virtual ~ProcessRowControl() = default;
    virtual ProcRowActions actions(const ProcessListEntry& sample) = 0;
    virtual void confirmAndQuit(const ProcRowTarget& target, bool force, const std::optional<QString>& helperOf) = 0;
};

// One item of a process row's context menu.
struct ProcMenuItem {
    enum class Kind { text, button, divider };
    Kind kind = Kind::text;
    QString title;
    ProcRowTarget target;  // button only
    bool force = false;
    std::optional<QString> helperOf;
};

namespace ProcessMenu {
// The context menu of a row: quit and force quit (of the parent application
// and of the helper alone for a helper), or the reason a protected process
// cannot be quit; always a divider and "PID n" at the end.
std::vector<ProcMenuItem> items(const ProcessListEntry& sample, const ProcRowActions& a);
// The quit button's help text; for a protected process "Can’t quit: " and
// the reason.
QString quitHelp(const ProcRowActions& a);
// What the quit button quits: the parent application of a helper, else the
// process itself.
const ProcRowTarget& quitTarget(const ProcRowActions& a);
// Corner radius of a row's hover background: square in Old School.
double hoverRadius(ThemeID theme);
} // namespace ProcessMenu
