/*
 * Routes each message to a single LogFile, which is built on the first call, thread-safely, and
 * then shared.
 */
#include "ToolkitLog.h"

#include "LogWriter.h"
#include "Paths.h"

LogFile& ToolkitLog::log()
{
    static LogFile f(QStringLiteral("toolkit.log"), QStringLiteral(".toolkitlog"),
                     [] { return Paths::logFolderForBuild(); }, kRotateBytes);
    return f;
}

void ToolkitLog::write(const QString& message) { log().write(message); }

QString ToolkitLog::url() { return log().filePath(); }
