/*
 * Lets the user pick a volume and a test size, asks for confirmation, runs the model's speed test
 * and shows its progress, error and results. User choices go to the model, and its speedChanged
 * signal runs sync, which brings the controls in line with the model's state. Within sync, recheck
 * stores the preflight problem that keeps Start disabled. The button and the Return key both lead
 * to askToStart, and the test begins only when its question is answered with Start.
 */
#include "SpeedPane.h"

#include "ByteFormat.h"
#include "Fmt.h"
#include "OutsideText.h"
#include "ThemeEnv.h"
#include "SegmentButton.h"
#include "TileLabel.h"
#include "ToolkitModel.h"
#include "ToolkitUi.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QToolButton>

// The startup mark belongs to the name, while the other facts are parts of their own, such as
// "Backup · disk image · read-only · 2 GB free". Free space is always the last part.
QString SpeedPane::label(const SpeedTarget& t)
{
    QStringList parts{OutsideText::plain(t.name) + (t.isStartup ? QStringLiteral(" (startup disk)") : QString())};
    if (t.isDiskImage)
        parts << QStringLiteral("disk image");
    if (t.isReadOnly)
        parts << QStringLiteral("read-only");
    parts << formatFileBytes(t.available) + QStringLiteral(" free");
    return parts.join(QStringLiteral(" · "));
}

SpeedPane::SpeedPane(ToolkitModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    auto* intro = TileLabel::plain(
        QStringLiteral("Writes one temporary file, then reads it back, with the cache bypassed so you see the drive's "
                       "real sequential speed. The file is deleted right after. Nothing runs until you press Start."),
        ToolkitUi::kCallout, this, NamedColor::secondaryLabel);
    intro->setWordWrap(true);
    col->addWidget(intro);

    auto* form = new QFormLayout;
    volumes_ = new QComboBox(this);
    volumes_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    form->addRow(QStringLiteral("Volume"), volumes_);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(0);
    sizes_ = new QButtonGroup(this);
    sizes_->setExclusive(true);
    const auto choices = ToolkitModel::sizeChoices();
    for (int mb : choices) {
        // The two flags mark the first and last segment of the row. They compare values, not
        // positions, so the choices have to be distinct.
        auto* b = new SegmentButton(mb == choices.front(), mb == choices.back(), this);
        b->setText(SpeedTester::sizeLabel(mb));
        b->setCheckable(true);
        b->setAutoRaise(false);
        // The size in MB serves as the button's id. idClicked can then pass it straight to
        // setSizeMB, and sync can find the button from sizeMB.
        sizes_->addButton(b, mb);
        sizeRow->addWidget(b);
    }
    sizeRow->addStretch(1);
    form->addRow(QStringLiteral("Test size"), sizeRow);
    col->addLayout(form);

    notice_ = new ToolkitNotice(this);
    col->addWidget(notice_);

    auto* actions = new QHBoxLayout;
    start_ = new QPushButton(QStringLiteral("Start…"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    progress_ = new QProgressBar(this);
    progress_->setFixedWidth(260);
    progress_->setRange(0, 1000);
    progress_->setFont(TileLabel::font(FontDesign::standard, ToolkitUi::kCaption));
    refresh_ = new QPushButton(QStringLiteral("Refresh volumes"), this);
    actions->addWidget(start_);
    actions->addWidget(cancel_);
    actions->addWidget(progress_);
    actions->addStretch(1);
    actions->addWidget(refresh_);
    col->addLayout(actions);

    error_ = new ToolkitNotice(this);
    col->addWidget(error_);

    results_ = new QTableWidget(0, 5, this);
    results_->setHorizontalHeaderLabels(
        {QStringLiteral("Volume"), QStringLiteral("Size"), QStringLiteral("Write"), QStringLiteral("Read"), QStringLiteral("When")});
    results_->verticalHeader()->hide();
    results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_->setSelectionMode(QAbstractItemView::NoSelection);
    results_->setMinimumHeight(140);
    QHeaderView* h = results_->horizontalHeader();
    h->setSectionResizeMode(0, QHeaderView::Stretch);
    // The first width is a placeholder: column 0 stretches and the loop starts at 1.
    const int widths[] = {0, 70, 110, 110, 90};
    for (int c = 1; c < 5; ++c) {
        h->setSectionResizeMode(c, QHeaderView::Fixed);
        results_->setColumnWidth(c, widths[c]);
    }
    col->addWidget(results_, 1);
    empty_ = new ToolkitEmptyState(this);
    empty_->set(QStringLiteral("speedometer"), QStringLiteral("No measurements yet"),
                QStringLiteral("Choose a volume and a test size, then Start… to measure how fast it writes and "
                               "reads. Each result is listed here."));
    // The table and the empty state have the same stretch, and sync shows one or the other, so
    // they take turns in the same space.
    col->addWidget(empty_, 1);

    // Return starts as the default button would (setDefault acts only in dialogs).
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), this);
    // Qt reports the main Return key and the keypad's Enter as different keys, so each needs its
    // own shortcut.
    auto* enter2 = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    // The shortcuts act only while the focus is in this pane or one of its children, so Return
    // elsewhere in the window doesn't open the question.
    enter->setContext(Qt::WidgetWithChildrenShortcut);
    enter2->setContext(Qt::WidgetWithChildrenShortcut);
    for (QShortcut* s : {enter, enter2})
        connect(s, &QShortcut::activated, this, [this] {
            // The shortcuts stay active when the button is disabled, so the button's state has to
            // be checked here. Otherwise Return could ask for a second test during a run.
            if (start_->isEnabled())
                askToStart();
        });

    connect(start_, &QPushButton::clicked, this, &SpeedPane::askToStart);
    // This only asks the tester to stop. The controls come back when a later sync finds
    // speedRunning false.
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.tester.cancel(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { model_.refreshTargets(); });
    // activated fires for the user's choice and not for setCurrentIndex, so sync can move the
    // selection without calling back into the model. The index fits model_.targets because sync
    // adds the items in that order.
    connect(volumes_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && std::size_t(i) < model_.targets.size())
            model_.setTargetID(model_.targets[std::size_t(i)].id());
    });
    connect(sizes_, &QButtonGroup::idClicked, this, [this](int mb) { model_.setSizeMB(mb); });
    connect(&model_, &ToolkitModel::speedChanged, this, &SpeedPane::sync);
    sync();
}

QList<QAbstractButton*> SpeedPane::sizeButtons() const { return sizes_->buttons(); }

// Reads the volumes again at every showing, as disks and their free space may have changed while
// the pane was hidden.
void SpeedPane::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    model_.refreshTargets();
}

QString SpeedPane::confirmTitle() const
{
    const auto t = model_.target();
    return QStringLiteral("Run the speed test on ") + OutsideText::quoted(t ? t->name : QString()) + u'?';
}

// isSolidState is an optional, and comparing it with true is false for an unknown kind as well as
// for a hard disk. The sentence on wear therefore appears only for a known SSD.
QString SpeedPane::confirmMessage() const
{
    const auto t = model_.target();
    return QStringLiteral("Velmaris will write a ") + SpeedTester::sizeLabel(model_.sizeMB) +
           QStringLiteral(" temporary file to this volume, read it back, and delete it.") +
           (t && t->isSolidState == true ? QStringLiteral(" This adds a little wear to the SSD.") : QString());
}

void SpeedPane::askToStart()
{
    // One question at a time: a second request while the box is open does nothing. The destroyed
    // handler below clears the pointer, which lets the next request through.
    if (confirm_)
        return;
    confirm_ = new QMessageBox(this);
    confirm_->setAttribute(Qt::WA_DeleteOnClose);
    confirm_->setIcon(QMessageBox::Question);
    // The text contains a volume's name. Plain text keeps a name with markup in it from being
    // rendered as rich text.
    confirm_->setTextFormat(Qt::PlainText);
    confirm_->setText(confirmTitle());
    confirm_->setInformativeText(confirmMessage());
    QPushButton* go = confirm_->addButton(QStringLiteral("Start"), QMessageBox::AcceptRole);
    QPushButton* no = confirm_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    confirm_->setDefaultButton(go);
    // Escape counts as Cancel, so dismissing the box doesn't start a test.
    confirm_->setEscapeButton(no);
    connect(confirm_, &QMessageBox::buttonClicked, this, [this, go](QAbstractButton* b) {
        if (b == go)
            model_.runSpeed();
    });
    connect(confirm_, &QObject::destroyed, this, [this] { confirm_ = nullptr; });
    // open() returns at once and the answer arrives through buttonClicked. The handlers therefore
    // have to be connected before this call, and code after it can't rely on an answer.
    confirm_->open();
}

// Stores the preflight result for sync and picks the one notice to show. A problem that prevents
// the run comes before the SSD note; with neither, or without a target, the notice is hidden.
void SpeedPane::recheck()
{
    const auto t = model_.target();
    // The shift turns MB into bytes. Widening first matters: 4096 MB is 4294967296 bytes, which
    // doesn't fit in 32 bits. Without a target, preflight_ is cleared so that no earlier problem
    // lingers.
    preflight_ = t ? SpeedTester::preflight(*t, std::int64_t(model_.sizeMB) << 20) : std::nullopt;
    if (t && preflight_) {
        notice_->set(QStringLiteral("nosign"), preflight_->localizedDescription(), systemColor(SystemColor::orange));
        notice_->show();
    } else if (t && t->isSolidState == true) {
        notice_->set(QStringLiteral("exclamationmark.triangle"),
                     QStringLiteral("SSD: each run writes ") + SpeedTester::sizeLabel(model_.sizeMB) +
                         QStringLiteral(" to the drive. That's harmless now and then, but every write uses a little of "
                                        "an SSD's lifespan, so don't run it over and over."),
                     NamedColor::secondaryLabel);
        notice_->show();
    } else {
        notice_->hide();
    }
}

void SpeedPane::sync()
{
    // The volume list, rebuilt only when it changed.
    if (listed_ != model_.targets) {
        listed_ = model_.targets;
        // Clearing drops the current item, so the selection is set again from targetID below.
        volumes_->clear();
        for (const SpeedTarget& t : listed_)
            volumes_->addItem(label(t), t.id());
    }
    // Stays -1 when no target is set or its volume is gone from the list, and the box then shows
    // no selection.
    int at = -1;
    for (std::size_t i = 0; i < listed_.size(); ++i)
        if (model_.targetID && listed_[i].id() == *model_.targetID)
            at = int(i);
    volumes_->setCurrentIndex(at);
    if (QAbstractButton* b = sizes_->button(model_.sizeMB))
        b->setChecked(true);
    // Has to run before Start is enabled or disabled below, which depends on the fresh preflight_.
    recheck();

    const bool running = model_.speedRunning;
    start_->setText(running ? QStringLiteral("Running…") : QStringLiteral("Start…"));
    start_->setEnabled(!running && model_.target() && !preflight_);
    cancel_->setVisible(running);
    progress_->setVisible(running);
    // The bar runs from 0 to 1000, so a fraction of 0.4567 gives 456. Clamping keeps a value
    // outside 0 to 1 within the bar's range.
    progress_->setValue(int(std::clamp(model_.speedFraction, 0.0, 1.0) * 1000));
    progress_->setFormat(model_.speedPhase);
    refresh_->setEnabled(!running);
    volumes_->setEnabled(!running);
    for (QAbstractButton* b : sizes_->buttons())
        b->setEnabled(!running);
    if (model_.speedError) {
        error_->set(QStringLiteral("xmark.octagon"), *model_.speedError, systemColor(SystemColor::red));
        error_->show();
    } else {
        error_->hide();
    }

    results_->setVisible(!model_.speedResults.empty());
    empty_->setVisible(model_.speedResults.empty());
    // The table is filled again only when the number of results has changed, so progress updates
    // during a run leave it alone.
    if (resultsShown_ == model_.speedResults.size())
        return;
    resultsShown_ = model_.speedResults.size();
    results_->setRowCount(int(resultsShown_));
    const QFont mono = TileLabel::font(FontDesign::monospaced, ToolkitUi::kBody);
    for (std::size_t r = 0; r < resultsShown_; ++r) {
        const SpeedResult& res = model_.speedResults[r];
        // The order has to match the header labels. Dividing by 1048576 undoes the shift in
        // recheck: 1073741824 bytes become 1024 MB.
        const QString cells[] = {OutsideText::plain(res.target), SpeedTester::sizeLabel(int(res.bytes / 1048576)), Fmt::rate(res.writeBytesPerSec),
                                 Fmt::rate(res.readBytesPerSec), ToolkitUi::timeOfDay(res.at)};
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == 2 || c == 3)
                item->setFont(mono);
            // The table takes ownership of the item and deletes the one it replaces, so filling
            // all rows again leaks nothing.
            results_->setItem(int(r), c, item);
        }
    }
}
