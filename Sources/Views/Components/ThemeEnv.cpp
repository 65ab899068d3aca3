#include "ThemeEnv.h"

#include "Appearance.h"
#include "ThemedRoot.h"
#include "Themes.h"

#include <QPainter>
#include <QWidget>

#include <array>
#include <cmath>

const ThemePtr& ThemeEnv::of(const QWidget* w)
{
    for (const QWidget* p = w; p; p = p->parentWidget())
        if (auto* root = qobject_cast<const ThemedRoot*>(p))
            return root->theme();
    return Themes::fallback();
}

DrawEnv ThemeEnv::drawEnv(const QWidget* w)
{
    const ThemePtr& t = of(w);
    const ColorScheme s = Appearance::shared().scheme();
    return {s, t->textColor(s), t->fontDesign(), t->secondaryTextColor(s), t->tertiaryTextColor(s)};
}

QColor ThemeEnv::text(const QWidget* w, NamedColor c)
{
    const ColorScheme s = Appearance::shared().scheme();
    switch (c) {
    case NamedColor::label: return of(w)->textColor(s);
    case NamedColor::secondaryLabel: return of(w)->secondaryTextColor(s);
    case NamedColor::tertiaryLabel: return of(w)->tertiaryTextColor(s);
    default: return namedColor(c).resolve(s);
    }
}

QColor ThemeEnv::resolve(const QWidget*, const ThemeColor& c) { return c.resolve(Appearance::shared().scheme()); }

QString ThemeEnv::plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return text;
    // Qt guesses rich text from tags; escaped text inside a paragraph is
    // always shown verbatim.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

namespace {
// How many device pixels of a repeating middle a kept drawing leaves out
// along one axis: all but a few of the columns (or rows) that repeat.
int leftOut(const std::optional<std::pair<double, double>>& repeat, double length, double dpr)
{
    if (!repeat)
        return 0;
    // A few repeating pixels stay, so that the middle one is surely inside
    // the repeat whatever the rasterizer does at its ends.
    constexpr double kKept = 8;
    const double kept = repeat->first + repeat->second + kKept / dpr;
    return std::max(0, int(std::floor((length - kept) * dpr)));
}

// One axis of a stretched copy: the kept pixels before the middle one are
// copied, the middle one is drawn `cut` + 1 pixels wide, the rest follow.
struct Span {
    int from, count;  // in the kept pixmap
    int to, length;   // in the finished picture
};
std::array<Span, 3> spans(int size, int cut, int mid)
{
    return {Span{0, mid, 0, mid}, Span{mid, 1, mid, cut + 1}, Span{mid + 1, size - mid - 1, mid + 1 + cut, size - mid - 1}};
}
} // namespace

void DrawingCache::paint(QPainter& p, const Drawing& d, const QRectF& rect, const DrawEnv& env, ThemeID theme)
{
    const QMarginsF b = d.bleed();
    const QRectF area = rect.marginsAdded(b);
    const QString dk = d.cacheKey();
    if (dk.isEmpty()) {
        d.paint(p, rect, env);
        return;
    }
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // A drawing whose middle repeats is kept at a smaller size, with as many
    // whole device pixels left out of its middle as it can spare; the kept
    // corners and edges are then the finished picture's own.
    const Repeats rep = d.repeats();
    const int cutX = leftOut(rep.columns, rect.width(), dpr);
    const int cutY = leftOut(rep.rows, rect.height(), dpr);
    const QRectF kept(rect.topLeft(), QSizeF(rect.width() - cutX / dpr, rect.height() - cutY / dpr));
    const QRectF keptArea = kept.marginsAdded(b);
    const QString key = rawValue(theme) + QLatin1Char('|') + dk + QLatin1Char('|') + QString::number(area.width()) +
                        QLatin1Char('x') + QString::number(area.height()) + QLatin1Char('@') +
                        QString::number(dpr) + (env.scheme == ColorScheme::dark ? QLatin1String("|d") : QLatin1String("|l")) +
                        QString::number(env.foreground.rgba(), 16);
    if (key != key_ || pixmap_.isNull()) {
        QPixmap pm(QSize(int(std::ceil(keptArea.width() * dpr)), int(std::ceil(keptArea.height() * dpr))));
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        {
            QPainter pp(&pm);
            pp.setRenderHint(QPainter::Antialiasing);
            pp.translate(-keptArea.topLeft());
            d.paint(pp, kept, env);
        }
        pixmap_ = pm;
        key_ = key;
        ++renders_;
    }
    if (cutX == 0 && cutY == 0) {
        p.drawPixmap(area.topLeft(), pixmap_);
        return;
    }
    // Nine pieces: the middle column and row are stretched with plain pixel
    // repetition (the same colour in every copy), the rest copied 1:1.
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The middle pixel: the centre of the repeat in the kept pixmap.
    const auto middle = [dpr](const std::optional<std::pair<double, double>>& r, double before, double after,
                              int size) {
        if (!r)
            return size / 2;
        return int(std::floor(((before + r->first) * dpr + size - (after + r->second) * dpr) / 2));
    };
    const auto xs = spans(pixmap_.width(), cutX, middle(rep.columns, b.left(), b.right(), pixmap_.width()));
    const auto ys = spans(pixmap_.height(), cutY, middle(rep.rows, b.top(), b.bottom(), pixmap_.height()));
    for (const Span& y : ys) {
        if (y.count <= 0)
            continue;
        for (const Span& x : xs) {
            if (x.count <= 0)
                continue;
            const QRectF to(area.left() + x.to / dpr, area.top() + y.to / dpr, x.length / dpr, y.length / dpr);
            p.drawPixmap(to, pixmap_, QRectF(x.from, y.from, x.count, y.count));
        }
    }
    p.restore();
}
