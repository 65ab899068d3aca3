// velmaris-audio-devices <server address or ""> <retry ms>
//
// The sound server's devices, in a program of its own: the sound server's
// client library (and the codec libraries behind it) stays in this process,
// which the main program runs only while something shows its devices. It
// reads requests (AudioDevicesRecord::Request) on standard input, one per
// line, and writes the connection's state, change events and answers
// (AudioDevicesRecord::Reply) on standard output. It exits when its standard
// input closes; anything it has to say otherwise goes to standard error. It
// is plain C++ on the client library's own main loop: no toolkit loads in it.
#include "AudioDevicesRecord.h"
#include "PulseClient.h"

#include <pulse/mainloop.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kUsage = 2;
// A request line longer than this is no request of the main program.
constexpr std::size_t kMaxLine = 64 * 1024;

using AudioDevicesRecord::Reply;

struct Helper {
    pa_mainloop* loop = nullptr;
    std::optional<PulseClient> client;
    std::string pending; // request bytes read, not yet a whole line
    std::optional<bool> told;

    void send(const Reply& r)
    {
        const std::string line = AudioDevicesRecord::encode(r);
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
            pa_mainloop_quit(loop, 1); // the program is gone
    }

    // The state is told when it changes; the first try's outcome always.
    void tell(bool up)
    {
        if (told == up)
            return;
        told = up;
        send(Reply{up ? Reply::Kind::up : Reply::Kind::down});
    }

    void handle(std::string_view line)
    {
        const auto request = AudioDevicesRecord::decodeRequest(line);
        if (!request) {
            std::fputs("velmaris-audio-devices: a request it cannot read\n", stderr);
            return;
        }
        const std::uint64_t id = request->id;
        if (request->kind == AudioDevicesRecord::Request::Kind::snapshot) {
            client->snapshot([this, id](std::optional<PulseSnapshot> snap) {
                Reply r{Reply::Kind::snapshot, id};
                r.snapshot = std::move(snap);
                send(r);
            });
        } else {
            client->setDefault(request->name, request->source, [this, id](int status) {
                Reply r{Reply::Kind::status, id};
                r.status = status;
                send(r);
            });
        }
    }

    static void readInput(pa_mainloop_api* api, pa_io_event* e, int fd, pa_io_event_flags_t, void* userdata)
    {
        auto* self = static_cast<Helper*>(userdata);
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                self->pending.append(buf, std::size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                break;
            api->io_enable(e, PA_IO_EVENT_NULL);
            pa_mainloop_quit(self->loop, 0); // the program closed its end
            return;
        }
        std::size_t start = 0;
        for (std::size_t end; (end = self->pending.find('\n', start)) != std::string::npos; start = end + 1)
            self->handle(std::string_view(self->pending).substr(start, end - start));
        self->pending.erase(0, start);
        if (self->pending.size() > kMaxLine) {
            std::fputs("velmaris-audio-devices: a request line too long\n", stderr);
            api->io_enable(e, PA_IO_EVENT_NULL);
            pa_mainloop_quit(self->loop, 1);
        }
    }
};
} // namespace

int main(int argc, char** argv)
{
    int retryMs = 0;
    const char* retry = argc == 3 ? argv[2] : "";
    const auto parsed = std::from_chars(retry, retry + std::strlen(retry), retryMs);
    if (argc != 3 || parsed.ec != std::errc() || *parsed.ptr != '\0' || retryMs <= 0) {
        std::fputs("usage: velmaris-audio-devices <server address or \"\"> <retry ms>\n", stderr);
        return kUsage;
    }

    Helper helper;
    helper.loop = pa_mainloop_new();
    if (!helper.loop) {
        std::fputs("velmaris-audio-devices: no main loop\n", stderr);
        return 1;
    }
    pa_mainloop_api* api = pa_mainloop_get_api(helper.loop);
    PulseClient::Events events;
    events.connected = [&helper] { helper.tell(true); };
    events.disconnected = [&helper] { helper.tell(false); };
    events.tryFailed = [&helper] { helper.tell(false); };
    events.changed = [&helper] { helper.send(Reply{Reply::Kind::changed}); };
    helper.client.emplace(api, std::move(events), argv[1], retryMs);

    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    pa_io_event* input = api->io_new(api, STDIN_FILENO, PA_IO_EVENT_INPUT, &Helper::readInput, &helper);
    int status = 0;
    if (pa_mainloop_run(helper.loop, &status) < 0 && status == 0)
        status = 1;
    helper.client.reset();
    api->io_free(input);
    pa_mainloop_free(helper.loop);
    return status;
}
