// A stand-in temperature helper for the plug-in host tests. It takes no
// arguments (the host passes none); its behaviour comes from the file
// "mode" next to it, one word and an optional number:
//   good [n]     hello, then one good reading per "sample" (exits after n)
//   nohello      never writes anything
//   badjson      hello that is not JSON
//   proto2       hello with protocol 2
//   kind         hello with kind "fans"
//   okfalse      replies with "ok": false
//   split        each reply in two chunks, the line feed in the second
//   exit         exits right after the hello
//   slow         replies 10 s after each request
//   endless      answers a request with bytes that never end in a line feed
//   stubborn     like good, but ignores SIGTERM and the end of its input
//   flood        answers the first request with good readings that never end
//   family       like good, after starting two descendants that stay: a plain
//                child, and a grandchild in a session of its own that
//                ignores SIGTERM and whose parent has ended; each appends its
//                pid to "family.pids"
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {
void out(const std::string& s)
{
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
        const ssize_t n = ::write(1, p, left);
        if (n <= 0)
            std::_Exit(3);
        p += n;
        left -= size_t(n);
    }
}

const char* kHello = "{\"velmaris_plugin\":1,\"kind\":\"temperatures\",\"version\":\"2.5\"}\n";

std::string reply(bool ok, int seq)
{
    return std::string("{\"ok\":") + (ok ? "true" : "false")
        + ",\"groups\":[{\"id\":\"cpu\",\"label\":\"CPU\",\"avg\":50,\"max\":" + std::to_string(60 + seq % 10)
        + ",\"n\":4}],\"fans\":[],\"sensors\":[{\"name\":\"Tctl\",\"source\":\"k10temp\",\"c\":55.5}]}\n";
}

// Reads one line from standard input; false at its end.
bool readLine()
{
    std::string line;
    char c;
    for (;;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n <= 0)
            return false;
        if (c == '\n')
            return line == "sample";
        line += c;
    }
}
} // namespace

int main(int, char** argv)
{
    std::string dir = argv[0];
    dir = dir.substr(0, dir.rfind('/') + 1);
    char mode[64] = "good";
    long limit = -1;
    if (FILE* f = std::fopen((dir + "mode").c_str(), "r")) {
        if (std::fscanf(f, "%63s %ld", mode, &limit) < 1)
            std::strcpy(mode, "good");
        std::fclose(f);
    }
    const std::string m = mode;

    // Modes that never get past the hello: what they write first, if anything.
    const std::map<std::string, const char*> badStarts = {
        {"nohello", nullptr},
        {"badjson", "hello there\n"},
        {"proto2", "{\"velmaris_plugin\":2,\"kind\":\"temperatures\"}\n"},
        {"kind", "{\"velmaris_plugin\":1,\"kind\":\"fans\"}\n"},
    };
    if (const auto it = badStarts.find(m); it != badStarts.end()) {
        if (it->second)
            out(it->second);
        while (readLine()) {}
        return 0;
    }
    if (m == "stubborn")
        std::signal(SIGTERM, SIG_IGN);
    if (m == "family") {
        const std::string pids = dir + "family.pids";
        auto stay = [&pids] {
            if (FILE* f = std::fopen(pids.c_str(), "a")) {
                std::fprintf(f, "%d\n", int(::getpid()));
                std::fclose(f);
            }
            for (;;)
                ::pause();
        };
        if (::fork() == 0) {
            ::close(0);
            ::close(1);
            stay();
        }
        if (::fork() == 0) {
            ::close(0);
            ::close(1);
            ::setsid();
            std::signal(SIGTERM, SIG_IGN);
            if (::fork() == 0)
                stay();
            std::_Exit(0);
        }
    }
    out(kHello);
    if (m == "exit")
        return 0;

    for (int seq = 1;; ++seq) {
        if (!readLine()) {
            if (m == "stubborn")
                for (;;)
                    ::pause();
            return 0;
        }
        if (m == "okfalse") {
            out(reply(false, seq));
        } else if (m == "split") {
            const std::string r = reply(true, seq);
            out(r.substr(0, r.size() / 2));
            ::usleep(50 * 1000);
            out(r.substr(r.size() / 2));
        } else if (m == "slow") {
            ::sleep(10);
            out(reply(true, seq));
        } else if (m == "flood") {
            for (int n = seq;; ++n)
                out(reply(true, n));
        } else if (m == "endless") {
            const std::string chunk(4096, 'x');
            for (;;)
                out(chunk);
        } else {
            out(reply(true, seq));
        }
        if (limit > 0 && seq >= limit)
            return 0;
    }
}
