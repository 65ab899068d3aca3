/*
 * Keeps one process-wide presenter pointer, which it does not own, and looks it up when a delayed
 * dialog falls due, not when it is queued. A presenter installed or replaced during the delay is
 * therefore the one that gets the request.
 */
#include "AlertPresenter.h"

#include "Scheduler.h"

namespace {
AlertPresenter*& current()
{
    static AlertPresenter* p = nullptr;
    return p;
}
} // namespace

QString AlertRequest::informativeText() const
{
    return details ? text + QStringLiteral("\n\nDetails: ") + *details : text;
}

void AlertPresenter::install(AlertPresenter* presenter) { current() = presenter; }
AlertPresenter* AlertPresenter::installed() { return current(); }

void AlertPresenter::presentAfter(Scheduler& queue, std::int64_t delayMs, AlertRequest request,
                                  std::function<void(int)> completion)
{
    queue.asyncAfter(delayMs, [request = std::move(request), completion = std::move(completion)] {
        if (AlertPresenter* p = installed())
            p->present(request, completion);
        else if (completion)
            completion(-1);
    });
}
