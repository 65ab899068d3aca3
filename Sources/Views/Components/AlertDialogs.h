#pragma once
#include "AlertPresenter.h"

#include <QMessageBox>
#include <QPointer>

class QWidget;

// Shows the model's dialogs (the quit and eject flows') as message boxes:
// window-modal on the first visible main window that has no dialog of its own
// open, else application-modal. All text is plain text.
class AlertDialogs final : public AlertPresenter {
public:
    void present(const AlertRequest& request, std::function<void(int)> completion) override;

    // The window an alert would attach to now (null: application-modal).
    static QWidget* sheetWindow();
    // The most recently presented box (tests).
    QMessageBox* lastBox() const { return last_; }

    // Installs one instance as the program's presenter.
    static void install();

private:
    QPointer<QMessageBox> last_;
};
