#pragma once
#include <QObject>

#include <csignal>
#include <functional>
#include <optional>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

// Turns Unix signals (SIGTERM at logout or service stop, SIGINT, SIGHUP when
// the terminal or session hangs up) into a call
// on the thread that created the object, through a self-pipe the signal
// handler writes the signal number to. Only async-signal-safe work happens in
// the handler itself. One instance at a time; its destruction restores the
// previous dispositions.
class UnixSignals final : public QObject {
public:
    UnixSignals(std::initializer_list<int> signalNumbers, std::function<void(int)> handler, QObject* parent = nullptr);
    ~UnixSignals() override;

    // False when the pipe or a disposition could not be set up.
    bool isInstalled() const { return installed_; }

    // Ignores SIGXFSZ, so that a write over the file-size limit fails with
    // EFBIG instead of killing the process. Programs started from this one
    // get the default back (Subprocess, PipedProcess).
    static void ignoreFileSizeLimit();

private:
    void drain();

    std::function<void(int)> handler_;
    std::vector<int> signals_;
    std::vector<std::optional<struct sigaction>> previous_;
    int readFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};
