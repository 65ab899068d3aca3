#include "LoginSessions.h"

#include <QDir>
#include <QString>

#include <charconv>
#include <map>
#include <string_view>

namespace {

std::map<std::string_view, std::string_view> keyValues(std::string_view text)
{
    std::map<std::string_view, std::string_view> out;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (const std::size_t eq = line.find('='); eq != std::string_view::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

template <typename T> bool parseNumber(std::string_view s, T& out)
{
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

} // namespace

std::vector<pid_t> LoginSessions::graphicalLeaders(uid_t uid, const FsRoot& root)
{
    std::vector<pid_t> out;
    const QDir dir(root.qpath("/run/systemd/sessions"));
    for (const QString& name : dir.entryList(QDir::Files)) {
        // Each session has its file and, while it runs, a FIFO "<id>.ref".
        if (name.contains(u'.'))
            continue;
        const auto text = root.read("/run/systemd/sessions/" + name.toStdString(), 1 << 16);
        if (!text)
            continue;
        const auto kv = keyValues(*text);
        const auto value = [&](std::string_view key) {
            const auto it = kv.find(key);
            return it == kv.end() ? std::string_view() : it->second;
        };
        const std::string_view type = value("TYPE");
        if (type != "x11" && type != "wayland" && type != "mir")
            continue;
        uid_t owner = 0;
        pid_t leader = 0;
        if (!parseNumber(value("UID"), owner) || owner != uid || !parseNumber(value("LEADER"), leader) || leader <= 1)
            continue;
        out.push_back(leader);
    }
    return out;
}
