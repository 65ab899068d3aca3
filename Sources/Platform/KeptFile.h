#pragma once
#include <string>
#include <sys/types.h>

// A procfs or sysfs file kept open and read again from its start: the kernel
// makes the text afresh for every read at offset 0 (seq_file and sysfs
// attributes do), so a reading costs one pread instead of an open, a read,
// a read of the end and a close. When a read fails (the file's device or
// process went away) the path is opened afresh once, so a file that came
// back is read again.
class KeptFile {
public:
    // How read() knows the end of the text. A sysfs attribute, or a procfs
    // file made as one record (stat, meminfo, pressure), comes whole in one
    // read: a short read is the end, and no second read makes the text
    // again. A procfs file of many records (a line per interface) gives at
    // most a page of whole lines per read, often a little less: it is read
    // on until a read gives nothing.
    enum class Text { whole, inPages };

    KeptFile() = default;
    explicit KeptFile(std::string path, Text text = Text::whole) : path_(std::move(path)), text_(text) {}
    ~KeptFile();
    KeptFile(KeptFile&& o) noexcept : path_(std::move(o.path_)), text_(o.text_), fd_(o.fd_) { o.fd_ = -1; }
    KeptFile& operator=(KeptFile&& o) noexcept;
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    // The whole text, at most limit bytes, into out; false when the file
    // cannot be opened or read.
    bool read(std::string& out, std::size_t limit = 1 << 20);
    // Up to cap bytes from offset (offset 0 makes the text afresh); -1 when
    // the file cannot be opened or read.
    ssize_t readAt(char* buf, std::size_t cap, off_t offset);
    const std::string& path() const { return path_; }
    bool isOpen() const { return fd_ >= 0; }

private:
    ssize_t preadOnce(char* buf, std::size_t cap, off_t offset);
    void close();

    std::string path_;
    Text text_ = Text::whole;
    int fd_ = -1;
};
