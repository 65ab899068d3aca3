/*
 * Builds the contents of the displays tile and the audio tile, and the capsule label both use.
 * Each tile's constructor creates the lasting widgets, connects to its service and then pushes the
 * current state through setDisplays() or setState(), which return early when nothing changed.
 * Static functions turn device records into texts and gauge metrics without touching widgets. The
 * audio rows also carry menus that pass the user's choice to the service; the tile itself changes
 * only when the service signals.
 */
#include "DeviceTiles.h"

#include "AudioService.h"
#include "CFormat.h"
#include "DisplayService.h"
#include "FlowRow.h"
#include "OutsideText.h"
#include "ReadoutView.h"
#include "Shapes.h"
#include "ThemeEnv.h"
#include "TileLabel.h"
#include "WholeNumber.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>

#include <cmath>

// ---- Badge ------------------------------------------------------------------

Badge::Badge(const QString& text, QWidget* parent) : QWidget(parent), text_(text)
{
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Hides QWidget::font(), so sizeHint() measures with the very font paintEvent() draws with.
QFont Badge::font() const { return Typography::font({8.5, QFont::Bold, ThemeEnv::of(this)->fontDesign(), false, 0.6}); }

QSize Badge::sizeHint() const
{
    const QFontMetricsF fm(font());
    // Leaves 5 px on either side of the text. A text 30.2 px wide gives 40.2, rounded up to 41 so
    // that it is not cut off.
    return {int(std::ceil(fm.horizontalAdvance(text_) + 10)), int(std::ceil(fm.height() + 3))};
}

void Badge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ThemeEnv::resolve(this, ThemeEnv::of(this)->palette().accent);
    const QRectF r = QRectF(rect());
    const double lw = 0.6;
    QPainterPath fill;
    fill.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(fill, withOpacity(accent, 0.28));
    // The outline is centred on its path, so the path is moved in by half the pen's width;
    // otherwise the outer half would be cut off at the widget's edge.
    const QRectF in = r.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2);
    p.setPen(QPen(withOpacity(accent, 0.7), lw));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(in, in.height() / 2, in.height() / 2);
    p.setFont(font());
    // This is the widget's own palette, not the theme's palette that supplied the accent above.
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(r, Qt::AlignCenter, text_);
}

using TileLabel::column;
using TileLabel::row;

// ---- DisplaysTile -------------------------------------------------------------

DisplaysTile::DisplaysTile(DisplayService& service, QWidget* parent) : TileContent(parent)
{
    auto* v = column(this, 10);
    empty_ = TileLabel::make(QStringLiteral("No displays reported."), 13, this, NamedColor::secondaryLabel);
    v->addWidget(empty_);
    gaugeRow_ = new QWidget(this);
    auto* g = row(18);
    gaugeRow_->setLayout(g);
    // The trailing stretch keeps the gauges to the left; setDisplays() inserts them in front of
    // it.
    g->addStretch(1);
    v->addWidget(gaugeRow_);
    auto* sheets = new QWidget(this);
    sheetBox_ = column(sheets, 10);
    v->addWidget(sheets);
    footer_ = TileLabel::make(
        QStringLiteral("Updates automatically when a display is connected, removed or changes mode."), 10.5, this,
        NamedColor::tertiaryLabel);
    footer_->setWordWrap(true);
    v->addWidget(footer_);

    // With the tile as context object the connection ends when the tile is destroyed, so the
    // lambda cannot run on a dead tile.
    connect(&service, &DisplayService::displaysChanged, this, [this, &service] { setDisplays(service.displays()); });
    // The signal covers later changes only, so the list known now is shown by hand.
    setDisplays(service.displays());
}

void DisplaysTile::setDisplays(const std::vector<DisplayInfo>& displays)
{
    // Without first_, an empty initial list would equal the empty shown_ and return here, before
    // the visibility of the empty label is set.
    if (!first_ && displays == shown_)
        return;
    first_ = false;
    shown_ = displays;
    empty_->setVisible(displays.empty());

    // Gauges for the first three displays: the readouts are kept and only
    // given new metrics.
    const std::size_t n = std::min<std::size_t>(3, displays.size());
    auto* g = static_cast<QHBoxLayout*>(gaugeRow_->layout());
    // The new gauge's index is the current count, which places it after the existing gauges and
    // before the stretch. Going from one display to three inserts at 1 and then at 2.
    while (gauges_.size() < n) {
        auto* r = new ReadoutView(gaugeMetric(displays[gauges_.size()]), Panel::displays, gaugeRow_);
        g->insertWidget(int(gauges_.size()), r, 0, Qt::AlignVCenter);
        gauges_.push_back(r);
    }
    // Deleting a widget also takes it out of its layout, so only the pointer is left to remove.
    while (gauges_.size() > n) {
        delete gauges_.back();
        gauges_.pop_back();
    }
    for (std::size_t i = 0; i < n; ++i)
        gauges_[i]->setMetric(gaugeMetric(displays[i]));

    // Fact sheets change only with the display list itself, which the
    // service publishes on a real change.
    for (Sheet& s : sheets_)
        delete s.widget;
    // The labels and badges were children of the deleted widgets, so the pointers in the old
    // entries are dead by now.
    sheets_.clear();
    for (const DisplayInfo& d : displays) {
        sheets_.push_back(makeSheet(d));
        sheetBox_->addWidget(sheets_.back().widget);
    }
}

DisplaysTile::Sheet DisplaysTile::makeSheet(const DisplayInfo& d)
{
    // Value-initialised, so that badge stays null for a display that is not the main one.
    Sheet s{};
    s.widget = new QWidget(this);
    auto* v = column(s.widget, 5);
    auto* head = row(6);
    s.symbol = symbol(d);
    head->addWidget(new SymbolView(s.symbol, 13, NamedColor::secondaryLabel, s.widget), 0, Qt::AlignVCenter);
    s.name = new ElidedLabel(TileLabel::font(s.widget, 13, QFont::DemiBold), s.widget);
    s.name->setText(OutsideText::plain(d.name));
    head->addWidget(s.name, 0, Qt::AlignVCenter);
    if (d.isMain) {
        s.badge = new Badge(QStringLiteral("MAIN"), s.widget);
        head->addWidget(s.badge, 0, Qt::AlignVCenter);
    }
    head->addStretch(1);
    v->addLayout(head);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(4);
    // From here on the name row means this counter and hides the row() helper used for the
    // heading.
    int row = 0;
    for (const InfoRow& f : facts(d)) {
        f.addTo(grid, row++, s.widget);
        // Keeps the label and value as text beside the widgets, for readers of sheets().
        s.rows.emplace_back(f.label, f.value);
    }
    grid->setColumnStretch(1, 1);
    v->addLayout(grid);
    return s;
}

Metric DisplaysTile::gaugeMetric(const DisplayInfo& d)
{
    // A rate that is infinite or not a number counts as 0, so it reaches neither the dial's size
    // nor the fraction.
    const double hz = std::isfinite(d.refreshHz) ? d.refreshHz : 0;
    const double maxHz = d.maxRefreshHz && std::isfinite(*d.maxRefreshHz) ? *d.maxRefreshHz : 0;
    // Using the higher of the two rates keeps the fraction from exceeding 1. A display at 60 Hz
    // with a maximum of 144 gets the 240 dial and a fraction of 0.25; a top rate of 500 gives
    // ceil(8.33) * 60 = 540.
    const double top = std::max(hz, maxHz);
    // The dial ends at 240 Hz, or at the next multiple of 60 Hz above a
    // faster display's top rate.
    const double dialMax = std::max(240.0, std::ceil(top / 60) * 60);
    const QString n = wholeNumberText(hz);
    Metric m;
    m.value = n + QStringLiteral(" Hz");
    m.caption = OutsideText::plain(d.name);
    m.fraction = hz / dialMax;
    // One sixth of the dial is 40 on a 240 dial and 90 on a 540 one.
    m.scale = GaugeScale::linear(dialMax, dialMax / 6, std::nullopt);
    m.ringText = n;
    return m;
}

std::vector<InfoRow> DisplaysTile::facts(const DisplayInfo& d)
{
    const QString times = QStringLiteral(" × ");
    std::vector<InfoRow> rows;
    rows.push_back({QStringLiteral("Resolution"),
                    QString::number(d.pixelWidth) + times + QString::number(d.pixelHeight), std::nullopt});
    // Only for a scaled mode: 3840 × 2160 pixels shown as 1920 × 1080 points adds this row, while
    // equal sizes would merely repeat the resolution.
    if (d.pointWidth != d.pixelWidth || d.pointHeight != d.pixelHeight)
        rows.push_back({QStringLiteral("Looks like"),
                        QString::number(d.pointWidth) + times + QString::number(d.pointHeight), std::nullopt});
    QString refresh = cformat("%.0f Hz", d.refreshHz);
    // The margin of half a hertz keeps near-equal rates quiet: 59.94 with a maximum of 60 shows
    // "60 Hz", whereas 60 with a maximum of 120 shows "60 Hz (max 120 Hz)".
    if (d.maxRefreshHz && *d.maxRefreshHz > d.refreshHz + 0.5)
        refresh += cformat(" (max %.0f Hz)", *d.maxRefreshHz);
    rows.push_back({QStringLiteral("Refresh"), refresh, std::nullopt});
    if (d.connection)
        rows.push_back({QStringLiteral("Connection"), *d.connection, std::nullopt});
    if (d.rotation != 0)
        rows.push_back({QStringLiteral("Rotation"), QString::number(d.rotation) + QStringLiteral("°"), std::nullopt});
    return rows;
}

QString DisplaysTile::symbol(const DisplayInfo& d)
{
    return d.isBuiltIn ? QStringLiteral("laptopcomputer") : QStringLiteral("display");
}

// ---- AudioTile ----------------------------------------------------------------

AudioTile::AudioTile(AudioService& audio, QWidget* parent) : TileContent(parent), audio_(audio)
{
    auto* v = column(this, 10);
    // Side by side where both fit whole, else one under the other.
    auto* gauges = new FlowRow(18, 10);
    // Both gauges start without a device; republish() gives them real metrics before the
    // constructor ends.
    out_ = new ReadoutView(gaugeMetric(std::nullopt, true), Panel::audio, this);
    in_ = new ReadoutView(gaugeMetric(std::nullopt, false), Panel::audio, this);
    gauges->addWidget(out_);
    gauges->addWidget(in_);
    v->addLayout(gauges);

    auto* inner = new QWidget(this);
    list_ = column(inner, 7);
    // Keeps the rows at the top. setState() relies on this stretch staying the last item of the
    // list.
    list_->addStretch(1);
    v->addWidget(TileLabel::clearScrollArea(inner, 300, this));

    error_ = TileLabel::make(QString(), 11, this);
    TileLabel::setColor(error_, ThemeEnv::resolve(this, systemColor(SystemColor::red)));
    error_->setWordWrap(true);
    error_->hide();
    v->addWidget(error_);
    hint_ = TileLabel::make(QStringLiteral("Use ••• on a device to make it the default. Levels aren’t shown "
                                           "(that would need microphone access)."),
                            10.5, this, NamedColor::tertiaryLabel);
    hint_->setWordWrap(true);
    v->addWidget(hint_);

    // Whichever signal arrives, the whole state is read anew, so setState() compares complete
    // snapshots. When several signals follow one change, those that find an equal state cost only
    // the comparison.
    auto republish = [this] {
        setState({audio_.devices(), audio_.defaultOutput(), audio_.defaultInput(), audio_.lastError()});
    };
    connect(&audio_, &AudioService::devicesChanged, this, republish);
    connect(&audio_, &AudioService::defaultOutputChanged, this, republish);
    connect(&audio_, &AudioService::defaultInputChanged, this, republish);
    connect(&audio_, &AudioService::lastErrorChanged, this, republish);
    // Shows what the service already holds. The connections are in place before watch() is called,
    // so changes signalled from then on reach the tile.
    republish();
    audio_.watch();
}

// Pairs with the watch() at the end of the constructor.
AudioTile::~AudioTile() { audio_.unwatch(); }

void AudioTile::setState(const State& state)
{
    if (!first_ && state == state_)
        return;
    first_ = false;
    state_ = state;
    // Gives nothing when the default id is not in the device list; the gauge then reads "none".
    auto find = [&](std::uint32_t id) -> std::optional<AudioDeviceInfo> {
        for (const AudioDeviceInfo& d : state_.devices)
            if (d.id == id)
                return d;
        return std::nullopt;
    };
    out_->setMetric(gaugeMetric(find(state_.defaultOutput), true));
    in_->setMetric(gaugeMetric(find(state_.defaultInput), false));

    // Ids are compared by position, so a reordered list also rebuilds the rows, while a new name
    // or sample rate only refills them. With unequal sizes the loop never starts, so neither index
    // can run past its end.
    bool sameIds = rows_.size() == state_.devices.size();
    for (std::size_t i = 0; sameIds && i < rows_.size(); ++i)
        sameIds = rows_[i].id == state_.devices[i].id;
    if (!sameIds) {
        for (Row& r : rows_)
            delete r.widget;
        // The deleted widgets took their labels, badges, button and menu with them, so the old
        // entries must not be used again.
        rows_.clear();
        for (const AudioDeviceInfo& d : state_.devices) {
            rows_.push_back(makeRow(d));
            // The last item is the stretch, so count() - 1 puts the row directly before it and
            // keeps the device order.
            list_->insertWidget(list_->count() - 1, rows_.back().widget);
        }
    }
    // Rows and devices have the same length and order by now, whether the rows were kept or
    // rebuilt, so one index serves both.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        fillRow(rows_[i], state_.devices[i]);

    error_->setVisible(state_.lastError.has_value());
    error_->setText(state_.lastError.value_or(QString()));
}

// Creates the widgets and what depends on the id; fillRow() supplies the texts, badges and menu
// items, and setState() calls it straight afterwards. The icon is chosen here only, so a kept row
// keeps its icon.
AudioTile::Row AudioTile::makeRow(const AudioDeviceInfo& d)
{
    Row r{};
    r.id = d.id;
    r.widget = new QWidget(list_->parentWidget());
    auto* h = new QHBoxLayout(r.widget);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(9);
    r.symbol = symbol(d);
    auto* icon = new SymbolView(r.symbol, 13, NamedColor::secondaryLabel, r.widget);
    icon->setFixedWidth(20);
    h->addWidget(icon, 0, Qt::AlignVCenter);
    auto* col = new QVBoxLayout;
    col->setSpacing(2);
    auto* line = row(5);
    r.name = new ElidedLabel(TileLabel::font(r.widget, 12.5, QFont::Medium), r.widget);
    line->addWidget(r.name, 1);
    r.output = new Badge(QStringLiteral("OUTPUT"), r.widget);
    r.input = new Badge(QStringLiteral("INPUT"), r.widget);
    line->addWidget(r.output, 0, Qt::AlignVCenter);
    line->addWidget(r.input, 0, Qt::AlignVCenter);
    col->addLayout(line);
    r.detail = new ElidedLabel(TileLabel::font(r.widget, 10.5), r.widget);
    TileLabel::setColor(r.detail, NamedColor::secondaryLabel);
    col->addWidget(r.detail);
    h->addLayout(col, 1);
    r.menuButton = TileLabel::symbolButton(QStringLiteral("ellipsis.circle"), 13, NamedColor::secondaryLabel,
                                           QStringLiteral("Make default…"), r.widget);
    r.menuButton->setPopupMode(QToolButton::InstantPopup);
    // Removes the arrow Qt adds to a button with a menu, leaving just the symbol.
    r.menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    r.menu = new QMenu(r.menuButton);
    r.menuButton->setMenu(r.menu);
    h->addWidget(r.menuButton, 0, Qt::AlignVCenter);

    r.widget->setContextMenuPolicy(Qt::CustomContextMenu);
    // The id is captured by value because d refers to an element of state_, which the next
    // setState() replaces.
    const std::uint32_t id = d.id;
    // The row's index is looked up when the menu is asked for, not when the row is made. popup()
    // returns at once, so the menu has to outlive this call; contextMenu() makes it delete itself
    // on closing.
    connect(r.widget, &QWidget::customContextMenuRequested, this, [this, id, w = r.widget](const QPoint& pos) {
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i].id == id)
                if (QMenu* m = contextMenu(i))
                    m->popup(w->mapToGlobal(pos));
    });
    return r;
}

// Runs for each row on every state change, because a new default device alters badges and menus on
// rows whose own device stayed the same.
void AudioTile::fillRow(Row& r, const AudioDeviceInfo& d)
{
    const bool isOut = d.id == state_.defaultOutput;
    const bool isIn = d.id == state_.defaultInput;
    r.name->setText(OutsideText::plain(d.name));
    r.name->setToolTip(ThemeEnv::plainToolTip(OutsideText::plain(d.name)));
    r.detail->setText(detail(d));
    r.output->setVisible(isOut);
    r.input->setVisible(isIn);
    fill(r.menu, d, isOut, isIn);
    // A device with nothing left to offer, such as an output-only one that is already the default
    // output, gets a disabled button instead of an empty menu.
    r.menuButton->setEnabled(!r.menu->actions().isEmpty());
}

void AudioTile::fill(QMenu* menu, const AudioDeviceInfo& d, bool isOut, bool isIn)
{
    // Clearing deletes the actions the menu owns, and their connections go with them, so refilling
    // does not pile up handlers.
    menu->clear();
    for (const Action& a : actions(d, isOut, isIn)) {
        QAction* act = menu->addAction(a.title);
        // The service's own copy is looked up when the item is chosen: the
        // row's device may have changed since the menu was filled.
        connect(act, &QAction::triggered, this, [this, id = d.id, input = a.input] {
            // If the device has gone by the time the item is chosen, no id matches and nothing
            // happens.
            for (const AudioDeviceInfo& dev : audio_.devices())
                if (dev.id == id) {
                    audio_.makeDefault(dev, input);
                    return;
                }
        });
    }
}

// Returns null for a row out of range or a device without actions. Otherwise the menu belongs to
// the tile and deletes itself once closed, so a caller that shows it must not keep the pointer.
QMenu* AudioTile::contextMenu(std::size_t row)
{
    if (row >= rows_.size())
        return nullptr;
    const AudioDeviceInfo& d = state_.devices[row];
    auto* m = new QMenu(this);
    m->setAttribute(Qt::WA_DeleteOnClose);
    fill(m, d, d.id == state_.defaultOutput, d.id == state_.defaultInput);
    if (m->actions().isEmpty()) {
        // Deleted by hand, since a menu that is never shown never closes and would stay until the
        // tile is destroyed.
        delete m;
        return nullptr;
    }
    return m;
}

QString AudioTile::rate(double hz)
{
    // Written as a negation so that NaN, for which each comparison is false, gets the dash as well
    // as zero and negative rates.
    if (!(hz > 0))
        return QStringLiteral("—");
    const double k = hz / 1000;
    // A decimal appears only when it is needed: 48000 gives "48 kHz" and 44100 gives "44.1 kHz".
    return k == std::round(k) ? cformat("%.0f kHz", k) : cformat("%.1f kHz", k);
}

// The compact form for the gauge's ring: 48000 gives "48k" and 44100 gives "44.1k". Unlike rate()
// it has no dash, so 0 gives "0k".
QString AudioTile::shortRate(double hz)
{
    const double k = hz / 1000;
    return k == std::round(k) ? cformat("%.0fk", k) : cformat("%.1fk", k);
}

Metric AudioTile::gaugeMetric(const std::optional<AudioDeviceInfo>& d, bool output)
{
    Metric m;
    m.value = d ? rate(d->sampleRate) : QStringLiteral("—");
    m.caption = (output ? QStringLiteral("Output · ") : QStringLiteral("Input · ")) +
                (d ? d->name : QStringLiteral("none"));
    // Full scale is 192 kHz, matching the scale below, which counts in kHz: 48000 Hz gives 0.25.
    // Change the two limits together.
    m.fraction = d ? d->sampleRate / 192000 : 0.0;
    m.scale = GaugeScale::linear(192, 48, std::nullopt);
    // Without a device ringText keeps its default.
    if (d)
        m.ringText = shortRate(d->sampleRate);
    return m;
}

QString AudioTile::symbol(const AudioDeviceInfo& d)
{
    // Decided by the inputs first: none means a speaker, whatever the outputs. Inputs together
    // with outputs give the combined symbol, and inputs alone the microphone.
    if (d.inputChannels < 1)
        return QStringLiteral("speaker.wave.2");
    if (d.outputChannels != 0)
        return QStringLiteral("hifispeaker.and.homepod");
    return QStringLiteral("mic");
}

QString AudioTile::detail(const AudioDeviceInfo& d)
{
    // For example "USB · 48 kHz · in 2 / out 2 ch" for a transport of "USB" with two channels each
    // way.
    return d.transport + QStringLiteral(" · ") + rate(d.sampleRate) + QStringLiteral(" · in ") +
           QString::number(d.inputChannels) + QStringLiteral(" / out ") + QString::number(d.outputChannels) +
           QStringLiteral(" ch");
}

// Offers a direction only if the device has channels for it and is not yet its default. With two
// inputs and two outputs, a device that is already the default output offers only "Make Default
// Input". The flag is what fill() hands to makeDefault().
std::vector<AudioTile::Action> AudioTile::actions(const AudioDeviceInfo& d, bool isOut, bool isIn)
{
    std::vector<Action> a;
    if (d.outputChannels >= 1 && !isOut)
        a.push_back({QStringLiteral("Make Default Output"), false});
    if (d.inputChannels >= 1 && !isIn)
        a.push_back({QStringLiteral("Make Default Input"), true});
    return a;
}
