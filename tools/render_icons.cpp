// Renders an SVG icon to the PNG sizes of an icon theme:
//   render_icons <icon.svg> <theme folder> <icon name> <size>...
// writes <theme folder>/<size>x<size>/apps/<icon name>.png for each size.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Handles the sizes one after another and stops at the first error, so files for earlier sizes
// stay written. Exit code 2 means bad arguments, 1 an unreadable SVG or a failed write.
int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fputs("usage: render_icons <icon.svg> <theme folder> <icon name> <size>...\n", stderr);
        return 2;
    }
    // Must be set before the application object is built, which reads it; no display is then
    // needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "render_icons: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString theme = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&ok);
        if (!ok || size < 1 || size > 4096) {
            std::fprintf(stderr, "render_icons: bad size %s\n", argv[i]);
            return 2;
        }
        // One arg() call replaces both %1 marks: 48 gives "/48x48/apps".
        const QString dir = theme + QStringLiteral("/%1x%1/apps").arg(size);
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialized pixels, so it is cleared before drawing.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p);
        // The painter has to let go of the image before it is saved.
        p.end();
        if (!QDir().mkpath(dir) || !image.save(dir + u'/' + name + QStringLiteral(".png"))) {
            std::fprintf(stderr, "render_icons: cannot write into %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
