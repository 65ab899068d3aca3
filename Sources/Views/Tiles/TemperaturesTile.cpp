/*
 * Shows a temperature reading as gauges, rows and a folding sensor list, or the plug-in's status
 * when there is no reading. refresh() drops a reading equal to the last one; otherwise it stores
 * it and calls render(), which shows one of two sibling parts and fills it through the static text
 * and gauge helpers. A change of the temperature unit also goes through render(), while a change
 * of plug-in state rewrites only the status texts. The sensor list gets finished strings through a
 * model, and a delegate paints them.
 */
#include "TemperaturesTile.h"

#include "AppSettings.h"
#include "CFormat.h"
#include "Fmt.h"
#include "Fraction.h"
#include "OutsideText.h"
#include "Paths.h"
#include "PluginState.h"
#include "ReadoutView.h"
#include "Rows.h"
#include "TemperaturePluginHost.h"
#include "ThemeEnv.h"
#include "TileLabel.h"
#include "WholeNumber.h"

#include <QAbstractListModel>
#include <QBoxLayout>
#include <QDir>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kRowPx = 12;
// Limit on the magnitude of the power figure, in watts; powerText() shows a dash beyond it in
// either direction.
constexpr double kMaxPowerWatts = 1e6;

} // namespace

// The sensors as list rows, built only as they scroll into view.
class SensorListModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Formats every sensor up front, so painting only reads finished strings. With an unchanged
    // count the rows stay and dataChanged makes the view refresh them; a changed count resets the
    // model.
    void set(const std::vector<TempSensor>& sensors, bool celsius)
    {
        // Compared before the resize, because beginResetModel() must run before the rows change
        // and endResetModel() after.
        const bool sameCount = int(sensors.size()) == int(lines_.size());
        if (!sameCount)
            beginResetModel();
        lines_.resize(sensors.size());
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            const TempSensor& s = sensors[i];
            Line& l = lines_[i];
            l.name = OutsideText::plain(s.name);
            // A sensor without a group shows an en dash in its place.
            l.where = OutsideText::plain(s.group.value_or(QStringLiteral("–"))) + QStringLiteral(" · ")
                      + OutsideText::plain(s.source);
            l.temp = Fmt::temp(s.c, celsius);
        }
        // A list that was empty and stays empty emits nothing, as it has no first or last index to
        // name.
        if (!sameCount)
            endResetModel();
        else if (!lines_.empty())
            Q_EMIT dataChanged(index(0), index(int(lines_.size()) - 1));
    }
    // The list is flat: a valid parent is itself a row, and rows have no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(lines_.size()); }
    QVariant data(const QModelIndex& idx, int role) const override
    {
        if (role != Qt::DisplayRole || !idx.isValid() || idx.row() >= int(lines_.size()))
            return {};
        const Line& l = lines_[std::size_t(idx.row())];
        // SensorDelegate::paint() takes these three by position, so their order and number must
        // stay in step with it.
        return QStringList{l.name, l.where, l.temp};
    }

private:
    struct Line {
        QString name, where, temp;
    };
    std::vector<Line> lines_;
};

namespace {
// One sensor line: name, spacer, group · source (tertiary), temperature in a
// 52-point column aligned to the trailing edge. Painted as plain text.
class SensorDelegate final : public QStyledItemDelegate {
public:
    // The view is both the owner of the delegate and the widget whose theme gives the text
    // colours.
    SensorDelegate(QWidget* view) : QStyledItemDelegate(view), view_(view) {}
    // Lays the line out from the right: the temperature column is fixed, the middle text takes its
    // own width up to 45% of the row, and the name gets the rest. In a row 300 wide with a middle
    // text of 200, that text is held to 135 and starts at 300 - 52 - 8 - 135 = 105, which leaves
    // 97 for the name.
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override
    {
        const QStringList parts = idx.data().toStringList();
        // The model answers an invalid index with an empty value, which turns into an empty list
        // here and paints nothing.
        if (parts.size() != 3)
            return;
        const QFont f = Typography::font({10, QFont::Normal, FontDesign::monospaced, true});
        const QFontMetricsF fm(f);
        p->save();
        p->setFont(f);
        // As a QRectF its right() is left plus width; QRect::right() would be one less and shift
        // all columns.
        const QRectF r = opt.rect;
        const QRectF tempRect(r.right() - 52, r.top(), 52, r.height());
        const double whereW = std::min(fm.horizontalAdvance(parts[1]), r.width() * 0.45);
        const QRectF whereRect(tempRect.left() - 8 - whereW, r.top(), whereW, r.height());
        // Held at zero for narrow rows: at a width of 100 with a long middle text the sum would be
        // 48 - 45 - 8 - 8 = -13.
        const QRectF nameRect(r.left(), r.top(), std::max(0.0, whereRect.left() - 8 - r.left()), r.height());
        const QColor primary = ThemeEnv::text(view_, NamedColor::label);
        const QColor tertiary = ThemeEnv::text(view_, NamedColor::tertiaryLabel);
        p->setPen(primary);
        p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, Typography::fitLine(parts[0], p->font(), nameRect.width(), 1.0).text);
        p->setPen(tertiary);
        p->drawText(whereRect, Qt::AlignLeft | Qt::AlignVCenter, Typography::fitLine(parts[1], p->font(), whereW, 1.0).text);
        p->setPen(primary);
        p->drawText(tempRect, Qt::AlignRight | Qt::AlignVCenter, parts[2]);
        p->restore();
    }
    // Must use the same font as paint(), or the text won't fit the row. render() derives the
    // height of the whole list from this height.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        const QFontMetricsF fm(Typography::font({10, QFont::Normal, FontDesign::monospaced, true}));
        return {100, int(std::ceil(fm.height())) + 1};
    }

private:
    QWidget* view_;
};
} // namespace

// Builds both parts once; later updates only change texts, visibility and the group and fan rows.
// The settings and plug-in state are kept as references, so both must outlive the tile. Child
// widgets belong to their Qt parents, which is why the destructor deletes nothing itself.
TemperaturesTile::TemperaturesTile(AppSettings& settings, PluginState& plugins, std::optional<QStringList> folders,
                                   QWidget* parent)
    : TileContent(parent), settings_(settings), plugins_(plugins), folders_(std::move(folders))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // --- with a reading
    readingPart_ = new QWidget(this);
    auto* v = new QVBoxLayout(readingPart_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto* gauges = new QHBoxLayout;
    gauges->setSpacing(18);
    // The 0 °C metric is only a placeholder; render() replaces it or hides the gauge in the same
    // pass that reveals this part.
    cpu_ = new ReadoutView(gaugeMetric(0, QStringLiteral("CPU (hottest)"), true), Panel::temperatures, readingPart_);
    gpu_ = new ReadoutView(gaugeMetric(0, QStringLiteral("GPU"), true), Panel::temperatures, readingPart_);
    gauges->addWidget(cpu_, 0, Qt::AlignVCenter);
    gauges->addWidget(gpu_, 0, Qt::AlignVCenter);
    gauges->addStretch(1);
    v->addLayout(gauges);

    auto* details = new QVBoxLayout;
    details->setSpacing(4);
    // Groups and fans have layouts of their own, so a row added later lands in its block and above
    // the power row.
    groupBox_ = new QVBoxLayout;
    groupBox_->setSpacing(4);
    fanBox_ = new QVBoxLayout;
    fanBox_->setSpacing(4);
    details->addLayout(groupBox_);
    details->addLayout(fanBox_);
    auto* powerBox = new QVBoxLayout;
    powerBox->setSpacing(0);
    details->addLayout(powerBox);
    const Row power = makeRow(powerBox, false);
    powerRow_ = power.widget;
    power.label->setText(QStringLiteral("System power"));
    powerValue_ = power.value;
    powerRow_->hide();
    v->addLayout(details);

    toggle_ = new QToolButton(readingPart_);
    toggle_->setCheckable(true);
    toggle_->setAutoRaise(true);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setArrowType(Qt::RightArrow);
    toggle_->setFont(TileLabel::font(this, 11));
    v->addWidget(toggle_, 0, Qt::AlignLeft);
    sensors_ = new QListView(readingPart_);
    model_ = new SensorListModel(sensors_);
    sensors_->setModel(model_);
    sensors_->setItemDelegate(new SensorDelegate(sensors_));
    // Lets the view measure one row and use that height for all, which holds because the delegate
    // gives each row the same size.
    sensors_->setUniformItemSizes(true);
    sensors_->setSelectionMode(QAbstractItemView::NoSelection);
    sensors_->setFrameShape(QFrame::NoFrame);
    // A scroll bar that is shown permanently keeps the row width the same whether or not the list
    // overflows.
    sensors_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sensors_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sensors_->setSpacing(0);
    // The viewport is a widget of its own and paints the list's background, so filling has to be
    // turned off there as well.
    sensors_->setAutoFillBackground(false);
    sensors_->viewport()->setAutoFillBackground(false);
    sensors_->hide();
    v->addWidget(sensors_);
    // Folding changes only the visibility; render() goes on filling the model while the list is
    // hidden. updateGeometry() tells the enclosing layout that the size hint has changed.
    connect(toggle_, &QToolButton::toggled, this, [this](bool open) {
        toggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        sensors_->setVisible(open);
        updateGeometry();
    });

    auto* note = TileLabel::make(
        QStringLiteral("From the Velmaris Temperatures plugin (separate helper). Group labels follow the "
                       "kernel's sensor naming and may be approximate."),
        10, readingPart_, NamedColor::tertiaryLabel);
    note->setWordWrap(true);
    v->addWidget(note);
    outer->addWidget(readingPart_);

    // --- without a reading
    statusPart_ = new QWidget(this);
    auto* s = new QVBoxLayout(statusPart_);
    s->setContentsMargins(0, 0, 0, 0);
    s->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(new SymbolView(QStringLiteral("thermometer.medium.slash"), 13, NamedColor::secondaryLabel,
                                   statusPart_),
                    0, Qt::AlignVCenter);
    status_ = TileLabel::make(QString(), 13, statusPart_, NamedColor::secondaryLabel);
    status_->setWordWrap(true);
    line->addWidget(status_, 1);
    s->addLayout(line);
    hint_ = TileLabel::make(QString(), 11, statusPart_, NamedColor::tertiaryLabel);
    hint_->setWordWrap(true);
    s->addWidget(hint_);
    outer->addWidget(statusPart_);

    connect(&settings_, &AppSettings::useCelsiusChanged, this, &TemperaturesTile::render);
    connect(&plugins_, &PluginState::tempsChanged, this, &TemperaturesTile::renderStatus);
    // Sets the starting state: no reading has arrived yet, so the status part is the one shown.
    render();
}

TemperaturesTile::~TemperaturesTile() = default;

// Appends a row to the layout and returns pointers to its parts. The labels and the bar are
// children of the row widget, so deleting that widget frees them too, and the Row must then be
// dropped. Without withBar the bar pointer is null. readingPart_ must exist before the first call.
TemperaturesTile::Row TemperaturesTile::makeRow(QVBoxLayout* into, bool withBar)
{
    auto* w = new QWidget(readingPart_);
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    auto* h = new QHBoxLayout;
    h->setSpacing(6);
    auto* label = TileLabel::make(QString(), kRowPx, w, NamedColor::secondaryLabel);
    auto* value = TileLabel::make(QString(), kRowPx, w, std::nullopt, QFont::Normal, true);
    h->addWidget(label);
    h->addSpacing(8);
    h->addStretch(1);
    h->addWidget(value);
    col->addLayout(h);
    SegmentBar* bar = nullptr;
    if (withBar) {
        bar = new SegmentBar({}, 5, w);
        // Stays hidden until render() gets a length from fanBar().
        bar->hide();
        col->addWidget(bar);
    }
    into->addWidget(w);
    return {w, label, value, bar};
}

// Two empty optionals compare equal, so repeated ticks without a reading return here too; the
// status texts then change only through tempsChanged.
void TemperaturesTile::refresh(const std::optional<TempReading>& reading)
{
    if (reading == reading_)
        return;
    reading_ = reading;
    render();
}

// Brings the widgets in line with reading_ and the unit setting. It runs for a new reading and for
// a unit change alike, so it rewrites everything instead of looking for differences.
void TemperaturesTile::render()
{
    const bool c = settings_.useCelsius();
    readingPart_->setVisible(reading_.has_value());
    statusPart_->setVisible(!reading_.has_value());
    // The gauges and rows keep their old content while hidden, and the next reading overwrites it.
    if (!reading_) {
        renderStatus();
        return;
    }
    const TempReading& r = *reading_;

    if (const auto hot = r.hottestCPU()) {
        cpu_->setMetric(gaugeMetric(*hot, QStringLiteral("CPU (hottest)"), c));
        cpu_->show();
    } else {
        cpu_->hide();
    }
    if (const TempGroup* g = gpuGroup(r)) {
        gpu_->setMetric(gaugeMetric(g->max, QStringLiteral("GPU"), c));
        gpu_->show();
    } else {
        gpu_->hide();
    }

    // Rows by position: made when the list grows, dropped when it shrinks.
    while (groups_.size() < r.groups.size())
        groups_.push_back(makeRow(groupBox_, false));
    // Surplus rows go from the end, whichever group vanished: from five groups to three, the last
    // two rows are deleted and the loop below rewrites the first three.
    while (groups_.size() > r.groups.size()) {
        // Deleting the widget also removes it from groupBox_. The entry is popped at once, since
        // its label pointers now dangle.
        delete groups_.back().widget;
        groups_.pop_back();
    }
    for (std::size_t i = 0; i < r.groups.size(); ++i) {
        const TempGroup& g = r.groups[i];
        groups_[i].label->setText(OutsideText::plain(g.label));
        groups_[i].value->setText(groupText(g, c));
        groups_[i].widget->setToolTip(ThemeEnv::plainToolTip(groupHelp(g)));
    }

    while (fans_.size() < r.fans.size())
        fans_.push_back(makeRow(fanBox_, true));
    while (fans_.size() > r.fans.size()) {
        delete fans_.back().widget;
        fans_.pop_back();
    }
    const ThemeColor accent = ThemeEnv::of(this)->palette().accent;
    for (std::size_t i = 0; i < r.fans.size(); ++i) {
        const TempFan& f = r.fans[i];
        fans_[i].label->setText(OutsideText::plain(f.name));
        fans_[i].value->setText(fanText(f));
        // A fan without a usable range keeps its rpm text and loses just the bar.
        if (const auto len = fanBar(f)) {
            fans_[i].bar->setSegments({{*len, accent}});
            fans_[i].bar->show();
        } else {
            fans_[i].bar->hide();
        }
    }

    // A missing figure hides the row, while an implausible one keeps it and shows the dash from
    // powerText().
    if (const auto p = powerText(r.power)) {
        powerValue_->setText(*p);
        powerRow_->show();
    } else {
        powerRow_->hide();
    }

    toggle_->setText(QStringLiteral("All sensors (") + QString::number(r.sensors.size()) + QLatin1Char(')'));
    // Filled before the height is set, because sizeHintForRow(0) needs the model's first row.
    model_->set(r.sensors, c);
    // As tall as its lines, up to 150 points; longer lists scroll.
    const int line = sensors_->sizeHintForRow(0) > 0 ? sensors_->sizeHintForRow(0) : 14;
    // With no rows sizeHintForRow() returns -1, so line falls back to 14 and the list is 14 high.
    // At 15 per line, five sensors give 5 * 15 + 2 = 77, and ten give 152, cut to 150.
    sensors_->setFixedHeight(std::clamp(int(r.sensors.size()) * line + 2, line, 150));
}

// May also run while a reading is shown; the labels are hidden then, and render() writes them
// again once the reading goes.
void TemperaturesTile::renderStatus()
{
    status_->setText(plugins_.temps().summary());
    // A folder list passed to the constructor is used even if it is empty; only an unset one falls
    // back to the host's directories.
    hint_->setText(QStringLiteral("The rest of Velmaris is unaffected. ") +
                   removeHint(folders_ ? *folders_ : TemperaturePluginHost::searchDirectories()));
}

// An out-of-range row gets an invalid index from the model and so returns an empty list.
QStringList TemperaturesTile::sensorLine(int row) const { return model_->data(model_->index(row), Qt::DisplayRole).toStringList(); }

// Value and scale must be in the same unit, since the fraction is their quotient: 55 °C fills 55 /
// 110 = 0.5, while the same temperature as 131 °F fills 131 / 230, about 0.57. A temperature
// rejected by Fmt::physicalCelsius() gets an empty ring with a dash in it.
Metric TemperaturesTile::gaugeMetric(double celsius, const QString& caption, bool useCelsius)
{
    // Both red zones begin at 90 °C (194 °F).
    const double v = useCelsius ? celsius : celsius * 9 / 5 + 32;
    const double top = useCelsius ? 110 : 230;
    // Each step is a fifth of its top, 110 / 22 and 230 / 46, so both dials are divided alike.
    const double step = useCelsius ? 22 : 46;
    const double red = useCelsius ? 90.0 / 110 : 194.0 / 230;
    Metric m;
    const bool physical = Fmt::physicalCelsius(celsius);
    m.value = Fmt::temp(celsius, useCelsius);
    m.caption = caption;
    m.fraction = physical ? clampFraction(v / top) : 0;
    m.scale = GaugeScale::linear(top, step, red);
    m.ringText = physical ? wholeNumberText(v, false) : QStringLiteral("\u2014");
    return m;
}

QString TemperaturesTile::groupText(const TempGroup& g, bool useCelsius)
{
    return Fmt::temp(g.avg, useCelsius) + QStringLiteral(" avg · ") + Fmt::temp(g.max, useCelsius) +
           QStringLiteral(" max");
}

QString TemperaturesTile::groupHelp(const TempGroup& g)
{
    return QString::number(g.n) + QStringLiteral(" sensors · ") + g.note.value_or(QString());
}

QString TemperaturesTile::fanText(const TempFan& f)
{
    QString t = wholeNumberText(f.rpm, false) + QStringLiteral(" rpm");
    // Needs just the two ends, whereas fanBar() also wants min below max; a fan with equal ends
    // shows its range but no bar.
    if (f.min && f.max)
        t += QStringLiteral("  (") + wholeNumberText(*f.min, true) + QStringLiteral("–") + wholeNumberText(*f.max, true) +
             QLatin1Char(')');
    return t;
}

// Gives the speed's place within the fan's range: 1800 rpm between 1200 and 3600 is 600 / 2400 =
// 0.25. The lower bound of 0.02 leaves a sliver visible at minimum speed.
std::optional<double> TemperaturesTile::fanBar(const TempFan& f)
{
    // Negating the less-than also rejects a NaN at either end, which a plain >= test would let
    // through. Equal ends would divide by zero.
    if (!f.min || !f.max || !(*f.min < *f.max))
        return std::nullopt;
    return clampFinite((f.rpm - *f.min) / (*f.max - *f.min), 0.02, 1.0);
}

// Has three outcomes: none when no system power was reported, a dash when the figure is not finite
// or too large, otherwise watts with one decimal. Negative figures within the limit are printed
// with their sign.
std::optional<QString> TemperaturesTile::powerText(const std::optional<TempPower>& p)
{
    if (!p || !p->system_w)
        return std::nullopt;
    // A computer draws neither megawatts nor that much back into the socket.
    const double w = *p->system_w;
    if (!std::isfinite(w) || std::fabs(w) > kMaxPowerWatts)
        return QStringLiteral("\u2014");
    return cformat("%.1f W", w);
}

QString TemperaturesTile::removeHint(const QStringList& folders)
{
    QStringList shown;
    for (const QString& f : folders)
        shown << Paths::forDisplay(f);
    return QStringLiteral("Remove the plugin from ") + shown.join(QStringLiteral(" or ")) +
           QStringLiteral(" to hide this tile.");
}

// The pointer leads into r.groups, so it is valid only while that reading exists and its groups
// are unchanged.
const TempGroup* TemperaturesTile::gpuGroup(const TempReading& r)
{
    for (const TempGroup& g : r.groups)
        if (g.id == QLatin1String("gpu"))
            return &g;
    return nullptr;
}
