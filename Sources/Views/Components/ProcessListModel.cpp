/*
 * Decides the wording and targets of a process row's quit actions, without any widgets. Each
 * function reads a ProcRowActions in the same order: a protected reason wins, then a parent
 * application, then the process itself, which keeps the menu, the help text and the button in
 * agreement.
 */
#include "ProcessListModel.h"

#include "OutsideText.h"
// A protected process gives 3 items, a helper 7 and any other process 4, the closing divider and
// PID line included.
std::vector<ProcMenuItem> ProcessMenu::items(const ProcessListEntry& sample, const ProcRowActions& a)
{
    using K = ProcMenuItem::Kind;
    std::vector<ProcMenuItem> out;
    auto text = [&](const QString& title) { out.push_back({K::text, title, {}, false, std::nullopt}); };
    auto divider = [&] { out.push_back({K::divider, {}, {}, false, std::nullopt}); };
    auto button = [&](const QString& title, const ProcRowTarget& t, bool force, std::optional<QString> helperOf) {
        out.push_back({K::button, title, t, force, std::move(helperOf)});
    };
    const QString ell = QStringLiteral("…");
    if (a.protectedReason) {
        text(QStringLiteral("Can’t quit ") + OutsideText::isolated(sample.name) + QStringLiteral(": ") + *a.protectedReason);
    } else if (a.parentApp) {
        const ProcRowTarget& p = *a.parentApp;
        button(QStringLiteral("Quit ") + OutsideText::isolated(p.name) + ell, p, false, std::nullopt);
        button(QStringLiteral("Force Quit ") + OutsideText::isolated(p.name) + ell, p, true, std::nullopt);
        divider();
        // These two target the helper itself and pass the application's name as helperOf; the two
        // above target the application and leave helperOf empty.
        button(QStringLiteral("Quit Only This Helper…"), a.process, false, p.name);
        button(QStringLiteral("Force Quit Only This Helper…"), a.process, true, p.name);
    } else {
        button(QStringLiteral("Quit ") + OutsideText::isolated(a.process.name) + ell, a.process, false, std::nullopt);
        button(QStringLiteral("Force Quit ") + OutsideText::isolated(a.process.name) + ell, a.process, true, std::nullopt);
    }
    divider();
    text(QStringLiteral("PID ") + QString::number(sample.id));
    return out;
}

QString ProcessMenu::quitHelp(const ProcRowActions& a)
{
    if (a.protectedReason)
        return QStringLiteral("Can’t quit: ") + *a.protectedReason;
    if (a.parentApp)
        return QStringLiteral("Quit ") + OutsideText::isolated(a.parentApp->name) + QStringLiteral(" (this is one of its helpers)");
    return QStringLiteral("Quit ") + OutsideText::isolated(a.process.name);
}

// Returns a reference into its argument, so the ProcRowActions must outlive the use of the result.
const ProcRowTarget& ProcessMenu::quitTarget(const ProcRowActions& a) { return a.parentApp ? *a.parentApp : a.process; }

double ProcessMenu::hoverRadius(ThemeID theme) { return theme == ThemeID::oldSchool ? 0.0 : 4.0; }
