/*
 * Turns the kernel's mount table into MountEntry records and picks those worth showing as volumes.
 * read() fetches the text and hands it to parse(), which cuts each line into fields at the spaces
 * and only then decodes the escapes, so an escaped space in a folder name cannot split a field.
 * storageMounts() filters such a list and reduces it to one mount per device. MountWatcher works
 * apart from this: it holds the table open and emits changed() without carrying any entries, so a
 * receiver has to read the table for the new state.
 */
#include "MountInfo.h"

#include <QHash>
#include <QSet>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace MountInfo {

QString unescape(std::string_view f)
{
    std::string out;
    out.reserve(f.size());
    for (size_t i = 0; i < f.size(); ++i) {
        auto oct = [&](size_t k) { return f[k] >= '0' && f[k] <= '7'; };
        // Only a backslash with three octal digits after it is decoded; any other is copied as it
        // stands. For \040 the digits give 0 << 6 | 4 << 3 | 0 = 32, a space.
        if (f[i] == '\\' && i + 3 < f.size() && oct(i + 1) && oct(i + 2) && oct(i + 3)) {
            out.push_back(char(((f[i + 1] - '0') << 6) | ((f[i + 2] - '0') << 3) | (f[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(f[i]);
    }
    // Decoding waits until all bytes are in, because one UTF-8 character may be spread over
    // several escapes.
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

static std::vector<std::string_view> split(std::string_view line)
{
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ')
            ++j;
        if (j > i)
            parts.push_back(line.substr(i, j - i));
        i = j;
    }
    return parts;
}

static bool hasRo(std::string_view opts)
{
    size_t i = 0;
    while (i <= opts.size()) {
        size_t j = opts.find(',', i);
        if (j == std::string_view::npos)
            j = opts.size();
        // Whole items are compared, so "rw,errors=remount-ro" does not count as read-only.
        if (opts.substr(i, j - i) == "ro")
            return true;
        i = j + 1;
    }
    return false;
}

std::vector<MountEntry> parse(std::string_view text)
{
    std::vector<MountEntry> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = text.size();
        const std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        const auto p = split(line);
        // Fields 0 to 5 are fixed and a variable number of optional ones follows, so the separator
        // is searched for from field 6. The file system type and source after it must exist; the
        // super options may be absent.
        size_t dash = 6;
        while (dash < p.size() && p[dash] != "-")
            ++dash;
        if (p.size() < 6 || dash + 2 >= p.size())
            continue;
        MountEntry e;
        e.mountId = std::atoi(std::string(p[0]).c_str());
        const std::string_view mm = p[2];
        const size_t colon = mm.find(':');
        if (colon == std::string_view::npos)
            continue;
        e.major = unsigned(std::strtoul(std::string(mm.substr(0, colon)).c_str(), nullptr, 10));
        e.minor = unsigned(std::strtoul(std::string(mm.substr(colon + 1)).c_str(), nullptr, 10));
        e.root = unescape(p[3]);
        e.mountPoint = unescape(p[4]);
        e.fsType = unescape(p[dash + 1]);
        e.source = unescape(p[dash + 2]);
        e.readOnly = hasRo(p[5]) || (dash + 3 < p.size() && hasRo(p[dash + 3]));
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<MountEntry> read(const FsRoot& root)
{
    const auto text = root.read("/proc/self/mountinfo", 16 << 20);
    return text ? parse(*text) : std::vector<MountEntry>{};
}

bool isPseudo(const QString& t)
{
    static const QSet<QString> pseudo = {
        "proc", "sysfs", "tmpfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "pstore", "bpf",
        "debugfs", "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs", "binfmt_misc",
        "efivarfs", "nsfs", "ramfs", "rpc_pipefs", "selinuxfs", "overlay", "squashfs", "nfsd", "rootfs",
        "fuse.portal", "fuse.gvfsd-fuse", "fuse.lxcfs", "fuse.snapfuse", "fuse.xdg-document-portal",
        "fuse.gocryptfs", "zonefs", "virtiofs", "shm"};
    return pseudo.contains(t);
}

bool isNetwork(const QString& t)
{
    static const QSet<QString> net = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph",
                                      "glusterfs", "fuse.glusterfs", "9p", "fuse.sshfs", "sshfs",
                                      "fuse.rclone", "davfs", "fuse.davfs2", "fuse.s3fs"};
    return net.contains(t);
}

std::vector<MountEntry> storageMounts(const std::vector<MountEntry>& all)
{
    // One device, one volume. FUSE block mounts may carry anonymous device
    // numbers, so the source names the device there. The mount of the file
    // system's own root wins over bind mounts of its folders; a device seen
    // only through a sub-folder (a btrfs subvolume) keeps its first mount.
    auto keyOf = [](const MountEntry& e) -> QString {
        return e.major == 0 || isNetwork(e.fsType)
                   ? e.fsType + QLatin1Char('|') + e.source
                   : QString::number(e.major) + QLatin1Char(':') + QString::number(e.minor);
    };
    auto wanted = [](const MountEntry& e) {
        // Pseudo types are dropped first, so a squashfs image on /dev/loop0 is left out despite
        // its /dev source.
        return !isPseudo(e.fsType) && (isNetwork(e.fsType) || e.source.startsWith(QLatin1String("/dev/")));
    };
    QHash<QString, size_t> chosen;
    for (size_t i = 0; i < all.size(); ++i) {
        const MountEntry& e = all[i];
        if (!wanted(e))
            continue;
        const QString key = keyOf(e);
        auto it = chosen.find(key);
        if (it == chosen.end())
            chosen.insert(key, i);
        else if (all[*it].root != QLatin1String("/") && e.root == QLatin1String("/"))
            *it = i;
    }
    std::vector<MountEntry> out;
    // The second walk keeps table order, which the hash does not. If entry 2 shows folder /a of
    // device 8:1 and entry 5 its root, index 5 replaces 2 and only entry 5 is copied. wanted()
    // goes first because value() gives 0 for an unknown key, which would let an unwanted entry 0
    // through.
    for (size_t i = 0; i < all.size(); ++i)
        if (wanted(all[i]) && chosen.value(keyOf(all[i])) == i)
            out.push_back(all[i]);
    return out;
}

} // namespace MountInfo

MountWatcher::MountWatcher(const FsRoot& root, QObject* parent) : QObject(parent)
{
    fd_ = ::open(root.path("/proc/self/mountinfo").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    // The Exception kind is the one that reports POLLPRI; a Read notifier would fire constantly,
    // since this file counts as readable at all times.
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MountWatcher::onActivated);
}

MountWatcher::~MountWatcher()
{
    // The notifier goes before the descriptor it watches is closed; left to the QObject base it
    // would be deleted only afterwards.
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

void MountWatcher::onActivated()
{
    // The flag stays raised until the file is read again from the start.
    char buf[4096];
    ::lseek(fd_, 0, SEEK_SET);
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
    Q_EMIT changed();
}

// The watcher's meta-object code built here, not with the library's other
// classes: a program that reads the mount table links none of them.
#include "moc_MountInfo.cpp"
