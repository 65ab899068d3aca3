/*
 * Measures how readable a colour is on sampled pixels and adjusts its lightness until it reads
 * well enough. blockBacking reduces pixel blocks to Backing samples; readable then probes
 * candidate inks through worstRatio, which has ratioOn blend the ink, apply the overlay and
 * compare luminances. The only shared state is a lookup table built on first use.
 */
#include "Contrast.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {
// sRGB to linear light, from a table: the contrast searches evaluate it for
// thousands of pixels per step.
double linear(double c)
{
    constexpr int kSteps = 4096;
    // Built once, on the first call. The extra entry gives an input of 1.0 its own slot, 4096;
    // others take the nearest, so 0.3 (1228.8) reads entry 1229.
    static const auto table = [] {
        std::array<double, kSteps + 1> t{};
        for (int i = 0; i <= kSteps; ++i) {
            const double v = double(i) / kSteps;
            t[std::size_t(i)] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table[std::size_t(std::lround(std::clamp(c, 0.0, 1.0) * kSteps))];
}

// With black 0.1 and white 0.7, an x of 0.5 shows as 0.5 * 0.6 + 0.1 = 0.4.
double channel(double x, double black, double white) { return std::clamp(x * (white - black) + black, 0.0, 1.0); }
} // namespace

double Contrast::luminance(const QColor& c)
{
    const QColor s = c.toRgb();
    return 0.2126 * linear(s.redF()) + 0.7152 * linear(s.greenF()) + 0.0722 * linear(s.blueF());
}

double Contrast::ratio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Contrast::inkOn(const QColor& fill)
{
    return ratio(fill, Qt::black) >= ratio(fill, Qt::white) ? QColor(Qt::black) : QColor(Qt::white);
}

QColor Contrast::mix(const QColor& a, const QColor& b, double t)
{
    const QColor u = a.toRgb(), v = b.toRgb();
    return QColor::fromRgbF(float(u.redF() + (v.redF() - u.redF()) * t), float(u.greenF() + (v.greenF() - u.greenF()) * t),
                            float(u.blueF() + (v.blueF() - u.blueF()) * t));
}

QColor Contrast::over(const QColor& c, const QColor& surface) { return mix(surface, QColor(c.rgb()), c.alphaF()); }

QColor Contrast::Backing::shown(const QColor& opaque) const
{
    const QColor c = opaque.toRgb(), k = black.toRgb(), w = white.toRgb();
    return QColor::fromRgbF(float(channel(c.redF(), k.redF(), w.redF())),
                            float(channel(c.greenF(), k.greenF(), w.greenF())),
                            float(channel(c.blueF(), k.blueF(), w.blueF())));
}

Contrast::Backing Contrast::blockBacking(const QImage& under, const QImage& black, const QImage& white,
                                        const QRect& block)
{
    double sum[3][3] = {};
    int n = 0;
    // Only the part of the block inside under counts; black and white are read at the same
    // coordinates, so they must cover it too.
    const QRect r = block & under.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c[3] = {under.pixelColor(x, y), black.pixelColor(x, y), white.pixelColor(x, y)};
            for (int i = 0; i < 3; ++i) {
                sum[i][0] += c[i].redF();
                sum[i][1] += c[i].greenF();
                sum[i][2] += c[i].blueF();
            }
            ++n;
        }
    if (n == 0)
        return {};
    auto mean = [&](int i) {
        return QColor::fromRgbF(float(sum[i][0] / n), float(sum[i][1] / n), float(sum[i][2] / n));
    };
    return {mean(0), mean(1), mean(2)};
}

double Contrast::ratioOn(const QColor& ink, const Backing& b)
{
    // The ink is blended before the overlay is applied, because the overlay lies above text and
    // background alike.
    return ratio(b.shown(over(ink, b.under)), b.shown(b.under));
}

double Contrast::worstRatio(const QColor& ink, const std::vector<Backing>& backings, double spare)
{
    // 21 is black on white, 1.05 / 0.05, the highest ratio there is, so no backings means nothing
    // to fail.
    if (backings.empty())
        return 21;
    std::vector<double> r;
    r.reserve(backings.size());
    for (const Backing& b : backings)
        r.push_back(ratioOn(ink, b));
    // Index of the lowest ratio that counts: 50 backings at 0.03 give 1, skipping the single
    // worst; up to 33 give 0, the true minimum. The min keeps a spare of 1 in range.
    const std::size_t k = std::min(r.size() - 1, std::size_t(std::floor(spare * double(r.size()))));
    std::nth_element(r.begin(), r.begin() + std::ptrdiff_t(k), r.end());
    return r[k];
}

QColor Contrast::readable(const QColor& ink, const std::vector<Backing>& backings, double wanted, double spare)
{
    if (backings.empty() || worstRatio(ink, backings, spare) >= wanted)
        return ink;
    // Lighter or darker: away from the backings' middle brightness.
    std::vector<std::pair<double, const Backing*>> lum;
    lum.reserve(backings.size());
    for (const Backing& b : backings)
        lum.push_back({luminance(b.shown(b.under)), &b});
    // Only the median has to land in its place, so a full sort isn't needed.
    std::nth_element(lum.begin(), lum.begin() + std::ptrdiff_t(lum.size() / 2), lum.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    const double middle = lum[lum.size() / 2].first;
    // The ink as it shows on the typical backing, made opaque.
    const QColor solid = over(ink, lum[lum.size() / 2].second->under);
    float h, s, l, a;
    // A grey has hue -1, which fromHslF takes back, so greys stay grey.
    solid.toHsl().getHslF(&h, &s, &l, &a);
    auto at = [&](double light) { return QColor::fromHslF(h, s, float(std::clamp(light, 0.0, 1.0))); };
    auto search = [&](double from, double to) -> std::optional<QColor> {
        // If even the extreme lightness falls short, this direction is given up.
        if (worstRatio(at(to), backings, spare) < wanted)
            return std::nullopt;
        // The lightness nearest to the ink's that still reaches the ratio.
        double lo = from, hi = to;
        // hi always holds a lightness that passed, so returning it is sound. Ten halvings narrow
        // the gap to 1/1024: from 0.4 to 1.0, about 0.0006.
        for (int i = 0; i < 10; ++i) {
            const double mid = (lo + hi) / 2;
            (worstRatio(at(mid), backings, spare) >= wanted ? hi : lo) = mid;
        }
        return at(hi);
    };
    // An ink already lighter than the median backing, or equal to it, is tried lighter first,
    // which keeps light text light where possible.
    const bool lighter = luminance(solid) >= middle;
    if (auto c = search(l, lighter ? 1.0 : 0.0))
        return *c;
    if (auto c = search(l, lighter ? 0.0 : 1.0))
        return *c;
    // Neither direction reaches the ratio: the result is plain white or black, still below wanted.
    return at(lighter ? 1.0 : 0.0);
}
