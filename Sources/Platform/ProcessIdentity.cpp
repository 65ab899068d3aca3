/*
 * Turns the text of /proc/<pid>/stat and status into typed values, and uses a pid's start time to
 * tell a process from a later holder of the same number. Stat text passes from readStat through
 * parseProcStat, and current, isAlive and sendSignal build on that result. Nothing is cached, so
 * each answer describes the moment of the read. A caller takes an identity with current first and
 * hands it back later to isAlive or sendSignal.
 */
#include "ProcessIdentity.h"
#include "UniqueFd.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Splits off the next space-separated field of s.
std::string_view nextField(std::string_view& s)
{
    // The space that ended the previous field is still at the front of s, so it goes first. Once s
    // is used up, each further call returns an empty field.
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    const auto end = s.find(' ');
    std::string_view f = s.substr(0, end);
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    return f;
}

template<typename T>
bool toNumber(std::string_view f, T& out)
{
    if (f.empty())
        return false;
    // The whole field must be a number: "12x" and a value too large for T both fail.
    auto r = std::from_chars(f.data(), f.data() + f.size(), out);
    return r.ec == std::errc() && r.ptr == f.data() + f.size();
}

} // namespace

bool parseProcStat(std::string_view text, ProcStat& out)
{
    // With "7 (a) b) S 1 ...", searching from the end leaves " S 1 ..."; the first ')' would leave
    // " b) S 1 ...".
    const auto close = text.rfind(')');
    if (close == std::string_view::npos)
        return false;
    std::string_view s = text.substr(close + 1);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.remove_suffix(1);
    // Field 3 is the first after ')'.
    std::string_view f[20];
    for (auto& x : f)
        x = nextField(s);
    if (f[0].size() != 1)
        return false;
    // Filled apart from out, so a failed parse leaves the caller's record untouched. A record cut
    // short fails too, as its absent fields are empty.
    ProcStat st;
    st.state = f[0][0];
    // f[i] is field i + 3.
    if (!toNumber(f[1], st.ppid) || !toNumber(f[6], st.flags) || !toNumber(f[11], st.utime) || !toNumber(f[12], st.stime)
        || !toNumber(f[17], st.threads) || !toNumber(f[19], st.startTicks))
        return false;
    out = st;
    return true;
}

namespace ProcessIdentity {

std::optional<ProcStat> readStat(pid_t pid, const FsRoot& root)
{
    if (pid <= 0)
        return std::nullopt;
    auto text = root.read("/proc/" + std::to_string(pid) + "/stat", 4096);
    ProcStat st;
    if (!text || !parseProcStat(*text, st))
        return std::nullopt;
    return st;
}

std::optional<ProcIdentity> current(pid_t pid, const FsRoot& root)
{
    auto st = readStat(pid, root);
    if (!st)
        return std::nullopt;
    return ProcIdentity{pid, st->startTicks};
}

bool isAlive(const ProcIdentity& id, const FsRoot& root)
{
    auto st = readStat(id.pid, root);
    // A zombie keeps its pid and start time until its parent reaps it, so the state has to be
    // tested as well.
    return st && st->startTicks == id.startTicks && st->state != 'Z' && st->state != 'X' && st->state != 'x';
}

std::optional<std::uint64_t> statusNumber(std::string_view status, std::string_view key)
{
    // "Key:\t123\t…", on a line after the first.
    for (auto at = status.find('\n'); at != std::string_view::npos; at = status.find('\n', at + 1)) {
        std::string_view line = status.substr(at + 1);
        // The colon must follow the key directly, so a longer name that starts with key does not
        // match.
        if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != ":")
            continue;
        line.remove_prefix(key.size() + 1);
        while (!line.empty() && (line.front() == '\t' || line.front() == ' '))
            line.remove_prefix(1);
        std::uint64_t n = 0;
        // line still runs to the end of the text, so it is cut at the first blank:
        // "1000\t1000\t..." gives 1000, which for Uid is the real user id.
        if (!toNumber(line.substr(0, line.find_first_of("\t \n")), n))
            return std::nullopt;
        return n;
    }
    return std::nullopt;
}

std::optional<uid_t> ownerUid(pid_t pid, const FsRoot& root)
{
    if (pid <= 0)
        return std::nullopt;
    auto text = root.read("/proc/" + std::to_string(pid) + "/status", 1 << 16);
    if (!text)
        return std::nullopt;
    const auto uid = statusNumber(*text, "Uid");
    if (!uid)
        return std::nullopt;
    return uid_t(*uid);
}

bool isKernelThread(pid_t pid, const ProcStat& st) { return pid == 2 || st.ppid == 2; }

int sendSignal(const ProcIdentity& id, int sig)
{
    if (id.pid <= 1)
        return EPERM;
    // Opened before the start time is checked; in the other order the pid could change hands
    // between check and open.
    UniqueFd pidfd(int(::syscall(SYS_pidfd_open, id.pid, 0)));
    if (pidfd.fd < 0)
        return errno;
    // The pidfd now pins whichever process held the pid at open time; if the
    // start time still matches, that is our process and no later reuse of
    // the number can redirect the signal.
    if (!isAlive(id))
        return ESRCH;
    if (::syscall(SYS_pidfd_send_signal, pidfd.fd, sig, nullptr, 0) != 0)
        return errno;
    return 0;
}

} // namespace ProcessIdentity
