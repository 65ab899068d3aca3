#pragma once
#include "FsRoot.h"

#include <sys/types.h>
#include <vector>

// The login sessions that logind publishes under /run/systemd/sessions (the
// files its sd-login library reads): one file per session of "KEY=value"
// lines.
namespace LoginSessions {

// The leader processes of the graphical sessions (x11, wayland, mir) of uid.
std::vector<pid_t> graphicalLeaders(uid_t uid, const FsRoot& root = FsRoot::real());

} // namespace LoginSessions
