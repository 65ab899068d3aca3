/*
 * Sorts a command line into plain arguments, Qt's own options and the program's --help and
 * --version, and records the result without printing or exiting. The argc/argv overload decodes
 * the strings and passes them to the list overload, which does the work. Whatever ends the run
 * early goes through one lambda that sets outcome, status and text together. printAndStatus then
 * writes that text and gives back the status for the caller to exit with.
 */
#include "ProgramOptions.h"

#include <QFile>

#include <cstdio>

namespace {

// Qt's own command-line options (QGuiApplication, QApplication and the xcb
// platform), with a value or without. Qt takes them with one dash or two.
const char* const kQtWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                    "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style",
                                    "stylesheet", "name", "title", "visual"};
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The option's name without its dashes.
QString bareName(const QString& arg) { return arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1); }

bool isIn(const QString& name, const char* const* first, const char* const* last)
{
    // last is one past the end, and the comparison is exact, including case.
    for (; first != last; ++first)
        if (name == QLatin1String(*first))
            return true;
    return false;
}

QString usage(const ProgramOptions::Program& p)
{
    QString s = QStringLiteral("Usage: ") + p.name + QStringLiteral(" [OPTION]...");
    if (!p.argumentsUsage.isEmpty())
        s += u' ' + p.argumentsUsage;
    s += u'\n' + p.summary + QStringLiteral("\n\n"
                                            "  --help      show this help and exit\n"
                                            "  --version   show the version and exit\n");
    if (!p.epilogue.isEmpty())
        s += u'\n' + p.epilogue + u'\n';
    s += QStringLiteral("\nQt's own options (-platform, -display, -style, ...) are accepted too.\n");
    return s;
}

} // namespace

ProgramOptions ProgramOptions::parse(const Program& program, const QStringList& argv)
{
    ProgramOptions o;
    // Arguments gathered before the stop are cleared, so an exitNow result never carries half a
    // list.
    auto leave = [&](int status, QString out, QString err) {
        o.outcome = Outcome::exitNow;
        o.exitStatus = status;
        o.standardOutput = std::move(out);
        o.standardError = std::move(err);
        o.arguments.clear();
        return o;
    };
    auto refuse = [&](const QString& what) {
        return leave(2, {}, program.name + QStringLiteral(": ") + what + QStringLiteral("; see '") + program.name +
                                QStringLiteral(" --help'\n"));
    };
    bool optionsEnded = false;
    // Starts at 1 because argv[0] is the program's name. The first item that decides wins: "--help
    // --bogus" shows the help, "--bogus --help" is refused with status 2.
    for (qsizetype i = 1; i < argv.size(); ++i) {
        const QString& a = argv[i];
        // A lone "-" counts as an argument, and so does everything after "--", even a second "--"
        // or "--help".
        if (optionsEnded || !a.startsWith(u'-') || a == QLatin1String("-")) {
            if (program.argumentsUsage.isEmpty())
                return refuse(QStringLiteral("unexpected argument '%1'").arg(a));
            o.arguments << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (a == QLatin1String("--help"))
            return leave(0, usage(program), {});
        if (a == QLatin1String("--version"))
            return leave(0, program.name + u' ' + program.version + u'\n', {});
        const QString name = bareName(a);
        // Qt's options are stepped over without being stored; argv itself stays unchanged.
        if (isIn(name, std::begin(kQtFlags), std::end(kQtFlags)))
            continue;
        if (isIn(name, std::begin(kQtWithValue), std::end(kQtWithValue))) {
            // Steps over the value too, so in "-style fusion" the word fusion is not taken for an
            // argument. The value may begin with a dash: "-title --help" shows no help.
            if (++i >= argv.size())
                return refuse(QStringLiteral("option '%1' needs a value").arg(a));
            continue;
        }
        return refuse(QStringLiteral("unknown option '%1'").arg(a));
    }
    return o;
}

ProgramOptions ProgramOptions::parse(const Program& program, int argc, char** argv)
{
    QStringList args;
    // argv holds bytes in the system's file name encoding, so decodeName keeps arguments that are
    // paths usable with QFile.
    for (int i = 0; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    return parse(program, args);
}

int ProgramOptions::printAndStatus() const
{
    // An empty text writes nothing, so a result without messages only yields its status.
    if (!standardOutput.isEmpty()) {
        std::fputs(standardOutput.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }
    if (!standardError.isEmpty())
        std::fputs(standardError.toLocal8Bit().constData(), stderr);
    return exitStatus;
}
