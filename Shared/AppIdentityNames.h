#pragma once

// The program's names, shared by both programs and the widget plug-in. Which
// of them a build uses (release or test copy) is decided in AppIdentity.
namespace AppIdentity {

inline constexpr const char* kAppName = "Velmaris";
inline constexpr const char* kReleaseBundleIdentifier = "org.velmaris.Velmaris";
inline constexpr const char* kAppGroup = "org.velmaris.Velmaris.group";
inline constexpr const char* kTestCopyAppGroup = "org.velmaris.Velmaris.test.group";
inline constexpr const char* kUrlScheme = "velmaris";

} // namespace AppIdentity
