#include "OutsideText.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

TEST(OutsideText, NamesForRowsSentencesAndMenus)
{
    const QString fsi = QStringLiteral("\u2068"), pdi = QStringLiteral("\u2069");
    const struct {
        QString in, isolated, menu;
    } cases[] = {
        {"Backup", "Backup", "Backup"},
        {"A&B", "A&B", "A&&B"},
        {"&&", "&&", "&&&&"},
        // Controls are shown, so a name is one line and reads as what it holds.
        {"Tab\tname", "Tab\u21E5name", "Tab\u21E5name"},
        {"two\nlines\r", "two\u23CElines\u23CE", "two\u23CElines\u23CE"},
        {"para\u2029sep\u2028", "para\u23CEsep\u23CE", "para\u23CEsep\u23CE"},
        {QString("nul") + QChar(0) + "\x1B\x7F\u0085\u0090", "nul\u2400\u241B\u2421\u23CE\uFFFD",
         "nul\u2400\u241B\u2421\u23CE\uFFFD"},
        // Scope controls go: they would run on past the name.
        {"Photos\u202Egpj.exe", "Photosgpj.exe", "Photos\u202Egpj.exe"},
        {"\u202A\u202B\u202C\u202D\u2066\u2067\u2069x", "x", "\u202A\u202B\u202C\u202D\u2066\u2067\u2069x"},
        // Right-to-left text is isolated; its own marks stay.
        {"\u05D2\u05D9\u05D1\u05D5\u05D9 2", fsi + "\u05D2\u05D9\u05D1\u05D5\u05D9 2" + pdi, "\u05D2\u05D9\u05D1\u05D5\u05D9 2"},
        {"\u2067\u0627\u0644\u0645\u0644\u0641\u2069", fsi + "\u0627\u0644\u0645\u0644\u0641" + pdi,
         "\u2067\u0627\u0644\u0645\u0644\u0641\u2069"},
        {"x\u200Fy", fsi + "x\u200Fy" + pdi, "x\u200Fy"},
        // A right-to-left letter outside the basic plane (Adlam).
        {QString::fromUcs4(U"\U0001E900a", 2), fsi + QString::fromUcs4(U"\U0001E900a", 2) + pdi,
         QString::fromUcs4(U"\U0001E900a", 2)},
        {"emoji \U0001F600 & \u200D", "emoji \U0001F600 & \u200D", "emoji \U0001F600 && \u200D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(OutsideText::isolated(c.in), c.isolated);
        QString plain = c.isolated;
        EXPECT_EQ(OutsideText::plain(c.in), plain.remove(fsi).remove(pdi));
        EXPECT_EQ(OutsideText::quoted(c.in), QStringLiteral("\u201C") + c.isolated + QStringLiteral("\u201D"));
        EXPECT_EQ(OutsideText::menuText(c.in), c.menu);
    }
}
