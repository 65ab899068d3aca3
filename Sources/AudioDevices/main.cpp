// velmaris-audio-devices <server address or ""> <retry ms>
//
// The sound server's devices, in a program of its own: the sound server's
// client library (and the codec libraries behind it) stays in this process,
// which the main program runs only while something shows its devices. It
// reads requests (AudioDevicesRecord::Request) on standard input, one per
// line, and writes the connection's state, change events and answers
// (AudioDevicesRecord::Reply) on standard output. It exits when its standard
// input closes; anything it has to say otherwise goes to standard error.
#include "AudioDevicesRecord.h"
#include "PulseClient.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kUsage = 2;
// A request line longer than this is no request of the main program.
constexpr qsizetype kMaxLine = 64 * 1024;

void send(const AudioDevicesRecord::Reply& r)
{
    const QByteArray line = AudioDevicesRecord::encode(r);
    if (std::fwrite(line.constData(), 1, size_t(line.size()), stdout) != size_t(line.size()) || std::fflush(stdout) != 0)
        QCoreApplication::exit(1); // the program is gone
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool retryOk = false;
    const int retryMs = argc == 3 ? QByteArray(argv[2]).toInt(&retryOk) : 0;
    if (argc != 3 || !retryOk || retryMs <= 0) {
        std::fputs("usage: velmaris-audio-devices <server address or \"\"> <retry ms>\n", stderr);
        return kUsage;
    }
    PulseClient client(QString::fromLocal8Bit(argv[1]), retryMs);

    using AudioDevicesRecord::Reply;
    // The state is told when it changes; the first try's outcome always.
    std::optional<bool> told;
    auto tell = [&told](bool up) {
        if (told == up)
            return;
        told = up;
        send(Reply{up ? Reply::Kind::up : Reply::Kind::down});
    };
    QObject::connect(&client, &PulseClient::connected, [&] { tell(true); });
    QObject::connect(&client, &PulseClient::disconnected, [&] { tell(false); });
    QObject::connect(&client, &PulseClient::tryFailed, [&] { tell(false); });
    QObject::connect(&client, &PulseClient::changed, [] { send(Reply{Reply::Kind::changed}); });
    if (!client.isReady() && !client.isConnecting())
        tell(false); // the first try failed at once

    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0) {
                pending.append(buf, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                break;
            input.setEnabled(false);
            QCoreApplication::quit(); // the program closed its end
            return;
        }
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            const auto request = AudioDevicesRecord::decodeRequest(line);
            if (!request) {
                std::fputs("velmaris-audio-devices: a request it cannot read\n", stderr);
                continue;
            }
            const std::uint64_t id = request->id;
            if (request->kind == AudioDevicesRecord::Request::Kind::snapshot) {
                client.snapshot([id](std::optional<PulseSnapshot> snap) {
                    Reply r{Reply::Kind::snapshot, id};
                    r.snapshot = std::move(snap);
                    send(r);
                });
            } else {
                client.setDefault(request->name, request->source, [id](int status) {
                    Reply r{Reply::Kind::status, id};
                    r.status = status;
                    send(r);
                });
            }
        }
        if (pending.size() > kMaxLine) {
            std::fputs("velmaris-audio-devices: a request line too long\n", stderr);
            QCoreApplication::exit(1);
        }
    });
    return app.exec();
}
