/*
 * Reads graphics card load, memory, name and PCI address through function pointers looked up at
 * run time. load() opens the library, fills the Api table and initialises the library; only when
 * all of that succeeded does an instance exist, so devices() can call the pointers without
 * checking them. Each instance is entered in a shared set guarded by g_liveMutex, where the exit
 * handler shutdownAll() finds those still alive. The destructor and that handler both go through
 * shutdown(), whose atomic flag lets just the first one reach the library.
 */
#include "Nvml.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <set>

namespace {
// The library's ABI: return codes (0 = success), an opaque device handle
// and the three records read here.
using nvmlReturn_t = int;
using nvmlDevice_t = struct nvmlDeviceOpaque*;
constexpr nvmlReturn_t kSuccess = 0;
struct nvmlUtilization_t {
    unsigned int gpu;
    unsigned int memory;
};
struct nvmlMemory_t {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};
// The library writes straight into this record, so the order, types and array sizes of the fields
// must stay as they are, even for those not read here.
struct nvmlPciInfo_t {
    char busIdLegacy[16];
    unsigned int domain;
    unsigned int bus;
    unsigned int device;
    unsigned int pciDeviceId;
    unsigned int pciSubSystemId;
    char busId[32];
};
constexpr unsigned kNameLength = 96;
} // namespace

struct Nvml::Api {
    nvmlReturn_t (*init)() = nullptr;
    nvmlReturn_t (*shutdown)() = nullptr;
    nvmlReturn_t (*count)(unsigned int*) = nullptr;
    nvmlReturn_t (*handle)(unsigned int, nvmlDevice_t*) = nullptr;
    nvmlReturn_t (*utilization)(nvmlDevice_t, nvmlUtilization_t*) = nullptr;
    nvmlReturn_t (*memory)(nvmlDevice_t, nvmlMemory_t*) = nullptr;
    nvmlReturn_t (*name)(nvmlDevice_t, char*, unsigned int) = nullptr;
    nvmlReturn_t (*pci)(nvmlDevice_t, nvmlPciInfo_t*) = nullptr;
};

namespace {
// The program's samplers live until the process ends, so the library is
// also shut down by an exit handler; each instance is shut down once.
std::mutex g_liveMutex;
std::set<Nvml*>& live()
{
    // Allocated and never deleted, so that the set still exists when the exit handler or a late
    // destructor uses it.
    static auto* s = new std::set<Nvml*>;
    return *s;
}

template <typename F>
bool resolve(void* lib, const char* symbol, F& out)
{
    out = reinterpret_cast<F>(::dlsym(lib, symbol));
    return out != nullptr;
}
} // namespace

std::unique_ptr<Nvml> Nvml::load(const std::string& path)
{
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return nullptr;
    auto api = std::make_unique<Api>();
    const bool ok = resolve(lib, "nvmlInit_v2", api->init) && resolve(lib, "nvmlShutdown", api->shutdown) &&
                    resolve(lib, "nvmlDeviceGetCount_v2", api->count) &&
                    resolve(lib, "nvmlDeviceGetHandleByIndex_v2", api->handle) &&
                    resolve(lib, "nvmlDeviceGetUtilizationRates", api->utilization) &&
                    resolve(lib, "nvmlDeviceGetMemoryInfo", api->memory) &&
                    resolve(lib, "nvmlDeviceGetName", api->name) &&
                    resolve(lib, "nvmlDeviceGetPciInfo_v3", api->pci);
    if (!ok || api->init() != kSuccess) {
        ::dlclose(lib);
        return nullptr;
    }
    std::unique_ptr<Nvml> n(new Nvml(lib, std::move(api)));
    std::lock_guard lock(g_liveMutex);
    // A static initialiser runs once, so the handler is registered a single time however many
    // instances are loaded.
    static const bool handler = std::atexit(shutdownAll) == 0;
    (void)handler;
    live().insert(n.get());
    return n;
}

Nvml::Nvml(void* handle, std::unique_ptr<Api> api) : handle_(handle), api_(std::move(api)) {}

Nvml::~Nvml()
{
    {
        // Leaving the set comes first: once the lock is released, shutdownAll() can no longer find
        // an instance whose library is about to be closed. The shutdown must then precede
        // dlclose(), because the pointer it calls leads into that library.
        std::lock_guard lock(g_liveMutex);
        live().erase(this);
    }
    shutdown();
    ::dlclose(handle_);
}

void Nvml::shutdown()
{
    if (!shutDown_.exchange(true))
        api_->shutdown();
}

void Nvml::shutdownAll()
{
    std::lock_guard lock(g_liveMutex);
    // The library stays loaded: a late call from another thread gets the
    // library's own "not initialised" answer.
    for (Nvml* n : live())
        n->shutdown();
}

std::vector<Nvml::Device> Nvml::devices() const
{
    std::vector<Device> out;
    unsigned int n = 0;
    if (api_->count(&n) != kSuccess)
        return out;
    for (unsigned int i = 0; i < n; ++i) {
        nvmlDevice_t dev = nullptr;
        // A device without a handle is skipped, so positions in the result may differ from the
        // library's indices: with three devices and no handle for 1, entry 1 is device 2.
        if (api_->handle(i, &dev) != kSuccess)
            continue;
        Device d;
        nvmlPciInfo_t pci{};
        if (api_->pci(dev, &pci) == kSuccess)
            d.pci = PciAddress{pci.domain, pci.bus, pci.device};
        char name[kNameLength + 1] = {};
        if (api_->name(dev, name, kNameLength) == kSuccess) {
            // The buffer has 97 bytes and the library is told 96, so the last one is free for a
            // terminator even if the name fills the rest.
            name[kNameLength] = '\0';
            if (name[0])
                d.name = QString::fromUtf8(name, qsizetype(::strnlen(name, kNameLength)));
        }
        nvmlUtilization_t util{};
        if (api_->utilization(dev, &util) == kSuccess)
            d.gpuPercent = double(util.gpu);
        nvmlMemory_t mem{};
        if (api_->memory(dev, &mem) == kSuccess) {
            d.memoryUsed = std::uint64_t(mem.used);
            d.memoryTotal = std::uint64_t(mem.total);
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<Nvml::PciAddress> Nvml::parseAddress(std::string_view text)
{
    // domain:bus:device.function, all hexadecimal
    auto hex = [](std::string_view s, unsigned& out) {
        if (s.empty())
            return false;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
        return ec == std::errc() && p == s.data() + s.size();
    };
    const auto c1 = text.find(':');
    // For "0000:01:00.0" the marks are found at 4, 7 and 10, giving domain 0, bus 1, device 0. A
    // missing mark passes npos on as the next start, so the later searches fail too.
    const auto c2 = text.find(':', c1 == std::string_view::npos ? c1 : c1 + 1);
    const auto dot = text.find('.', c2 == std::string_view::npos ? c2 : c2 + 1);
    if (c1 == std::string_view::npos || c2 == std::string_view::npos || dot == std::string_view::npos)
        return std::nullopt;
    PciAddress a;
    unsigned fn = 0;
    if (!hex(text.substr(0, c1), a.domain) || !hex(text.substr(c1 + 1, c2 - c1 - 1), a.bus) ||
        !hex(text.substr(c2 + 1, dot - c2 - 1), a.device) || !hex(text.substr(dot + 1), fn))
        return std::nullopt;
    return a;
}
