// Compiled twice: once for the release identity and once, with
// VELMARIS_IDENTITY_TEST_COPY defined, for the test copy.
#include "AppIdentity.h"

namespace AppIdentity {
namespace detail {
#ifdef VELMARIS_IDENTITY_TEST_COPY
bool g_isTestCopy = true;
#else
bool g_isTestCopy = false;
#endif
} // namespace detail

bool isTestCopy() { return detail::g_isTestCopy; }

QString bundleIdentifier()
{
    return detail::g_isTestCopy ? QStringLiteral("org.velmaris.Velmaris.test") : QStringLiteral("org.velmaris.Velmaris");
}

QString appGroup() { return QLatin1String(detail::g_isTestCopy ? kTestCopyAppGroup : kAppGroup); }

QString folderName() { return detail::g_isTestCopy ? QStringLiteral("Velmaris Test") : QStringLiteral("Velmaris"); }
} // namespace AppIdentity
