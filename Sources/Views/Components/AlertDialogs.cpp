/*
 * Turns an alert request into a message box that does not block its caller and reports the chosen
 * button through a callback. present() takes a host window from sheetWindow(), parents the box to
 * it, adds the buttons in the request's order and returns; the completion runs later, when the box
 * finishes.
 */
#include "AlertDialogs.h"

#include "ThemedRoot.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

QWidget* AlertDialogs::sheetWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || !w->isWindow() || qobject_cast<QDialog*>(w))
            continue;
        const auto type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Tool)
            continue;
        bool busy = false;
        // A box made by present() is a direct child of its window, so an open one marks that
        // window busy and the next alert looks for another.
        for (QDialog* d : w->findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
            busy |= d->isVisible();
        if (!busy)
            return w;
    }
    return nullptr;
}

void AlertDialogs::present(const AlertRequest& request, std::function<void(int)> completion)
{
    QWidget* window = sheetWindow();
    auto* box = new QMessageBox(window);
    // The box frees itself once closed, and the QPointer in last_ then turns null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // In the theme of the window it is shown over.
    if (const ThemedRoot* root = window ? window->findChild<ThemedRoot*>() : nullptr)
        root->dress(box);
    box->setIcon(request.style == AlertRequest::Style::Critical ? QMessageBox::Critical : QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(request.title);
    box->setInformativeText(request.informativeText());
    // Names come from outside: never let a label guess rich text.
    for (QLabel* l : box->findChildren<QLabel*>())
        l->setTextFormat(Qt::PlainText);

    std::vector<QAbstractButton*> buttons;
    for (const auto& [title, destructive] : request.buttons) {
        const bool cancel = title == QLatin1String("Cancel");
        auto role = cancel ? QMessageBox::RejectRole
                           : (destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
        QPushButton* b = box->addButton(title, role);
        if (cancel)
            box->setEscapeButton(b);
        buttons.push_back(b);
    }
    // The request's first button is the default whatever its role, even where the platform's
    // layout draws it elsewhere.
    if (!buttons.empty())
        box->setDefaultButton(static_cast<QPushButton*>(buttons.front()));

    // The result is a position in request.buttons, because the vector was filled in that order:
    // for two buttons, Cancel second, clicking Cancel gives 1. If the clicked button is not in the
    // list, the result is -1.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, completion = std::move(completion)](int) {
        int index = -1;
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (box->clickedButton() == buttons[i])
                index = int(i);
        completion(index);
    });
    last_ = box;
    if (window) {
        window->activateWindow();
        window->raise();
    }
    // Never exec(): the caller's widgets may go away while the box is up.
    // open() makes the box window-modal; without a window it must block the
    // whole application instead.
    if (window) {
        box->open();
    } else {
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    }
    box->activateWindow();
}

void AlertDialogs::install()
{
    static AlertDialogs dialogs;
    AlertPresenter::install(&dialogs);
}
