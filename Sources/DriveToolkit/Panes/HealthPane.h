#pragma once
#include "DriveHealth.h"
#include "ThemeColor.h"

#include <QFrame>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;
class Spinner;
class ToolkitModel;
class ToolkitEmptyState;
class ToolkitNotice;

// One drive's card: identity, verdict badge, volumes, then either the
// reason no health data could be read or a grid of nine readings, the notes
// and the source.
class DriveCard : public QFrame {
    Q_OBJECT
public:
    explicit DriveCard(const DriveHealth& d, QWidget* parent = nullptr);

    // "Internal · PCI-Express · SSD · 1 TB · nvme0n1".
    static QString facts(const DriveHealth& d);
    // The nine cells of the grid, title → value ("Not available" when absent).
    static std::vector<std::pair<QString, std::optional<QString>>> cells(const DriveHealth& d);
    static ThemeColor verdictColor(DriveHealth::Verdict v);
    static QString verdictSymbol(DriveHealth::Verdict v);

    const DriveHealth& drive() const { return d_; }
    ToolkitNotice* badge() const { return badge_; }
    bool showsGrid() const { return grid_ != nullptr; }
    // Every text the card shows, top to bottom (for tests and accessibility).
    QStringList texts() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    DriveHealth d_;
    ToolkitNotice* badge_ = nullptr;
    QWidget* grid_ = nullptr;
};

// The "Drive Health" tab: the cards of the last scan, a Refresh button, and
// one scan on the first showing while no drives are listed.
class HealthPane : public QWidget {
    Q_OBJECT
public:
    explicit HealthPane(ToolkitModel& model, QWidget* parent = nullptr);

    QPushButton* refreshButton() const { return refresh_; }
    Spinner* spinner() const { return spinner_; }
    // "No drives found." with what to do, while no drive is listed.
    ToolkitEmptyState* emptyState() const { return empty_; }
    QLabel* footnote() const { return footnote_; }
    std::vector<DriveCard*> cards() const { return cards_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void sync();
    ToolkitModel& model_;
    QPushButton* refresh_;
    Spinner* spinner_;
    ToolkitEmptyState* empty_;
    QLabel* footnote_;
    QVBoxLayout* list_;
    std::vector<DriveCard*> cards_;
    std::vector<DriveHealth> shown_;
};
