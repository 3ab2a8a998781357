/*
 * Turns critical log messages and the crash file of an earlier run into JSON reports and posts
 * them. reportMessageHook runs on the emitting thread and queues the record to the Reporter, which
 * holds the newest one until its timer fires; installReporter has the crash file handled at once.
 * Both ways meet in Reporter::send, where the user's switch, the per-run budget and the map of
 * sent reports decide. That map lives in QSettings and gains an entry only when a reply settles
 * the report.
 */
#include "app/shell/ErrorReporter.h"

#include "base/net/ServiceAddresses.h"
#include "app/shell/CrashHooks.h"
#include "app/shell/LogFile.h"
#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <optional>

namespace vesk::app::shell {
namespace {

constexpr qint64 kDayMs = 86400000;
constexpr int kSessionBudget = 5;
constexpr qint64 kTailBeforeMs = 600000;
constexpr qint64 kTailAfterMs = 1000;
constexpr qint64 kMaxCrashFileBytes = 64 * 1024;
constexpr qint64 kMaxLogReadBytes = 8 * 1024 * 1024;
const char *const kContactAddress = "support@quorvale.app";

// Stored settings are found by these names. Renaming one brings back its default: reports switched
// on, no report known as sent, or a new anonymous id.
const QString kSwitchKey = QStringLiteral("feedback/autoErrorReports");
const QString kSentKey = QStringLiteral("feedback/autoErrorSent");
const QString kAnonIdKey = QStringLiteral("feedback/anonId");

// The first n characters, never ending inside a surrogate pair.
QString firstChars(const QString &text, qsizetype n)
{
    if (text.size() <= n)
        return text;
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

QString runningVersion() { return QCoreApplication::applicationVersion(); }

class Reporter : public QObject {
public:
    Reporter(ReporterConfig config, QObject *parent);
    ~Reporter() override;

    void storePending(const ReportRecord &record);
    QNetworkReply *flushPending();
    QNetworkReply *send(const ReportRecord &record, const QString &crashFile);
    void drain(int timeoutMs);
    void processCrashFile();

private:
    qint64 now() const { return m_config.nowMs ? m_config.nowMs() : QDateTime::currentMSecsSinceEpoch(); }
    void onReportReply(QNetworkReply *reply, const QString &key, qint64 sentAtMs, const QString &crashFile);

    ReporterConfig m_config;
    QNetworkAccessManager *m_network;
    QTimer *m_timer;
    std::optional<ReportRecord> m_pending;
    // Counts posts, not successes: a report that fails on the network still uses up one of the
    // run's budget.
    int m_sentThisRun = 0;
};

std::atomic<Reporter *> installed{nullptr};

Reporter::Reporter(ReporterConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_network(vesk::base::net::makeNetworkAccess(this)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { flushPending(); });
}

Reporter::~Reporter()
{
    // Clears the pointer only while it still names this object. This matters when the application
    // object deletes the reporter; after removeReporter the pointer is null already.
    Reporter *self = this;
    installed.compare_exchange_strong(self, nullptr);
}

// A later message replaces the waiting one but does not restart the timer. With the default delay,
// of messages at 0, 5 and 14 s only the last is sent, at 15 s.
void Reporter::storePending(const ReportRecord &record)
{
    m_pending = record;
    if (!m_timer->isActive())
        m_timer->start(m_config.pendingDelayMs);
}

QNetworkReply *Reporter::flushPending()
{
    if (!m_pending)
        return nullptr;
    // Taken out before sending: a record that send turns down is dropped, not kept for another
    // try.
    const ReportRecord record = *m_pending;
    m_pending.reset();
    return send(record, QString());
}

QNetworkReply *Reporter::send(const ReportRecord &record, const QString &crashFile)
{
    const qint64 nowMs = now();
    QSettings settings;
    const QMap<QString, qint64> sentMap = loadSentReports(settings);
    if (!reportSkipReason(record, autoErrorReportsEnabled(), m_sentThisRun, sentMap, nowMs).isEmpty())
        return nullptr;
    ++m_sentThisRun;

    QNetworkRequest request(m_config.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(m_config.transferTimeoutMs);
    // A crash record carries the version that crashed, which after an update differs from the one
    // running now.
    const QString version = record.appVersion.isEmpty() ? runningVersion() : record.appVersion;
    const QByteArray body = reportBody(record, platformLabel(), version, systemSummary(), anonymousId(settings), nowMs);
    QNetworkReply *reply = m_network->post(request, body);
    // The answer is never read, so Qt need hold no more of it than a report's cap.
    vesk::base::net::capReply(reply, base::FetchKind::Report);
    const QString key = reportKey(record);
    // The post time travels with the reply, so the day without repeats counts from sending, not
    // from the answer.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, key, nowMs, crashFile] { onReportReply(reply, key, nowMs, crashFile); });
    return reply;
}

void Reporter::onReportReply(QNetworkReply *reply, const QString &key, qint64 sentAtMs, const QString &crashFile)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 400 settles the report like a 2xx, so the same refused report is not posted again within
    // the day. After other outcomes, including no HTTP answer (status 0), nothing is stored and a
    // crash file stays for the next start.
    if (!((status >= 200 && status <= 299) || status == 400))
        return;
    // Read afresh, because another reply may have stored its entry since this report was posted.
    QSettings settings;
    QMap<QString, qint64> sentMap = loadSentReports(settings);
    pruneSentReports(sentMap, sentAtMs);
    sentMap[key] = sentAtMs;
    saveSentReports(settings, sentMap);
    if (!crashFile.isEmpty())
        QFile::remove(crashFile);
}

void Reporter::drain(int timeoutMs)
{
    // Messages logged just before the exit may still be queued events; delivering them here lets
    // storePending run before the flush.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    m_timer->stop();
    QPointer<QNetworkReply> reply = flushPending();
    if (!reply || reply->isFinished())
        return;
    // The loop ends at the reply or the timeout, whichever comes first. send connected
    // onReportReply earlier, so the result is stored before the loop quits. Replies to earlier
    // reports are not waited for.
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
}

void Reporter::processCrashFile()
{
    const QString path = crashFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString content = QString::fromUtf8(file.read(kMaxCrashFileBytes));
    file.close();
    std::optional<ReportRecord> record = parseCrashRecord(content);
    // Text without a readable time can never become a report, and left in place it would be met
    // again at the next start.
    if (!record) {
        QFile::remove(path);
        return;
    }
    if (record->appVersion.isEmpty())
        record->appVersion = QStringLiteral("before ") + runningVersion();

    QFile log(logFilePath());
    if (log.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // The seek can land inside a line; logTail passes over what is left of that line unless it
        // happens to begin with a date.
        if (log.size() > kMaxLogReadBytes)
            log.seek(log.size() - kMaxLogReadBytes);
        const QString tail = logTail(QString::fromUtf8(log.readAll()), record->firstSeenMs, 8);
        if (!tail.isEmpty())
            record->detail += QStringLiteral("\n-- log --\n") + tail;
    }
    // Null means the report was skipped, so the file goes now and the crash is not offered again.
    // After a post, the file remains until onReportReply gets a settling answer.
    if (!send(*record, path))
        QFile::remove(path);
}

} // namespace

QString feedbackEndpoint()
{
    const QString overridden = qEnvironmentVariable("VESK_FEEDBACK_URL");
    if (!overridden.isEmpty())
        return overridden;
    return vesk::base::net::apiBaseDefault + QStringLiteral("/v1/feedback");
}

ReporterConfig defaultReporterConfig()
{
    ReporterConfig config;
    config.endpoint = QUrl(feedbackEndpoint(), QUrl::TolerantMode);
    return config;
}

void installReporter() { installReporter(defaultReporterConfig()); }

void installReporter(ReporterConfig config)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (installed.load() || !app)
        return;
    auto *reporter = new Reporter(std::move(config), app);
    installed.store(reporter);
    QObject::connect(app, &QCoreApplication::aboutToQuit, reporter, [reporter] { reporter->drain(3000); });
    reporter->processCrashFile();
}

void removeReporter()
{
    if (Reporter *reporter = installed.exchange(nullptr))
        delete reporter;
}

void reportMessageHook(QtMsgType type, const QString &text)
{
    // Written at once on this thread: the process ends after a fatal message, so a queued call
    // would not get to run.
    if (type == QtFatalMsg) {
        recordFatalMessage(text);
        return;
    }
    if (type != QtCriticalMsg)
        return;
    Reporter *reporter = installed.load();
    if (!reporter)
        return;
    ReportRecord record;
    record.category = QStringLiteral("error");
    record.summary = text;
    record.firstSeenMs = QDateTime::currentMSecsSinceEpoch();
    record.count = 1;
    // The timer and network access belong to the reporter's thread. Queuing moves the record there
    // and lets the emitting thread go on.
    QMetaObject::invokeMethod(
        reporter, [reporter, record] { reporter->storePending(record); }, Qt::QueuedConnection);
}

void drainReporter(int timeoutMs)
{
    if (Reporter *reporter = installed.load())
        reporter->drain(timeoutMs);
}

// A missing entry counts as on.
bool autoErrorReportsEnabled() { return QSettings().value(kSwitchKey, true).toBool(); }

void setAutoErrorReports(bool on) { QSettings().setValue(kSwitchKey, on); }

QString platformLabel() { return QStringLiteral("VESK Dididovevov linux"); }

QString systemSummary()
{
    return QStringLiteral("%1 %2 Qt %3")
        .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture(), QString::fromLatin1(qVersion()));
}

// A random id of 32 hex digits, made on first use and then kept; it is not derived from the
// machine or the user.
QString anonymousId(QSettings &settings)
{
    QString id = settings.value(kAnonIdKey).toString();
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::Id128).toLower();
        settings.setValue(kAnonIdKey, id);
    }
    return id;
}

// Summaries that differ only after character 200 share a key and count as one problem. A changing
// number or path within the first 200 makes a new key each time.
QString reportKey(const ReportRecord &record) { return record.category + QLatin1Char('|') + firstChars(record.summary, 200); }

QString reportSkipReason(const ReportRecord &record, bool enabled, int sentThisRun, const QMap<QString, qint64> &sentMap,
                         qint64 nowMs)
{
    if (!enabled)
        return QStringLiteral("disabled");
    if (record.summary.trimmed().isEmpty())
        return QStringLiteral("empty");
    if (sentThisRun >= kSessionBudget)
        return QStringLiteral("session-budget");
    const auto it = sentMap.constFind(reportKey(record));
    // A report sent 23 hours ago is a duplicate; at exactly 86400000 ms it may go again.
    if (it != sentMap.constEnd() && nowMs - it.value() < kDayMs)
        return QStringLiteral("dup-day");
    return QString();
}

QMap<QString, qint64> loadSentReports(QSettings &settings)
{
    QMap<QString, qint64> map;
    const QVariantMap stored = settings.value(kSentKey).toMap();
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        map.insert(it.key(), it.value().toLongLong());
    return map;
}

void saveSentReports(QSettings &settings, const QMap<QString, qint64> &map)
{
    QVariantMap stored;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        stored.insert(it.key(), QVariant::fromValue<qint64>(it.value()));
    settings.setValue(kSentKey, stored);
}

// Uses the same limit as reportSkipReason, so it drops only entries that no longer hold a report
// back, and old keys do not pile up in the settings.
void pruneSentReports(QMap<QString, qint64> &map, qint64 nowMs)
{
    for (auto it = map.begin(); it != map.end();) {
        if (nowMs - it.value() < kDayMs)
            ++it;
        else
            it = map.erase(it);
    }
}

QString reportMessageText(const ReportRecord &record)
{
    QStringList parts{QStringLiteral("[auto-error] ") + record.category};
    if (!record.summary.trimmed().isEmpty())
        parts << record.summary;
    if (!record.detail.trimmed().isEmpty())
        parts << record.detail;
    // The detail comes last, so the cut takes from the trace and log lines first.
    return firstChars(parts.join(QLatin1Char('\n')), 5000);
}

QString reportDiag(const ReportRecord &record, const QString &platform, const QString &version, const QString &system,
                   qint64 nowMs)
{
    // A record dated later than now, as after a clock change, gets age 0 instead of a negative
    // one. A difference of 90500 ms gives 90.
    const qint64 age = nowMs > record.firstSeenMs ? (nowMs - record.firstSeenMs) / 1000 : 0;
    QStringList parts{QStringLiteral("age=%1s").arg(age), QStringLiteral("count=%1").arg(record.count),
                      QStringLiteral("platform=%1").arg(platform)};
    if (!version.isEmpty())
        parts << QStringLiteral("ver=%1").arg(version);
    if (!system.isEmpty())
        parts << system;
    return firstChars(parts.join(QLatin1Char(' ')), 500);
}

QByteArray reportBody(const ReportRecord &record, const QString &platform, const QString &version, const QString &system,
                      const QString &anonId, qint64 nowMs)
{
    QJsonObject body;
    body.insert(QStringLiteral("category"), QStringLiteral("bug"));
    body.insert(QStringLiteral("message"), reportMessageText(record));
    body.insert(QStringLiteral("email"), QString::fromLatin1(kContactAddress));
    body.insert(QStringLiteral("diag"), reportDiag(record, platform, version, system, nowMs));
    body.insert(QStringLiteral("platform"), firstChars(platform, 32));
    if (!version.isEmpty())
        body.insert(QStringLiteral("appVersion"), firstChars(version, 32));
    if (!anonId.isEmpty())
        body.insert(QStringLiteral("anonId"), anonId);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Lines that do not start with an ISO time and a space, such as the further lines of a multi-line
// message, are dropped. The rest stay in log order, so removing from the front keeps the latest:
// of 12 matches with a limit of 8, the first 4 go.
QString logTail(const QString &logText, qint64 atMs, int maxLines)
{
    QStringList kept;
    const QStringList lines = logText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space <= 0)
            continue;
        const QDateTime time = QDateTime::fromString(line.left(space), Qt::ISODate);
        if (!time.isValid())
            continue;
        const qint64 t = time.toMSecsSinceEpoch();
        if (t < atMs - kTailBeforeMs || t > atMs + kTailAfterMs)
            continue;
        kept << firstChars(line.trimmed(), 200);
    }
    while (kept.size() > maxLines)
        kept.removeFirst();
    return kept.join(QLatin1Char('\n'));
}

} // namespace vesk::app::shell
