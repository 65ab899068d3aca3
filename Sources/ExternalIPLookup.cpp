#include "ExternalIPLookup.h"

#include "AddressLookupRecord.h"
#include "DescriptorLimit.h"
#include "Paths.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

namespace {
const QString kTimedOut = QStringLiteral("The request timed out.");

// What one lookup has seen of its helper.
struct Run {
    ExternalIPLookup::Completion completion;
    QByteArray output;
    bool outputTooLong = false;
    bool timedOut = false;
    bool answered = false;
};

QString helperFailure(const QString& reason)
{
    return QStringLiteral("The address helper could not run: ") + reason;
}

// Takes what the helper has printed so far, never more than the record's cap
// (one byte more tells that it was passed).
void takeOutput(QProcess* child, Run& run)
{
    if (run.outputTooLong)
        return;
    run.output += child->read(ExternalIPLookup::kMaxRecordBytes + 1 - run.output.size());
    if (run.output.size() > ExternalIPLookup::kMaxRecordBytes) {
        run.outputTooLong = true;
        run.output.clear();
    }
}

// The one answer of a lookup; the helper's process object goes with it.
void deliver(QProcess* child, Run& run, ExternalIPLookup::Answer a)
{
    if (run.answered)
        return;
    run.answered = true;
    child->deleteLater();
    run.completion(std::move(a));
}
} // namespace

ExternalIPLookup::ExternalIPLookup(int timeoutMs, const QString& helperPath, QObject* parent)
    : QObject(parent), helperPath_(helperPath.isEmpty() ? defaultHelperPath() : helperPath), timeoutMs_(timeoutMs)
{
}

ExternalIPLookup::~ExternalIPLookup()
{
    for (QProcess* child : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        child->disconnect();
        child->kill();
        child->waitForFinished(1000);
    }
}

QString ExternalIPLookup::defaultHelperPath()
{
    return Paths::shippedFile(QStringLiteral("velmaris-address-lookup"));
}

QUrl ExternalIPLookup::serviceUrl(const std::optional<QString>& stored)
{
    if (stored) {
        const QUrl u(stored->trimmed(), QUrl::StrictMode);
        if (u.isValid() && (u.scheme() == u"https" || u.scheme() == u"http") && !u.host().isEmpty())
            return u;
    }
    return QUrl(kDefaultService);
}

namespace {
// A character that has no business in an address: controls, and format
// characters such as the bidi overrides that would reorder the text around it.
bool hasControlOrFormat(const QString& s)
{
    for (const QChar c : s) {
        const auto cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Other_Surrogate
            || cat == QChar::Other_PrivateUse || cat == QChar::Other_NotAssigned)
            return true;
    }
    return false;
}
} // namespace

std::optional<QString> ExternalIPLookup::addressFromReply(int httpStatus, const QByteArray& body)
{
    if (httpStatus < 200 || httpStatus > 299)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = QString(utf8.decode(body)).trimmed();
    if (utf8.hasError() || text.isEmpty() || text.size() > 63 || hasControlOrFormat(text))
        return std::nullopt;
    // A scope id ("fe80::1%eth0") names an interface of this computer, never
    // a public address.
    if (text.contains(u'%'))
        return std::nullopt;
    QHostAddress addr;
    if (!addr.setAddress(text))
        return std::nullopt;
    // QHostAddress also takes the old shorthand forms ("10.1", "167772161");
    // an echo service writes the dotted quad.
    if (addr.protocol() == QAbstractSocket::IPv4Protocol && text.count(u'.') != 3)
        return std::nullopt;
    // Only an address that can be reached from outside: not loopback,
    // link-local, unspecified, multicast, broadcast or reserved.
    if (!addr.isGlobal() || addr.isLoopback() || addr.isLinkLocal() || addr.isMulticast() || addr.isBroadcast())
        return std::nullopt;
    return text;
}

void ExternalIPLookup::fetch(const QUrl& service, Completion completion)
{
    auto* child = new QProcess(this);
    child->setProgram(helperPath_);
    child->setArguments({service.toString(QUrl::FullyEncoded), QString::number(timeoutMs_),
                         QString::number(kMaxBodyBytes)});
    // Never keeps the folder the program was started in (a volume) busy.
    child->setWorkingDirectory(QStringLiteral("/"));
    child->setStandardInputFile(QProcess::nullDevice());
    child->setStandardErrorFile(QProcess::nullDevice());
    child->setReadChannel(QProcess::StandardOutput);
    const std::optional<rlimit> limit = DescriptorLimit::beforeRaise();
    child->setChildProcessModifier([limit] { DescriptorLimit::restoreInChild(limit); });

    auto run = std::make_shared<Run>();
    run->completion = std::move(completion);
    connect(child, &QProcess::readyReadStandardOutput, child, [child, run] {
        takeOutput(child, *run);
        if (run->outputTooLong)
            child->kill();
    });
    // Queued, so that a helper that cannot be started still answers only
    // after fetch() has returned, like every other lookup.
    connect(
        child, &QProcess::errorOccurred, child,
        [child, run](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                deliver(child, *run, Answer{std::nullopt, helperFailure(child->errorString())});
        },
        Qt::QueuedConnection);
    // The helper ends the request at the deadline itself; this one is for a
    // helper that hangs.
    QTimer::singleShot(timeoutMs_ + kHelperGraceMs, child, [child, run] {
        if (child->state() == QProcess::NotRunning)
            return;
        run->timedOut = true;
        child->kill();
    });
    connect(child, &QProcess::finished, child, [child, run](int exitCode, QProcess::ExitStatus exitStatus) {
        takeOutput(child, *run);
        if (run->timedOut)
            return deliver(child, *run, Answer{std::nullopt, kTimedOut});
        if (run->outputTooLong)
            return deliver(child, *run, Answer{std::nullopt, helperFailure(QStringLiteral("its answer was too long"))});
        if (exitStatus != QProcess::NormalExit)
            return deliver(child, *run, Answer{std::nullopt, helperFailure(QStringLiteral("it stopped unexpectedly"))});
        if (exitCode != 0)
            return deliver(child, *run,
                           Answer{std::nullopt, helperFailure(QStringLiteral("it ended with status %1").arg(exitCode))});
        const std::optional<AddressLookupRecord> record = AddressLookupRecordCodec::decode(run->output);
        if (!record)
            return deliver(child, *run, Answer{std::nullopt, helperFailure(QStringLiteral("its answer was unreadable"))});
        Answer a;
        if (!record->tooLong && record->body && record->body->size() <= kMaxBodyBytes)
            a.address = addressFromReply(record->httpStatus, *record->body);
        if (record->timedOut)
            a.error = kTimedOut;
        else if (!record->tooLong && record->error)
            a.error = record->error;
        deliver(child, *run, std::move(a));
    });
    child->start();
}
