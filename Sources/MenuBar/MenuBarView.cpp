/*
 * Draws the tray popover and keeps its metric rows and action buttons in step with the monitor and
 * the settings. Monitor signals lead to refresh(), which turns the live model into row texts and
 * graph series, while actions() is the one source for both the buttons and the tray menu entries.
 * Rows and buttons are matched to their data by position, so the orders in the constructor,
 * refresh() and actions() must agree. Showing and hiding the window switches the monitor's popover
 * flag, and popup() fills and sizes the view before placing it.
 */
#include "MenuBarView.h"

#include "AlertNav.h"
#include "AppSettings.h"
#include "ByteFormat.h"
#include "Fmt.h"
#include "Gauges.h"
#include "LogoArea.h"
#include "Symbols.h"
#include "SystemMonitor.h"
#include "ThemeEnv.h"
#include "Typography.h"
#include "WindowRouter.h"
#include "WindowId.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// Dimmed text uses the placeholder role, the same one the computer name label has, so both follow
// the palette.
QColor secondary(const QPalette& pal)
{
    return pal.color(QPalette::PlaceholderText);
}

// Judges by the window colour's HSL lightness, which runs from 0 to 255: a background of (32, 32,
// 32) gives 32 and counts as dark, white gives 255 and counts as light.
bool darkPalette(const QPalette& pal)
{
    return pal.color(QPalette::Window).lightness() < 128;
}

// The brand logo in the popover's own darkness: the popover shows the
// application palette, whatever the dashboard's theme forces.
class PopoverLogo : public QWidget {
public:
    explicit PopoverLogo(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(120, 22);
        setAccessibleName(QStringLiteral("Velmaris"));
    }
    bool dark() const { return darkPalette(palette()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        BrandLogo::Spec spec;
        spec.kind = BrandLogo::Kind::horizontal;
        spec.maxWidth = 120;
        spec.maxHeight = 22;
        spec.forceDark = dark();
        spec.themed = false;
        DrawEnv env;
        env.scheme = dark() ? ColorScheme::dark : ColorScheme::light;
        env.foreground = palette().color(QPalette::WindowText);
        BrandLogo::paint(p, QRectF(rect()), spec, *ThemeEnv::of(this), env);
    }
};

// Copies one component out of the history points, in their order, because the graphs take plain
// number series.
std::vector<double> seriesA(const std::vector<HistoryPoint>& h)
{
    std::vector<double> v;
    v.reserve(h.size());
    for (const HistoryPoint& p : h)
        v.push_back(p.a);
    return v;
}

std::vector<double> seriesB(const std::vector<HistoryPoint>& h)
{
    std::vector<double> v;
    v.reserve(h.size());
    for (const HistoryPoint& p : h)
        v.push_back(p.b);
    return v;
}

// Clamps before the cast: a value above the signed maximum, such as 2^63, becomes 2^63 - 1 instead
// of turning negative.
std::int64_t capped(std::uint64_t v)
{
    constexpr auto kMax = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    return std::int64_t(std::min(v, kMax));
}

QFrame* divider(QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Plain);
    // A plain frame line is drawn in the foreground role's colour, so this role sets the divider's
    // shade.
    f->setForegroundRole(QPalette::Mid);
    return f;
}

} // namespace

// ---- MenuMetricRow ------------------------------------------------------------

MenuMetricRow::MenuMetricRow(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label))
{
    setAccessibleName(label_);
}

// Example without a fixed scale: main {3, 7} and an empty second series give max(7, 1) = 7, and
// both graphs are drawn against 7. A given max wins over larger values in the series.
double MenuMetricRow::scaleMax(const std::vector<double>& main, const std::vector<double>& second,
                               std::optional<double> max, bool hasSecond)
{
    if (max)
        return *max;
    auto largest = [](const std::vector<double>& v) {
        return v.empty() ? 1.0 : *std::max_element(v.begin(), v.end());
    };
    return hasSecond ? std::max(largest(main), largest(second)) : largest(main);
}

void MenuMetricRow::set(const QString& value, std::vector<double> main, std::vector<double> second,
                        std::optional<double> max)
{
    hasSecond_ = !max; // only the network row has a second series and no fixed scale
    // Must come before the moves below, which leave main and second without dependable contents.
    max_ = scaleMax(main, second, max, hasSecond_);
    value_ = value;
    main_ = std::move(main);
    second_ = std::move(second);
    update();
}

// The height is the rounded-up label line, a gap of 2 and a graph band of 16, the same numbers
// paintEvent draws with; change them together. The width is the popover's 290 less its two margins
// of 12, so 266.
QSize MenuMetricRow::sizeHint() const
{
    const QFontMetricsF fm(Typography::font({11, QFont::DemiBold}));
    return {MenuBarView::kWidth - 24, int(std::ceil(fm.height())) + 2 + 16};
}

void MenuMetricRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont labelFont = Typography::font({11, QFont::DemiBold});
    const QFont valueFont = Typography::font({11, QFont::Normal, FontDesign::standard, true});
    const QFontMetricsF lm(labelFont);
    const double line = std::ceil(lm.height());
    p.setFont(labelFont);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRectF(0, 0, width(), line), Qt::AlignLeft | Qt::AlignVCenter, label_);
    p.setFont(valueFont);
    p.setPen(secondary(palette()));
    // Label and value share one rectangle, aligned to opposite edges, and nothing elides them; a
    // long value would run into the label.
    p.drawText(QRectF(0, 0, width(), line), Qt::AlignRight | Qt::AlignVCenter, value_);

    const QRectF band(0, line + 2, width(), 16);
    p.fillRect(band, withOpacity(secondary(palette()), 0.06));
    DrawEnv env;
    env.scheme = darkPalette(palette()) ? ColorScheme::dark : ColorScheme::light;
    // Drawn first so that the main graph lies on top. Both use max_, which keeps their heights
    // comparable.
    if (hasSecond_)
        MiniSpark{second_, ThemeColor(QColor(255, 149, 0)), max_}.paint(p, band, env);
    MiniSpark{main_, ThemeColor(MenuBarView::kMint), max_}.paint(p, band, env);
}

// ---- MenuRowButton ------------------------------------------------------------

MenuRowButton::MenuRowButton(QWidget* parent) : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    // The rows take no keyboard focus, neither by Tab nor by a click.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The extra 8 is the 4 px above and below the text that paintEvent cuts off to get its content
// rectangle.
QSize MenuRowButton::sizeHint() const
{
    const QFontMetricsF fm(Typography::font({13}));
    return {MenuBarView::kWidth - 24, int(std::ceil(fm.height())) + 8};
}

void MenuRowButton::enterEvent(QEnterEvent* e)
{
    hover_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void MenuRowButton::leaveEvent(QEvent* e)
{
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void MenuRowButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hover_ || isDown()) {
        QPainterPath bg;
        bg.addRoundedRect(QRectF(rect()), 5, 5);
        p.fillPath(bg, withOpacity(palette().color(QPalette::Highlight), 0.85));
    }
    const QColor fg = hover_ ? QColor(Qt::white) : palette().color(QPalette::WindowText);
    const QFont f = Typography::font({13});
    const QFontMetricsF fm(f);
    const double box = Symbols::boxForFont(13);
    const QRectF content = QRectF(rect()).adjusted(6, 4, -6, -4);
    // The symbol sits in a square of side box, centred vertically; the title starts 6 px to its
    // right and gives up the same box + 6 in width.
    Symbols::paint(p, symbol_, QRectF(content.left(), content.center().y() - box / 2, box, box), fg);
    p.setFont(f);
    p.setPen(fg);
    p.drawText(QRectF(content.left() + box + 6, content.top(), content.width() - box - 6, content.height()),
               Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- MenuBarView --------------------------------------------------------------

MenuBarView::MenuBarView(MenuBarEnv env, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), env_(std::move(env))
{
    // Fills the unset members so the rest of the class can use these pointers and quit without
    // checks. compactAvailable gets no default: actions() tests it and hides the layout row when
    // it is empty.
    if (!env_.settings)
        env_.settings = &AppSettings::shared();
    if (!env_.monitor)
        env_.monitor = &SystemMonitor::shared();
    if (!env_.router)
        env_.router = &WindowRouter::shared();
    if (!env_.quit)
        env_.quit = [] { QCoreApplication::quit(); };
    setObjectName(QStringLiteral("MenuBarView"));
    setWindowTitle(QStringLiteral("Velmaris"));
    setFixedWidth(kWidth);

    auto* v = new QVBoxLayout(this);
    // The side margins of 12 are the 24 that the rows' size hints subtract from kWidth.
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new PopoverLogo(this), 0, Qt::AlignVCenter);
    header->addStretch(1);
    computer_ = new QLabel(this);
    computer_->setObjectName(QStringLiteral("computerName"));
    computer_->setTextFormat(Qt::PlainText);
    computer_->setFont(Typography::font({10}));
    computer_->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(computer_, 0, Qt::AlignVCenter);
    v->addLayout(header);

    auto* metrics = new QVBoxLayout;
    metrics->setSpacing(7);
    // refresh() addresses these rows by index: 0 CPU, 1 memory, 2 GPU, 3 network.
    for (const char* label : {"CPU", "Memory", "GPU", "Network"}) {
        auto* r = new MenuMetricRow(QString::fromLatin1(label), this);
        rows_ << r;
        metrics->addWidget(r);
    }
    v->addLayout(metrics);
    v->addWidget(divider(this));

    auto* acts = new QVBoxLayout;
    acts->setSpacing(2);
    for (int i = 0; i < 4; ++i) {
        auto* b = new MenuRowButton(this);
        buttons_ << b;
        // The click looks its action up afresh by index instead of keeping the one from
        // construction, so it runs what is current. The index and run checks make a button without
        // an action do nothing.
        connect(b, &QAbstractButton::clicked, this, [this, i] {
            const QList<Action> a = actions();
            if (i < a.size() && a[i].run)
                a[i].run();
        });
        // The fourth button, quit, is left out here and added below the second divider.
        if (i < 3)
            acts->addWidget(b);
    }
    v->addLayout(acts);
    auto* quitDivider = new QVBoxLayout;
    quitDivider->setContentsMargins(0, 2, 0, 2);
    quitDivider->addWidget(divider(this));
    v->addLayout(quitDivider);
    v->addWidget(buttons_[3]);

    // Updates are skipped while hidden; popup() refreshes before it shows the window, so no stale
    // values appear.
    connect(env_.monitor, &SystemMonitor::liveChanged, this, [this] {
        if (isVisible())
            refresh();
    });
    connect(env_.monitor, &SystemMonitor::infoChanged, this, [this] {
        if (isVisible())
            refresh();
    });
    // Not tied to visibility, unlike the monitor signals, so the layout row's title and symbol
    // also change while the popover is closed.
    connect(env_.settings, &AppSettings::compactModeChanged, this, &MenuBarView::refreshActions);
    refreshActions();
    refresh();
}

// Covers destruction while still shown: once the base destructor hides the window, the hideEvent
// override no longer applies, and the monitor would go on counting an open popover. After a normal
// hide the flag is already false and nothing happens. The monitor has to outlive this view.
MenuBarView::~MenuBarView()
{
    if (env_.monitor && env_.monitor->popoverOpen()) {
        env_.monitor->setPopoverOpen(false);
        env_.monitor->updateDemand();
    }
}

void MenuBarView::openMain()
{
    env_.router->open(WindowId::kMain);
}

// The order is a contract: the constructor and menuEntries() both rely on quit being at index 3.
// Unavailable actions stay in the list with visible false, so the positions hold. The run
// functions capture this and must not be called after the view is gone.
QList<MenuBarView::Action> MenuBarView::actions()
{
    const bool compact = env_.settings->compactMode();
    QList<Action> out;
    out << Action{QStringLiteral("Open Velmaris"), QStringLiteral("macwindow"), true, [this] {
                      // A Qt popup grabs mouse and keyboard input, so it closes before the other
                      // window opens.
                      close();
                      openMain();
                  }};
    out << Action{compact ? QStringLiteral("Full Dashboard") : QStringLiteral("Compact Mode"),
                  compact ? QStringLiteral("arrow.up.left.and.arrow.down.right")
                          : QStringLiteral("rectangle.compress.vertical"),
                  env_.compactAvailable && env_.compactAvailable(), [this] {
                      // Flips the setting as it stands at the click, not the value the title was
                      // built from, and does so before the dashboard is opened.
                      env_.settings->setCompactMode(!env_.settings->compactMode());
                      close();
                      openMain();
                  }};
    out << Action{QStringLiteral("Settings…"), QStringLiteral("gearshape"),
                  env_.router->knows(WindowId::kSettings), [this] {
                      close();
                      env_.router->open(WindowId::kSettings);
                  }};
    out << Action{QStringLiteral("Quit Velmaris"), QStringLiteral("power"), true, [this] { env_.quit(); }};
    return out;
}

// Four actions give five entries. Counted from 1, as DBusMenuAdaptor counts its ids, the separator
// is 4 and quit is 5, even when the compact row is hidden.
QList<TrayMenuEntry> MenuBarView::menuEntries()
{
    QList<TrayMenuEntry> out;
    const QList<Action> a = actions();
    for (int i = 0; i < a.size(); ++i) {
        if (i == 3)
            out << TrayMenuEntry{QString(), true, true, {}};
        out << TrayMenuEntry{a[i].title, a[i].visible, false, a[i].run};
    }
    return out;
}

void MenuBarView::refreshActions()
{
    const QList<Action> a = actions();
    for (int i = 0; i < buttons_.size() && i < a.size(); ++i) {
        buttons_[i]->setText(a[i].title);
        buttons_[i]->setSymbol(a[i].symbol);
        buttons_[i]->setVisible(a[i].visible);
    }
    // Showing or hiding a row changes the height the layout needs.
    adjustSize();
}

void MenuBarView::refresh()
{
    const SystemMonitor& m = *env_.monitor;
    const LiveData& live = m.live();
    // Cut to 150 px with an ellipsis so that a long name leaves room for the logo in the fixed
    // width.
    computer_->setText(computer_->fontMetrics().elidedText(m.info().computerName, Qt::ElideRight, 150));

    std::vector<double> cpu;
    cpu.reserve(live.cpuHistory.size());
    // The graph plots the sum of both components per point; the text beside it adds user and
    // system load in cpuValue().
    for (const HistoryPoint& p : live.cpuHistory)
        cpu.push_back(p.a + p.b);
    rows_[0]->set(cpuValue(live.cpu), std::move(cpu), {}, 100.0);
    const std::uint64_t used = live.memory.used();
    rows_[1]->set(formatMemoryBytes(capped(used)) + QStringLiteral(" of ") + formatMemoryBytes(capped(live.memory.total)),
                  seriesA(live.memoryHistory), {}, 100.0);
    // Without a GPU reading the row stays and shows 0 %.
    rows_[2]->set(Fmt::percent(live.gpu ? live.gpu->deviceUtilization : 0, 0), seriesA(live.gpuHistory), {}, 100.0);
    // Passing no maximum makes the row draw both series, scaled to their common peak; the
    // percentage rows pass 100.
    rows_[3]->set(QStringLiteral("↓ ") + Fmt::rate(live.network.downBytesPerSec) + QStringLiteral("  ↑ ") +
                      Fmt::rate(live.network.upBytesPerSec),
                  seriesA(live.netHistory), seriesB(live.netHistory), std::nullopt);
}

// The parts may add up to more than the whole: 70 + 35 is shown as 100 %, not 105 %.
QString MenuBarView::cpuValue(const CoreLoad& load)
{
    return Fmt::percent(std::min(100.0, load.user + load.system), 0);
}

// Example: a 24 x 24 icon at (1800, 1050) on a 1920 x 1080 screen with 1920 x 1040 available, and
// a popover of 290 x 400. Centring gives x = 1811 - 145 = 1666, clamped to 1920 - 290 = 1630. The
// icon is in the lower half, so y = 1050 - 400 = 650, clamped to 1040 - 400 = 640.
QPoint MenuBarView::placement(const QRect& anchor, QSize size, const QRect& screen, const QRect& available)
{
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.center().y() < screen.center().y() ? anchor.bottom() + 1 : anchor.top() - size.height();
    // QRect::right() is left + width - 1, hence the + 1. std::clamp needs its lower bound not
    // above the upper one; the inner max ensures that when the popover is larger than the area,
    // which then pins it to the left or top edge.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

void MenuBarView::popup(std::optional<QRect> anchor)
{
    const QRect a = anchor.value_or(QRect(QCursor::pos(), QSize(1, 1)));
    QScreen* screen = QGuiApplication::screenAt(a.center());
    // screenAt() returns null for a point outside every screen. If there is no primary screen
    // either, the window is shown without being moved.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Texts and row visibility come first, then the size, then the position, because placement()
    // depends on the final size.
    refreshActions();
    refresh();
    adjustSize();
    if (screen)
        move(placement(a, size(), screen->geometry(), screen->availableGeometry()));
    show();
    raise();
    activateWindow();
}

void MenuBarView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // The flag is set before updateDemand() here, in hideEvent and in the destructor, so the
    // demand is worked out from the new state.
    env_.monitor->setPopoverOpen(true);
    env_.monitor->updateDemand();
    // Reveals from a notification or a widget link open their windows
    // through the router, also while no dashboard exists.
    AlertNav::shared().openWindow = [](const QString& id) { WindowRouter::shared().open(id); };
    // Both assignments stay in force after the popover hides. The opener captures nothing, so it
    // does not depend on this view's lifetime, but the settings object must live on.
    AlertNav::shared().settings = env_.settings;
}

// Withdraws what showEvent set, whichever way the window was closed.
void MenuBarView::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    env_.monitor->setPopoverOpen(false);
    env_.monitor->updateDemand();
}

void MenuBarView::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void MenuBarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::Mid));
    // Half a pixel inwards keeps the outline inside the widget; on the full rectangle the right
    // and bottom lines would fall just outside and be clipped.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void MenuBarView::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange)
        update();
}
