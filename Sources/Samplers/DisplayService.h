#pragma once
#include "DisplayInfo.h"
#include "DrmConnectors.h"
#include "FsRoot.h"
#include "Scheduler.h"

#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QScreen;

// The online displays: the window system's screens, named and completed from
// the EDID of their DRM connectors. Follows screen changes, coalescing a
// burst of them into one refresh 0.3 s after the first. Main thread only.
class DisplayService final : public QObject {
    Q_OBJECT
public:
    using FramebufferInfo = ::FramebufferInfo;

    // One screen as the window system reports it.
    struct ScreenSample {
        QString output;  // output / connector name ("eDP-1", "HDMI-1"); identifies the screen
        QString model;   // the monitor's own name when the window system knows it; may be empty
        QRect geometry;  // in device-independent pixels (points)
        double devicePixelRatio = 1;
        double refreshHz = 0;
        int rotation = 0; // degrees from the screen's native orientation
        bool isPrimary = false;
    };
    using ScreenSource = std::function<std::vector<ScreenSample>()>;

    static constexpr std::int64_t kCoalesceMs = 300;

    static DisplayService& shared();

    // screens: where screen samples come from (the application's QScreens by
    // default); watchScreens: follow the application's screen signals.
    DisplayService(Scheduler& scheduler, FsRoot root, ScreenSource screens, bool watchScreens,
                   QObject* parent = nullptr);
    ~DisplayService() override;

    const std::vector<DisplayInfo>& displays() const { return displays_; }

    // Rebuilds the list now; publishes it only when it differs.
    void refresh();
    // One refresh kCoalesceMs from now; further requests until then join it.
    void scheduleRefresh();

    std::vector<FramebufferInfo> framebufferInfo() const { return readDrmConnectors(root_); }
    static std::vector<ScreenSample> applicationScreens();

    // The first entry with the same vendor and product and a compatible serial
    // (either is 0 or both equal), else the first with the same vendor and
    // product, else none.
    static const FramebufferInfo* match(std::uint32_t vendor, std::uint32_t product, std::uint32_t serial,
                                        const std::vector<FramebufferInfo>& entries);
    // The published list for these screens and connectors; idFor gives each
    // output's id.
    static std::vector<DisplayInfo> build(const std::vector<ScreenSample>& screens,
                                          const std::vector<FramebufferInfo>& entries,
                                          const std::function<std::uint32_t(const QString&)>& idFor);

Q_SIGNALS:
    void displaysChanged();

private:
    void watch(QScreen* screen);
    std::uint32_t idFor(const QString& output);

    Scheduler& scheduler_;
    FsRoot root_;
    ScreenSource screens_;
    std::vector<DisplayInfo> displays_;
    bool pending_ = false;
    std::map<QString, std::uint32_t> ids_;
    std::uint32_t nextId_ = 1;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
