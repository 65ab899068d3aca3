/*
 * Delivers Unix signals as ordinary calls on the Qt event loop by way of a pipe. onSignal() writes
 * the signal number as one byte to g_writeFd; the notifier sees the read end become readable, and
 * drain() passes each byte to handler_. g_writeFd is process-wide, so a second UnixSignals
 * installs nothing while one holds it.
 */
#include "UnixSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
std::atomic<int> g_writeFd{-1};

void onSignal(int signo)
{
    // write() may change errno, and the interrupted code may be about to check its own value.
    const int saved = errno;
    const int fd = g_writeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char b = static_cast<unsigned char>(signo);
        [[maybe_unused]] ssize_t n = ::write(fd, &b, 1); // a full pipe already holds a wake-up
    }
    errno = saved;
}
} // namespace

UnixSignals::UnixSignals(std::initializer_list<int> signalNumbers, std::function<void(int)> handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), signals_(signalNumbers)
{
    int fds[2];
    if (g_writeFd.load() >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readFd_ = fds[0];
    // Set before the first sigaction(), so a signal arriving at once finds the pipe.
    g_writeFd.store(fds[1]);
    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });

    installed_ = true;
    for (int s : signals_) {
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        struct sigaction old {};
        if (::sigaction(s, &sa, &old) == 0) {
            previous_.emplace_back(old);
        } else {
            installed_ = false;
            // The empty slot keeps previous_ in step with signals_, which the destructor indexes
            // together.
            previous_.emplace_back(std::nullopt);
        }
    }
}

UnixSignals::~UnixSignals()
{
    for (std::size_t i = 0; i < signals_.size() && i < previous_.size(); ++i) {
        if (previous_[i])
            ::sigaction(signals_[i], &*previous_[i], nullptr);
    }
    if (readFd_ >= 0) {
        delete notifier_;
        const int w = g_writeFd.exchange(-1);
        ::close(w);
        ::close(readFd_);
    }
}

void UnixSignals::drain()
{
    unsigned char buf[64];
    for (;;) {
        // The pipe is non-blocking, so once it is empty read() fails with EAGAIN and the loop
        // ends.
        const ssize_t n = ::read(readFd_, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            if (handler_)
                handler_(buf[i]);
    }
}

void UnixSignals::ignoreFileSizeLimit()
{
    // With SIGXFSZ ignored, a write past the file size limit fails with EFBIG instead of ending
    // the process.
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGXFSZ, &sa, nullptr);
}
