/*
 * Shows the connected volumes in two tiles that both read a VolumeSource and redraw from its
 * signals. VolumesTile keeps one long-lived row per mount path and updates it in place, while
 * DriveFormatsTile throws its blocks away and builds them again when its filtered list differs. An
 * eject click leads to a question box, and an accepting answer calls the source; the tile changes
 * nothing itself but waits for busyChanged, volumesChanged or volumeErrorsChanged to come back.
 * Busy marks and errors live in the source, so a newly made tile picks them up in its first sync.
 * The layouts and fixed rows must exist before that first sync, which the constructors see to.
 */
#include "VolumeTiles.h"

#include "AppIdentity.h"
#include "ByteFormat.h"
#include "OutsideText.h"
#include "ReadoutView.h"
#include "Rows.h"
#include "Symbols.h"
#include "ThemeEnv.h"
#include "TileLabel.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimerEvent>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {
// A title-row button that, when the row has less room than its text needs,
// shows the text shortened with "…" rather than cut at both edges (and
// rather than squeezing the tile's title under it).
class ShrinkingButton final : public QPushButton {
public:
    ShrinkingButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
    {
        // A push button's usual horizontal policy treats the size hint as the least width.
        // Preferred lets the layout go below it, down to minimumSizeHint(), which is what gives
        // paintEvent() a reason to shorten the text.
        setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    }
    // Takes the full text width out of the size hint, which leaves the frame and padding, then
    // adds back the shortened width. With a hint of 120, a text of 90 and a first letter plus
    // ellipsis of 20, the result is 120 - 90 + 20 = 50. The std::min keeps a very short text from
    // getting a minimum larger than its hint.
    QSize minimumSizeHint() const override
    {
        // Room for the first letter and the ellipsis.
        QSize s = sizeHint();
        const QFontMetrics fm(font());
        const int full = fm.horizontalAdvance(text());
        s.setWidth(s.width() - full + std::min(full, fm.horizontalAdvance(text().left(1) + QStringLiteral("…"))));
        return s;
    }

protected:
    // The text is shortened in the style option alone, so text() and the size hint keep the full
    // wording and the button can grow back when the row gets wider.
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        const int room = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this).width();
        opt.text = fontMetrics().elidedText(text(), Qt::ElideRight, room);
        p.drawControl(QStyle::CE_PushButton, opt);
    }
};

// The red banner of a failed eject: white content on the system red.
class Banner final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        // The red is resolved at each paint, so the banner follows a change of appearance without
        // being told.
        p.fillPath(path, withOpacity(ThemeEnv::resolve(this, systemColor(SystemColor::red)), 0.88));
    }
};

// A symbol in white, whatever the scheme (the banner's content).
class WhiteSymbol final : public QWidget {
public:
    WhiteSymbol(const QString& name, double px, QWidget* parent) : QWidget(parent), name_(name)
    {
        // Rounded up so that a fractional box never makes the widget smaller than the symbol it
        // has to hold.
        const int s = int(std::ceil(Symbols::boxForFont(px)));
        setFixedSize(s, s);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Symbols::paint(p, name_, QRectF(rect()), Qt::white);
    }

private:
    QString name_;
};
} // namespace

using TileLabel::column;

// ---- VolumesTile ------------------------------------------------------------

VolumesTile::VolumesTile(VolumeSource& source, std::function<void()> openToolkit, QWidget* parent)
    : TileContent(parent), source_(source), openToolkit_(std::move(openToolkit))
{
    // The accessory is a child of the tile but is not put into the tile's own layout, since it is
    // meant for the title row. Both of its buttons must exist before the first sync, because
    // syncBusy() enables or disables ejectAll_.
    accessory_ = new QWidget(this);
    auto* acc = new QHBoxLayout(accessory_);
    acc->setContentsMargins(0, 0, 0, 0);
    acc->setSpacing(6);
    toolkit_ = new ShrinkingButton(QStringLiteral("Drive Toolkit…"), accessory_);
    ejectAll_ = new ShrinkingButton(QStringLiteral("Eject All…"), accessory_);
    for (QPushButton* b : {toolkit_, ejectAll_}) {
        b->setFont(TileLabel::font(this, 11));
        acc->addWidget(b);
    }
    // Without a toolkit callback the button would do nothing, so it is hidden rather than left
    // dead.
    toolkit_->setVisible(bool(openToolkit_));
    connect(toolkit_, &QPushButton::clicked, this, [this] {
        if (openToolkit_)
            openToolkit_();
    });
    connect(ejectAll_, &QPushButton::clicked, this, &VolumesTile::confirmEjectAll);

    auto* outer = column(this, 0);
    auto* inner = new QWidget(this);
    // makeRow() finds the parent for new rows through list_, so list_ has to be set before the
    // first row is made.
    list_ = column(inner, 10);
    outer->addWidget(TileLabel::clearScrollArea(inner, 360, this));

    // The startup row is held apart from rows_ and is never removed. It takes layout index 0 and
    // the empty text index 1; syncVolumes() counts on these two places when it inserts the volume
    // rows.
    startup_ = makeRow(true);
    list_->addWidget(startup_.widget);
    empty_ = TileLabel::make(QStringLiteral("No external drives or disk images are connected."), 13, inner,
                             NamedColor::secondaryLabel);
    empty_->setWordWrap(true);
    list_->addWidget(empty_);
    // The stretch stays last, because volume rows are inserted before it by index; it takes up the
    // spare height so that rows keep to the top.
    list_->addStretch(1);

    connect(&source_, &VolumeSource::volumesChanged, this, &VolumesTile::syncVolumes);
    connect(&source_, &VolumeSource::volumeErrorsChanged, this, &VolumesTile::syncErrors);
    connect(&source_, &VolumeSource::busyChanged, this, &VolumesTile::syncBusy);
    connect(&source_, &VolumeSource::startupDiskChanged, this, &VolumesTile::syncStartup);
    // The signals report later changes only, so the present state is read once here. syncVolumes()
    // ends with syncErrors() and syncBusy(), which is why those two are not called separately.
    syncStartup();
    syncVolumes();
}

// Builds the widgets of one row with no volume data in them; syncStartup() or fillRow() supplies
// the values. A startup row gets a lock in place of the eject controls and has no banner.
VolumesTile::Row VolumesTile::makeRow(bool startup)
{
    // Value initialisation leaves the pointers a startup row doesn't use null: ejectButton,
    // spinner, banner, message, details and dismiss. fillRow(), syncErrors() and syncBusy() use
    // them unchecked, so the startup row must stay out of rows_.
    Row r{};
    QWidget* parent = list_->parentWidget();
    r.widget = new QWidget(parent);
    auto* col = column(r.widget, 6);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    r.symbol = startup ? QStringLiteral("internaldrive.fill") : QStringLiteral("externaldrive.fill");
    r.icon = new SymbolView(r.symbol, 20, NamedColor::secondaryLabel, r.widget);
    r.icon->setFixedWidth(26);
    line->addWidget(r.icon, 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    auto* top = new QHBoxLayout;
    r.name = new ElidedLabel(TileLabel::font(r.widget, 13, QFont::Medium), r.widget);
    top->addWidget(r.name, 1);
    r.space = TileLabel::make(QString(), 11, r.widget, NamedColor::secondaryLabel, QFont::Normal, true);
    top->addWidget(r.space, 0);
    text->addLayout(top);
    r.bar = new SegmentBar({}, 6, r.widget);
    text->addWidget(r.bar);
    r.facts = new ElidedLabel(TileLabel::font(r.widget, 10.5), r.widget);
    TileLabel::setColor(r.facts, NamedColor::tertiaryLabel);
    text->addWidget(r.facts);
    line->addLayout(text, 1);

    auto* control = new QWidget(r.widget);
    // The fixed width keeps the text and bars of all rows aligned, whether this cell holds a lock,
    // an eject button or a spinner, and stops the row from shifting when syncBusy() swaps the last
    // two.
    control->setFixedWidth(28);
    auto* c = new QHBoxLayout(control);
    c->setContentsMargins(0, 0, 0, 0);
    if (startup) {
        auto* lock = new SymbolView(QStringLiteral("lock.fill"), 11, NamedColor::tertiaryLabel, control);
        lock->setToolTip(ThemeEnv::plainToolTip(QStringLiteral("The startup disk can’t be ejected")));
        c->addWidget(lock, 0, Qt::AlignCenter);
        r.facts->setText(QStringLiteral("Internal · Startup disk"));
    } else {
        r.ejectButton = TileLabel::symbolButton(QStringLiteral("eject.fill"), 13, NamedColor::secondaryLabel,
                                                QString(), control);
        c->addWidget(r.ejectButton, 0, Qt::AlignCenter);
        r.spinner = new Spinner(control);
        r.spinner->hide();
        c->addWidget(r.spinner, 0, Qt::AlignCenter);
    }
    line->addWidget(control, 0, Qt::AlignVCenter);
    col->addLayout(line);

    if (!startup) {
        r.banner = new Banner(r.widget);
        auto* b = new QHBoxLayout(r.banner);
        b->setContentsMargins(8, 8, 8, 8);
        b->setSpacing(8);
        auto* warn = new WhiteSymbol(QStringLiteral("exclamationmark.triangle.fill"), 12, r.banner);
        b->addWidget(warn, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        r.message = TileLabel::make(QString(), 11.5, r.banner, std::nullopt, QFont::Medium);
        r.details = TileLabel::make(QString(), 9.5, r.banner);
        for (QLabel* l : {r.message, r.details}) {
            l->setWordWrap(true);
            l->setTextInteractionFlags(Qt::TextSelectableByMouse);
            TileLabel::setColor(l, Qt::white);
            texts->addWidget(l);
        }
        // This has to follow the loop, which gives both labels full white; the details are then
        // toned down.
        TileLabel::setColor(r.details, withOpacity(Qt::white, 0.8));
        b->addLayout(texts, 1);
        b->addSpacing(4);
        r.dismiss = TileLabel::symbolButton(QStringLiteral("xmark.circle.fill"), 13, QColor(Qt::white),
                                            QStringLiteral("Dismiss"), r.banner);
        b->addWidget(r.dismiss, 0, Qt::AlignTop);
        // Hidden until syncErrors() finds an error under this row's mount path.
        r.banner->hide();
        col->addWidget(r.banner);
    }
    return r;
}

// Runs at construction and whenever the source reports a new name, size or free space of the
// startup disk. The facts line is fixed text set in makeRow(), so it isn't touched here.
void VolumesTile::syncStartup()
{
    const DiskSnapshot& d = source_.startupDisk();
    startup_.name->setText(OutsideText::plain(d.volumeName));
    startup_.space->setText(spaceText(d.total, d.available));
    const double f = fillFraction(d.total, d.available);
    startup_.bar->setSegments({{f, barColor(f, *ThemeEnv::of(this))}});
}

// Brings rows_ and the layout in line with the published list in three steps: drop, fill or
// create, then reorder. Rows are matched by mount path, so a renamed volume at the same path keeps
// its row.
void VolumesTile::syncVolumes()
{
    const std::vector<VolumeInfo>& list = source_.volumes();
    QStringList order;
    for (const VolumeInfo& v : list)
        order << v.id();

    // Rows of volumes no longer listed go; new ones are made; the rest keep
    // their widgets and only take the new values.
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (!order.contains(it.key())) {
            // Deleting the row's widget also deletes its children, to which the other pointers in
            // the Row refer, and takes it out of the layout. The entry must therefore be erased
            // along with it.
            delete it->widget;
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    for (const VolumeInfo& v : list) {
        auto it = rows_.find(v.id());
        if (it == rows_.end())
            it = rows_.insert(v.id(), makeRow(false));
        // New and old rows take the same path here, so a fresh row's buttons get their connections
        // from fillRow() too.
        fillRow(*it, v);
    }
    // A new row is not in the layout yet, but its path always makes the order differ, so it is
    // placed here. Going from A, B to B, A moves B to index 2 and then A to index 3, with the
    // stretch still behind them. An unchanged order leaves the layout alone.
    if (order != order_) {
        // Start after the startup row and the empty text.
        int at = 2;
        for (const QString& path : order) {
            list_->removeWidget(rows_[path].widget);
            list_->insertWidget(at++, rows_[path].widget);
        }
        order_ = order;
    }
    empty_->setVisible(list.empty());
    // A row made just now may belong to a volume that already has an error or a running eject, so
    // both states are applied again after the rows are settled.
    syncErrors();
    syncBusy();
}

// Puts one volume's values into its row and rewires the buttons. It runs for every listed volume
// on each volumesChanged, so whatever it does must bear repeating. The row must come from
// makeRow(false).
void VolumesTile::fillRow(Row& r, const VolumeInfo& v)
{
    const QString sym = symbol(v);
    // The symbol view is replaced only when the symbol differs. replaceWidget() searches nested
    // layouts by default, so calling it on the row's outer layout finds the icon in the inner
    // line; the old view is deleted once it has been swapped out.
    if (sym != r.symbol) {
        auto* icon = new SymbolView(sym, 20, NamedColor::secondaryLabel, r.widget);
        icon->setFixedWidth(26);
        r.icon->parentWidget()->layout()->replaceWidget(r.icon, icon);
        delete r.icon;
        r.icon = icon;
        r.symbol = sym;
    }
    r.name->setText(OutsideText::plain(v.name));
    r.name->setToolTip(ThemeEnv::plainToolTip(OutsideText::plain(v.name)));
    r.space->setText(spaceText(v.total, v.available));
    const double f = fillFraction(v.total, v.available);
    r.bar->setSegments({{f, barColor(f, *ThemeEnv::of(this))}});
    r.facts->setText(factsLine(v));
    const QString tip = QStringLiteral("Eject ") + OutsideText::isolated(v.name);
    r.ejectButton->setToolTip(ThemeEnv::plainToolTip(tip));
    r.ejectButton->setAccessibleName(tip);
    // The row's button always ejects the volume as listed now.
    r.ejectButton->disconnect(this);
    connect(r.ejectButton, &QToolButton::clicked, this, [this, path = v.id()] {
        for (const VolumeInfo& cur : source_.volumes())
            if (cur.id() == path) {
                confirmEject(cur);
                return;
            }
    });
    r.dismiss->disconnect(this);
    connect(r.dismiss, &QToolButton::clicked, this, [this, path = v.id()] { source_.dismissVolumeError(path); });
}

// The errors are keyed by mount path like rows_, so each row looks up its own. An error for a path
// without a row is not shown; if that volume is listed later, syncVolumes() calls this again.
void VolumesTile::syncErrors()
{
    const auto& errors = source_.volumeErrors();
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        const auto e = errors.constFind(it.key());
        if (e == errors.constEnd()) {
            it->banner->hide();
            continue;
        }
        it->message->setText(e->message);
        it->details->setText(e->details.value_or(QString()));
        // The details are optional, and hiding the label when there are none avoids an empty line
        // in the banner.
        it->details->setVisible(e->details.has_value());
        it->banner->show();
    }
}

// Swaps the eject button for the spinner on busy rows. Eject All is enabled under the same
// conditions that VolumeSource::ejectAll() checks, so one running eject is enough to disable it.
void VolumesTile::syncBusy()
{
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        const bool busy = source_.isBusy(it.key());
        it->ejectButton->setVisible(!busy);
        it->spinner->setVisible(busy);
    }
    ejectAll_->setEnabled(!source_.volumes().empty() && source_.busy().isEmpty());
}

// Returns the rows in the order shown. Every path in order_ has an entry in rows_ once
// syncVolumes() is done, so the lookup needs no check. The pointers lead into rows_ and must not
// be kept past the next volumesChanged.
std::vector<const VolumesTile::Row*> VolumesTile::volumeRows() const
{
    std::vector<const Row*> out;
    for (const QString& path : order_)
        out.push_back(&rows_.find(path).value());
    return out;
}

// Gives null for a path that isn't listed, and for the startup disk's row, which is not in rows_.
const VolumesTile::Row* VolumesTile::rowFor(const QString& mountPath) const
{
    const auto it = rows_.constFind(mountPath);
    return it == rows_.constEnd() ? nullptr : &it.value();
}

// Prepares a question and leaves it to the caller to connect its result and open it. At most one
// is up at a time: an earlier box is closed first, and closing does not count as a click on its
// accept button, so nothing is ejected by it.
QMessageBox* VolumesTile::confirmBox(const QString& title, const QString& message, const QString& action)
{
    if (confirm_)
        confirm_->close();
    // A child of the tile: when the tile is made anew the question goes with
    // it, and nothing answers into a tile that no longer exists.
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The question wears the theme of the tile that asks it.
    box->setAttribute(Qt::WA_WindowPropagation);
    box->setIcon(QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    // The informative text has a label of its own, created by setInformativeText(), so this loop
    // has to come after that call. Plain text keeps a volume name containing markup from being
    // rendered as rich text.
    for (QLabel* l : box->findChildren<QLabel*>())
        l->setTextFormat(Qt::PlainText);
    QPushButton* ok = box->addButton(action, QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(cancel);
    confirm_ = box;
    return box;
}

void VolumesTile::confirmEject(const VolumeInfo& v)
{
    // An eject may have begun between the last refresh and the click; asking again about the same
    // volume would then be pointless.
    if (source_.isBusy(v.id()))
        return;
    QMessageBox* box = confirmBox(ejectTitle(v), ejectMessage(v, source_.volumes()), QStringLiteral("Eject"));
    // Index 0 is the accept button that confirmBox() adds. The handler ejects only if this one was
    // clicked, so Cancel, Escape and closing the box all end without an eject.
    QAbstractButton* ok = box->buttons().value(0);
    // The volume is captured by value because open() returns at once and the source's list, which
    // the parameter may refer to, can be replaced while the question is up. eject() refuses on its
    // own if the volume has become busy by then.
    connect(box, &QMessageBox::finished, this, [this, box, ok, v] {
        if (box->clickedButton() == ok)
            source_.eject(v);
    });
    box->open();
}

void VolumesTile::confirmEjectAll()
{
    const std::vector<VolumeInfo>& list = source_.volumes();
    if (list.empty() || !source_.busy().isEmpty())
        return;
    QMessageBox* box = confirmBox(ejectAllTitle(list), ejectAllMessage(list), QStringLiteral("Eject All"));
    QAbstractButton* ok = box->buttons().value(0);
    // ejectAll() tests for an empty list and running ejects once more when the answer comes, since
    // either may have changed while the box was open.
    connect(box, &QMessageBox::finished, this, [this, box, ok] {
        if (box->clickedButton() == ok)
            source_.ejectAll();
    });
    box->open();
}

// The used share of a volume, for the bar. A total below 1 gives 0, which also avoids dividing by
// zero, and free space above the total is cut to it: total 100 with 120 available gives 0, and
// with 25 available 0.75.
double VolumesTile::fillFraction(qint64 total, qint64 available)
{
    if (total < 1)
        return 0;
    return double(std::max<qint64>(total - std::min(available, total), 0)) / double(total);
}

// The limit itself still counts as normal. With 10 of 100 available the fraction is 0.9 and the
// accent colour is used; with 9 it is 0.91 and the second storage colour takes over.
ThemeColor VolumesTile::barColor(double fraction, const DashboardTheme& theme)
{
    return fraction > 0.9 ? theme.seriesColors(Panel::storage).second : theme.palette().accent;
}

QString VolumesTile::spaceText(qint64 total, qint64 available)
{
    return formatFileBytes(available) + QStringLiteral(" free of ") + formatFileBytes(total);
}

// Joins what is known in a fixed order: connection, file system, model, physical device. Missing
// and empty values are skipped, so no stray separator appears; "USB", "exfat", no model and "sdb"
// read "USB · exfat · sdb".
QString VolumesTile::factsLine(const VolumeInfo& v)
{
    QStringList parts;
    for (const auto& f : {v.connection, v.fileSystem, v.model,
                          v.ejectPlan ? std::optional<QString>(v.ejectPlan->physical) : std::nullopt})
        if (f && !f->isEmpty())
            parts << OutsideText::plain(*f);
    return parts.join(QStringLiteral(" · "));
}

// The connection has to match "Disk Image" exactly; a volume with no connection compares unequal
// and gets the external drive symbol.
QString VolumesTile::symbol(const VolumeInfo& v)
{
    return v.connection == QStringLiteral("Disk Image") ? QStringLiteral("opticaldiscdrive")
                                                        : QStringLiteral("externaldrive.fill");
}

QString VolumesTile::ejectTitle(const VolumeInfo& v) { return QStringLiteral("Eject ") + OutsideText::quoted(v.name) + u'?'; }

// Warns that the whole device goes, not just the one volume, and names the others that go with it.
// No volume gives an empty text.
QString VolumesTile::ejectMessage(const std::optional<VolumeInfo>& v, const std::vector<VolumeInfo>& volumes)
{
    if (!v)
        return {};
    QStringList siblings;
    if (v->ejectPlan)
        for (const VolumeInfo& o : volumes)
            if (o.id() != v->id() && o.ejectPlan && o.ejectPlan->physical == v->ejectPlan->physical)
                siblings << OutsideText::isolated(o.name);
    QString m = QStringLiteral("Make sure nothing is copying to or from it. This unmounts and ejects the whole device");
    if (v->ejectPlan)
        m += QStringLiteral(" (") + v->ejectPlan->physical + QLatin1Char(')');
    m += QStringLiteral(", like the file manager’s Eject.");
    if (!siblings.isEmpty())
        m += QStringLiteral(" These volumes on the same drive will be ejected too: ") +
             siblings.join(QStringLiteral(", ")) + QLatin1Char('.');
    return m;
}

QString VolumesTile::ejectAllTitle(const std::vector<VolumeInfo>& volumes)
{
    return QStringLiteral("Eject all ") + QString::number(volumes.size()) + QStringLiteral(" volumes?");
}

QString VolumesTile::ejectAllMessage(const std::vector<VolumeInfo>& volumes)
{
    QStringList names;
    for (const VolumeInfo& v : volumes)
        names << OutsideText::isolated(v.name);
    return names.join(QStringLiteral(", "));
}

// ---- DriveFormatsTile -------------------------------------------------------

namespace {
// A verdict pill: the text on a faint capsule, never wrapped or cut.
class Pill final : public QLabel {
public:
    Pill(const QString& text, QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        // The format is set before the text, so the text is never taken for rich text.
        setText(text);
        setFont(TileLabel::font(parent, 12, QFont::DemiBold));
        setContentsMargins(7, 2, 7, 2);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF r(rect());
            QPainterPath path;
            path.addRoundedRect(r, r.height() / 2, r.height() / 2);
            p.fillPath(path, withOpacity(palette().color(QPalette::WindowText), 0.1));
        }
        QLabel::paintEvent(e);
    }
};
} // namespace

DriveFormatsTile::DriveFormatsTile(VolumeSource& source, Opener openDiskTool, QWidget* parent)
    : TileContent(parent), source_(source), opener_(std::move(openDiskTool))
{
    list_ = column(this, 10);
    empty_ = TileLabel::make(QStringLiteral("No external drives connected. Connect a drive or memory card to see its "
                                            "format and compatibility."),
                             13, this, NamedColor::secondaryLabel);
    empty_->setWordWrap(true);
    list_->addWidget(empty_);
    connect(&source_, &VolumeSource::volumesChanged, this, &DriveFormatsTile::sync);
    sync();
}

// Both conditions are needed, so a build with the release identifier ignores the argument.
bool DriveFormatsTile::emptyForTesting(const QString& bundleIdentifier, const QStringList& arguments)
{
    return bundleIdentifier == QLatin1String(AppIdentity::kReleaseBundleIdentifier) + QStringLiteral(".test") &&
           arguments.contains(QStringLiteral("--drive-formats-empty"));
}

bool DriveFormatsTile::showEmptyForTesting()
{
    // Worked out once and kept for the life of the process. The application object must exist
    // before the first call, because the arguments are read from it.
    static const bool value = emptyForTesting(AppIdentity::bundleIdentifier(), QCoreApplication::arguments());
    return value;
}

// Keeps the volumes whose drive format is known, in their published order. sync() depends on this
// filter when it dereferences driveFormat without a check.
std::vector<VolumeInfo> DriveFormatsTile::listed(const std::vector<VolumeInfo>& volumes, bool emptyForTesting)
{
    std::vector<VolumeInfo> out;
    if (emptyForTesting)
        return out;
    for (const VolumeInfo& v : volumes)
        if (v.driveFormat)
            out.push_back(v);
    return out;
}

void DriveFormatsTile::sync()
{
    std::vector<VolumeInfo> now = listed(source_.volumes(), showEmptyForTesting());
    // On the first run both lists may be empty and so equal; first_ lets that run through, so the
    // empty text still gets its visibility set.
    if (!first_ && now == shown_)
        return;
    first_ = false;
    shown_ = std::move(now);
    // The list changes only when a volume comes, goes or changes; the blocks
    // are few, so they are made again then.
    for (Block& b : blocks_) {
        // The first block has no divider, and deleting a null pointer does nothing. Deleting the
        // widgets also takes them out of list_, so the new blocks are appended right after the
        // empty text.
        delete b.divider;
        delete b.widget;
    }
    blocks_.clear();
    for (const VolumeInfo& v : shown_)
        blocks_.push_back(makeBlock(v, *v.driveFormat, blocks_.empty()));
    empty_->setVisible(shown_.empty());
}

// Builds the block for one volume and appends it to list_, so the order of the calls is the order
// on screen. The format is passed apart from the volume, as the caller has already made sure there
// is one.
DriveFormatsTile::Block DriveFormatsTile::makeBlock(const VolumeInfo& v, const DriveFormat& f, bool first)
{
    Block b{};
    b.mountPath = v.id();
    if (!first) {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        TileLabel::setColor(line, NamedColor::tertiaryLabel);
        list_->addWidget(line);
        b.divider = line;
    }
    b.widget = new QWidget(this);
    auto* v7 = column(b.widget, 7);
    auto* head = new QVBoxLayout;
    head->setSpacing(2);
    b.name = TileLabel::make(OutsideText::plain(v.name), 13, b.widget, std::nullopt, QFont::DemiBold);
    b.format = TileLabel::make(f.name, 13, b.widget, NamedColor::secondaryLabel);
    for (QLabel* l : {b.name, b.format}) {
        l->setWordWrap(true);
        head->addWidget(l);
    }
    v7->addLayout(head);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    const std::pair<QString, DriveCompatibility> rows[] = {
        {QStringLiteral("Windows-compatible"), f.windows},
        {QStringLiteral("Time Machine-ready"), f.timeMachine},
        {QStringLiteral("Writable on this computer"), f.writable},
    };
    int r = 0;
    for (const auto& [label, verdict] : rows) {
        auto* l = TileLabel::make(label, 12, b.widget);
        l->setWordWrap(true);
        grid->addWidget(l, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(new Pill(rawValue(verdict), b.widget), r, 1, Qt::AlignLeft | Qt::AlignVCenter);
        // Keeps the label and verdict as text next to the widgets, in row order, so they can be
        // read without searching the grid.
        b.verdicts.emplace_back(label, rawValue(verdict));
        ++r;
    }
    // The empty third column takes the spare width, which keeps the pills next to their labels
    // instead of spreading them across the tile.
    grid->setColumnStretch(2, 1);
    v7->addLayout(grid);
    if (f.note) {
        b.note = TileLabel::make(*f.note, 12, b.widget, NamedColor::secondaryLabel);
        b.note->setWordWrap(true);
        v7->addWidget(b.note);
    }
    b.open = new QPushButton(QStringLiteral("Open in Disks"), b.widget);
    b.open->setAccessibleName(QStringLiteral("Open in Disks for ") + OutsideText::isolated(v.name));
    const ThemePtr& theme = ThemeEnv::of(this);
    // The theme's own text colour comes first; a theme that sets none falls back to the normal
    // label colour.
    const QColor tint = theme->palette().text ? ThemeEnv::resolve(this, *theme->palette().text)
                                              : ThemeEnv::text(this, NamedColor::label);
    QPalette pal = b.open->palette();
    pal.setColor(QPalette::ButtonText, tint);
    b.open->setPalette(pal);
    connect(b.open, &QPushButton::clicked, this, &DriveFormatsTile::openDiskTool);
    v7->addWidget(b.open, 0, Qt::AlignLeft);
    list_->addWidget(b.widget);
    return b;
}

// The opener returns an error text on failure and nothing on success. Without an opener the result
// counts as no error, so the click has no effect and no alert appears.
void DriveFormatsTile::openDiskTool()
{
    const std::optional<QString> error = opener_ ? opener_() : std::optional<QString>();
    if (!error)
        return;
    // An earlier alert is closed first, so repeated failing clicks don't stack up boxes.
    if (alert_)
        alert_->close();
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_WindowPropagation);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Couldn’t Open Disks"));
    box->setInformativeText(*error);
    for (QLabel* l : box->findChildren<QLabel*>())
        l->setTextFormat(Qt::PlainText);
    // The single button serves as both default and escape button, so Return, Escape and closing
    // the window all dismiss the alert.
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box->setEscapeButton(ok);
    box->setDefaultButton(ok);
    alert_ = box;
    box->open();
}
