/*
 * Finds the whole disks beneath a block device by following sysfs links and folders. A device
 * number is turned into a kernel name through its link; a recursive walk then goes from a
 * partition to the folder above it, from a stacked device to its members, and otherwise keeps the
 * name itself. A link or folder that cannot be read yields an empty result, not an error.
 */
#include "BlockTopology.h"

#include <algorithm>
#include <dirent.h>
#include <unistd.h>

namespace BlockTopology {

namespace {

std::vector<std::string> components(const std::string& p)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= p.size()) {
        const std::size_t slash = p.find('/', start);
        std::string part = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty())
            parts.push_back(std::move(part));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

// Depth starts at 0 and names deeper than 8 are dropped, which bounds the recursion. Results keep
// the order of discovery, and add() drops a disk reached twice.
void collect(const FsRoot& root, const std::string& name, std::vector<std::string>& out, int depth)
{
    if (name.empty() || depth > 8)
        return;
    auto add = [&out](const std::string& d) {
        if (!d.empty() && std::find(out.begin(), out.end(), d) == out.end())
            out.push_back(d);
    };
    const std::string cls = "/sys/class/block/" + name;
    if (root.exists(cls + "/partition")) {
        // .../block/sda/sda1: the disk is the folder that holds the partition.
        if (auto link = linkTarget(root.path(cls))) {
            const auto parts = components(*link);
            if (parts.size() >= 2)
                add(parts[parts.size() - 2]);
        }
        return;
    }
    const auto slaves = listNames(root.path(cls + "/slaves"));
    if (!slaves.empty()) {
        for (const std::string& s : slaves)
            collect(root, s, out, depth + 1);
        return;
    }
    add(name);
}

} // namespace

std::optional<std::string> linkTarget(const std::string& path)
{
    char buf[4096];
    // readlink writes no terminating null, so the string is built from the returned length.
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return std::nullopt;
    return std::string(buf, std::size_t(n));
}

std::vector<std::string> listNames(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                out.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> wholeDisks(const FsRoot& root, const std::string& name)
{
    std::vector<std::string> out;
    collect(root, name, out, 0);
    return out;
}

std::vector<std::string> wholeDisksOf(const FsRoot& root, unsigned major, unsigned minor)
{
    const auto link = linkTarget(root.path("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor)));
    if (!link)
        return {};
    const auto parts = components(*link);
    // For 8:1 the link may end in block/sda/sda1; the last part, sda1, is the name, and
    // wholeDisks() turns it into sda.
    return parts.empty() ? std::vector<std::string>{} : wholeDisks(root, parts.back());
}

} // namespace BlockTopology
