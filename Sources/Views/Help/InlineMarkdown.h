#pragma once
#include <QString>

// Inline Markdown to Qt rich text, one line at a time. Only inline marks
// are read: **strong** and __strong__, *emphasis* and _emphasis_, `code`,
// ~~strike~~, [text](url), <https://…> and backslash escapes. Block syntax
// ("# ", "1. ", "* ", "> ") is ordinary text, and so is a mark without its
// partner. Every piece of text and every address is escaped, so markup in
// the source shows as written; blanks are kept as they stand.
namespace InlineMarkdown {
QString toHtml(const QString& line);
} // namespace InlineMarkdown
