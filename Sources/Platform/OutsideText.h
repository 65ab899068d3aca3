#pragma once
#include <QString>

// Text that comes from outside the program (process, sensor, volume, device
// and file names) wherever it is drawn: in rows and labels, and inside the
// program's own sentences, menus and notifications. It must read as written,
// on one line, and never change the text around it.
namespace OutsideText {

// The text without the bidi characters that open or close a scope
// (embeddings, overrides, isolates: U+202A–U+202E, U+2066–U+2069), whose
// effect would run on past the name, and with control characters shown:
// every line break (LF, CR, line and paragraph separators, …) as "⏎", TAB
// as "⇥", other controls as their control pictures ("␀", "␡") or "�". A name
// is then always one line, and two names that differ only in such
// characters look different. For a name drawn on its own (a row title, a
// label); isolated() for a name inside a sentence.
QString plain(const QString& text);

// plain(), isolated from the sentence around it (FSI … PDI) when it holds
// right-to-left characters, so that its direction cannot reorder the rest of
// the sentence. Text without any reads the same either way and is left as
// it is.
QString isolated(const QString& text);

// isolated() between curly quotes: “name”.
QString quoted(const QString& text);

// The title of a menu item that may hold outside text: '&' doubled, so it
// shows as itself instead of marking a mnemonic, and control characters
// shown as plain() shows them (a TAB would move the rest into the shortcut
// column). Isolates added by isolated() stay.
QString menuText(const QString& text);

} // namespace OutsideText
