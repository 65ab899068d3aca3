#pragma once
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// NVIDIA's management library (the proprietary driver's libnvidia-ml),
// loaded at run time so that the program neither builds nor starts against
// it. Only the few C entry points used here are declared, with the types of
// the library's documented ABI. One instance owns one initialisation: it is
// shut down when the instance goes, or at process exit, whichever is first.
class Nvml {
public:
    // A PCI address (domain:bus:device); the function is not compared.
    struct PciAddress {
        unsigned domain = 0, bus = 0, device = 0;
        friend bool operator==(const PciAddress&, const PciAddress&) = default;
    };
    // One reading of one device. A call that failed leaves its fields absent.
    struct Device {
        std::optional<PciAddress> pci;
        std::optional<QString> name;
        std::optional<double> gpuPercent;
        std::optional<std::uint64_t> memoryUsed;
        std::optional<std::uint64_t> memoryTotal;
    };

    // The library at path initialised, or nothing when it is missing, lacks
    // an entry point or does not initialise.
    static std::unique_ptr<Nvml> load(const std::string& path = kLibrary);
    ~Nvml();
    Nvml(const Nvml&) = delete;
    Nvml& operator=(const Nvml&) = delete;

    // Every device the library counts, read now; empty when counting fails.
    std::vector<Device> devices() const;

    // "0000:01:00.0" (upper or lower case hex, a shorter domain too).
    static std::optional<PciAddress> parseAddress(std::string_view text);

    static inline const std::string kLibrary = "libnvidia-ml.so.1";

private:
    struct Api;
    Nvml(void* handle, std::unique_ptr<Api> api);
    void shutdown();
    static void shutdownAll();
    void* handle_;
    std::unique_ptr<Api> api_;
    std::atomic<bool> shutDown_{false};
};
