#pragma once
// Where the built program's test copy is and the environment it runs in: a
// home of its own with every XDG folder under it.
#include <QProcessEnvironment>
#include <QString>

namespace programrig {

inline QString program()
{
    return QStringLiteral(VELMARIS_BINARY_DIR "/Velmaris-testcopy");
}

inline QProcessEnvironment childEnv(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_STATE_HOME", home + "/.local/state");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

} // namespace programrig
