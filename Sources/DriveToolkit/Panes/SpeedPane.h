#pragma once
#include "SpeedTester.h"

#include <QWidget>

#include <optional>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTableWidget;
class ToolkitModel;
class ToolkitEmptyState;
class ToolkitNotice;

// The "Speed Test" tab: volume and size, a notice when the test can't run
// or would wear an SSD, a confirmed start, progress, cancel, and the
// results of this run of the program, newest first.
class SpeedPane : public QWidget {
    Q_OBJECT
public:
    explicit SpeedPane(ToolkitModel& model, QWidget* parent = nullptr);

    // "Name (startup disk) · disk image · read-only · 12 GB free".
    static QString label(const SpeedTarget& t);
    QString confirmTitle() const;
    QString confirmMessage() const;

    QComboBox* volumes() const { return volumes_; }
    QList<QAbstractButton*> sizeButtons() const;
    ToolkitNotice* notice() const { return notice_; }
    ToolkitNotice* error() const { return error_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* refreshButton() const { return refresh_; }
    QProgressBar* progress() const { return progress_; }
    QTableWidget* results() const { return results_; }
    // Shown in place of the results until the first test has finished.
    ToolkitEmptyState* emptyState() const { return empty_; }
    QMessageBox* confirmation() const { return confirm_; }

    // Shows the confirmation (what "Start…" and Return do).
    void askToStart();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void sync();
    void recheck();
    ToolkitModel& model_;
    QComboBox* volumes_;
    QButtonGroup* sizes_;
    ToolkitNotice* notice_;
    QPushButton* start_;
    QPushButton* cancel_;
    QProgressBar* progress_;
    QPushButton* refresh_;
    ToolkitNotice* error_;
    QTableWidget* results_;
    ToolkitEmptyState* empty_;
    QMessageBox* confirm_ = nullptr;
    std::optional<SpeedTestError> preflight_;
    std::vector<SpeedTarget> listed_;
    std::size_t resultsShown_ = SIZE_MAX;
};
