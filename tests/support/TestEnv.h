#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

// GoogleTest prints QString values as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Skips the current test with a reason unless the condition holds.
#define VELMARIS_REQUIRE(cond, reason) \
    do {                               \
        if (!(cond))                   \
            GTEST_SKIP() << reason;    \
    } while (0)

namespace testenv {
bool isRoot();
// A service on the system or session bus answers (name owned).
bool systemBusHas(const QString& name);
bool sessionBusHas(const QString& name);
bool hasX11Display();
// This process's resident memory in KiB (VmRSS), 0 when unknown.
qint64 residentKiB();
// Puts this process where the monitor is: its soft descriptor limit first at
// a common desktop 1024 (when the hard limit allows), then raised for
// sampling. The soft limit its children must get back, as text; empty when
// it could not be raised here.
QByteArray raiseDescriptorLimitAsTheMonitorDoes();
// Path of a file under tests/fixtures.
std::string fixture(const std::string& rel);
// Path of a program built next to the tests (tests/helpers/*.cpp).
std::string helperProgram(const std::string& name);
// The processes whose parent is parent and whose name is name (its first 15
// characters, as the kernel keeps them).
QList<int> childrenNamed(qint64 parent, const QByteArray& name);
// The sound-device helper of this build.
inline QString audioHelper() { return QStringLiteral(VELMARIS_BINARY_DIR "/velmaris-audio-devices"); }
// Makes AppIdentity report the test copy (or not) for the object's lifetime.
// Exists only in test programs; the real programs link a fixed identity.
class ScopedTestCopy {
public:
    explicit ScopedTestCopy(bool testCopy = true);
    ~ScopedTestCopy();

private:
    bool old_;
};
// Collects the program's debug, warning and info messages (those that go to
// standard error) for the lifetime of the object, from any thread.
class CapturedMessages {
public:
    CapturedMessages();
    ~CapturedMessages();
    QStringList lines() const;
    // The messages that contain the text.
    QStringList containing(const QString& text) const;
};
// Points HOME and the XDG folders at a fresh temporary directory for the
// lifetime of the object, and restores them afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray old_[5];
    bool had_[5]{};
};
} // namespace testenv
