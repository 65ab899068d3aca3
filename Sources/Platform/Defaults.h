#pragma once
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <mutex>
#include <optional>

// The defaults store: one flat JSON object of key → value in a file, so the
// stored type survives (a Boolean false stays a Boolean). Every change is
// written to disk at once (atomically, through a temporary file); reads are
// served from memory and are safe from any thread.
//
// The user's file is never lost: a write that fails (a full disk) leaves the
// previous file in place while the new value still applies in memory; a file
// that is not a JSON object is moved aside to "<name>.bad" (or "<name>.bad.N",
// never over an earlier one) and the store starts empty; a file that exists but
// cannot be read is never written over during this run.
class Defaults : public QObject {
    Q_OBJECT
public:
    // A store backed by the given file (created on first write).
    explicit Defaults(QString filePath, QObject* parent = nullptr);

    // The program's store (Paths::defaultsFile()), created on first use.
    static Defaults& standard();
    // Tests: make standard() a fresh store at the current Paths::defaultsFile()
    // (the previous object is kept alive, so old references stay valid).
    static void resetStandardForTests();

    // --- raw access
    bool contains(const QString& key) const;
    QJsonValue value(const QString& key) const; // Undefined when missing
    void set(const QString& key, const QJsonValue& v);
    void remove(const QString& key);
    QStringList keys() const;

    // --- read rules (missing key: nullopt, so the caller's default applies)
    // The value only when it is stored as a Boolean.
    std::optional<bool> boolIfBool(const QString& key) const;
    // Boolean conversion: a Boolean; a number (0 false, anything else true);
    // a string "true"/"yes"/"1" or "false"/"no"/"0" (case-insensitive).
    // Anything else: nullopt.
    std::optional<bool> boolConverted(const QString& key) const;
    // A number; a string holding a whole decimal number is converted.
    std::optional<double> number(const QString& key) const;
    // A number stored as such (no conversion).
    std::optional<double> numberIfNumber(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    // An array whose elements are all strings; anything else nullopt.
    std::optional<QStringList> stringArray(const QString& key) const;

    // --- typed writes
    void setBool(const QString& key, bool v) { set(key, QJsonValue(v)); }
    void setNumber(const QString& key, double v) { set(key, QJsonValue(v)); }
    void setString(const QString& key, const QString& v) { set(key, QJsonValue(v)); }
    void setStringArray(const QString& key, const QStringList& v);

    QString filePath() const { return path_; }
    // False when the last write could not be committed, or when writes are off
    // for this run because the existing file could not be read.
    bool lastSaveSucceeded() const;
    // Re-reads the file (tests that edit it behind the store's back).
    void reload();

Q_SIGNALS:
    // Emitted on the thread that made the change.
    void changed(const QString& key);

private:
    // A settings file larger than this is not one of ours.
    static constexpr qint64 kMaxFileBytes = 4 << 20;
    void loadLocked();
    void cannotRead(const QString& reason);
    void saveLocked();

    QString path_;
    // Off when an existing file could not be read: writing would replace it.
    bool writable_ = true;
    bool lastSaveOk_ = true;
    mutable std::mutex mutex_;
    struct Data;
    std::shared_ptr<Data> d_;
};
