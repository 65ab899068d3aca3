#include "Symbols.h"

#include <QCache>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

// Q_INIT_RESOURCE must be used from the global namespace.
static void initCompiledResources()
{
    // The symbols and the artwork are compiled into this static library;
    // referencing the initialiser keeps its object file in every program
    // that draws.
    static const bool once = [] {
        Q_INIT_RESOURCE(symbols);
        return true;
    }();
    (void)once;
}

void Symbols::initResources() { initCompiledResources(); }

namespace {
QString pathOf(const QString& name) { return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg"); }

QHash<QString, std::shared_ptr<QSvgRenderer>>& renderers()
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> r;
    return r;
}

QSvgRenderer* renderer(const QString& name)
{
    auto it = renderers().find(name);
    if (it == renderers().end()) {
        Symbols::initResources();
        auto r = std::make_shared<QSvgRenderer>(pathOf(name));
        it = renderers().insert(name, r->isValid() ? r : nullptr);
    }
    return it->get();
}

QCache<QString, QImage>& tinted()
{
    static QCache<QString, QImage> c(512);
    return c;
}

QImage render(const QString& name, QSize px, const QColor& primary, const QColor& secondary)
{
    QImage img(px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    if (QSvgRenderer* r = renderer(name)) {
        QPainter ip(&img);
        ip.setRenderHint(QPainter::Antialiasing);
        r->render(&ip, QRectF(QPointF(0, 0), QSizeF(px)));
    }
    // Split coverage into the black layer and the white layer by lightness.
    const QRgb p = primary.rgba(), s = secondary.rgba();
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb v = row[x];
            const int a = qAlpha(v);
            if (a == 0)
                continue;
            const double lum = std::min(1.0, double(qGreen(v)) / a);  // premultiplied
            const double ab = a / 255.0 * (1.0 - lum) * qAlpha(p) / 255.0;
            const double aw = a / 255.0 * lum * qAlpha(s) / 255.0;
            const double out = ab + aw * (1.0 - ab);
            auto ch = [&](int cp, int cs) { return int(std::lround(cp * ab + cs * aw * (1.0 - ab))); };
            row[x] = qRgba(ch(qRed(p), qRed(s)), ch(qGreen(p), qGreen(s)), ch(qBlue(p), qBlue(s)),
                           int(std::lround(out * 255)));
        }
    }
    // An image keeps the raster engine of the painter that drew on it (its
    // outline, stroke and span buffers) for as long as it lives; the kept
    // copy has none.
    return img.copy();
}
} // namespace

bool Symbols::exists(const QString& name) { return renderer(name) != nullptr; }

void Symbols::forgetDocuments() { renderers().clear(); }

void Symbols::paint(QPainter& p, const QString& name, const QRectF& rect, const QColor& color)
{
    paint(p, name, rect, color, Qt::transparent);
}

void Symbols::paint(QPainter& p, const QString& name, const QRectF& rect, const QColor& primary,
                    const QColor& secondary)
{
    if (rect.isEmpty())
        return;
    const double side = std::min(rect.width(), rect.height());
    const QRectF box(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize px(std::max(1, int(std::lround(side * dpr))), std::max(1, int(std::lround(side * dpr))));
    const QString key = name + QLatin1Char('|') + QString::number(px.width()) + QLatin1Char('|') +
                        QString::number(primary.rgba(), 16) + QLatin1Char('|') +
                        QString::number(secondary.rgba(), 16);
    QImage* img = tinted().object(key);
    if (!img) {
        img = new QImage(render(name, px, primary, secondary));
        tinted().insert(key, img, 1);
    }
    p.drawImage(box, *img);
}
