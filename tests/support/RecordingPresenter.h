#pragma once
#include "AlertPresenter.h"

#include <vector>

// Installed as the program's presenter while it lives: keeps every request
// and answers each with -1 (the dialog went away without a choice).
class RecordingPresenter final : public AlertPresenter {
public:
    RecordingPresenter() { AlertPresenter::install(this); }
    ~RecordingPresenter() override
    {
        if (AlertPresenter::installed() == this)
            AlertPresenter::install(nullptr);
    }
    RecordingPresenter(const RecordingPresenter&) = delete;
    RecordingPresenter& operator=(const RecordingPresenter&) = delete;

    void present(const AlertRequest& request, std::function<void(int)> completion) override
    {
        shown.push_back(request);
        completion(-1);
    }

    std::vector<AlertRequest> shown;
};
