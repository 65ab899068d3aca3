#pragma once
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>

class QPainter;
class QSvgRenderer;

// One picture of the program's artwork (Resources/art/<name>.svg), drawable
// at any size and usable as a window icon.
class NamedImage {
public:
    NamedImage(QString name, std::unique_ptr<QSvgRenderer> renderer);
    ~NamedImage();

    const QString& name() const { return name_; }
    // The picture's own size (its view box); its aspect ratio.
    QSizeF size() const { return size_; }
    // Draws the picture stretched into target, rendered at the painter's
    // device pixel ratio with smooth filtering; the last rendering is kept,
    // so repainting at the same size does not render again.
    void paint(QPainter& p, const QRectF& target) const;
    // The picture rendered at the usual icon sizes, built on first use and
    // then always the same icon object (its cacheKey stays).
    const QIcon& icon() const;

private:
    QString name_;
    std::unique_ptr<QSvgRenderer> renderer_;
    QSizeF size_;
    mutable QIcon icon_;
    mutable QImage rendered_;
};
using NamedImagePtr = std::shared_ptr<const NamedImage>;

// Main thread only (the lookup table and the kept renderings are not
// shared between threads).
namespace NamedImages {
// The picture of that name, or none when there is no such asset. Looking a
// name up again gives the same object.
NamedImagePtr find(const QString& name);
// Forgets the pictures no one else holds (their parsed artwork and
// renderings); finding one again reads it anew, as a new object.
void dropUnused();
// Where pictures are looked up (":/art" unless a test points elsewhere);
// changing it forgets what was found so far.
void setFolder(const QString& folder);
QString folder();
// Lookups so far (tests check that a rule answers without one).
quint64 lookups();
// Points the lookup at a folder for its lifetime (tests).
class ScopedFolder {
public:
    explicit ScopedFolder(const QString& f) : old_(folder()) { setFolder(f); }
    ~ScopedFolder() { setFolder(old_); }
    ScopedFolder(const ScopedFolder&) = delete;
    ScopedFolder& operator=(const ScopedFolder&) = delete;

private:
    QString old_;
};
} // namespace NamedImages
