#pragma once
#include <QString>

// The program's identity is fixed when it is built: the test copy is a
// separate build (CMake option VELMARIS_TEST_COPY), never a run-time switch.
namespace AppIdentity {

#ifdef VELMARIS_TEST_COPY
inline constexpr bool kIsTestCopy = true;
inline constexpr const char* kBundleIdentifier = "org.velmaris.Velmaris.test";
#else
inline constexpr bool kIsTestCopy = false;
inline constexpr const char* kBundleIdentifier = "org.velmaris.Velmaris";
#endif

inline constexpr const char* kAppName = "Velmaris";
// The release build's identifier; the test copy's begins with it.
inline constexpr const char* kReleaseBundleIdentifier = "org.velmaris.Velmaris";
inline constexpr const char* kAppGroup = "org.velmaris.Velmaris.group";
inline constexpr const char* kUrlScheme = "velmaris";

inline bool isTestCopy() { return kIsTestCopy; }
inline QString bundleIdentifier() { return QString::fromLatin1(kBundleIdentifier); }
// "Velmaris", or "Velmaris Test" in the test copy: the folder name of data
// that the test copy keeps apart (history, alert and toolkit logs, settings).
inline QString folderName() { return kIsTestCopy ? QStringLiteral("Velmaris Test") : QStringLiteral("Velmaris"); }

} // namespace AppIdentity
