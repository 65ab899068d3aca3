#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

struct evp_md_ctx_st;

// SHA-256 as the duplicate scan digests. Processors with the SHA extensions
// compress the blocks here, about a sixteenth faster than libcrypto and
// without loading it; elsewhere every call goes to libcrypto (Sha256Calls),
// loaded at the first digest.
namespace sha256 {

using Digest = std::array<unsigned char, 32>;

// Whether this processor digests here (the SHA extensions, SSSE3 and SSE4.1).
bool native();

// Makes ready what a first digest needs (the library's loading where it is
// needed), so that a digest started later does not wait. Any thread.
void prepare();

// A digest in progress. Made empty; start() begins it.
class Hash {
public:
    Hash() = default;
    ~Hash();
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    // Begins (or begins again) a digest of no bytes. False when no way to
    // digest is available (no extensions and no library).
    bool start();
    // Goes on from the bytes `from` was fed, as this digest. False on a
    // failure, or when `from` was never started.
    bool copyFrom(const Hash& from);
    void add(const void* data, std::size_t n);
    // The digest of every byte added since the start; the digest must be
    // started again before more bytes are added. Nothing on a failure.
    std::optional<Digest> finish();

private:
    void dropLibrary();
    // libcrypto's context, made when first needed; false when it cannot be.
    bool haveLibrary();

    bool started_ = false;
    bool failed_ = false;
    // Here: the chaining values, the bytes fed, the part of a block waiting.
    std::uint32_t state_[8] = {};
    std::uint64_t length_ = 0;
    std::size_t pending_ = 0;
    unsigned char block_[64] = {};
    // libcrypto's context, on processors without the extensions.
    evp_md_ctx_st* library_ = nullptr;
};

namespace detail {
// Compresses `blocks` blocks of 64 bytes into the state with the SHA
// extensions; only where native() holds.
void compress(std::uint32_t state[8], const unsigned char* data, std::size_t blocks);
// Digests with libcrypto even where the processor could digest here, for
// every Hash started from now on (tests compare both ways).
void useLibrary(bool library);
} // namespace detail

} // namespace sha256
