#pragma once
// A stand-in for the running release program: this process holds its
// instance lock and socket in a runtime folder of its own and records the
// links later launches hand it.
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

struct RunningCopy {
    RunningCopy()
    {
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        instance = std::make_unique<SingleInstance>(SingleInstance::defaultSocketPath());
        qputenv("XDG_RUNTIME_DIR", old);
        claimed = instance->claim({}) == SingleInstance::Role::primary;
        QObject::connect(instance.get(), &SingleInstance::activated,
                         [this](const QStringList& links) { received << links; });
    }

    // Waits for p to end, answering the launches meanwhile. False when it
    // is still running after timeoutMs.
    static bool runToEnd(QProcess& p, int timeoutMs = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            p.waitForFinished(20);
        }
        QCoreApplication::processEvents();
        return p.state() == QProcess::NotRunning;
    }

    QTemporaryDir home;
    QString runtime = home.filePath("run");
    std::unique_ptr<SingleInstance> instance;
    bool claimed = false;
    QList<QStringList> received;
};
