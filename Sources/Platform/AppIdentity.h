#pragma once
#include "AppIdentityNames.h"

#include <QString>

// The program's identity is fixed when it is linked: the release program and
// the test copy link different identity objects (CMake: the release program
// follows VELMARIS_TEST_COPY; "Velmaris-testcopy" is always the test copy).
// No environment variable or settings key can change it.
namespace AppIdentity {

// True in the test copy (bundle identifier ending in ".test").
bool isTestCopy();
// "org.velmaris.Velmaris" or "org.velmaris.Velmaris.test".
QString bundleIdentifier();
// "Velmaris", or "Velmaris Test" in the test copy: the folder name of data
// that the test copy keeps apart (history, alert and toolkit logs, settings).
QString folderName();
// The app group whose container this build shares with its widget host:
// kAppGroup, or kTestCopyAppGroup in the test copy.
QString appGroup();

} // namespace AppIdentity
