/*
 * Computes SHA-256 over bytes that arrive in pieces, either with the processor's SHA instructions
 * or through libcrypto. start() picks the way by asking here(); from then on a non-null library_
 * sends add(), copyFrom() and finish() to libcrypto, and a null one sends them to compress(). The
 * calls run start() or copyFrom(), then add() as often as needed, then finish(). A Hash takes no
 * lock, so one object belongs to one thread at a time, while the processor check and the library
 * lookup are statics set up once for all threads.
 */
#include "Sha256.h"
#include "Sha256Calls.h"

#include <openssl/evp.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <atomic>
#include <cstring>

namespace sha256 {
namespace {

// Read when a digest starts, not while it runs: a Hash already under way keeps its way, since
// add() and finish() go by library_.
std::atomic<bool> g_library{false};

// The instructions compress() uses come from three sets: pshufb and palignr need SSSE3, pblendw
// needs SSE4.1 and the sha256 ones need the SHA extensions. One missing set is enough for false.
bool processorDigests()
{
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    // Taken from c now, because the next cpuid call overwrites all four registers.
    const bool ssse3 = c & bit_SSSE3, sse41 = c & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    // The SHA bit is in b (EBX) of leaf 7, subleaf 0; the other two came from ECX of leaf 1.
    return ssse3 && sse41 && (b & bit_SHA);
#else
    return false;
#endif
}

bool here()
{
    return native() && !g_library.load(std::memory_order_relaxed);
}

// The library's SHA-256, looked up once: an implicit lookup on every start
// takes a lock all digesting threads contend for.
const EVP_MD* libraryDigest()
{
    // The static's initialization runs once and makes other threads wait for it. The destructor at
    // exit can still call mdFree, as the table of calls has no destructor of its own that could
    // have run before.
    static const struct Md {
        const Sha256Calls* calls = Sha256Calls::get();
        EVP_MD* md = calls ? calls->mdFetch(nullptr, "SHA256", nullptr) : nullptr;
        ~Md()
        {
            if (md)
                calls->mdFree(md);
        }
    } fetched;
    // Without a fetched digest the built-in EVP_sha256() object serves; it isn't owned here and so
    // isn't freed. Null comes back only when the library has no usable calls, or gives no digest
    // either way.
    if (fetched.md)
        return fetched.md;
    return fetched.calls ? fetched.calls->sha256() : nullptr;
}

// The starting chaining values that SHA-256 prescribes, A to H in order. start() copies them, so
// each digest begins from the same state.
constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

} // namespace

bool native()
{
    static const bool yes = processorDigests();
    return yes;
}

// Fills the same static that start() reads later, so a thread that starts a digest meanwhile waits
// for this lookup instead of making a second one. A failed lookup isn't reported here; start()
// then returns false.
void prepare()
{
    if (!here())
        (void)libraryDigest();
}

Hash::~Hash() { dropLibrary(); }

// Setting library_ to null matters as much as freeing it: the pointer also tells the other methods
// which way this digest runs.
void Hash::dropLibrary()
{
    if (library_)
        Sha256Calls::get()->ctxFree(library_);
    library_ = nullptr;
}

// Reuses the context of an earlier digest, so starting again allocates nothing. Call it only once
// the library is known to be loaded, since get() is dereferenced unchecked: start() has a digest
// by then, and copyFrom() a source that already holds a context.
bool Hash::haveLibrary()
{
    return library_ || (library_ = Sha256Calls::get()->ctxNew());
}

bool Hash::start()
{
    // Cleared first, so that a failure further down leaves the Hash unstarted; add() then ignores
    // its bytes and finish() returns nothing.
    started_ = false;
    failed_ = false;
    if (here()) {
        // A context left from an earlier libcrypto digest must go, or add() would feed it instead
        // of state_.
        dropLibrary();
        std::memcpy(state_, kInitial, sizeof state_);
        length_ = 0;
        pending_ = 0;
        started_ = true;
        return true;
    }
    const EVP_MD* md = libraryDigest();
    if (!md || !haveLibrary())
        return false;
    started_ = Sha256Calls::get()->init(library_, md, nullptr) == 1;
    return started_;
}

// Lets files with a common beginning share its digest: the source stays as it was and can go on by
// itself. The copy follows the way of the source, not here(), because a half-done state can't move
// between the two. A source already finished counts as not started.
bool Hash::copyFrom(const Hash& from)
{
    if (!from.started_)
        return false;
    if (!from.library_) {
        dropLibrary();
        std::memcpy(state_, from.state_, sizeof state_);
        length_ = from.length_;
        pending_ = from.pending_;
        // Only the first pending_ bytes of block_ mean anything; the rest is left over from
        // earlier blocks.
        std::memcpy(block_, from.block_, pending_);
        started_ = true;
        failed_ = from.failed_;
        return true;
    }
    if (!haveLibrary())
        return false;
    started_ = Sha256Calls::get()->ctxCopy(library_, from.library_) == 1;
    // An update that failed in the source spoils the copy too, as its bytes are missing from both.
    failed_ = from.failed_;
    return started_;
}

// Keeps fewer than 64 bytes waiting between calls and compresses whole blocks straight from the
// caller's memory. With 10 bytes waiting and 150 added, 54 fill the waiting block, 64 of the
// remaining 96 are compressed in place, and 32 are kept.
void Hash::add(const void* data, std::size_t n)
{
    if (!started_ || n == 0)
        return;
    if (library_) {
        // The failure is remembered rather than returned; finish() reports it by giving no digest.
        if (Sha256Calls::get()->update(library_, data, n) != 1)
            failed_ = true;
        return;
    }
    auto p = static_cast<const unsigned char*>(data);
    // Counts the bytes still waiting as well, since the padding needs the length of the whole
    // message.
    length_ += n;
    if (pending_) {
        const std::size_t take = std::min(n, sizeof block_ - pending_);
        std::memcpy(block_ + pending_, p, take);
        pending_ += take;
        p += take;
        n -= take;
        // The block isn't full yet, so the input is used up. Going on would reach the copy at the
        // end, which writes from the start of block_ and would lose the waiting bytes.
        if (pending_ < sizeof block_)
            return;
        detail::compress(state_, block_, 1);
        pending_ = 0;
    }
    if (const std::size_t whole = n / 64) {
        detail::compress(state_, p, whole);
        p += whole * 64;
        n -= whole * 64;
    }
    // Fewer than 64 bytes remain here, and block_ is empty, because a waiting part was compressed
    // above.
    std::memcpy(block_, p, n);
    pending_ = n;
}

std::optional<Digest> Hash::finish()
{
    if (!started_ || failed_)
        return std::nullopt;
    // Cleared before either way is taken, as both use up the state: padding is compressed into
    // state_, and libcrypto's context is finalized.
    started_ = false;
    Digest out{};
    if (library_) {
        unsigned int len = 0;
        if (Sha256Calls::get()->final(library_, out.data(), &len) != 1 || len != out.size())
            return std::nullopt;
        return out;
    }
    // A one bit, zeros to 56 bytes past a block's start, then the length in
    // bits, big-endian.
    unsigned char tail[128] = {};
    // The tail is built apart from block_ and zeroed beforehand, so only the waiting bytes, the
    // 0x80 and the length have to be written.
    std::memcpy(tail, block_, pending_);
    tail[pending_] = 0x80;
    // The 0x80 and the 8 length bytes need 9 bytes after the waiting ones. With 55 waiting they
    // just fit in 64; with 56 the length moves to the end of a second block.
    const std::size_t size = pending_ < 56 ? 64 : 128;
    const std::uint64_t bits = length_ * 8;
    // Writes the lowest byte last. A message of 3 bytes has 24 bits, so tail[63] becomes 24 and
    // tail[56] to tail[62] stay 0.
    for (int i = 0; i < 8; ++i)
        tail[size - 1 - std::size_t(i)] = static_cast<unsigned char>(bits >> (8 * i));
    detail::compress(state_, tail, size / 64);
    // Each state word goes out with its highest byte first, whatever the processor's own byte
    // order.
    for (std::size_t i = 0; i < 8; ++i) {
        out[4 * i] = static_cast<unsigned char>(state_[i] >> 24);
        out[4 * i + 1] = static_cast<unsigned char>(state_[i] >> 16);
        out[4 * i + 2] = static_cast<unsigned char>(state_[i] >> 8);
        out[4 * i + 3] = static_cast<unsigned char>(state_[i]);
    }
    return out;
}

namespace detail {

// Set it before the digests it is meant for are started; start() and prepare() look at it, through
// here().
void useLibrary(bool library)
{
    g_library = library;
}

#if defined(__x86_64__)
namespace {
// The byte order that turns four big-endian words into lanes, then the round
// constants, four to a group of rounds.
alignas(16) constexpr std::uint32_t kTable[68] = {
    0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f,
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
} // namespace

// One group of four rounds once the schedule runs in step: the constants of
// group OFFSET / 16 - 1, the message words it makes and uses in A, B and C
// (the registers take turns).
#define VELMARIS_SHA_GROUP(OFFSET, A, B, C)                                                                            \
    "movdqa " #OFFSET "(%[k]),%%xmm0\n\t"                                                                             \
    "palignr $0x4,%%" #A ",%%xmm15\n\t"                                                                               \
    "paddd %%xmm15,%%" #B "\n\t"                                                                                      \
    "paddd %%" #A ",%%xmm0\n\t"                                                                                       \
    "sha256msg2 %%" #C ",%%" #B "\n\t"                                                                                \
    "sha256msg1 %%" #C ",%%" #A "\n\t"                                                                                \
    "sha256rnds2 %%xmm0,%%xmm1,%%xmm2\n\t"                                                                            \
    "pshufd $0xe,%%xmm0,%%xmm0\n\t"                                                                                   \
    "movdqa %%" #B ",%%xmm15\n\t"                                                                                     \
    "sha256rnds2 %%xmm0,%%xmm2,%%xmm1\n\t"

// The extensions keep the working variables as ABEF and CDGH (xmm1 and
// xmm2 in the loop); the state is put in that order before the first block
// and back after the last. A block is sixteen groups of four rounds, two
// sha256rnds2 each, with the group's message words plus its constants in
// xmm0; the words of later groups are made (sha256msg1, sha256msg2) from the
// four groups before while the rounds run. Written out in the order the
// processor is to run it, as the order decides a tenth of the speed: the
// same rounds compiled from intrinsics ran 6 % slower than libcrypto here,
// this order 6 % faster. The byte order and the constants of groups 0 to 2,
// 14 and 15 stay in registers; the others are read from the table.
void compress(std::uint32_t state[8], const unsigned char* data, std::size_t blocks)
{
    // The loop tests its end after a block, so with no blocks it would run past end and never meet
    // it.
    if (blocks == 0)
        return;
    // The loop stops when data equals end exactly, which holds because data moves by 64 each time.
    const unsigned char* const end = data + 64 * blocks;
    // xmm7 and xmm8 hold ABEF and CDGH as they were before the block, and the two paddd near the
    // loop's end add them to the result. Input and state are read with movdqu, so they may lie at
    // any address, while the table is read with movdqa and must stay 16-byte aligned. Groups 12 to
    // 15 are written out because no later words are left to prepare with sha256msg1. The "memory"
    // clobber tells the compiler that the block is read and the state written through pointers.
    asm volatile(
        "movdqu (%[state]),%%xmm7\n\t"
        "movdqu 0x10(%[state]),%%xmm6\n\t"
        "movdqa 16(%[k]),%%xmm13\n\t"
        "movdqa 32(%[k]),%%xmm12\n\t"
        "pshufd $0xb1,%%xmm7,%%xmm0\n\t"
        "pshufd $0x1b,%%xmm6,%%xmm8\n\t"
        "movdqa 48(%[k]),%%xmm11\n\t"
        "movdqa 240(%[k]),%%xmm10\n\t"
        "movdqa 256(%[k]),%%xmm9\n\t"
        "movdqa %%xmm0,%%xmm6\n\t"
        "palignr $0x8,%%xmm8,%%xmm6\n\t"
        "pblendw $0xf0,%%xmm0,%%xmm8\n\t"
        "movdqa %%xmm6,%%xmm7\n\t"
        "movdqa 0(%[k]),%%xmm6\n\t"
        ".p2align 4\n\t"
        "1:\n\t"
        "movdqu (%[data]),%%xmm5\n\t"
        "movdqa %%xmm13,%%xmm0\n\t"
        "movdqu 0x10(%[data]),%%xmm14\n\t"
        "movdqa %%xmm8,%%xmm2\n\t"
        "movdqa %%xmm7,%%xmm1\n\t"
        "movdqu 0x20(%[data]),%%xmm4\n\t"
        "movdqu 0x30(%[data]),%%xmm3\n\t"
        "add $0x40,%[data]\n\t"
        "pshufb %%xmm6,%%xmm5\n\t"
        "pshufb %%xmm6,%%xmm14\n\t"
        "paddd %%xmm5,%%xmm0\n\t"
        "pshufb %%xmm6,%%xmm3\n\t"
        "pshufb %%xmm6,%%xmm4\n\t"
        "sha256rnds2 %%xmm0,%%xmm7,%%xmm2\n\t"
        "pshufd $0xe,%%xmm0,%%xmm0\n\t"
        "movdqa %%xmm3,%%xmm15\n\t"
        "sha256rnds2 %%xmm0,%%xmm2,%%xmm1\n\t"
        "movdqa %%xmm12,%%xmm0\n\t"
        "sha256msg1 %%xmm14,%%xmm5\n\t"
        "paddd %%xmm14,%%xmm0\n\t"
        "palignr $0x4,%%xmm4,%%xmm15\n\t"
        "sha256msg1 %%xmm4,%%xmm14\n\t"
        "sha256rnds2 %%xmm0,%%xmm1,%%xmm2\n\t"
        "pshufd $0xe,%%xmm0,%%xmm0\n\t"
        "paddd %%xmm15,%%xmm5\n\t"
        "sha256rnds2 %%xmm0,%%xmm2,%%xmm1\n\t"
        "movdqa %%xmm11,%%xmm0\n\t"
        "sha256msg2 %%xmm3,%%xmm5\n\t"
        "paddd %%xmm4,%%xmm0\n\t"
        "movdqa %%xmm5,%%xmm15\n\t"
        "sha256msg1 %%xmm3,%%xmm4\n\t"
        "sha256rnds2 %%xmm0,%%xmm1,%%xmm2\n\t"
        "pshufd $0xe,%%xmm0,%%xmm0\n\t"
        "sha256rnds2 %%xmm0,%%xmm2,%%xmm1\n\t"
        VELMARIS_SHA_GROUP(64, xmm3, xmm14, xmm5)
        VELMARIS_SHA_GROUP(80, xmm5, xmm4, xmm14)
        VELMARIS_SHA_GROUP(96, xmm14, xmm3, xmm4)
        VELMARIS_SHA_GROUP(112, xmm4, xmm5, xmm3)
        VELMARIS_SHA_GROUP(128, xmm3, xmm14, xmm5)
        VELMARIS_SHA_GROUP(144, xmm5, xmm4, xmm14)
        VELMARIS_SHA_GROUP(160, xmm14, xmm3, xmm4)
        VELMARIS_SHA_GROUP(176, xmm4, xmm5, xmm3)
        VELMARIS_SHA_GROUP(192, xmm3, xmm14, xmm5)
        "movdqa 208(%[k]),%%xmm0\n\t"
        "palignr $0x4,%%xmm5,%%xmm15\n\t"
        "paddd %%xmm15,%%xmm4\n\t"
        "paddd %%xmm5,%%xmm0\n\t"
        "sha256msg2 %%xmm14,%%xmm4\n\t"
        "sha256rnds2 %%xmm0,%%xmm1,%%xmm2\n\t"
        "pshufd $0xe,%%xmm0,%%xmm0\n\t"
        "movdqa %%xmm4,%%xmm5\n\t"
        "sha256rnds2 %%xmm0,%%xmm2,%%xmm1\n\t"
        "movdqa 224(%[k]),%%xmm0\n\t"
        "paddd %%xmm10,%%xmm5\n\t"
        "paddd %%xmm14,%%xmm0\n\t"
        "sha256rnds2 %%xmm0,%%xmm1,%%xmm2\n\t"
        "pshufd $0xe,%%xmm0,%%xmm0\n\t"
        "sha256rnds2 %%xmm0,%%xmm2,%%xmm1\n\t"
        "movdqa %%xmm5,%%xmm0\n\t"
        "sha256rnds2 %%xmm0,%%xmm1,%%xmm2\n\t"
        "movdqa %%xmm4,%%xmm0\n\t"
        "palignr $0x4,%%xmm14,%%xmm0\n\t"
        "paddd %%xmm0,%%xmm3\n\t"
        "pshufd $0xe,%%xmm5,%%xmm0\n\t"
        "sha256msg2 %%xmm4,%%xmm3\n\t"
        "sha256rnds2 %%xmm0,%%xmm2,%%xmm1\n\t"
        "paddd %%xmm9,%%xmm3\n\t"
        "movdqa %%xmm3,%%xmm0\n\t"
        "sha256rnds2 %%xmm0,%%xmm1,%%xmm2\n\t"
        "pshufd $0xe,%%xmm3,%%xmm0\n\t"
        "sha256rnds2 %%xmm0,%%xmm2,%%xmm1\n\t"
        "paddd %%xmm8,%%xmm2\n\t"
        "paddd %%xmm7,%%xmm1\n\t"
        "movdqa %%xmm2,%%xmm8\n\t"
        "movdqa %%xmm1,%%xmm7\n\t"
        "cmp %[end],%[data]\n\t"
        "jne 1b\n\t"
        "pshufd $0x1b,%%xmm1,%%xmm1\n\t"
        "pshufd $0xb1,%%xmm2,%%xmm2\n\t"
        "movdqa %%xmm1,%%xmm0\n\t"
        "pblendw $0xf0,%%xmm2,%%xmm0\n\t"
        "palignr $0x8,%%xmm1,%%xmm2\n\t"
        "movups %%xmm0,(%[state])\n\t"
        "movups %%xmm2,0x10(%[state])\n\t"
        : [data] "+r"(data)
        : [state] "r"(state), [end] "r"(end), [k] "r"(kTable)
        : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}
#undef VELMARIS_SHA_GROUP
#else
// Lets the callers link on other processors. It isn't reached there, as native() is false and so
// start() takes the libcrypto way.
void compress(std::uint32_t*, const unsigned char*, std::size_t) {}
#endif

} // namespace detail
} // namespace sha256
