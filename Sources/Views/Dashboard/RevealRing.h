#pragma once
#include <QWidget>

// The highlight ring of a revealed tile: a rounded outline in the accent
// colour with a soft glow, drawn over the tile and taking no input.
class RevealRing final : public QWidget {
public:
    static constexpr int kOutside = 10; // half the line plus the glow

    explicit RevealRing(QWidget* parent);
    void setOpacity(double o)
    {
        opacity_ = o;
        update();
    }
    double opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double opacity_ = 0;
};
