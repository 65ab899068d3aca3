#pragma once
// Small helpers for tests that compare pictures or count what a widget gets.
#include <QEvent>
#include <QImage>
#include <QObject>

#include <algorithm>
#include <cstdlib>

// The largest difference in any channel between two images of one size.
inline int maxChannelDiff(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb u = a.pixel(x, y), v = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(u) - qRed(v)), std::abs(qGreen(u) - qGreen(v)),
                              std::abs(qBlue(u) - qBlue(v)), std::abs(qAlpha(u) - qAlpha(v))});
        }
    return worst;
}

// Counts the events of one type that reach an object (from when it is made).
class EventCounter : public QObject {
public:
    EventCounter(QEvent::Type type, QObject* target) : type_(type) { target->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == type_)
            ++count;
        return false;
    }

private:
    QEvent::Type type_;
};
