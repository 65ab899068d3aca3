#pragma once
#include <QDBusConnection>

#include <memory>
#include <sys/types.h>
#include <vector>

// The login sessions of the machine, as logind publishes them through its
// documented D-Bus interface (org.freedesktop.login1 on the system bus).
class LoginSessions {
public:
    virtual ~LoginSessions() = default;

    // The leader processes of uid's graphical sessions (x11, wayland, mir).
    // Empty when logind cannot be reached.
    virtual std::vector<pid_t> graphicalLeaders(uid_t uid) = 0;

    // logind on the system bus, opened on first use; main thread only.
    static LoginSessions& system();
    // logind on the given bus. The answer is kept until logind announces a
    // session that starts or ends, so asking per process costs no calls.
    static std::unique_ptr<LoginSessions> overDBus(const QDBusConnection& bus);
};
