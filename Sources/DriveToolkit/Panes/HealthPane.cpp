/*
 * Shows the model's drive health records as a scrolling column of cards. A card takes its content
 * from one record in its constructor, and the static functions that choose its wording, colours
 * and symbols depend on that record alone. Cards are not updated in place: when the records differ
 * from those on screen, sync deletes the old cards and builds new ones. Refresh, or showing the
 * pane while no drive is listed, asks the model to read, and its healthChanged signal leads back
 * to sync.
 */
#include "HealthPane.h"

#include "ByteFormat.h"
#include "OutsideText.h"
#include "Spinner.h"
#include "ThemeEnv.h"
#include "TileLabel.h"
#include "ToolkitModel.h"
#include "ToolkitUi.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>

using ToolkitUi::kCallout;
using ToolkitUi::kCaption;

QString DriveCard::facts(const DriveHealth& d)
{
    QStringList parts{d.isInternal ? QStringLiteral("Internal") : QStringLiteral("External"), d.interconnect};
    // The outer test asks whether the kind is known, the dereference which kind it is. An unknown
    // kind adds no part, rather than passing for HDD.
    if (d.isSolidState)
        parts << (*d.isSolidState ? QStringLiteral("SSD") : QStringLiteral("HDD"));
    if (d.capacity)
        parts << formatFileBytes(*d.capacity);
    parts << d.bsdName;
    return parts.join(QStringLiteral(" · "));
}

// The result has the same nine titles in the same order for every drive. A missing reading stays
// in as nullopt, so each title keeps its place in the grid and the constructor can grey out the
// value.
std::vector<std::pair<QString, std::optional<QString>>> DriveCard::cells(const DriveHealth& d)
{
    const QLocale loc;
    // Digits are grouped by the default locale, so 12345 reads 12,345 in US English. A reading of
    // zero is a value and shows as 0; only an absent one gives nullopt.
    auto num = [&loc](const std::optional<std::int64_t>& v) -> std::optional<QString> {
        if (!v)
            return std::nullopt;
        return loc.toString(qlonglong(*v));
    };
    auto bytes = [](const std::optional<double>& v) -> std::optional<QString> {
        if (!v)
            return std::nullopt;
        return formatFileBytes(ToolkitUi::clampBytes(*v));
    };
    std::optional<QString> spare;
    // A spare of 100 with a threshold of 10 reads "100% (threshold 10%)". A threshold without a
    // spare reading isn't shown.
    if (d.availableSpare) {
        spare = QString::number(*d.availableSpare) + u'%';
        if (d.spareThreshold)
            *spare += QStringLiteral(" (threshold ") + QString::number(*d.spareThreshold) + QStringLiteral("%)");
    }
    std::optional<QString> hours = num(d.powerOnHours);
    // The unit goes on only when there is a number, so a missing reading stays nullopt instead of
    // turning into a bare "h".
    if (hours)
        *hours += QStringLiteral(" h");
    // Wear is shown as reported, with no cap, so 104 reads 104%. Temperature is rounded to whole
    // degrees: 41.6 reads 42 °C.
    return {
        {QStringLiteral("Wear (rated endurance used)"),
         d.percentUsed ? std::optional<QString>(QString::number(*d.percentUsed) + u'%') : std::nullopt},
        {QStringLiteral("Spare capacity"), spare},
        {QStringLiteral("Temperature"),
         d.temperatureC ? std::optional<QString>(QString::asprintf("%.0f °C", *d.temperatureC)) : std::nullopt},
        {QStringLiteral("Power-on hours"), hours},
        {QStringLiteral("Power cycles"), num(d.powerCycles)},
        {QStringLiteral("Unsafe shutdowns"), num(d.unsafeShutdowns)},
        {QStringLiteral("Data written"), bytes(d.bytesWritten)},
        {QStringLiteral("Data read"), bytes(d.bytesRead)},
        {QStringLiteral("Media errors"), num(d.mediaErrors)},
    };
}

ThemeColor DriveCard::verdictColor(DriveHealth::Verdict v)
{
    // There is no default case, so a compiler that checks enum switches can point here when a
    // verdict is added. Unknown falls through to the neutral grey below.
    switch (v) {
    case DriveHealth::Verdict::good: return systemColor(SystemColor::green);
    case DriveHealth::Verdict::worn: return systemColor(SystemColor::orange);
    case DriveHealth::Verdict::failing: return systemColor(SystemColor::red);
    case DriveHealth::Verdict::unknown: break;
    }
    return namedColor(NamedColor::secondaryLabel);
}

QString DriveCard::verdictSymbol(DriveHealth::Verdict v)
{
    switch (v) {
    case DriveHealth::Verdict::good: return QStringLiteral("checkmark.seal.fill");
    // Worn and failing share the triangle; the badge's colour and its text tell them apart.
    case DriveHealth::Verdict::worn:
    case DriveHealth::Verdict::failing: return QStringLiteral("exclamationmark.triangle.fill");
    case DriveHealth::Verdict::unknown: break;
    }
    return QStringLiteral("questionmark.circle");
}

// The labels are filled once from d, while d_ keeps a copy so that drive() doesn't depend on the
// caller's record. A record has either a reason or a grid: without a source grid_ stays null,
// which is what showsGrid() reports.
DriveCard::DriveCard(const DriveHealth& d, QWidget* parent) : QFrame(parent), d_(d)
{
    // Maximum lets a card be no taller than its size hint, so spare height in the list goes to the
    // stretch at its end and not into the cards.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(8);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* kind = new ToolkitNotice(this);
    kind->set(d.isInternal ? QStringLiteral("internaldrive") : QStringLiteral("externaldrive"), QString(),
              NamedColor::secondaryLabel, ToolkitUi::kHeadline);
    head->addWidget(kind, 0, Qt::AlignTop);
    auto* name = TileLabel::plain(OutsideText::plain(d.model), ToolkitUi::kHeadline, this, NamedColor::label, QFont::DemiBold);
    head->addWidget(name, 0, Qt::AlignBaseline);
    head->addWidget(TileLabel::plain(facts(d), kCaption, this, NamedColor::secondaryLabel), 0, Qt::AlignBaseline);
    head->addStretch(1);
    badge_ = new ToolkitNotice(this);
    badge_->set(verdictSymbol(d.verdict), DriveHealth::rawValue(d.verdict), verdictColor(d.verdict), kCallout,
                QFont::DemiBold);
    head->addWidget(badge_, 0, Qt::AlignTop);
    col->addLayout(head);

    if (!d.volumes.isEmpty()) {
        auto* v = TileLabel::plain(QStringLiteral("Volumes: ") + d.volumes.join(QStringLiteral(", ")), kCaption,
                                   this, NamedColor::secondaryLabel);
        v->setWordWrap(true);
        col->addWidget(v);
    }
    if (d.source == DriveHealth::Source::none) {
        auto* r = TileLabel::plain(d.unavailableReason.value_or(QStringLiteral("Not available.")), kCallout,
                                   this, NamedColor::label);
        r->setWordWrap(true);
        col->addWidget(r);
    } else {
        grid_ = new QWidget(this);
        auto* g = new QGridLayout(grid_);
        g->setContentsMargins(0, 0, 0, 0);
        g->setHorizontalSpacing(22);
        g->setVerticalSpacing(4);
        int i = 0;
        // Cells fill the grid row by row, three to a row: Power cycles is the fifth, so i is 4 and
        // it lands in row 1, column 1.
        for (const auto& [title, value] : cells(d)) {
            auto* cell = new QWidget(grid_);
            auto* cv = new QVBoxLayout(cell);
            cv->setContentsMargins(0, 0, 0, 0);
            cv->setSpacing(1);
            cv->addWidget(TileLabel::plain(title, kCaption, cell, NamedColor::secondaryLabel));
            auto* val = TileLabel::plain(value.value_or(QStringLiteral("Not available")), ToolkitUi::kBody,
                                         cell, value ? NamedColor::label : NamedColor::secondaryLabel);
            val->setFont(TileLabel::font(FontDesign::monospaced, ToolkitUi::kBody));
            cv->addWidget(val);
            g->addWidget(cell, i / 3, i % 3, Qt::AlignLeft | Qt::AlignTop);
            ++i;
        }
        // Column 3 holds no cell. It takes the spare width, which keeps the three real columns
        // together on the left.
        g->setColumnStretch(3, 1);
        col->addWidget(grid_);
    }
    for (const QString& n : d.notes) {
        auto* l = TileLabel::plain(n, kCaption, this, NamedColor::secondaryLabel);
        l->setWordWrap(true);
        col->addWidget(l);
    }
    if (d.source != DriveHealth::Source::none)
        col->addWidget(TileLabel::plain(QStringLiteral("Source: ") + DriveHealth::rawValue(d.source),
                                        ToolkitUi::kCaption2, this, NamedColor::tertiaryLabel));
}

// Labels are found at any depth, in child order. That is the order of creation as long as no
// widget is raised or lowered, so the constructor has to create its labels in the order they read
// on screen. Labels without text are left out.
QStringList DriveCard::texts() const
{
    QStringList out;
    for (QLabel* l : findChildren<QLabel*>())
        if (!l->text().isEmpty())
            out << l->text();
    return out;
}

void DriveCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A step towards the field colour, away from the text: the card's texts
    // read at least as well as on the window.
    QColor fill = palette().color(QPalette::Base);
    // At 60% opacity part of the window's own colour shows through the fill.
    fill.setAlphaF(0.6f);
    QPainterPath path;
    // The half-pixel inset keeps the smoothed edge inside the widget: a card 200 wide is filled
    // from 0.5 to 199.5.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(path, fill);
}

HealthPane::HealthPane(ToolkitModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto* head = new QHBoxLayout;
    auto* intro = TileLabel::plain(QStringLiteral("Health data comes straight from each drive. Where the system can't "
                                                  "read it, Velmaris says so instead of guessing."),
                                   kCallout, this, NamedColor::secondaryLabel);
    intro->setWordWrap(true);
    head->addWidget(intro, 1);
    spinner_ = new Spinner(this);
    head->addWidget(spinner_);
    refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
    head->addWidget(refresh_);
    col->addLayout(head);

    auto* scroll = new QScrollArea(this);
    // The content follows the viewport's width, so long lines in the cards wrap to it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll);
    list_ = new QVBoxLayout(content);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(12);
    empty_ = new ToolkitEmptyState(content);
    empty_->set(QStringLiteral("internaldrive"), QStringLiteral("No drives found."),
                QStringLiteral("Connect a drive, then Refresh to read its health."));
    // The empty state and the stretch stay in this layout for good. sync inserts cards from index
    // 0, which keeps them above both.
    list_->addWidget(empty_);
    list_->addStretch(1);
    scroll->setWidget(content);
    col->addWidget(scroll, 1);
    footnote_ = TileLabel::plain(QString(), kCaption, this, NamedColor::tertiaryLabel);
    col->addWidget(footnote_);

    connect(refresh_, &QPushButton::clicked, this, [this] { model_.refreshHealth(); });
    connect(&model_, &ToolkitModel::healthChanged, this, &HealthPane::sync);
    // This has to come last, since sync touches all the widgets made above. It also shows drives
    // that the model already holds.
    sync();
}

// Runs at every showing, so a read that found no drives is tried again the next time the pane
// appears. Once drives are listed, only the button asks for a new read.
void HealthPane::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (model_.drives.empty())
        model_.refreshHealth();
}

void HealthPane::sync()
{
    // These controls are set before the early return below, because loading can start or end while
    // the list of drives stays the same.
    refresh_->setEnabled(!model_.healthLoading);
    spinner_->setVisible(model_.healthLoading);
    // While a read is under way an empty list isn't yet an answer, so the message waits for the
    // end of it.
    empty_->setVisible(model_.drives.empty() && !model_.healthLoading);
    footnote_->setVisible(model_.healthCheckedAt.has_value());
    if (model_.healthCheckedAt)
        footnote_->setText(QStringLiteral("Read at ") + ToolkitUi::timeOfDay(*model_.healthCheckedAt) +
                           QStringLiteral(". Nothing is read in the background."));
    // Equal records keep their cards, which avoids rebuilding the list when only the loading state
    // or the time changed.
    if (shown_ == model_.drives)
        return;
    shown_ = model_.drives;
    // Deleting at once also takes each card out of the layout. With a deferred delete the old
    // cards would still sit there while the new ones are inserted.
    for (DriveCard* c : cards_)
        delete c;
    cards_.clear();
    int at = 0;
    for (const DriveHealth& d : shown_) {
        // The empty state's parent is the scroll area's content widget, which is where the cards
        // belong too.
        auto* c = new DriveCard(d, empty_->parentWidget());
        list_->insertWidget(at++, c);
        cards_.push_back(c);
    }
}
