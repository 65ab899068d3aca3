#pragma once
#include <QWidget>

class DuplicatesPane;
class HealthPane;
class QTabWidget;
class SpeedPane;
class ToolkitModel;

// The toolkit window's content: the three tools in tabs bound both ways to
// the model's tab. Destroying it (the window closes) stops a running speed
// test and a running duplicate scan; hiding it (minimising) stops nothing.
class DriveToolkitView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Velmaris Drive Toolkit");

    explicit DriveToolkitView(ToolkitModel& model, QWidget* parent = nullptr);
    ~DriveToolkitView() override;

    QTabWidget* tabs() const { return tabs_; }
    HealthPane* healthPane() const { return health_; }
    SpeedPane* speedPane() const { return speed_; }
    DuplicatesPane* duplicatesPane() const { return duplicates_; }

protected:
    void changeEvent(QEvent* e) override;

private:
    void paintIcons();
    ToolkitModel& model_;
    QTabWidget* tabs_;
    HealthPane* health_;
    SpeedPane* speed_;
    DuplicatesPane* duplicates_;
};
