/*
 * Tests the error reporter on two levels. The first tests call its rules directly with a given
 * clock value: when a report is skipped, how key, text and body are built, which log lines go
 * along. The fixture tests install a reporter that posts to a loopback HTTP server, feed it
 * through the message hook or a crash file, then count and decode what arrived. They share
 * process-wide settings, a crash file and a log file, which are cleared around each test. The
 * reporter's clock is set by hand, while its sending delay runs in real time.
 */
#include "app/shell/CrashHooks.h"
#include "app/shell/ErrorReporter.h"
#include "app/shell/LogFile.h"

#include "EventWait.h"
#include "SupervisorRun.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vesk::app::shell;
using namespace vesk::test;

namespace {

constexpr qint64 kStart = 1750000000000; // 2025-06-15T15:06:40Z
// In milliseconds: 24 * 3600 * 1000. A key sent less than this long ago blocks a new report.
constexpr qint64 kDay = 86400000;

// Sets only category, summary and time. Detail stays at its default, which is why message texts
// built from such a record end after the summary.
ReportRecord errorRecord(const QString &summary, qint64 firstSeen = kStart)
{
    ReportRecord r;
    r.category = QStringLiteral("error");
    r.summary = summary;
    r.firstSeenMs = firstSeen;
    return r;
}

// Qt::ISODate drops milliseconds, so log times are exact only to the second. The offsets used with
// it are whole seconds, which keeps the boundary cases exact.
QString isoAt(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate); }

// Each test starts with empty settings, no crash or log file and its own server. The reporter is
// not installed yet, so a test can first prepare files, the switch or the clock and then call
// install().
class ReporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The names must be set before the first QSettings(), because its default constructor
        // picks the store from them. The version set here is the one the reports are expected to
        // carry.
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
        QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.1.17"));
        QSettings().clear();
        QFile::remove(crashFilePath());
        QFile::remove(logFilePath());
        // The handler reads the reply settings again for each request, so a test can change the
        // answer between two posts without a new server. They are atomic because the handler may
        // run outside the test's thread.
        m_server = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request &) {
            LoopbackHttpServer::Response response;
            response.status = m_status.load();
            response.hangUp = m_hangUp.load();
            response.body = "{}";
            return response;
        });
    }

    void TearDown() override
    {
        // The reporter goes before the server: its clock callback captures this fixture and its
        // posts go to m_server.
        removeReporter();
        m_server->stop();
        QSettings().clear();
        QFile::remove(crashFilePath());
        QFile::remove(logFilePath());
    }

    // Also handles a crash file that is already there, so a test must write the file before this
    // call. The delay is the window in which critical messages are collected into one report.
    void install(int pendingDelayMs = 200)
    {
        ReporterConfig config;
        config.endpoint = QUrl(QString::fromStdString(m_server->url("/v1/feedback")));
        // Passed as a callback, so a later change of m_now reaches a reporter that is already
        // installed.
        config.nowMs = [this] { return m_now.load(); };
        config.pendingDelayMs = pendingDelayMs;
        installReporter(config);
    }

    std::vector<QJsonObject> posts() const
    {
        std::vector<QJsonObject> out;
        // A body that is not a JSON object becomes an empty object here, so it shows up as a
        // mismatch in the compared values and not as a parse error.
        for (const auto &request : m_server->requests())
            out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object());
        return out;
    }

    // Counts each request of the current test, whatever reply it got, and goes on counting when
    // the reporter is removed and installed again.
    std::size_t postCount() const { return m_server->requestCount(); }

    // A critical message, delivered and sent at once.
    void reportNow(const QString &text)
    {
        reportMessageHook(QtCriticalMsg, text);
        // Without the drain the message would wait for the window to close, and the next call
        // could replace it. Draining after each message gives each one its own chance to be sent.
        drainReporter(3000);
    }

    void writeCrashFile(const QByteArray &content)
    {
        // A failed ASSERT leaves only this helper, not the calling test. The file is closed on
        // return, so its content is complete before install() reads it.
        QFile file(crashFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Declared before the atomics, so it is destroyed after them. TearDown must therefore stop it
    // first, or its handler could read members that are gone.
    std::unique_ptr<LoopbackHttpServer> m_server;
    std::atomic<int> m_status{200};
    std::atomic<bool> m_hangUp{false};
    // Moves only when a test sets it. Age, the one-day rule and the stored sending time follow it;
    // the collecting window does not.
    std::atomic<qint64> m_now{kStart};
};

} // namespace

TEST(ReporterRulesTest, SkipReasons)
{
    // Maps a key, category and summary joined by a bar, to the time it was last sent.
    const QMap<QString, qint64> sent{{QStringLiteral("error|seen"), kStart}};
    struct Case {
        QString summary;
        bool enabled;
        int sentThisRun;
        qint64 now;
        QString reason;
    };
    // When several reasons apply, the order decides: disabled wins over an empty summary and over
    // the budget, and the budget wins over dup-day. The budget lets the fifth report through (4
    // sent) and stops the sixth (5 sent). A key is blocked up to 86399999 ms after sending and
    // free again at 86400000. Keys are case-sensitive, so "Seen" is new.
    const std::vector<Case> cases{
        {"new", true, 0, kStart, ""},
        {"new", false, 0, kStart, "disabled"},
        {" \t\n", true, 0, kStart, "empty"},
        {" \t\n", false, 9, kStart, "disabled"},
        {"new", true, 4, kStart, ""},
        {"new", true, 5, kStart, "session-budget"},
        {"seen", true, 5, kStart, "session-budget"},
        {"seen", true, 0, kStart + 60000, "dup-day"},
        {"seen", true, 0, kStart + kDay - 1, "dup-day"},
        {"seen", true, 0, kStart + kDay, ""},
        {"Seen", true, 0, kStart, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reportSkipReason(errorRecord(c.summary), c.enabled, c.sentThisRun, sent, c.now), c.reason)
            << qPrintable(c.summary) << " " << c.sentThisRun << " " << c.now;

    ReportRecord fatal = errorRecord(QStringLiteral("seen"));
    fatal.category = QStringLiteral("fatal");
    EXPECT_EQ(reportSkipReason(fatal, true, 0, sent, kStart), ""); // the key holds the category
}

TEST(ReporterRulesTest, KeyTextAndDiag)
{
    // The key keeps only the first 200 characters of the summary, so two problems that differ only
    // after that count as the same one.
    ReportRecord long250 = errorRecord(QString(250, QLatin1Char('a')));
    EXPECT_EQ(reportKey(long250), "error|" + QString(200, QLatin1Char('a')));

    ReportRecord record = errorRecord(QStringLiteral("map tile failed"));
    EXPECT_EQ(reportMessageText(record), "[auto-error] error\nmap tile failed");
    // Detail keeps its outer spaces, but a detail of nothing but whitespace is dropped together
    // with its line break. A blank summary is dropped the same way, and the detail moves up.
    record.detail = QStringLiteral("  trace  ");
    EXPECT_EQ(reportMessageText(record), "[auto-error] error\nmap tile failed\n  trace  ");
    record.detail = QStringLiteral(" \n ");
    EXPECT_EQ(reportMessageText(record), "[auto-error] error\nmap tile failed");
    record.summary = QStringLiteral("   ");
    record.detail = QStringLiteral("only detail");
    EXPECT_EQ(reportMessageText(record), "[auto-error] error\nonly detail");
    // The limit covers the whole text: 19 characters of heading, 6000 of summary and 12 for the
    // detail with its line break come out as 5000.
    record.summary = QString(6000, QLatin1Char('s'));
    EXPECT_EQ(reportMessageText(record).size(), 5000);

    // Age is in whole seconds, rounded down: 90900 ms gives 90.
    ReportRecord seen = errorRecord(QStringLiteral("x"), kStart - 90900);
    EXPECT_EQ(reportDiag(seen, QStringLiteral("VESK Dididovevov linux"), QStringLiteral("1.1.17"),
                         QStringLiteral("Debian GNU/Linux 12 (bookworm) x86_64 Qt 6.4.2"), kStart),
              "age=90s count=1 platform=VESK Dididovevov linux ver=1.1.17 Debian GNU/Linux 12 (bookworm) x86_64 Qt 6.4.2");
    // A first-seen time 5 s ahead of the clock gives age 0, not -5. An empty version or system
    // text leaves no label and no trailing space.
    EXPECT_EQ(reportDiag(errorRecord("x", kStart + 5000), "p", "", "", kStart), "age=0s count=1 platform=p");
    EXPECT_EQ(reportDiag(seen, "p", "v", QString(600, QLatin1Char('s')), kStart).size(), 500);
}

TEST(ReporterRulesTest, BodyMembers)
{
    const ReportRecord record = errorRecord(QStringLiteral("boom"), kStart - 2000);
    const QJsonObject body =
        QJsonDocument::fromJson(reportBody(record, QString(40, QLatin1Char('p')), QString(40, QLatin1Char('v')), "sys",
                                           "0123456789abcdef0123456789abcdef", kStart))
            .object();
    // The category member is "bug" although the record says "error"; the record's own category
    // appears only in the message heading.
    EXPECT_EQ(body.value("category").toString(), "bug");
    EXPECT_EQ(body.value("message").toString(), "[auto-error] error\nboom");
    EXPECT_EQ(body.value("email").toString(), "support@quorvale.app");
    // Platform and version are each cut from 40 to 32 characters.
    EXPECT_EQ(body.value("platform").toString(), QString(32, QLatin1Char('p')));
    EXPECT_EQ(body.value("appVersion").toString(), QString(32, QLatin1Char('v')));
    EXPECT_EQ(body.value("anonId").toString(), "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(body.value("diag").toString().startsWith("age=2s count=1 platform="));

    // An empty version or id is left out of the object, not sent as an empty string. That leaves
    // category, message, email, platform and diag.
    const QJsonObject bare = QJsonDocument::fromJson(reportBody(record, "p", "", "sys", "", kStart)).object();
    EXPECT_FALSE(bare.contains("appVersion"));
    EXPECT_FALSE(bare.contains("anonId"));
    EXPECT_EQ(bare.size(), 5);
    // one compact object
    EXPECT_FALSE(reportBody(record, "p", "v", "s", "a", kStart).contains('\n'));
}

TEST(ReporterRulesTest, LogTailKeepsTheMinutesBeforeTheCrash)
{
    const qint64 crash = kStart;
    QStringList log;
    // Of these ten lines four survive. A line needs a readable time at its start, from ten minutes
    // before the crash, inclusive, to one second after it. Continuation lines, the repeat note and
    // the blank line carry no time and are dropped, even when they follow a line that is kept.
    log << isoAt(crash - 700000) + " warning too old";
    log << isoAt(crash - 600000) + " warning exactly ten minutes";
    log << isoAt(crash - 5000) + " critical  spaced out  ";
    log << "  continuation of the critical message";
    log << "(last message repeated 3 more times)";
    log << "";
    log << isoAt(crash - 1000) + " warning " + QString(300, QLatin1Char('w'));
    log << isoAt(crash + 1000) + " warning just after";
    log << isoAt(crash + 2000) + " warning too late";
    log << "not-a-time warning x";
    const QString tail = logTail(log.join('\n'), crash, 8);
    const QStringList lines = tail.split('\n');
    ASSERT_EQ(lines.size(), 4) << qPrintable(tail);
    EXPECT_EQ(lines[0], isoAt(crash - 600000) + " warning exactly ten minutes");
    EXPECT_EQ(lines[1], isoAt(crash - 5000) + " critical  spaced out");
    // The 200 characters include the time: 20 for it, 9 for " warning " and 300 more would make
    // 329.
    EXPECT_EQ(lines[2].size(), 200);
    EXPECT_EQ(lines[3], isoAt(crash + 1000) + " warning just after");

    QStringList many;
    // Twelve lines, from 12 s to 1 s before the crash, all fall inside the window. The limit of 8
    // keeps the newest, numbers 4 to 11, still oldest first. The carriage returns of the joined
    // text must not remain at the line ends.
    for (int i = 0; i < 12; ++i)
        many << isoAt(crash - 12000 + 1000 * i) + QStringLiteral(" warning line %1").arg(i);
    const QStringList last = logTail(many.join("\r\n"), crash, 8).split('\n');
    ASSERT_EQ(last.size(), 8);
    EXPECT_TRUE(last.front().endsWith("line 4"));
    EXPECT_TRUE(last.back().endsWith("line 11"));

    EXPECT_EQ(logTail(isoAt(crash - 1200000) + " warning twenty minutes earlier", crash, 8), "");
    EXPECT_EQ(logTail("", crash, 8), "");
}

TEST(ReporterRulesTest, SentReportsArePrunedAfterADay)
{
    // An entry exactly a day old goes, and one a millisecond younger stays. This is the same
    // boundary at which reportSkipReason lets the key through again, so pruning never shortens the
    // block.
    QMap<QString, qint64> map{{"a", kStart - kDay}, {"b", kStart - kDay + 1}, {"c", kStart}, {"d", kStart + 5}};
    pruneSentReports(map, kStart);
    EXPECT_EQ(map.keys(), (QStringList{"b", "c", "d"}));

    // A settings file of its own in a temporary folder keeps this test away from the application's
    // settings.
    QSettings settings(QString::fromStdString((makeTempDir("sent") / "s.ini").string()), QSettings::IniFormat);
    saveSentReports(settings, map);
    EXPECT_EQ(loadSentReports(settings), map);
    const QString id = anonymousId(settings);
    EXPECT_EQ(id.size(), 32);
    EXPECT_EQ(id, id.toLower());
    // fromHex skips characters that are not hex digits, so the round trip gives the same text only
    // if the id is pure lowercase hex.
    EXPECT_TRUE(QByteArray::fromHex(id.toLatin1()).toHex() == id.toLatin1());
    EXPECT_EQ(anonymousId(settings), id);
}

TEST(ReporterRulesTest, EndpointIsFixedUnlessItsOwnVariableIsSet)
{
    qunsetenv("VESK_FEEDBACK_URL");
    // Set to show that this variable has no influence on the feedback address.
    qputenv("VESK_API_BASE", "http://127.0.0.1:9");
    EXPECT_EQ(feedbackEndpoint(), "https://api.quorvale.app/v1/feedback");
    qputenv("VESK_FEEDBACK_URL", "http://127.0.0.1:8/v1/feedback");
    EXPECT_EQ(feedbackEndpoint(), "http://127.0.0.1:8/v1/feedback");
    // Set but empty counts as not set.
    qputenv("VESK_FEEDBACK_URL", "");
    EXPECT_EQ(feedbackEndpoint(), "https://api.quorvale.app/v1/feedback");
    qunsetenv("VESK_FEEDBACK_URL");
    qunsetenv("VESK_API_BASE");
    EXPECT_EQ(platformLabel(), "VESK Dididovevov linux");
}

TEST_F(ReporterTest, CriticalMessagesWithinTheWindowGiveOneReportWithTheLatest)
{
    install(400);
    reportMessageHook(QtCriticalMsg, QStringLiteral("first"));
    reportMessageHook(QtWarningMsg, QStringLiteral("a warning is not reported"));
    reportMessageHook(QtCriticalMsg, QStringLiteral("second"));
    reportMessageHook(QtCriticalMsg, QStringLiteral("third"));
    // 100 ms lies well inside the 400 ms window, so nothing may have been posted yet.
    runEventsFor(100);
    EXPECT_EQ(postCount(), 0u); // still waiting for the window to close
    ASSERT_TRUE(waitUntil([&] { return postCount() == 1; }));
    // Runs past a further full window, to show that the earlier messages were replaced by the
    // latest one and not merely sent later.
    runEventsFor(600);
    ASSERT_EQ(postCount(), 1u);

    const auto request = m_server->requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/feedback");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.headers.count("authorization"), 0u);
    const QJsonObject body = posts().front();
    EXPECT_EQ(body.value("category").toString(), "bug");
    EXPECT_EQ(body.value("message").toString(), "[auto-error] error\nthird");
    EXPECT_EQ(body.value("platform").toString(), "VESK Dididovevov linux");
    EXPECT_EQ(body.value("appVersion").toString(), "1.1.17");
    EXPECT_EQ(body.value("email").toString(), "support@quorvale.app");
    EXPECT_TRUE(body.value("diag").toString().contains(" platform=VESK Dididovevov linux ver=1.1.17 " + systemSummary()));
    const QString anonId = body.value("anonId").toString();
    EXPECT_EQ(anonId.size(), 32);
    // The id in the report is the stored one, so later reports carry the same id.
    EXPECT_EQ(QSettings().value("feedback/anonId").toString(), anonId);
}

TEST_F(ReporterTest, TheSameProblemIsReportedAtMostOnceADay)
{
    install();
    reportNow(QStringLiteral("tiles failed"));
    ASSERT_EQ(postCount(), 1u);
    {
        QSettings settings;
        EXPECT_EQ(loadSentReports(settings).value("error|tiles failed"), kStart);
    }

    // A skipped report does not refresh the stored time. The attempt at kDay - 1 is refused, yet
    // one millisecond later the problem can be sent again, counted from the first sending.
    for (qint64 later : {qint64(60000), qint64(3600000), kDay - 1}) {
        m_now = kStart + later;
        reportNow(QStringLiteral("tiles failed"));
        EXPECT_EQ(postCount(), 1u) << later;
    }
    m_now = kStart + kDay;
    reportNow(QStringLiteral("tiles failed"));
    EXPECT_EQ(postCount(), 2u);
    QSettings settings;
    EXPECT_EQ(loadSentReports(settings).value("error|tiles failed"), kStart + kDay);
}

TEST_F(ReporterTest, AtMostFiveReportsPerRun)
{
    install();
    // The texts differ, so the one-day rule stays out of the way and only the budget can stop the
    // sixth.
    for (const char *text : {"one", "two", "three", "four", "five", "six"})
        reportNow(QString::fromLatin1(text));
    EXPECT_EQ(postCount(), 5u);
    EXPECT_EQ(posts().back().value("message").toString(), "[auto-error] error\nfive");
}

TEST_F(ReporterTest, WhitespaceOnlyAndSwitchedOffAreNotSent)
{
    install();
    reportNow(QStringLiteral(" \t "));
    EXPECT_EQ(postCount(), 0u);
    // With cleared settings, reporting is on. Switching it off also takes effect on the reporter
    // that is already installed.
    EXPECT_TRUE(autoErrorReportsEnabled());
    setAutoErrorReports(false);
    EXPECT_FALSE(autoErrorReportsEnabled());
    reportNow(QStringLiteral("real problem"));
    runEventsFor(100);
    EXPECT_EQ(postCount(), 0u);
}

TEST_F(ReporterTest, SwitchedOffDeletesACrashFileUnsent)
{
    setAutoErrorReports(false);
    // The first line holds the crash time in milliseconds, optionally @ and a version, then the
    // summary. The lines after it become the detail.
    writeCrashFile("1750000000000@1.1.16 unhandled exception 0x0000000B\n  at a+0x1\n");
    install();
    // The file is already gone when install() returns; no event loop has to run for that.
    EXPECT_FALSE(QFile::exists(crashFilePath()));
    runEventsFor(100);
    EXPECT_EQ(postCount(), 0u);
}

TEST_F(ReporterTest, RepliesDecideWhatIsRecorded)
{
    struct Case {
        int status;
        bool hangUp;
        bool recorded;
    };
    // A 400 settles the report just as success does: the key is stored and the crash file deleted.
    // After 401, 500 or a dropped connection both are left as they were, so the crash can be
    // reported at a later start.
    const std::vector<Case> cases{
        {200, false, true}, {204, false, true}, {400, false, true}, {401, false, false}, {500, false, false}, {200, true, false},
    };
    for (const auto &c : cases) {
        removeReporter();
        // Each round reports the same crash, so a key stored by an earlier round would suppress it
        // as dup-day.
        QSettings().clear();
        m_status = c.status;
        m_hangUp = c.hangUp;
        const std::size_t before = postCount();
        writeCrashFile("1750000000000@1.1.16 unhandled exception 0x0000000B\n  at a+0x1\n");
        install();
        ASSERT_TRUE(waitUntil([&] { return postCount() >= before + 1; })) << c.status;
        // The server counts a request before the reporter has dealt with the reply. Draining and
        // running events lets the reply take effect before the file and settings are checked.
        drainReporter(3000);
        runEventsFor(150);
        EXPECT_EQ(QFile::exists(crashFilePath()), !c.recorded) << c.status << " " << c.hangUp;
        QSettings settings;
        EXPECT_EQ(loadSentReports(settings).contains("fatal|unhandled exception 0x0000000B"), c.recorded) << c.status;
    }
}

TEST_F(ReporterTest, CrashFileBecomesACrashReportWithTheLogTail)
{
    {
        // The inner block closes the log, so its lines are on disk before install() reads them.
        QFile log(logFilePath());
        ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Text));
        log.write((isoAt(kStart - 3600000) + " warning long before\n").toUtf8());
        log.write((isoAt(kStart - 2000) + " warning tiles slow\n").toUtf8());
        log.write((isoAt(kStart - 1000) + " critical engine lost\n").toUtf8());
    }
    writeCrashFile("1750000000000 unhandled exception 0x0000000B\n  at shell+0x1a2b\n  at libc.so.6+0x2724a\n");
    m_now = kStart + 30000;
    install();
    // The file is deleted only after an accepted reply, so once it is gone the post has been made
    // and can be counted.
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(crashFilePath()); }));
    ASSERT_EQ(postCount(), 1u);
    const QJsonObject body = posts().front();
    // The detail is trimmed as a whole: the first stack line loses its indent and the second keeps
    // it. The log window is measured from the crash, not from the later start, and leaves out the
    // hour-old line.
    EXPECT_EQ(body.value("message").toString(),
              "[auto-error] fatal\nunhandled exception 0x0000000B\nat shell+0x1a2b\n  at libc.so.6+0x2724a"
              "\n-- log --\n" +
                  isoAt(kStart - 2000) + " warning tiles slow\n" + isoAt(kStart - 1000) + " critical engine lost");
    // The crash file names no version, so the report says only that it came before the running
    // one.
    EXPECT_EQ(body.value("appVersion").toString(), "before 1.1.17");
    EXPECT_TRUE(body.value("diag").toString().startsWith("age=30s count=1 platform=VESK Dididovevov linux ver=before 1.1.17 "));
}

TEST_F(ReporterTest, CrashLongAfterTheLastLogLineHasNoLogBlock)
{
    {
        QFile log(logFilePath());
        ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Text));
        log.write((isoAt(kStart - 1200000) + " warning twenty minutes earlier\n").toUtf8());
    }
    writeCrashFile("1750000000000@1.1.17 std::terminate called\n");
    install();
    ASSERT_TRUE(waitUntil([&] { return postCount() == 1; }));
    // With no log line in the window, the log heading is left out too. The version after @ is used
    // as it stands.
    EXPECT_EQ(posts().front().value("message").toString(), "[auto-error] fatal\nstd::terminate called");
    EXPECT_EQ(posts().front().value("appVersion").toString(), "1.1.17");
}

TEST_F(ReporterTest, UnreadableCrashFileIsDeletedWithoutAReport)
{
    // No time at all, an empty file, a missing time before @, and 200000 bytes without a line
    // break. Each must be deleted inside install() and send nothing.
    for (const QByteArray content :
         {QByteArray("garbage without a time"), QByteArray(""), QByteArray("@1.1.17 x y"), QByteArray(200000, 'z')}) {
        removeReporter();
        writeCrashFile(content);
        install();
        EXPECT_FALSE(QFile::exists(crashFilePath()));
    }
    runEventsFor(100);
    EXPECT_EQ(postCount(), 0u);
}

TEST_F(ReporterTest, CriticalMessageFromAWorkerIsSentByTheDrain)
{
    install(60000); // the window would keep it for a minute
    // The join makes sure the hook has returned before the drain starts. The worker has no event
    // loop, so the message must be picked up from the main thread.
    std::thread([] { reportMessageHook(QtCriticalMsg, QStringLiteral("from a worker")); }).join();
    drainReporter(3000);
    ASSERT_EQ(postCount(), 1u);
    EXPECT_EQ(posts().front().value("message").toString(), "[auto-error] error\nfrom a worker");
}

TEST_F(ReporterTest, QuitSendsAWorkersLastMessageWithoutWaitingForTheWindow)
{
    install(60000); // the window would keep it for a minute
    std::thread([] { reportMessageHook(QtCriticalMsg, QStringLiteral("just before quit")); }).join();
    // A real quit: the event loop ends and the application announces it.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    // No events run after exec() returns, so the post counted next must have been made while the
    // application was quitting.
    QCoreApplication::exec();
    ASSERT_EQ(postCount(), 1u);
    EXPECT_EQ(posts().front().value("message").toString(), "[auto-error] error\njust before quit");
}

TEST_F(ReporterTest, NothingIsReportedWithoutAReporter)
{
    // install() was not called, so the hook and the drain run without a reporter and must simply
    // return.
    reportNow(QStringLiteral("nobody listens"));
    runEventsFor(100);
    EXPECT_EQ(postCount(), 0u);
}

TEST_F(ReporterTest, RecordOfARealCrashIsReportedAtTheNextStart)
{
    const ShellChildRun crashed = runShellChild({"segv"}, {}, {{"VESK_NO_SUPERVISOR", "1"}});
    ASSERT_TRUE(std::filesystem::exists(crashed.appDataDir() / "last-crash.txt"));
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    // Makes crashFilePath() in this process point at the record the crashed child left in its own
    // data folder.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(crashed.dataHome.string()));
    // The child does not see m_now, so the clock is set to real time to fit the record it has just
    // written.
    m_now = QDateTime::currentMSecsSinceEpoch();
    install();
    // Kept in a variable and asserted later, because a failing ASSERT here would leave the test
    // before the environment is put back.
    const bool sent = waitUntil([&] { return !QFile::exists(crashFilePath()); });
    removeReporter();
    qputenv("XDG_DATA_HOME", savedDataHome);
    ASSERT_TRUE(sent);
    ASSERT_EQ(postCount(), 1u);
    const QString message = posts().front().value("message").toString();
    // 0x0000000B is 11, the number of SIGSEGV on Linux. Only the start is compared, since the code
    // offset changes from build to build.
    EXPECT_TRUE(message.startsWith("[auto-error] fatal\nunhandled exception 0x0000000B\nat shell_process_child+0x"))
        << qPrintable(message);
    EXPECT_EQ(posts().front().value("appVersion").toString(), "1.1.17");
}
