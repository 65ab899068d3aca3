#include "ThemeEnv.h"

#include "Appearance.h"
#include "ThemedRoot.h"
#include "Themes.h"

#include <QPainter>
#include <QWidget>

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
    const QString key = rawValue(theme) + QLatin1Char('|') + dk + QLatin1Char('|') + QString::number(area.width()) +
                        QLatin1Char('x') + QString::number(area.height()) + QLatin1Char('@') +
                        QString::number(dpr) + (env.scheme == ColorScheme::dark ? QLatin1String("|d") : QLatin1String("|l")) +
                        QString::number(env.foreground.rgba(), 16);
    if (key != key_ || pixmap_.isNull()) {
        QPixmap pm(QSize(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr))));
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        {
            QPainter pp(&pm);
            pp.setRenderHint(QPainter::Antialiasing);
            pp.translate(-area.topLeft());
            d.paint(pp, rect, env);
        }
        pixmap_ = pm;
        key_ = key;
        ++renders_;
    }
    p.drawPixmap(area.topLeft(), pixmap_);
}
