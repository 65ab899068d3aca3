/*
 * Translates between the rows of a process list and the process control service. A listed entry
 * goes out as a ProcSample, the answer comes back as row targets, and fromRow turns a target into
 * a ProcTarget again when a quit is asked for.
 */
#include "ProcessControlRows.h"

#include "ProcessControl.h"
#include "QuitFlow.h"

namespace {
// The row keeps the start time in its own field; it travels back unchanged.
ProcRowTarget toRow(const ProcTarget& t)
{
    return {t.pid, t.name, t.isApp, qint64(t.startTicks)};
}

// Undoes toRow: startSec holds startTicks, so the two casts must stay a matched pair.
ProcTarget fromRow(const ProcRowTarget& t)
{
    return {t.pid, t.name, t.isApp, std::uint64_t(t.startSec)};
}
} // namespace

ProcessControlRows& ProcessControlRows::shared()
{
    static ProcessControlRows rows;
    return rows;
}

ProcRowActions ProcessControlRows::actions(const ProcessListEntry& e)
{
    const ProcActions a = ProcessControl::actions(ProcSample{e.id, e.name, e.cpu, e.memory, e.path});
    ProcRowActions out{a.protectedReason, toRow(a.process), std::nullopt};
    if (a.parentApp)
        out.parentApp = toRow(*a.parentApp);
    return out;
}

void ProcessControlRows::confirmAndQuit(const ProcRowTarget& target, bool force, const std::optional<QString>& helperOf)
{
    QuitFlow::confirmAndQuit(fromRow(target), force, helperOf);
}
