/*
 * Turns a set of screen samples and DRM connector entries into one sorted display list and
 * announces it when it changes. Qt screen signals lead to scheduleRefresh, whose delayed task
 * calls refresh; refresh samples the screens, reads the connectors, passes both to build and
 * compares the result with the stored list. build touches no member state: ids reach it through a
 * callback into a map that keeps one number per output name.
 */
#include "DisplayService.h"

#include "DispatchQueue.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

DisplayService& DisplayService::shared()
{
    // Created on the first call and never deleted, so its destructor does not run at program exit.
    // The first call must come after QGuiApplication exists: without it the list starts empty, no
    // signal is connected, and later calls return the same instance.
    static DisplayService* instance = new DisplayService(DispatchQueue::main(), FsRoot::real(),
                                                         &DisplayService::applicationScreens, true);
    return *instance;
}

DisplayService::DisplayService(Scheduler& scheduler, FsRoot root, ScreenSource screens, bool watchScreens,
                               QObject* parent)
    : QObject(parent), scheduler_(scheduler), root_(std::move(root)), screens_(std::move(screens))
{
    // Fills the list before the constructor returns, so displays() is usable at once. Nobody can
    // be connected yet, so the displaysChanged emitted here reaches no slot.
    refresh();
    if (watchScreens && qGuiApp) {
        // The per-screen signals belong to each QScreen object, so a screen added later needs its
        // own connections; the loop below covers those already present.
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
            watch(s);
            scheduleRefresh();
        });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, &DisplayService::scheduleRefresh);
        connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &DisplayService::scheduleRefresh);
        for (QScreen* s : QGuiApplication::screens())
            watch(s);
    }
}

DisplayService::~DisplayService() = default;

void DisplayService::watch(QScreen* s)
{
    connect(s, &QScreen::geometryChanged, this, &DisplayService::scheduleRefresh);
    connect(s, &QScreen::refreshRateChanged, this, &DisplayService::scheduleRefresh);
    connect(s, &QScreen::orientationChanged, this, &DisplayService::scheduleRefresh);
    connect(s, &QScreen::logicalDotsPerInchChanged, this, &DisplayService::scheduleRefresh);
}

std::vector<DisplayService::ScreenSample> DisplayService::applicationScreens()
{
    std::vector<ScreenSample> out;
    if (!qGuiApp)
        return out;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* s : QGuiApplication::screens()) {
        ScreenSample sample;
        sample.output = s->name();
        sample.model = s->model().trimmed();
        sample.geometry = s->geometry();
        sample.devicePixelRatio = s->devicePixelRatio();
        sample.refreshHz = s->refreshRate();
        sample.rotation = s->angleBetween(s->nativeOrientation(), s->orientation());
        sample.isPrimary = s == primary;
        out.push_back(std::move(sample));
    }
    return out;
}

std::uint32_t DisplayService::idFor(const QString& output)
{
    // An entry is not removed when its output goes away, so a display plugged in again gets its
    // old id: eDP-1 takes 1, HDMI-1 takes 2, and HDMI-1 is 2 again on its return.
    auto [it, added] = ids_.try_emplace(output, nextId_);
    if (added)
        ++nextId_;
    return it->second;
}

void DisplayService::scheduleRefresh()
{
    // Later requests do not push the deadline back: signals at 0, 100 and 250 ms give one refresh
    // at about 300 ms.
    if (pending_)
        return;
    pending_ = true;
    scheduler_.asyncAfter(kCoalesceMs, [this, alive = std::weak_ptr<int>(alive_)] {
        // The task may outlive the service, so the weak pointer is tested before any member is
        // touched.
        if (alive.expired())
            return;
        // Cleared before refresh, so that a change requested by a displaysChanged slot schedules a
        // new pass instead of being dropped.
        pending_ = false;
        refresh();
    });
}

void DisplayService::refresh()
{
    std::vector<DisplayInfo> list = build(screens_(), framebufferInfo(), [this](const QString& o) { return idFor(o); });
    // Compares every field and the order as well. The new list is stored before the signal, so
    // slots that call displays() see it.
    if (list != displays_) {
        displays_ = std::move(list);
        Q_EMIT displaysChanged();
    }
}

const FramebufferInfo* DisplayService::match(std::uint32_t vendor, std::uint32_t product, std::uint32_t serial,
                                             const std::vector<FramebufferInfo>& entries)
{
    // For serial 7 and entries of the same model with serials 5 and 0, this pass skips 5 and takes
    // 0; with 5 alone, the second pass returns it. The pointer refers into entries and lasts only
    // as long as that vector is unchanged.
    for (const FramebufferInfo& e : entries)
        if (e.vendor == vendor && e.product == product && (serial == 0 || e.serial == 0 || e.serial == serial))
            return &e;
    for (const FramebufferInfo& e : entries)
        if (e.vendor == vendor && e.product == product)
            return &e;
    return nullptr;
}

std::vector<DisplayInfo> DisplayService::build(const std::vector<ScreenSample>& screens,
                                               const std::vector<FramebufferInfo>& entries,
                                               const std::function<std::uint32_t(const QString&)>& idFor)
{
    // Mirrored outputs share one geometry: keep one per geometry, the primary
    // screen when it is among them, else the first.
    auto isMirrorOfOther = [&](std::size_t i) {
        // Position and size must both agree, so two equal monitors side by side are not mirrors.
        // If screens 0, 1 and 2 share a geometry and 2 is primary, 0 and 1 are dropped; with no
        // primary among them, 0 stays.
        std::size_t source = i;
        for (std::size_t j = 0; j < screens.size(); ++j) {
            if (screens[j].geometry != screens[i].geometry)
                continue;
            if (screens[j].isPrimary) {
                source = j;
                break;
            }
            source = std::min(source, j);
        }
        return source != i;
    };

    std::vector<DisplayInfo> out;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (isMirrorOfOther(i))
            continue;
        const ScreenSample& s = screens[i];
        DisplayInfo d;
        // Screens without an output name are told apart by their position.
        d.id = idFor(s.output.isEmpty() ? QStringLiteral("#") + QString::number(i) : s.output);

        // The monitor's numbers come from the EDID of its own connector.
        const FramebufferInfo* own = nullptr;
        for (const FramebufferInfo& e : entries)
            if (sameConnector(s.output, e.connector)) {
                own = &e;
                break;
            }
        // Its own connector wins: two monitors of one model whose EDID serial
        // is 0 would otherwise both take the first one's connection and
        // refresh rate.
        const FramebufferInfo* matched = own;

        d.isBuiltIn = isBuiltInConnector(s.output) || (own && own->builtIn);
        d.isMain = s.isPrimary;
        // A NaN rate also fails the test and becomes 0; kept as NaN it would make the list differ
        // from itself and be published at each refresh.
        d.refreshHz = s.refreshHz > 0 ? s.refreshHz : 0;
        if (!s.model.isEmpty())
            d.name = s.model;
        else if (matched && matched->name)
            d.name = *matched->name;
        else
            d.name = QStringLiteral("Display ") + QString::number(d.id);
        d.pointWidth = s.geometry.width();
        d.pointHeight = s.geometry.height();
        // Rounded because a fractional scale need not give an exact product: 1536 points at 1.25
        // are 1920 pixels.
        d.pixelWidth = int(std::lround(s.geometry.width() * s.devicePixelRatio));
        d.pixelHeight = int(std::lround(s.geometry.height() * s.devicePixelRatio));
        if (matched)
            d.maxRefreshHz = matched->maxRefresh;
        if (d.isBuiltIn)
            d.connection = QStringLiteral("Built-in");
        else if (matched)
            d.connection = matched->connection;
        d.rotation = s.rotation;
        out.push_back(std::move(d));
    }

    // Main display first; then by name in code-point order (not locale-aware).
    std::stable_sort(out.begin(), out.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
        // Stable sorting leaves screens with equal names in the order the window system gave them.
        if (a.isMain != b.isMain)
            return a.isMain;
        // Normalizing makes composed and decomposed accents compare equal. UCS-4 gives true
        // code-point order, where UTF-16 units would put surrogate pairs before U+E000 to U+FFFF.
        return a.name.normalized(QString::NormalizationForm_C).toUcs4()
            < b.name.normalized(QString::NormalizationForm_C).toUcs4();
    });
    return out;
}
