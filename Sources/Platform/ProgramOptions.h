#pragma once
#include <QString>
#include <QStringList>

// The command line of a program of the bundle, read before anything starts
// (no application object, no display, no running copy is asked).
//   --help, --version    print to standard output, exit status 0
//   an unknown option    one line on standard error, exit status 2
// Qt's own options (-platform, -display, -session, ...) are left for Qt.
// "--" ends the options: what follows is a plain argument even when it
// starts with a dash.
struct ProgramOptions {
    // What the program is, for the usage and version lines.
    struct Program {
        QString name;        // "Velmaris"
        QString version;     // "0.1.0"
        QString summary;     // one line under the usage line
        QString argumentsUsage; // "[LINK]..." or empty: no plain arguments taken
        QString epilogue;    // text after the option list, or empty
    };

    enum class Outcome { run, exitNow };
    Outcome outcome = Outcome::run;
    int exitStatus = 0;
    QString standardOutput; // printed before leaving
    QString standardError;  // one line, printed before leaving
    QStringList arguments;  // the plain arguments (links)

    static ProgramOptions parse(const Program& program, const QStringList& argv);
    static ProgramOptions parse(const Program& program, int argc, char** argv);
    // Prints the texts; the exit status when the program is to leave now.
    int printAndStatus() const;
};
