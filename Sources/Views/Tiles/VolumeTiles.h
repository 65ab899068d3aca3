#pragma once
#include "ThemeColor.h"
#include "TileContent.h"
#include "Spinner.h"
#include "VolumeSource.h"

#include <QMessageBox>

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class DashboardTheme;
class ElidedLabel;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SegmentBar;
class SymbolView;

// The connected-volumes tile's content: the startup disk, then every
// volume the model lists, each with its free space, fill bar, facts and
// eject control, and the banner of its last failed eject. Rows are kept by
// mount path and updated in place. Ejects go through the source, which
// also keeps the busy marks.
class VolumesTile : public TileContent {
    Q_OBJECT
public:
    // openToolkit: none where the program has no toolkit window (no button then).
    VolumesTile(VolumeSource& source, std::function<void()> openToolkit, QWidget* parent = nullptr);
    // Everything shown comes from the source.
    void refresh(const LiveData&, const StaticInfo&) override {}

    // The tile header's buttons ("Drive Toolkit…", "Eject All…"); the frame
    // takes them over.
    QWidget* accessory() const { return accessory_; }

    // --- texts (pure)
    static double fillFraction(qint64 total, qint64 available);
    static ThemeColor barColor(double fraction, const DashboardTheme& theme);
    static QString spaceText(qint64 total, qint64 available);
    static QString factsLine(const VolumeInfo& v);
    static QString symbol(const VolumeInfo& v);
    // The single-eject confirmation's message, siblings from the list.
    static QString ejectMessage(const std::optional<VolumeInfo>& v, const std::vector<VolumeInfo>& volumes);
    static QString ejectTitle(const VolumeInfo& v);
    static QString ejectAllTitle(const std::vector<VolumeInfo>& volumes);
    static QString ejectAllMessage(const std::vector<VolumeInfo>& volumes);

    // --- what is shown (tests)
    struct Row {
        QWidget* widget;
        SymbolView* icon;
        QString symbol;
        ElidedLabel* name;
        QLabel* space;
        SegmentBar* bar;
        QLabel* facts;
        QToolButton* ejectButton; // null on the startup disk's row
        Spinner* spinner;
        QWidget* banner;
        QLabel* message;
        QLabel* details;
        QToolButton* dismiss;
    };
    const Row& startupRow() const { return startup_; }
    // The volume rows in the order shown.
    std::vector<const Row*> volumeRows() const;
    const Row* rowFor(const QString& mountPath) const;
    QLabel* emptyLabel() const { return empty_; }
    QPushButton* toolkitButton() const { return toolkit_; }
    QPushButton* ejectAllButton() const { return ejectAll_; }
    // The confirmation on screen, if any.
    QMessageBox* confirmation() const { return confirm_; }

private:
    Row makeRow(bool startup);
    void syncVolumes();
    void syncErrors();
    void syncBusy();
    void syncStartup();
    void fillRow(Row& r, const VolumeInfo& v);
    void confirmEject(const VolumeInfo& v);
    void confirmEjectAll();
    QMessageBox* confirmBox(const QString& title, const QString& message, const QString& action);

    VolumeSource& source_;
    std::function<void()> openToolkit_;
    QWidget* accessory_;
    QPushButton* toolkit_;
    QPushButton* ejectAll_;
    QVBoxLayout* list_;
    Row startup_;
    QLabel* empty_;
    QHash<QString, Row> rows_;
    QStringList order_;
    QPointer<QMessageBox> confirm_;
};

// The drive formats tile's content: for each volume whose format is known,
// its name, the format, three compatibility verdicts, the format's note and
// a button that opens the desktop's disk tool.
class DriveFormatsTile : public TileContent {
    Q_OBJECT
public:
    // Starts the disk tool; returns the failure text.
    using Opener = std::function<std::optional<QString>()>;

    DriveFormatsTile(VolumeSource& source, Opener openDiskTool, QWidget* parent = nullptr);
    void refresh(const LiveData&, const StaticInfo&) override {}

    // The test copy started with "--drive-formats-empty" lists nothing.
    // Worked out once per process.
    static bool showEmptyForTesting();
    static bool emptyForTesting(const QString& bundleIdentifier, const QStringList& arguments);
    static std::vector<VolumeInfo> listed(const std::vector<VolumeInfo>& volumes, bool emptyForTesting);

    // --- what is shown (tests)
    struct Block {
        QString mountPath;
        QWidget* widget;
        QLabel* name;
        QLabel* format;
        std::vector<std::pair<QString, QString>> verdicts;
        QLabel* note; // null without a note
        QPushButton* open;
        QWidget* divider; // null on the first
    };
    const std::vector<Block>& blocks() const { return blocks_; }
    QLabel* emptyLabel() const { return empty_; }
    QMessageBox* alert() const { return alert_; }

private:
    void sync();
    Block makeBlock(const VolumeInfo& v, const DriveFormat& f, bool first);
    void openDiskTool();

    VolumeSource& source_;
    Opener opener_;
    std::vector<VolumeInfo> shown_;
    bool first_ = true;
    QLabel* empty_;
    QVBoxLayout* list_;
    std::vector<Block> blocks_;
    QPointer<QMessageBox> alert_;
};
