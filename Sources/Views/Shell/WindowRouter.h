#pragma once
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// Opens the program's windows by identifier ("main", "history", "toolkit",
// "help"). Each identifier has at most one window: opening it again brings
// the open window forward. A window lives until it is closed; closing
// destroys it (its content with it) and the next open builds a new one.
class WindowRouter : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*()>;

    explicit WindowRouter(QObject* parent = nullptr) : QObject(parent) {}

    // The program's router.
    static WindowRouter& shared();

    // Registers what builds the window of an identifier; a later call
    // replaces the factory (an open window stays as it is).
    void registerWindow(const QString& id, Factory factory);
    bool knows(const QString& id) const { return factories_.contains(id); }

    // Shows the window of id, building it when none is open (no larger
    // than its screen's available area), and brings it to the front. Returns the window, or null for an unknown identifier.
    QWidget* open(const QString& id);
    // The open window of id, if any.
    QWidget* window(const QString& id) const;
    // The identifiers that have an open window.
    QStringList openIdentifiers() const;

Q_SIGNALS:
    void windowOpened(const QString& id, QWidget* window);

private:
    QHash<QString, Factory> factories_;
    QHash<QString, QPointer<QWidget>> open_;
};

// Makes a window no larger than the available area of its screen (the
// primary one while it has none); a smaller window keeps its size.
void fitToScreen(QWidget* window);

// Brings a top-level window to the front and asks for the keyboard focus:
// shown, restored when minimised, raised, activated.
void bringForward(QWidget* window);
