#pragma once
#include "DuplicateFinder.h"

#include <QAbstractItemModel>
#include <QDialog>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeView;
class Spinner;
class ToolkitModel;
class ToolkitEmptyState;
class ToolkitNotice;

// The groups of the last scan as one flat list: a section row per group
// followed by its files as checkable rows whose check state is the model's
// selection (keyed by path). No expanding, so 60,000 rows lay out at once.
// Reloaded whenever the groups change.
class DupTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1, FolderRole, DateRole, IsFileRole };
    explicit DupTreeModel(ToolkitModel& model, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The model's groups changed: rebuild.
    void reload();
    // The selection changed: the check boxes repaint.
    void selectionChanged();
    const DupFile* fileAt(const QModelIndex& index) const;
    // The row of a group's section, and of one of its files.
    QModelIndex groupIndex(int group) const;
    QModelIndex fileIndex(int group, int file) const;

    // "3 copies · 1.2 MB each".
    static QString sectionTitle(const DupGroup& g);

private:
    struct Row {
        int group;
        int file; // -1 for the section row
    };
    ToolkitModel& model_;
    std::vector<DupGroup> groups_;
    std::vector<Row> rows_;
    std::vector<int> firstRow_; // section row of each group
};

// Draws a file row (check box, name over folder, date, the reveal button)
// and turns a click on the button into a reveal.
class DupRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DupRowDelegate(std::function<void(const QString&)> reveal, QObject* parent = nullptr);
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* e, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    static QRect revealRect(const QRect& row);
    // A file's check box within the style's indicator rectangle: ticked, a
    // plate in the selection colour with a tick; unticked, an outline that
    // reads against the row.
    static void paintCheckBox(QPainter& p, const QRect& indicator, bool ticked, const QPalette& palette);

private:
    std::function<void(const QString&)> reveal_;
};

// Asks before ticked copies go to the Trash: count, size and every path.
class TrashConfirmSheet : public QDialog {
    Q_OBJECT
public:
    TrashConfirmSheet(const std::vector<DupFile>& files, std::int64_t bytes, QWidget* parent);
    static QString headline(std::size_t count);
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* moveButton() const { return move_; }

private:
    QPushButton* cancel_;
    QPushButton* move_;
};

// The "Duplicate Finder" tab.
class DuplicatesPane : public QWidget {
    Q_OBJECT
public:
    explicit DuplicatesPane(ToolkitModel& model, QWidget* parent = nullptr);

    static QString progressText(const DupProgress& p);
    QString summary() const;

    // Where reveal goes (the file manager; tests put their own).
    std::function<void(const QString&)> reveal;

    QPushButton* chooseButton() const { return choose_; }
    QLabel* folderLabel() const { return folder_; }
    QCheckBox* hiddenToggle() const { return hidden_; }
    QComboBox* minSizePicker() const { return minSize_; }
    ToolkitNotice* folderError() const { return folderError_; }
    QPushButton* scanButton() const { return scan_; }
    QPushButton* stopButton() const { return stop_; }
    QLabel* progressLabel() const { return progress_; }
    QPushButton* selectButton() const { return selectAll_; }
    QPushButton* clearButton() const { return clear_; }
    QPushButton* trashButton() const { return trash_; }
    ToolkitNotice* warning() const { return warning_; }
    ToolkitNotice* report() const { return report_; }
    QLabel* summaryLabel() const { return summary_; }
    QTreeView* tree() const { return tree_; }
    // Shown in place of the list while it has no rows.
    ToolkitEmptyState* emptyState() const { return empty_; }
    DupTreeModel* treeModel() const { return treeModel_; }
    TrashConfirmSheet* sheet() const { return sheet_; }

    void chooseFolder();
    void askToTrash();

private:
    void sync();
    ToolkitModel& model_;
    QPushButton* choose_;
    QLabel* folder_;
    QCheckBox* hidden_;
    QComboBox* minSize_;
    ToolkitNotice* folderError_;
    QPushButton* scan_;
    QPushButton* stop_;
    Spinner* spinner_;
    QLabel* progress_;
    QPushButton* selectAll_;
    QPushButton* clear_;
    QPushButton* trash_;
    ToolkitNotice* warning_;
    ToolkitNotice* report_;
    QLabel* summary_;
    QTreeView* tree_;
    ToolkitEmptyState* empty_;
    DupTreeModel* treeModel_;
    TrashConfirmSheet* sheet_ = nullptr;
    int shownRevision_ = -1;
};
