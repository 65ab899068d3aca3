#pragma once
#include <openssl/evp.h>

#include <cstddef>

// The few libcrypto calls the duplicate scan digests with on processors
// without the SHA extensions, looked up in the library when the first scan
// starts. The monitor runs for days and
// most runs never scan; a library linked at start keeps its relocated data
// (about 0.4 MiB) resident for the whole run. Once loaded it stays loaded.
struct Sha256Calls {
    EVP_MD* (*mdFetch)(OSSL_LIB_CTX*, const char*, const char*) = nullptr;
    void (*mdFree)(EVP_MD*) = nullptr;
    const EVP_MD* (*sha256)() = nullptr;
    EVP_MD_CTX* (*ctxNew)() = nullptr;
    void (*ctxFree)(EVP_MD_CTX*) = nullptr;
    int (*ctxCopy)(EVP_MD_CTX*, const EVP_MD_CTX*) = nullptr;
    int (*init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*) = nullptr;
    int (*update)(EVP_MD_CTX*, const void*, std::size_t) = nullptr;
    int (*final)(EVP_MD_CTX*, unsigned char*, unsigned int*) = nullptr;

    // The loaded calls, or nullptr when the library or one of them is
    // missing (then every digest fails and no file is grouped). Any thread.
    static const Sha256Calls* get();
    // Whether the library has been loaded by this process (tests).
    static bool loaded();
};
