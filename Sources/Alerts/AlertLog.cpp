/*
 * Holds one log object for the whole process, created on first use; writing and the path lookup
 * share it.
 */
#include "AlertLog.h"

#include "LogWriter.h"
#include "Paths.h"

LogFile& AlertLog::log()
{
    static LogFile f(QStringLiteral("alerts.log"), QStringLiteral(".alertlog"), [] { return Paths::logFolderForBuild(); },
                     kRotateBytes);
    return f;
}

void AlertLog::write(const QString& message) { log().write(message); }

QString AlertLog::url() { return log().filePath(); }
