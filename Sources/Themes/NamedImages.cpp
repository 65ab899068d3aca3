/*
 * Finds SVG artwork by name in one folder and renders it on demand for painting and for icons. A
 * process-wide table remembers each lookup, failed ones included, and hands out shared pointers to
 * the same object. Each picture fills its own icon and bitmap caches lazily from const methods,
 * which is why none of this may be used from several threads at once.
 */
#include "NamedImages.h"

#include "Symbols.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <atomic>
#include <cmath>

namespace {
struct Registry {
    QString folder = QStringLiteral(":/art");
    QHash<QString, NamedImagePtr> found;  // null entries: known missing
};
Registry& registry()
{
    static Registry r;
    return r;
}
std::atomic<quint64> gLookups{0};
} // namespace

// The size is read from the member, as the parameter has been moved from by then; this relies on
// renderer_ being declared before size_. The renderer must not be null.
NamedImage::NamedImage(QString name, std::unique_ptr<QSvgRenderer> renderer)
    : name_(std::move(name)), renderer_(std::move(renderer)), size_(renderer_->viewBoxF().size())
{
}

// Defined here because destroying the unique_ptr needs the complete QSvgRenderer type, which the
// header only declares.
NamedImage::~NamedImage() = default;

void NamedImage::paint(QPainter& p, const QRectF& target) const
{
    if (target.isEmpty())
        return;
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize px(int(std::ceil(target.width() * dpr)), int(std::ceil(target.height() * dpr)));
    // Only one rendering is kept, so painting alternately at two sizes renders again each time.
    if (rendered_.size() != px) {
        QImage img(px, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter ip(&img);
        ip.setRenderHint(QPainter::Antialiasing);
        ip.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer_->render(&ip, QRectF(QPointF(0, 0), QSizeF(px)));
        ip.end();
        rendered_ = img;
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, rendered_);
    p.restore();
}

const QIcon& NamedImage::icon() const
{
    if (icon_.isNull()) {
        QIcon icon;
        for (int s : {16, 22, 24, 32, 48, 64, 128, 256}) {
            QPixmap pm(s, s);
            pm.fill(Qt::transparent);
            QPainter ip(&pm);
            ip.setRenderHint(QPainter::Antialiasing);
            // Fitted into the square with its own aspect ratio.
            const double k = std::min(s / size_.width(), s / size_.height());
            // A 200 × 100 picture in a 32 square gets k = 0.16 and becomes 32 × 16, placed 8 down.
            // find() rejects empty view boxes, which keeps the divisions above from meeting zero.
            const QSizeF fit = size_ * k;
            renderer_->render(&ip, QRectF(QPointF((s - fit.width()) / 2, (s - fit.height()) / 2), fit));
            ip.end();
            icon.addPixmap(pm);
        }
        icon_ = icon;
    }
    return icon_;
}

NamedImagePtr NamedImages::find(const QString& name)
{
    ++gLookups;
    // Must come before the file check, since the default folder is a resource path.
    Symbols::initResources();
    Registry& r = registry();
    auto it = r.found.find(name);
    if (it != r.found.end())
        return *it;
    NamedImagePtr image;
    const QString path = r.folder + QLatin1Char('/') + name + QStringLiteral(".svg");
    if (QFile::exists(path)) {
        auto renderer = std::make_unique<QSvgRenderer>(path);
        if (renderer->isValid() && !renderer->viewBoxF().isEmpty())
            image = std::make_shared<NamedImage>(name, std::move(renderer));
    }
    // A miss is stored as null too, so a file added later stays unseen until setFolder() clears
    // the table.
    r.found.insert(name, image);
    return image;
}

void NamedImages::setFolder(const QString& folder)
{
    Registry& r = registry();
    r.folder = folder;
    r.found.clear();
}

void NamedImages::dropUnused()
{
    QHash<QString, NamedImagePtr>& found = registry().found;
    for (auto it = found.begin(); it != found.end();) {
        // A count of 1 means only the table holds the picture. Null entries stay, so known misses
        // are still remembered.
        if (*it && it->use_count() == 1)
            it = found.erase(it);
        else
            ++it;
    }
}

QString NamedImages::folder() { return registry().folder; }

quint64 NamedImages::lookups() { return gLookups.load(); }
