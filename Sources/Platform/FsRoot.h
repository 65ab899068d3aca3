#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

// The root directory that readers of /proc, /sys, /etc and /run resolve their
// paths against: "/" in the program, a fixture tree in tests.
class FsRoot {
public:
    FsRoot() = default;
    explicit FsRoot(std::string root) : root_(std::move(root))
    {
        while (root_.size() > 1 && root_.back() == '/')
            root_.pop_back();
        if (root_ == "/")
            root_.clear();
    }
    static const FsRoot& real()
    {
        static const FsRoot r;
        return r;
    }

    // abs must start with '/'.
    std::string path(std::string_view abs) const { return root_ + std::string(abs); }
    QString qpath(std::string_view abs) const { return QString::fromStdString(path(abs)); }
    bool isReal() const { return root_.empty(); }
    const std::string& prefix() const { return root_; }

    // Whole small file (sysfs / procfs) or nothing. Reads with read(2) until
    // EOF, so pseudo files whose stat size is 0 come back whole.
    std::optional<std::string> read(std::string_view abs, std::size_t limit = 1 << 20) const;
    // First line without its line feed, trimmed of trailing white space.
    std::optional<std::string> readLine(std::string_view abs) const;
    std::optional<long long> readInt(std::string_view abs) const;
    bool exists(std::string_view abs) const;

private:
    std::string root_;
};

// Reads a whole file by path (not rooted).
std::optional<std::string> readWholeFile(const std::string& path, std::size_t limit = 1 << 20);
