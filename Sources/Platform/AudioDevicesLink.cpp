/*
 * Runs a helper process, exchanges lines with it over its standard input and output, and starts it
 * again after retryMs_ when it ends or sends an overlong line. Requests wait in held_ until the
 * helper first reports up or down, then in inFlight_ until a reply with their id arrives. Stopping
 * answers the waiting ones with a failure. Callbacks and signals may call back into this object,
 * so state is changed before they run.
 */
#include "AudioDevicesLink.h"

#include <QProcess>

#include <pulse/def.h>

namespace {
// A line longer than this is no line of the helper's.
constexpr qsizetype kMaxLine = 4 * 1024 * 1024;
// How long a stop waits for the helper to leave after its input closes.
constexpr int kLeaveMs = 1000;
} // namespace

AudioDevicesLink::AudioDevicesLink(QString helper, QString server, int retryMs, QObject* parent)
    : QObject(parent), helper_(std::move(helper)), server_(std::move(server)), retryMs_(retryMs)
{
    restart_.setSingleShot(true);
    connect(&restart_, &QTimer::timeout, this, &AudioDevicesLink::start);
}

AudioDevicesLink::~AudioDevicesLink()
{
    // Nobody listens any more: drop requests without answering them.
    inFlight_.clear();
    held_.clear();
    // Keeps stop() from emitting disconnected() out of an object that is being destroyed.
    blockSignals(true);
    stop();
}

void AudioDevicesLink::start()
{
    restart_.stop();
    if (process_)
        return;
    process_ = new QProcess(this);
    process_->setProgram(helper_);
    process_->setArguments({server_, QString::number(retryMs_)});
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // settled_ says whether this helper has reported up or down yet, and up_ which of them came
    // last.
    settled_ = false;
    up_ = false;
    connect(process_, &QProcess::readyReadStandardOutput, this, &AudioDevicesLink::readLines);
    connect(process_, &QProcess::finished, this, &AudioDevicesLink::ended);
    // QProcess does not emit finished() for a program that failed to start, so that case is led to
    // ended() here. A crash does emit it and needs no second call.
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            ended();
    });
    process_->start(QIODevice::ReadWrite);
}

void AudioDevicesLink::stop()
{
    restart_.stop();
    if (!process_)
        return;
    QProcess* p = process_;
    // Cleared and disconnected first, so that late output or the end of the old helper is not
    // taken for that of a new one.
    process_ = nullptr;
    p->disconnect(this);
    // The helper leaves when its input closes; one that does not is killed.
    // Nothing here waits for it.
    if (p->state() == QProcess::NotRunning) {
        p->deleteLater();
    } else {
        connect(p, &QProcess::finished, p, &QObject::deleteLater);
        // With p as context the timer is dropped if the process object is deleted before the time
        // is up.
        QTimer::singleShot(kLeaveMs, p, [p] { p->kill(); });
        p->closeWriteChannel();
    }
    const bool wasUp = up_;
    up_ = false;
    settled_ = false;
    failAll();
    if (wasUp)
        Q_EMIT disconnected();
}

void AudioDevicesLink::ended()
{
    if (!process_)
        return;
    // Said once until a helper runs again: a missing one is retried quietly.
    if (!warned_)
        qWarning("velmaris-audio-devices ended: %s", qPrintable(process_->errorString()));
    warned_ = true;
    // stop() clears process_ and halts the restart timer, so the error text is read before it and
    // the timer set after it; the other way round there would be no retry.
    stop();
    restart_.start(retryMs_);
}

// A Waiting carries one of two callbacks: a snapshot caller learns of the failure by nullopt, a
// setDefault caller by the PulseAudio error code.
void AudioDevicesLink::answerFailed(Waiting& w, int status)
{
    if (w.snapshotDone)
        w.snapshotDone(std::nullopt);
    else if (w.statusDone)
        w.statusDone(status);
}

void AudioDevicesLink::failAll()
{
    // Both containers are emptied before the first answer, since a callback may send a new request
    // and must not alter what is being looped over.
    auto flight = std::move(inFlight_);
    inFlight_.clear();
    auto held = std::move(held_);
    held_.clear();
    for (auto& [id, w] : flight)
        answerFailed(w, PA_ERR_CONNECTIONTERMINATED);
    for (auto& [r, w] : held)
        answerFailed(w, PA_ERR_CONNECTIONTERMINATED);
}

// Needs a running process_, which the callers have checked.
void AudioDevicesLink::forward(const AudioDevicesRecord::Request& r, Waiting w)
{
    inFlight_.emplace(r.id, std::move(w));
    const std::string line = AudioDevicesRecord::encode(r);
    process_->write(line.data(), qint64(line.size()));
}

void AudioDevicesLink::send(const AudioDevicesRecord::Request& r, Waiting w)
{
    // With no helper, or one that last reported down, the request is refused on the spot, so the
    // callback can run before send() returns.
    if (!process_ || (settled_ && !up_)) {
        answerFailed(w, PA_ERR_CONNECTIONREFUSED);
        return;
    }
    if (!settled_) {
        held_.emplace_back(r, std::move(w));
        return;
    }
    forward(r, std::move(w));
}

void AudioDevicesLink::snapshot(std::function<void(std::optional<PulseSnapshot>)> done)
{
    // Both kinds of request draw ids from the same counter, so one lookup in inFlight_ finds the
    // right caller.
    send(AudioDevicesRecord::Request{AudioDevicesRecord::Request::Kind::snapshot, nextId_++}, Waiting{std::move(done), {}});
}

void AudioDevicesLink::setDefault(const std::string& name, bool source, std::function<void(int)> done)
{
    send(AudioDevicesRecord::Request{AudioDevicesRecord::Request::Kind::setDefault, nextId_++, name, source},
         Waiting{{}, std::move(done)});
}

void AudioDevicesLink::readLines()
{
    QProcess* p = process_;
    // handle() may stop or restart the helper through a callback, so each round checks that p is
    // still the current process.
    while (p && p == process_ && p->canReadLine()) {
        const QByteArray line = p->readLine(kMaxLine);
        const auto reply = AudioDevicesRecord::decodeReply(std::string_view(line.constData(), size_t(line.size())));
        if (!reply) {
            qWarning("velmaris-audio-devices said something it does not say");
            continue;
        }
        handle(*reply);
    }
    // What is left has no line end yet. More than 4 MiB of it would keep growing in the buffer, so
    // the helper is replaced.
    if (p && p == process_ && p->bytesAvailable() > kMaxLine) {
        qWarning("velmaris-audio-devices wrote a line too long");
        stop();
        restart_.start(retryMs_);
    }
}

void AudioDevicesLink::handle(const AudioDevicesRecord::Reply& r)
{
    using Kind = AudioDevicesRecord::Reply::Kind;
    switch (r.kind) {
    case Kind::up:
    case Kind::down: {
        warned_ = false;
        const bool wasUp = up_;
        up_ = r.kind == Kind::up;
        if (!settled_) {
            settled_ = true;
            // settled_ and up_ are already set, so a request made from one of these answers goes
            // straight through send() and does not join the list being worked off.
            auto held = std::move(held_);
            held_.clear();
            for (auto& [req, w] : held) {
                if (up_)
                    forward(req, std::move(w));
                else
                    answerFailed(w, PA_ERR_CONNECTIONREFUSED);
                if (!process_)
                    return; // stopped by an answer
            }
        }
        // Only a change is announced: a second up in a row emits nothing.
        if (up_ && !wasUp)
            Q_EMIT connected();
        else if (!up_ && wasUp)
            Q_EMIT disconnected();
        break;
    }
    case Kind::changed:
        Q_EMIT changed();
        break;
    case Kind::snapshot:
    case Kind::status: {
        const auto it = inFlight_.find(r.id);
        if (it == inFlight_.end())
            return;
        // Taken out of the map before the callback runs, because that may add requests or clear
        // the map through stop(), leaving the iterator invalid.
        Waiting w = std::move(it->second);
        inFlight_.erase(it);
        // A reply of the wrong kind still answers the caller, as a failure: a status sent for a
        // snapshot request gives nullopt.
        if (w.snapshotDone)
            w.snapshotDone(r.kind == Kind::snapshot ? r.snapshot : std::nullopt);
        else if (w.statusDone)
            w.statusDone(r.kind == Kind::status ? r.status : int(PA_ERR_CONNECTIONTERMINATED));
        break;
    }
    }
}
