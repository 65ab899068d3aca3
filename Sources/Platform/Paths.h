#pragma once
#include <QString>

#include <optional>

// XDG locations, computed from the environment on every call (tests point
// HOME and XDG_* at temporary folders). Nothing here creates folders.
namespace Paths {

QString home();
// A path as the user reads it: under the home folder it starts with "~".
QString forDisplay(const QString& path);
QString dataHome();   // $XDG_DATA_HOME or ~/.local/share
QString stateHome();  // $XDG_STATE_HOME or ~/.local/state
QString configHome(); // $XDG_CONFIG_HOME or ~/.config
QString cacheHome();  // $XDG_CACHE_HOME or ~/.cache

// Application Support: <data>/Velmaris (History, Plugins live below it).
QString appSupport();
// <data>/Velmaris Test in the test copy, else appSupport().
QString appSupportForBuild();
// Log folder: <state>/Velmaris (the eject and process logs always use it).
QString logFolder();
// <state>/Velmaris Test in the test copy, else logFolder() (alert, toolkit logs).
QString logFolderForBuild();
// The container shared with the widget host: <data>/<app group of this
// build>.
QString appGroupContainer();
// The same, created with mode 0700 when missing; nothing when it cannot be
// made or is not a folder.
std::optional<QString> ensureAppGroupContainer();
// Makes dir (its parents as usual) a folder only its owner can enter: made
// with mode 0700, or narrowed to it when it is ours and wider. For folders
// of files that name the user's processes, volumes or files. False when it
// is not a folder or cannot be made.
bool ensurePrivateFolder(const QString& dir);
// The defaults store file: <config>/Velmaris/Velmaris.json, or
// <config>/Velmaris Test/Velmaris.json for the test copy.
QString defaultsFile();

// A file the programs ship that is not a program for the user to start (the
// widget plug-in, the address-lookup helper): beside the running program (a
// build tree, or a folder the programs were unpacked in), else in the
// private folder of an installed copy, found from the program's own folder
// (<prefix>/bin to <prefix>/lib/velmaris), so that a copy runs wherever it
// was installed. Needs the application object.
QString shippedFile(const QString& name);

} // namespace Paths
