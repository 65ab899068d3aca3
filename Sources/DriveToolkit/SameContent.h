#pragma once
#include "DuplicateFinder.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Sorting files of one size into sets of byte-for-byte equal content. The
// files of a set are read side by side, piece by piece, and compared; a file
// leaves at the first piece where it differs from every other, and each set
// of equal files costs one SHA-256 (of one member's bytes, which every other
// member's bytes matched). Work runs on a bounded pool of threads of its own.
namespace samecontent {

using Digest = std::array<unsigned char, 32>;

// The first block: files no larger than it are compared whole there.
constexpr std::int64_t kFirstBlock = 65536;

struct Set {
    Digest digest{}; // SHA-256 of the whole content
    std::vector<const DupFile*> files;
};

struct Control {
    std::function<bool()> cancelled;
    // Bytes of the phase dealt with so far: read, or left unread because
    // the file dropped out.
    std::atomic<std::int64_t>* done = nullptr;
    // Called on the calling thread about every 0.2 s while the pool runs.
    std::function<void()> tick;
    // Called on the reading thread after each piece of a file was read, at
    // its offset.
    std::function<void(const DupFile&, std::int64_t offset)> onRead;
    // An open folder the files lie under: a path that starts with `path`
    // is opened from `fd` with the rest, its first `prefix` bytes dropped.
    struct Root {
        int fd = -1;
        QByteArray path;
        qsizetype prefix = 0;
    } root;
};

struct FirstBlocks {
    std::vector<Set> sets; // files no larger than the first block, equal whole
    // Larger files whose first blocks are equal, in sets of one size.
    std::vector<std::vector<const DupFile*>> alike;
};

// Makes ready what the first digest needs (the digest library, on
// processors that cannot digest without it), so that a comparison started
// later does not wait for it. Any thread.
void prepare();

// Each list holds files of one size. A file that cannot be read as listed,
// or that changed while it was read, drops out. Nothing when cancelled.
std::optional<FirstBlocks> compareFirstBlocks(const std::vector<std::vector<const DupFile*>>& bySize, const Control& control);

// Each list holds files of one size; the sets of equal whole content with
// two or more members. Nothing when cancelled.
std::optional<std::vector<Set>> compareWhole(const std::vector<std::vector<const DupFile*>>& alike, const Control& control);

// SHA-256 of one file's first `limit` bytes (all without); see
// DuplicateFinder::hash.
std::optional<Digest> digestOf(const QByteArray& path, std::optional<std::int64_t> limit,
                               const std::function<void(std::int64_t)>& onBytes, const std::function<bool()>& cancelled,
                               const std::optional<DuplicateFinder::Identity>& expect);

} // namespace samecontent
