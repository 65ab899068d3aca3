/*
 * Builds the About dialog on demand and keeps one guarded pointer to it as the sole shared state.
 * Showing creates the dialog when that pointer is null, then brings it to the front; the lookups
 * read the same pointer. Closing destroys the dialog, which nulls the pointer, so the next show
 * builds afresh.
 */
#include "AboutPanel.h"

#include "Appearance.h"
#include "Typography.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {
// A function-local static, so the pointer is first constructed on use. It doesn't own the dialog,
// which has no parent and relies on delete-on-close to be freed.
QPointer<QDialog>& panel()
{
    static QPointer<QDialog> p;
    return p;
}

QLabel* plainLabel(const QString& text, const FontSpec& spec, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    // Without this, QLabel guesses the format and could render text that looks like markup as rich
    // text.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(Typography::font(spec));
    return l;
}

void colourCredit(QLabel* credit)
{
    const bool dark = Appearance::shared().effectiveScheme() == ColorScheme::dark;
    QPalette pal = credit->palette();
    pal.setColor(QPalette::WindowText, dark ? AboutPanel::mint : AboutPanel::tealInk);
    credit->setPalette(pal);
}

QDialog* build()
{
    auto* d = new QDialog;
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(QStringLiteral("About Velmaris"));
    d->setModal(false);
    auto* v = new QVBoxLayout(d);
    v->setContentsMargins(24, 20, 24, 16);
    v->setSpacing(8);

    auto* icon = new QLabel(d);
    icon->setAlignment(Qt::AlignCenter);
    // The size is in logical pixels: at a ratio of 2 this asks for up to 128 by 128 device pixels.
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(64, 64), d->devicePixelRatioF()));
    icon->setAccessibleName(QStringLiteral("Velmaris"));
    v->addWidget(icon);

    auto* name = plainLabel(QStringLiteral("Velmaris"), FontSpec{18, QFont::Bold}, d);
    name->setObjectName(QStringLiteral("aboutName"));
    v->addWidget(name);
    auto* version = plainLabel(QStringLiteral("Version ") + QCoreApplication::applicationVersion(),
                               FontSpec{11, QFont::Normal}, d);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setForegroundRole(QPalette::PlaceholderText);
    v->addWidget(version);

    auto* credit = plainLabel(QString::fromLatin1(AboutPanel::kCredit), FontSpec{12, QFont::DemiBold}, d);
    // creditLabel() finds the label by this name, so the two strings must match.
    credit->setObjectName(QStringLiteral("aboutCredit"));
    colourCredit(credit);
    // The label is the context object, so the connection ends with it and the lambda can't touch a
    // deleted label.
    QObject::connect(&Appearance::shared(), &Appearance::changed, credit, [credit] { colourCredit(credit); });
    v->addSpacing(6);
    v->addWidget(credit);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, d);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    close->setDefault(true);
    close->setAutoDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    v->addSpacing(8);
    v->addWidget(buttons);
    // Esc closes as in every dialog; Ctrl+W as in every window.
    auto* closeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), d);
    QObject::connect(closeKey, &QShortcut::activated, d, &QDialog::reject);
    v->setSizeConstraint(QLayout::SetFixedSize);
    return d;
}
} // namespace

namespace AboutPanel {

void show()
{
    QPointer<QDialog>& p = panel();
    if (!p)
        p = build();
    p->show();
    p->raise();
    p->activateWindow();
}

QDialog* current()
{
    return panel().data();
}

// Null while no panel exists.
QLabel* creditLabel()
{
    QDialog* d = current();
    return d ? d->findChild<QLabel*>(QStringLiteral("aboutCredit")) : nullptr;
}

} // namespace AboutPanel
