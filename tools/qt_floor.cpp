// The least a Qt Widgets program on this machine holds, for the measuring
// scripts to set next to the program and the widget host: one with a
// session-bus connection that shows four numbers in a tray icon, redrawn
// every second (--tray), or three small windows, each drawing a ground,
// a ring and a line of text, redrawn every minute (--windows).
//   qt_floor --tray | --windows
#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {
int tick = 0;

QString numbers()
{
    return QStringLiteral("%1% %2% %3K %4K").arg(tick * 7 % 100).arg(tick * 3 % 100).arg(tick * 13 % 900).arg(tick * 5 % 700);
}

class Small final : public QWidget {
public:
    Small()
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::Tool);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(170, 170);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(28, 30, 36));
        p.setPen(QPen(QColor(90, 200, 250), 8, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(25, 25, 120, 120), 90 * 16, -(tick * 37 % 360) * 16);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, numbers());
    }
};
} // namespace

int main(int argc, char** argv)
{
    const bool tray = argc > 1 && std::strcmp(argv[1], "--tray") == 0;
    const bool windows = argc > 1 && std::strcmp(argv[1], "--windows") == 0;
    if (!tray && !windows) {
        std::fprintf(stderr, "usage: qt_floor --tray | --windows\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QDBusConnection::sessionBus();
    QTimer timer;
    if (tray) {
        auto* icon = new QSystemTrayIcon(&app);
        auto* menu = new QMenu;
        menu->addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
        icon->setContextMenu(menu);
        auto draw = [icon] {
            QPixmap pm(120, 22);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setPen(Qt::white);
            p.drawText(pm.rect(), Qt::AlignCenter, numbers());
            p.end();
            icon->setIcon(QIcon(pm));
            ++tick;
        };
        draw();
        icon->show();
        QObject::connect(&timer, &QTimer::timeout, draw);
        timer.start(1000);
    } else {
        auto shown = std::make_shared<std::vector<std::unique_ptr<Small>>>();
        for (int i = 0; i < 3; ++i) {
            shown->push_back(std::make_unique<Small>());
            shown->back()->move(40 + 190 * i, 40);
            shown->back()->show();
        }
        QObject::connect(&timer, &QTimer::timeout, [shown] {
            ++tick;
            for (auto& w : *shown)
                w->update();
        });
        timer.start(60'000);
    }
    return app.exec();
}
