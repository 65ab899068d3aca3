#pragma once
#include "ProcessListModel.h"

// The process lists' view of the process control service: the actions of a
// row and the quit it asks for, passed through unchanged.
class ProcessControlRows final : public ProcessRowControl {
public:
    static ProcessControlRows& shared();
    ProcRowActions actions(const ProcessListEntry& sample) override;
    void confirmAndQuit(const ProcRowTarget& target, bool force, const std::optional<QString>& helperOf) override;
};
