#pragma once

// The toolkit tests build their scratch trees under the build folder, which
// may itself lie in a protected folder (a checkout under /tmp or /root). For
// this test program the finder protects the system's list except the
// folders that hold the build folder; everything else stays protected.
namespace scratch {
// Puts the system's own list in force for the object's lifetime.
class SystemProtection {
public:
    SystemProtection();
    ~SystemProtection();
};
} // namespace scratch
