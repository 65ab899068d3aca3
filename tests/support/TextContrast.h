#pragma once
// Measures how well the texts of a window read: each label's text colour
// against the pixels drawn behind its text, as the theme's overlay shows
// both.
#include "Contrast.h"
#include "Theme.h"
#include "ThemeEnv.h"

#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

struct TextReading {
    std::string what;   // the text, shortened
    std::string role;   // "primary", "secondary", "tertiary"
    double ratio = 0;   // reached by 90 % of the pixels behind the text
    double wanted = 0;
    QColor ink;
    QColor behind;      // the typical pixel behind it
};

// The role of a label by its colour: one of the theme's three text levels,
// or none (status colours: green, red, the theme's hues).
inline std::optional<std::pair<std::string, double>> textRole(const QWidget* w, const QColor& ink)
{
    const std::pair<NamedColor, std::pair<std::string, double>> levels[] = {
        {NamedColor::label, {"primary", Contrast::kBody}},
        {NamedColor::secondaryLabel, {"secondary", Contrast::kBody}},
        {NamedColor::tertiaryLabel, {"tertiary", Contrast::kTertiary}}};
    for (const auto& [c, role] : levels)
        if (ThemeEnv::text(w, c).rgba() == ink.rgba())
            return role;
    if (w->window()->palette().color(QPalette::WindowText).rgba() == ink.rgba())
        return std::pair<std::string, double>{"primary", Contrast::kBody};
    return std::nullopt;
}

// Reads every visible label with text under `top`. overlay: the theme's
// overlay widget (hidden while the pixels behind are taken), if any.
inline std::vector<TextReading> readTexts(QWidget* top, const DashboardTheme* theme, QWidget* overlay = nullptr)
{
    std::vector<QLabel*> labels;
    for (QLabel* l : top->findChildren<QLabel*>())
        if (l->isVisibleTo(top) && !l->text().trimmed().isEmpty() && l->width() > 0 && l->height() > 0)
            labels.push_back(l);
    // The pixels behind: every label made invisible without a new layout.
    std::vector<QPointer<QGraphicsOpacityEffect>> effects;
    for (QLabel* l : labels) {
        auto* e = new QGraphicsOpacityEffect(l);
        e->setOpacity(0);
        l->setGraphicsEffect(e);
        effects.push_back(e);
    }
    const bool overlayShown = overlay && overlay->isVisible();
    if (overlayShown)
        overlay->hide();
    const QImage under = top->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (overlayShown)
        overlay->show();
    for (QLabel* l : labels)
        l->setGraphicsEffect(nullptr);
    // What the overlay makes of black and of white at each pixel.
    const qreal dpr = under.devicePixelRatio();
    QImage black(under.size(), QImage::Format_ARGB32_Premultiplied), white(under.size(), QImage::Format_ARGB32_Premultiplied);
    black.fill(Qt::black);
    white.fill(Qt::white);
    if (overlayShown && theme)
        if (const DrawingPtr o = theme->windowOverlay(); o && !o->isEmpty())
            for (QImage* img : {&black, &white}) {
                img->setDevicePixelRatio(dpr);
                QPainter p(img);
                p.setRenderHint(QPainter::Antialiasing);
                const QPoint at = overlay->mapTo(top, QPoint(0, 0));
                o->paint(p, QRectF(at, overlay->size()), ThemeEnv::drawEnv(overlay));
            }
    std::vector<TextReading> out;
    for (QLabel* l : labels) {
        const QColor ink = l->palette().color(l->foregroundRole());
        const auto role = textRole(l, ink);
        if (!role)
            continue;
        const int flags = int(l->alignment()) | (l->wordWrap() ? Qt::TextWordWrap : 0);
        // Only the part a reader sees: a label that a scroll area's edge cuts
        // is read where it shows, not on what lies past the edge.
        QRect box = l->fontMetrics().boundingRect(l->contentsRect(), flags, l->text()) & l->contentsRect();
        for (const QWidget* a = l->parentWidget(); a && a != top; a = a->parentWidget())
            box &= QRect(l->mapFrom(a, QPoint(0, 0)), a->size());
        if (box.isEmpty())
            continue;
        box.translate(l->mapTo(top, QPoint(0, 0)));
        // In blocks of 4 by 4 pixels (scan lines and dither average out
        // for a reader).
        std::vector<double> ratios;
        std::vector<std::pair<double, QColor>> backs;
        const QRect device = QRectF(QPointF(box.topLeft()) * dpr, QSizeF(box.size()) * dpr).toRect() & under.rect();
        constexpr int kBlock = 4;
        // Whole blocks inside the text's box: the last row and column are
        // moved in to end at its edge, never on what lies past it (a border,
        // the next widget).
        auto starts = [](int first, int last) {
            std::vector<int> at;
            for (int v = first; v <= last; v += kBlock)
                at.push_back(std::max(first, std::min(v, last + 1 - kBlock)));
            return at;
        };
        for (int y : starts(device.top(), device.bottom()))
            for (int x : starts(device.left(), device.right())) {
                const Contrast::Backing b =
                    Contrast::blockBacking(under, black, white, QRect(x, y, kBlock, kBlock));
                ratios.push_back(Contrast::ratioOn(ink, b));
                backs.push_back({Contrast::luminance(b.under), b.under});
            }
        if (ratios.empty())
            continue;
        std::sort(ratios.begin(), ratios.end());
        std::nth_element(backs.begin(), backs.begin() + std::ptrdiff_t(backs.size() / 2), backs.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        TextReading r;
        r.what = l->text().left(40).toStdString();
        r.role = role->first;
        r.wanted = role->second;
        r.ratio = ratios[ratios.size() / 10];
        r.ink = ink;
        r.behind = backs[backs.size() / 2].second;
        out.push_back(r);
    }
    return out;
}

inline std::string describe(const TextReading& r)
{
    return "\"" + r.what + "\" (" + r.role + ", " + r.ink.name(QColor::HexArgb).toStdString() + " on " +
           r.behind.name().toStdString() + "): " + std::to_string(r.ratio) + ":1, wanted " + std::to_string(r.wanted);
}
