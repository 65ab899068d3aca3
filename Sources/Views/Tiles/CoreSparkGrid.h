#pragma once
#include "LiveData.h"
#include "StaticInfo.h"
#include <QStringList>
#include <QWidget>

#include <vector>

// Per logical processor a header and a sparkline of its recent load, six to
// a row.
class CoreSparkGrid : public QWidget {
    Q_OBJECT
public:
    explicit CoreSparkGrid(QWidget* parent = nullptr);
    void refresh(const std::vector<std::vector<double>>& history, const std::vector<CoreLoad>& cores,
                 const StaticInfo& info);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    std::size_t cellCount() const { return history_.size(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<std::vector<double>> history_;
    std::vector<CoreLoad> cores_;
    QStringList headers_;
    std::vector<int> tiers_;
};
