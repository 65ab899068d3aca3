/*
 * Opens libcrypto on the first get() and fills one static table of function pointers. Other
 * threads wait for that call, and its outcome, a failure included, holds for the rest of the run.
 */
#include "Sha256Calls.h"

#include <openssl/opensslv.h>

#include <atomic>

#include <dlfcn.h>

namespace {
// Two steps, so that the version macro is replaced by its number before # quotes it.
#define VELMARIS_STR2(x) #x
#define VELMARIS_STR(x) VELMARIS_STR2(x)
// The library's name for the version the headers describe.
constexpr const char* kLibrary = "libcrypto.so." VELMARIS_STR(OPENSSL_VERSION_MAJOR);
#undef VELMARIS_STR
#undef VELMARIS_STR2

std::atomic<bool> g_loaded{false};

template <typename F>
bool look(void* lib, const char* name, F& out)
{
    out = reinterpret_cast<F>(::dlsym(lib, name));
    return out != nullptr;
}

const Sha256Calls* load()
{
    void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return nullptr;
    g_loaded = true;
    static Sha256Calls c;
    // Stops at the first missing symbol. The table may then be partly filled, so nullptr is
    // returned in its place.
    const bool all = look(lib, "EVP_MD_fetch", c.mdFetch) && look(lib, "EVP_MD_free", c.mdFree) &&
                     look(lib, "EVP_sha256", c.sha256) && look(lib, "EVP_MD_CTX_new", c.ctxNew) &&
                     look(lib, "EVP_MD_CTX_free", c.ctxFree) && look(lib, "EVP_MD_CTX_copy_ex", c.ctxCopy) &&
                     look(lib, "EVP_DigestInit_ex", c.init) && look(lib, "EVP_DigestUpdate", c.update) &&
                     look(lib, "EVP_DigestFinal_ex", c.final);
    return all ? &c : nullptr;
}
} // namespace

const Sha256Calls* Sha256Calls::get()
{
    static const Sha256Calls* calls = load();
    return calls;
}

bool Sha256Calls::loaded()
{
    return g_loaded;
}
