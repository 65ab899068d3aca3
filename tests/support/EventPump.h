#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace testenv {
// Runs the calling thread's event loop until cond holds or ms have passed;
// returns cond.
inline bool pumpUntil(const std::function<bool()>& cond, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return cond();
}
} // namespace testenv
