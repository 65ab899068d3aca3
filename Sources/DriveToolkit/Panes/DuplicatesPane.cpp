/*
 * Shows the duplicate groups held by the toolkit model as a flat list of header and file rows, and
 * lets the user tick copies and send them to the Trash. User actions go to the model, and its
 * duplicatesChanged signal brings the pane back to sync, which sets the widgets from the model's
 * state. The tree keeps its own copy of the groups but reads ticks live from the model, so a new
 * tick needs a repaint and new groups need a reload. A custom delegate draws the file rows, and a
 * confirmation sheet stands between the button and the move.
 */
#include "DuplicatesPane.h"

#include "ByteFormat.h"
#include "DateStyle.h"
#include "FileManager.h"
#include "OutsideText.h"
#include "Rows.h"
#include "Spinner.h"
#include "Symbols.h"
#include "ThemeEnv.h"
#include "TileLabel.h"
#include "ToolkitModel.h"
#include "ToolkitUi.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QTreeView>

// ---- DupTreeModel ------------------------------------------------------------

DupTreeModel::DupTreeModel(ToolkitModel& model, QObject* parent) : QAbstractItemModel(parent), model_(model) {}

QString DupTreeModel::sectionTitle(const DupGroup& g)
{
    return QString::number(g.files.size()) + QStringLiteral(" copies · ") + formatFileBytes(g.size) + QStringLiteral(" each");
}

// Flattens the groups into one row list, each header followed by its files. Groups of 2 and 3
// files give a header at row 0, files at 1 and 2, a header at 3 and files at 4 to 6, with
// firstRow_ holding 0 and 3. Rows index into the copied groups_, so both must be rebuilt together
// inside the reset.
void DupTreeModel::reload()
{
    beginResetModel();
    groups_ = model_.groups;
    rows_.clear();
    firstRow_.clear();
    for (int g = 0; g < int(groups_.size()); ++g) {
        firstRow_.push_back(int(rows_.size()));
        // A file number of -1 marks the header row of the group.
        rows_.push_back({g, -1});
        for (int f = 0; f < int(groups_[std::size_t(g)].files.size()); ++f)
            rows_.push_back({g, f});
    }
    endResetModel();
}

// Announces that ticks may have changed, without touching the rows. No tick is stored here, so the
// view simply asks data again for the rows it shows.
void DupTreeModel::selectionChanged()
{
    // With no rows there is no valid first or last index to report.
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0, 0), index(int(rows_.size()) - 1, 0), {Qt::CheckStateRole});
}

// The list is flat although the base class allows trees: a valid parent has no children, and each
// row belongs to the root.
QModelIndex DupTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || column != 0 || row < 0 || row >= int(rows_.size()))
        return {};
    return createIndex(row, 0);
}

QModelIndex DupTreeModel::parent(const QModelIndex&) const { return {}; }

int DupTreeModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QModelIndex DupTreeModel::groupIndex(int group) const
{
    return group >= 0 && group < int(firstRow_.size()) ? index(firstRow_[std::size_t(group)], 0) : QModelIndex();
}

QModelIndex DupTreeModel::fileIndex(int group, int file) const
{
    if (group < 0 || group >= int(groups_.size()) || file < 0 || file >= int(groups_[std::size_t(group)].files.size()))
        return {};
    // The 1 steps over the header. With groups of 2 and 3 files, file 1 of group 1 is at row 3 + 1
    // + 1 = 5.
    return index(firstRow_[std::size_t(group)] + 1 + file, 0);
}

// Gives null for a header or an index out of range, which is how callers tell the row kinds apart.
// The pointer leads into groups_ and is good only until the next reload.
const DupFile* DupTreeModel::fileAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return nullptr;
    const Row& r = rows_[std::size_t(index.row())];
    return r.file < 0 ? nullptr : &groups_[std::size_t(r.group)].files[std::size_t(r.file)];
}

QVariant DupTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const Row& r = rows_[std::size_t(index.row())];
    // A header answers just its title and the file test. It returns no check state, so it gets no
    // check box.
    if (r.file < 0) {
        if (role == Qt::DisplayRole)
            return sectionTitle(groups_[std::size_t(r.group)]);
        if (role == IsFileRole)
            return false;
        return {};
    }
    const DupFile* f = fileAt(index);
    switch (role) {
    // Names drawn on one line, their control characters shown (a newline as ⏎).
    case Qt::DisplayRole: return OutsideText::plain(f->fileName());
    // Read from the model at each call and keyed by the kernel's path bytes, not by the display
    // text, which may have been altered for showing.
    case Qt::CheckStateRole: return model_.selected.contains(f->nativePath) ? Qt::Checked : Qt::Unchecked;
    // The unaltered path, because the reveal action has to find the file with it. The display and
    // folder texts pass through OutsideText instead.
    case PathRole: return f->path();
    case FolderRole: {
        const QString p = f->path();
        const qsizetype slash = p.lastIndexOf(u'/');
        // A file directly under the root has its slash at 0 and gets "/", not an empty string;
        // "/data/a.txt" gives "/data".
        return OutsideText::plain(slash <= 0 ? QStringLiteral("/") : p.left(slash));
    }
    case DateRole: return QLocale().toString(f->modified(), DateStyle::shortDateTime(QLocale()));
    case IsFileRole: return true;
    default: return {};
    }
}

// Passes a tick on to the model and keeps nothing here. It emits no dataChanged itself:
// selectionChanged does that when the pane syncs. Headers and other roles are refused.
bool DupTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const DupFile* f = fileAt(index);
    if (!f || role != Qt::CheckStateRole)
        return false;
    model_.setSelected(f->nativePath, value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags DupTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Headers stay enabled so that they are drawn normally, but they cannot be ticked.
    if (!fileAt(index))
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
}

// ---- DupRowDelegate ----------------------------------------------------------

DupRowDelegate::DupRowDelegate(std::function<void(const QString&)> reveal, QObject* parent)
    : QStyledItemDelegate(parent), reveal_(std::move(reveal))
{
}

// The 20 by 20 square of the magnifier near the right edge. Painting, clicks and tooltips all take
// it from here, so the active area stays where the icon is drawn. A row from x 0 to 399 puts it at
// x 373 to 392.
QRect DupRowDelegate::revealRect(const QRect& row) { return QRect(row.right() - 26, row.center().y() - 10, 20, 20); }

void DupRowDelegate::paintCheckBox(QPainter& p, const QRect& indicator, bool ticked, const QPalette& palette)
{
    const double side = std::min({14.0, double(indicator.width()), double(indicator.height())});
    // QRect::center rounds down to whole pixels, and the half pixel makes up for it. An indicator
    // 15 wide at x 0 has its centre at 7, so a 14 wide box runs from 0.5 to 14.5, around the true
    // middle of 7.5.
    const QRectF box(QPointF(indicator.center()) - QPointF(side / 2 - 0.5, side / 2 - 0.5), QSizeF(side, side));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (ticked) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette.color(QPalette::Highlight));
        p.drawRoundedRect(box, 3.5, 3.5);
        QPen mark(palette.color(QPalette::HighlightedText), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(mark);
        p.setBrush(Qt::NoBrush);
        const QPointF o = box.topLeft();
        const double s = box.width();
        // The points are fractions of the side, so the mark scales with the box. At side 14 it
        // runs from about (3.4, 7.3) down to (6.0, 9.8) and up to (10.8, 4.2).
        p.drawPolyline(QPolygonF{o + QPointF(0.24 * s, 0.52 * s), o + QPointF(0.43 * s, 0.7 * s),
                                 o + QPointF(0.77 * s, 0.3 * s)});
    } else {
        // The outline in the text colour at 60 % over the row: at least 3:1
        // against it in light and dark, so what can be ticked is seen.
        QColor outline = palette.color(QPalette::Text);
        outline.setAlphaF(0.6f);
        p.setPen(QPen(outline, 1.2));
        p.setBrush(palette.color(QPalette::Base));
        // Inset by half the pen width of 1.2, so the stroke stays inside the box instead of
        // spilling over its edge.
        p.drawRoundedRect(box.adjusted(0.6, 0.6, -0.6, -0.6), 3.5, 3.5);
    }
    p.restore();
}

QSize DupRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // One height for every row: the view then lays out 60,000 rows without
    // asking each one.
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // A floor, so a taller height from the style is kept. With uniform heights the tree measures
    // its first row, which is a header, so this must also leave room for the two text lines of a
    // file row.
    s.setHeight(std::max(s.height(), 36));
    return s;
}

// Headers go to the base class with a bolder font. For a file row the style draws the background,
// then the check box, name, folder, date and magnifier are drawn over it at positions worked out
// from the row's right edge inwards.
void DupRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.data(DupTreeModel::IsFileRole).toBool()) {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        // The base class fills in the option again, but replaces the font only when the model
        // supplies one, and the model has none for headers, so this font survives.
        o.font = TileLabel::font(FontDesign::standard, ToolkitUi::kCallout, QFont::DemiBold);
        QStyledItemDelegate::paint(p, o, index);
        return;
    }
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    QStyle* style = o.widget ? o.widget->style() : QApplication::style();
    // The background from the style; the check box and the text are ours.
    const QRect check = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &o, o.widget);
    const bool ticked = o.checkState == Qt::Checked;
    // The text and the check feature are dropped only after the indicator's rectangle and state
    // have been read. The style needs the feature to place the box, and left in, it would draw its
    // own box and text under ours.
    o.text.clear();
    o.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
    paintCheckBox(*p, check, ticked, o.palette);
    const QRect reveal = revealRect(option.rect);
    const QString date = index.data(DupTreeModel::DateRole).toString();
    const QFont caption = TileLabel::font(FontDesign::standard, ToolkitUi::kCaption);
    const QFontMetrics cm(caption);
    const int dateW = cm.horizontalAdvance(date);
    const int left = check.right() + 8;
    // Keeps 6 pixels between text and date, and the date keeps 10 before the magnifier. With the
    // magnifier at 373 and a date 100 wide, text ends at 257 and the date covers 263 to 363.
    const int textRight = reveal.left() - dateW - 16;
    const QColor primary = o.palette.color(QPalette::Text);
    const QColor secondary = ThemeEnv::text(o.widget, NamedColor::secondaryLabel);
    const QFont body = TileLabel::font(FontDesign::standard, ToolkitUi::kBody);
    const QFontMetrics bm(body);
    // Centres the two lines and their 1 pixel gap as one block: heights of 16 and 13 make 30, so
    // the name starts 15 above the row's centre.
    const int top = option.rect.center().y() - (bm.height() + 1 + cm.height()) / 2;
    p->save();
    p->setFont(body);
    p->setPen(primary);
    // In a very narrow row textRight can fall left of the text's start, so the width is held at 0.
    // Eliding in the middle keeps the end of the name, and with it the extension, in view.
    p->drawText(QRect(left, top, std::max(0, textRight - left), bm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                bm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, std::max(0, textRight - left)));
    p->setFont(caption);
    p->setPen(secondary);
    p->drawText(QRect(left, top + bm.height() + 1, std::max(0, textRight - left), cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                cm.elidedText(index.data(DupTreeModel::FolderRole).toString(), Qt::ElideMiddle, std::max(0, textRight - left)));
    p->drawText(QRect(reveal.left() - dateW - 10, option.rect.top(), dateW, option.rect.height()), Qt::AlignVCenter, date);
    p->setRenderHint(QPainter::Antialiasing);
    Symbols::paint(*p, QStringLiteral("magnifyingglass"), QRectF(reveal).adjusted(3, 3, -3, -3), secondary);
    p->restore();
}

// Takes a left release on the magnifier for itself and leaves the rest to the base class, which
// toggles the check box by calling the model's setData.
bool DupRowDelegate::editorEvent(QEvent* e, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                 const QModelIndex& index)
{
    if (index.data(DupTreeModel::IsFileRole).toBool() && e->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton && revealRect(option.rect).contains(me->position().toPoint())) {
            if (reveal_)
                reveal_(index.data(DupTreeModel::PathRole).toString());
            // Reported as handled even without a callback, so the click does not go on to the base
            // class.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(e, model, option, index);
}

bool DupRowDelegate::helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                               const QModelIndex& index)
{
    // Tested before the general file case below, which would otherwise show the path over the
    // magnifier too.
    if (index.data(DupTreeModel::IsFileRole).toBool() && revealRect(option.rect).contains(e->pos())) {
        QToolTip::showText(e->globalPos(), QStringLiteral("Show in file manager"), view);
        return true;
    }
    if (index.data(DupTreeModel::IsFileRole).toBool()) {
        QToolTip::showText(e->globalPos(), OutsideText::plain(index.data(DupTreeModel::PathRole).toString()).toHtmlEscaped(), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(e, view, option, index);
}

// ---- TrashConfirmSheet -------------------------------------------------------

QString TrashConfirmSheet::headline(std::size_t count)
{
    return QStringLiteral("Move ") + QString::number(count) + QStringLiteral(" file") +
           (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" to the Trash?");
}

// Lists what would be moved and asks; it moves nothing itself. The caller acts on accepted. The
// files and the byte total are shown as passed in, so both must come from the same selection.
TrashConfirmSheet::TrashConfirmSheet(const std::vector<DupFile>& files, std::int64_t bytes, QWidget* parent)
    : QDialog(parent)
{
    // Blocks input to the pane's window while the question is open, so the user cannot alter the
    // ticks behind the list being confirmed.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(headline(files.size()));
    setFixedWidth(620);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(18, 18, 18, 18);
    col->setSpacing(10);
    col->addWidget(TileLabel::plain(headline(files.size()), ToolkitUi::kHeadline, this, NamedColor::label, QFont::DemiBold));
    auto* text = TileLabel::plain(QStringLiteral("These ") + formatFileBytes(bytes) +
                                      QStringLiteral(" of duplicates go to the Trash (you can put them back from there "
                                                     "until you empty it). One copy of each stays where it is."),
                                  ToolkitUi::kCallout, this, NamedColor::secondaryLabel);
    text->setWordWrap(true);
    col->addWidget(text);
    auto* list = new QListWidget(this);
    list->setFont(TileLabel::font(FontDesign::monospaced, ToolkitUi::kCaption));
    list->setTextElideMode(Qt::ElideMiddle);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    for (const DupFile& f : files)
        list->addItem(OutsideText::plain(f.path()));
    list->setMinimumHeight(160);
    list->setMaximumHeight(280);
    col->addWidget(list);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    move_ = new QPushButton(QStringLiteral("Move to Trash"), this);
    // A destructive action: red, and never what Return picks.
    QPalette pal = move_->palette();
    pal.setColor(QPalette::ButtonText, ThemeEnv::resolve(nullptr, systemColor(SystemColor::red)));
    move_->setPalette(pal);
    // Push buttons in a dialog are auto-default, so without this, moving the focus here would make
    // Return press it.
    move_->setAutoDefault(false);
    cancel_->setDefault(true);
    row->addWidget(cancel_);
    row->addWidget(move_);
    col->addLayout(row);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(move_, &QPushButton::clicked, this, &QDialog::accept);
}

// ---- DuplicatesPane ----------------------------------------------------------

QString DuplicatesPane::progressText(const DupProgress& p)
{
    const QString files = p.phase + QStringLiteral(": ") + QLocale().toString(p.filesSeen) + QStringLiteral(" files");
    // While no amount to hash is known, just the phase and count are shown, such as "Comparing:
    // 1,200 files" in an English locale, rather than a meaningless "of 0".
    if (p.bytesToHash < 1)
        return files;
    return files + QStringLiteral(" · ") + formatFileBytes(p.bytesHashed) + QStringLiteral(" of ") + formatFileBytes(p.bytesToHash);
}

QString DuplicatesPane::summary() const
{
    const QString seen = QLocale().toString(model_.dupProgress.filesSeen);
    if (model_.groups.empty())
        return QStringLiteral("No duplicates found (") + seen + QStringLiteral(" files checked).");
    std::int64_t extra = 0;
    // Counts all copies but one in each group, ticked or not: three copies of a 10 MB file add 20
    // MB. The ticked total further down comes from the selection instead.
    for (const DupGroup& g : model_.groups)
        extra += g.extraBytes();
    return QString::number(model_.groups.size()) + QStringLiteral(" groups · ") + formatFileBytes(extra) +
           QStringLiteral(" in extra copies · ") + seen + QStringLiteral(" files checked · ") +
           QString::number(model_.selected.size()) + QStringLiteral(" ticked (") + formatFileBytes(model_.selectedBytes()) +
           QStringLiteral(")");
}

DuplicatesPane::DuplicatesPane(ToolkitModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    // A replaceable member. The delegate's callback looks it up at each click, so a function
    // assigned later takes effect without rebuilding the tree.
    reveal = [](const QString& path) { FileManager::reveal(path); };
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    auto* intro = TileLabel::plain(
        QStringLiteral("Finds files with identical contents in a folder you choose. Scanning only reads files. Nothing "
                       "is removed unless you tick copies and confirm, and then they go to the Trash, not deleted. "
                       "System and app folders are never scanned."),
        ToolkitUi::kCallout, this, NamedColor::secondaryLabel);
    intro->setWordWrap(true);
    col->addWidget(intro);

    auto* folderRow = new QHBoxLayout;
    choose_ = new QPushButton(QStringLiteral("Choose Folder…"), this);
    folderRow->addWidget(choose_);
    auto* path = new MiddleElidedLabel(QString(), 1, this);
    path->setTextFormat(Qt::PlainText);
    folder_ = path;
    folderRow->addWidget(folder_, 1);
    hidden_ = new QCheckBox(QStringLiteral("Include hidden files"), this);
    folderRow->addWidget(hidden_);
    // The picker with its label, 190 wide in all.
    auto* picker = new QWidget(this);
    picker->setMinimumWidth(190);
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->addWidget(TileLabel::plain(QStringLiteral("Ignore files under"), ToolkitUi::kBody, picker, NamedColor::label));
    minSize_ = new QComboBox(picker);
    // The item data is the limit in bytes. The handler reads it back as the new option, and sync
    // searches for it to show the current one, so text and data must agree.
    minSize_->addItem(QStringLiteral("1 KB"), qlonglong(1024));
    minSize_->addItem(QStringLiteral("100 KB"), qlonglong(102400));
    minSize_->addItem(QStringLiteral("1 MB"), qlonglong(1048576));
    pickerRow->addWidget(minSize_, 1);
    folderRow->addWidget(picker);
    col->addLayout(folderRow);

    folderError_ = new ToolkitNotice(this);
    col->addWidget(folderError_);

    auto* actions = new QHBoxLayout;
    scan_ = new QPushButton(QStringLiteral("Scan"), this);
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    spinner_ = new Spinner(this);
    progress_ = TileLabel::plain(QString(), ToolkitUi::kCaption, this, NamedColor::label);
    progress_->setFont(TileLabel::font(FontDesign::monospaced, ToolkitUi::kCaption));
    selectAll_ = new QPushButton(QStringLiteral("Select All But Oldest"), this);
    clear_ = new QPushButton(QStringLiteral("Clear Selection"), this);
    trash_ = new QPushButton(QStringLiteral("Move to Trash…"), this);
    for (QWidget* w : std::initializer_list<QWidget*>{scan_, stop_, spinner_, progress_})
        actions->addWidget(w);
    actions->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{selectAll_, clear_, trash_})
        actions->addWidget(w);
    col->addLayout(actions);

    warning_ = new ToolkitNotice(this);
    warning_->set(QStringLiteral("exclamationmark.triangle"), QStringLiteral("Leave at least one copy unticked in every group."),
                  systemColor(SystemColor::orange));
    col->addWidget(warning_);
    report_ = new ToolkitNotice(this);
    col->addWidget(report_);
    summary_ = TileLabel::plain(QString(), ToolkitUi::kCallout, this, NamedColor::label, QFont::Medium);
    col->addWidget(summary_);

    tree_ = new QTreeView(this);
    treeModel_ = new DupTreeModel(model_, tree_);
    tree_->setModel(treeModel_);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    // The ticks are the selection, held by the model. A separate row highlight would suggest a
    // second one.
    tree_->setSelectionMode(QAbstractItemView::NoSelection);
    tree_->setMouseTracking(true);
    tree_->setItemDelegate(new DupRowDelegate([this](const QString& p) {
        if (reveal)
            reveal(p);
    }, tree_));
    col->addWidget(tree_, 1);
    empty_ = new ToolkitEmptyState(this);
    col->addWidget(empty_, 1);

    connect(choose_, &QPushButton::clicked, this, &DuplicatesPane::chooseFolder);
    // The toggled signal also fires when code changes the box, which is why sync blocks it there.
    // The handler copies the options and changes one field, so the size limit is kept.
    connect(hidden_, &QCheckBox::toggled, this, [this](bool on) {
        DupScanOptions o = model_.options;
        o.includeHidden = on;
        model_.setOptions(o);
    });
    // Unlike currentIndexChanged, activated fires only on a user's choice, so sync can set the
    // index without causing a call back into the model.
    connect(minSize_, &QComboBox::activated, this, [this](int i) {
        DupScanOptions o = model_.options;
        o.minSize = minSize_->itemData(i).toLongLong();
        model_.setOptions(o);
    });
    connect(scan_, &QPushButton::clicked, this, [this] { model_.scan(); });
    // Goes straight to the finder and changes no widget. The button stays until the model reports
    // that scanning has ended.
    connect(stop_, &QPushButton::clicked, this, [this] { model_.finder.cancel(); });
    connect(selectAll_, &QPushButton::clicked, this, [this] { model_.selectAllButOldest(); });
    connect(clear_, &QPushButton::clicked, this, [this] { model_.clearSelection(); });
    connect(trash_, &QPushButton::clicked, this, &DuplicatesPane::askToTrash);
    connect(&model_, &ToolkitModel::duplicatesChanged, this, &DuplicatesPane::sync);
    // The signal covers later changes only, so the first state has to be applied by hand.
    sync();
}

// Opens the folder dialog without waiting for it: open returns at once, the choice arrives through
// fileSelected, and the dialog deletes itself on closing. A cancelled dialog leaves the folder as
// it was.
void DuplicatesPane::chooseFolder()
{
    auto* d = new QFileDialog(this, QStringLiteral("Choose a folder to look for duplicate files in. Velmaris only reads "
                                                   "files while scanning."));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setFileMode(QFileDialog::Directory);
    d->setOption(QFileDialog::ShowDirsOnly);
    d->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    connect(d, &QFileDialog::fileSelected, this, [this](const QString& p) {
        if (!p.isEmpty())
            model_.setFolder(p);
    });
    d->open();
}

void DuplicatesPane::askToTrash()
{
    // Repeats the button's own conditions for the selection, so no sheet opens with nothing ticked
    // or with a group that would lose all its copies. A non-null sheet_ means one is already open.
    if (sheet_ || model_.selected.isEmpty() || model_.fullySelectedGroups() != 0)
        return;
    sheet_ = new TrashConfirmSheet(model_.selectedFiles(), model_.selectedBytes(), this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    // Moves what is selected in the model at the moment of acceptance, not the list the sheet was
    // given.
    connect(sheet_, &QDialog::accepted, this, [this] { model_.trashSelected(); });
    // The sheet deletes itself on closing. Without this reset the pointer would dangle and the
    // check above would block every later request.
    connect(sheet_, &QObject::destroyed, this, [this] { sheet_ = nullptr; });
    sheet_->open();
}

// Brings all widgets in line with the model and can be run any number of times. It must not write
// to the model, since the model's change signal leads back here.
void DuplicatesPane::sync()
{
    const bool busy = model_.scanning || model_.trashing;
    choose_->setEnabled(!busy);
    if (model_.folder) {
        static_cast<MiddleElidedLabel*>(folder_)->setFullText(*model_.folder);
        TileLabel::setColor(folder_, ThemeEnv::text(folder_, NamedColor::label));
    } else {
        static_cast<MiddleElidedLabel*>(folder_)->setFullText(QStringLiteral("No folder chosen"));
        TileLabel::setColor(folder_, ThemeEnv::text(folder_, NamedColor::secondaryLabel));
    }
    hidden_->setEnabled(!busy);
    {
        // Without the blocker, setChecked would emit toggled and send the options back to the
        // model in the middle of a sync.
        QSignalBlocker b(hidden_);
        hidden_->setChecked(model_.options.includeHidden);
    }
    minSize_->setEnabled(!busy);
    // A limit that is not in the list makes findData return -1. The first entry is then shown,
    // while the option itself keeps its value.
    minSize_->setCurrentIndex(std::max(0, minSize_->findData(qlonglong(model_.options.minSize))));
    folderError_->setVisible(model_.folderError.has_value());
    if (model_.folderError)
        folderError_->set(QStringLiteral("nosign"), *model_.folderError, systemColor(SystemColor::orange));

    scan_->setEnabled(model_.folder && !busy);
    // Bound to scanning alone, whereas the spinner below also turns while files are being moved:
    // Stop cancels a scan, not a move to the Trash.
    stop_->setVisible(model_.scanning);
    spinner_->setVisible(busy);
    progress_->setVisible(model_.scanning);
    progress_->setText(progressText(model_.dupProgress));
    const bool results = model_.scanned && !model_.groups.empty();
    selectAll_->setVisible(results);
    clear_->setVisible(results);
    trash_->setVisible(results);
    selectAll_->setEnabled(!busy);
    clear_->setEnabled(!busy && !model_.selected.isEmpty());
    const int fullyTicked = model_.fullySelectedGroups();
    // One group with every copy ticked is enough to disable the move for the whole selection, and
    // the warning below then tells why.
    trash_->setEnabled(!busy && !model_.selected.isEmpty() && fullyTicked == 0);
    warning_->setVisible(fullyTicked != 0);
    report_->setVisible(model_.trashReport.has_value());
    if (model_.trashReport)
        report_->set(QStringLiteral("trash"), *model_.trashReport, NamedColor::label);
    summary_->setVisible(model_.scanned);
    if (model_.scanned)
        summary_->setText(summary());
    tree_->setEnabled(!busy);
    const bool listed = !model_.groups.empty();
    tree_->setVisible(listed);
    empty_->setVisible(!listed);
    // Scanning is tested first, so a repeated scan shows its waiting text even if the model still
    // counts an earlier scan as done. The text is set even while the tree is shown in its place.
    if (model_.scanning)
        empty_->set(QStringLiteral("magnifyingglass"), QStringLiteral("Looking for duplicates…"),
                    QStringLiteral("Files with identical contents appear here when the scan is done."));
    else if (model_.scanned)
        empty_->set(QStringLiteral("checkmark.circle.fill"), QStringLiteral("No duplicates found"),
                    QStringLiteral("No two files in this folder have the same contents."));
    else
        empty_->set(QStringLiteral("doc.on.doc"), QStringLiteral("No scan yet"),
                    QStringLiteral("Choose a folder, then Scan. Files with identical contents are listed here in "
                                   "groups, and you tick the copies to move to the Trash."));

    // A reload resets the whole list, so it is kept for a new revision; progress and tick changes
    // merely refresh the check states. This relies on groupsRevision changing whenever the groups
    // do, or the tree would go on showing its old copy.
    if (shownRevision_ != model_.groupsRevision) {
        shownRevision_ = model_.groupsRevision;
        treeModel_->reload();
    } else {
        treeModel_->selectionChanged();
    }
}
