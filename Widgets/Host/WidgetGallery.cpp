/*
 * Builds the gallery window once from the list of kinds and fills in the pictures later. The
 * constructor lays out a fixed-size empty label and an "Add" button per kind and family, and
 * remembers each label in previews_. setPreview() finds the label by the same key and paints the
 * entry into it with the kind's own paint function. A click only emits addRequested; placing the
 * widget is left to the receiver.
 */
#include "WidgetGallery.h"

#include "WidgetWindow.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr double kPreviewScale = 0.5;
QString key(const QString& kind, WidgetFamily f) { return kind + u'/' + rawValue(f); }
} // namespace

WidgetGallery::WidgetGallery(const std::vector<WidgetKindInfo>& kinds, QWidget* parent)
    : QWidget(parent, Qt::Window), kinds_(kinds)
{
    setWindowTitle(QCoreApplication::translate("VelmarisWidgetHost", "Velmaris Widgets"));
    auto* column = new QVBoxLayout(this);
    for (const WidgetKindInfo& k : kinds_) {
        auto* name = new QLabel(k.displayName);
        name->setTextFormat(Qt::PlainText);
        QFont f = name->font();
        f.setBold(true);
        name->setFont(f);
        auto* description = new QLabel(k.description);
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        column->addWidget(name);
        column->addWidget(description);
        auto* row = new QHBoxLayout;
        for (WidgetFamily fam : k.families) {
            auto* cell = new QVBoxLayout;
            auto* preview = new QLabel;
            preview->setFixedSize(WidgetWindow::sizeFor(fam) * kPreviewScale);
            previews_.insert(key(k.kind, fam), preview);
            auto* add = new QPushButton(QCoreApplication::translate("VelmarisWidgetHost", "Add"));
            add->setObjectName(QStringLiteral("add:") + key(k.kind, fam));
            // The lambda holds its own copies of the kind and family, since the loop variables are
            // gone when the button is clicked.
            connect(add, &QPushButton::clicked, this, [this, kind = k.kind, fam] { Q_EMIT addRequested(kind, fam); });
            cell->addWidget(preview);
            cell->addWidget(add);
            row->addLayout(cell);
        }
        row->addStretch();
        column->addLayout(row);
    }
}

void WidgetGallery::setPreview(const QString& kind, WidgetFamily family, WidgetEntryPtr entry, ColorScheme scheme)
{
    QLabel* label = previews_.value(key(kind, family));
    // A kind and family without a label, or a provider that gave no entry, leaves the gallery as
    // it is.
    if (!label || !entry)
        return;
    for (const WidgetKindInfo& k : kinds_) {
        if (k.kind != kind || !k.paint)
            continue;
        const QSize size = WidgetWindow::sizeFor(family);
        const qreal dpr = devicePixelRatioF();
        // The image has device pixels, while the painter works in logical ones. For a 200 by 100
        // widget at ratio 2 it is 200 by 100 pixels, shown as 100 by 50, and the 0.5 scale lets
        // paint() still draw into the full 200 by 100.
        QImage img(size * kPreviewScale * dpr, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(kPreviewScale, kPreviewScale);
        k.paint(p, QRectF(QPointF(), size), *entry, family, scheme);
        // The painter must be finished with the image before it is turned into a pixmap.
        p.end();
        label->setPixmap(QPixmap::fromImage(img));
    }
}
