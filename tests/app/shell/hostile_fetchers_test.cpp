// The shell's fetchers (the update list, the start location) against
// hostile answers, each in a child whose address space could not hold one
// whole: the fetch fails (the update list with its sentence in the log),
// the child lives, and its memory stays near the fetch's cap.
#include "app/shell/ErrorReporter.h"
#include "app/shell/StartLocation.h"
#include "app/shell/Updater.h"
#include "base/FetchCaps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileHttpServer.h"

#include <QDir>
#include <QSettings>
#include <QUrl>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace vesk::app::shell;
using vesk::test::HostileHttpServer;

namespace {

QString g_warnings;

void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        g_warnings += text + QLatin1Char('\n');
}

struct Row {
    std::string url;
    // What the child must log ("" when nothing may be logged: the answer
    // came from a host the fetch may follow to, and offered nothing).
    std::string warning;
};

const std::string kListUnread = "could not be read";
const std::string kListOverCap = "the answer is larger than 1 MB";

// Every hostile answer, for a fetch whose address is `path` on the servers.
std::vector<Row> hostileRows(HostileHttpServer &hostile, const std::string &path)
{
    std::vector<Row> rows;
    for (const char *kind : {"/huge", "/huge-unannounced", "/endless", "/to-same"})
        rows.push_back({hostile.url(kind + path), kListOverCap});
    for (const char *kind : {"/slow-body", "/slow-headers"})
        rows.push_back({hostile.url(kind + path), "the answer did not arrive within 2 s"});
    rows.push_back({hostile.url("/huge-error" + path), kListUnread});
    rows.push_back({hostile.url("/to-file" + path), kListUnread});
    rows.push_back({hostile.url("/to-other" + path), ""}); // followed: it carries nothing secret; "{}" offers nothing
    if (!hostile.tlsUrl("").empty())
        rows.push_back({hostile.tlsUrl("/huge" + path), kListUnread});
    else
        ADD_FAILURE() << "no TLS certificates for the untrusted server";
    return rows;
}

void runEachInChild(const std::string &test, const std::vector<Row> &rows, const char *urlVariable, std::int64_t cap,
                    const std::vector<std::pair<std::string, std::string>> &more = {})
{
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        std::vector<std::pair<std::string, std::string>> env{{urlVariable, row.url},
                                                             {"VESK_TEST_WARNING", row.warning},
                                                             {"VESK_FETCH_DEADLINE_MS", "2000"},
                                                             {"VESK_NO_UPDATE", ""},
                                                             {"VESK_NO_START_LOCATION", ""}};
        env.insert(env.end(), more.begin(), more.end());
        const auto out = vesk::test::runTestInChild(test, env);
        EXPECT_TRUE(out.exited && out.exitCode == 0) << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        EXPECT_GE(grown, 0);
        EXPECT_LT(grown, cap + 48 * vesk::base::kMiB) << vesk::test::describe(out);
    }
}

// Whether the child logged what its row wants; waits for it when it wants
// something, else lets the fetch finish and checks nothing was logged.
void expectWarning(const std::function<bool()> &finished, int timeoutMs = 30000)
{
    const QString wanted = QString::fromUtf8(std::getenv("VESK_TEST_WARNING"));
    (void)QTest::qWaitFor([&] { return wanted.isEmpty() ? finished() : g_warnings.contains(wanted); }, timeoutMs);
    if (wanted.isEmpty())
        EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.toStdString();
    else
        EXPECT_TRUE(g_warnings.contains(wanted)) << g_warnings.toStdString() << "\nwanted: " << wanted.toStdString();
}

} // namespace

TEST(HostileShellFetchers, UpdateListInAChild)
{
    const std::int64_t cap = vesk::base::fetchCapBytes(vesk::base::FetchKind::UpdateList);
    if (vesk::test::inChildRun()) {
        qunsetenv("VESK_NO_UPDATE");
        qInstallMessageHandler(keepWarnings);
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        QStringList messages;
        Updater updater(QStringLiteral("1.1.17"), [&](const QString &m) { messages << m; });
        updater.setAllowLoopbackHttp(true);
        updater.start(0, InstallKind::UserSetup);
        // The manifest the other host answers ("{}") offers no release: the
        // updates folder is cleared, which is its end.
        expectWarning([] { return !QDir(updatesDir()).exists(); });
        vesk::test::endMeasuredChild();
        qInstallMessageHandler(nullptr);
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
        return;
    }
    HostileHttpServer hostile;
    runEachInChild("HostileShellFetchers.UpdateListInAChild", hostileRows(hostile, "/version.json"), "VESK_UPDATE_VERSION_URL",
                   cap);
}

// The package of a release the list names, streamed to disk: whatever the
// package address answers, nothing is staged, no part file is left, the
// failure is logged, and memory stays at the stream's small buffer.
TEST(HostileShellFetchers, UpdatePackageInAChild)
{
    if (vesk::test::inChildRun()) {
        qunsetenv("VESK_NO_UPDATE");
        qInstallMessageHandler(keepWarnings);
        QDir(updatesDir()).removeRecursively();
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        QStringList messages;
        Updater updater(QStringLiteral("1.1.17"), [&](const QString &m) { messages << m; });
        updater.setAllowLoopbackHttp(true);
        updater.start(0, InstallKind::UserSetup);
        // A package of 1 GiB takes a while to reach the disk on a loaded machine.
        expectWarning([] { return false; }, 100000);
        vesk::test::endMeasuredChild();
        qInstallMessageHandler(nullptr);
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
        const QStringList left = QDir(updatesDir()).entryList(QDir::Files);
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        return;
    }
    HostileHttpServer hostile;
    const std::string package = packageName(InstallKind::UserSetup, QStringLiteral("1.2")).toStdString();
    hostile.plant("/release/version.json", R"({"veskgis": "1.2"})");
    const std::string notDownloaded = "could not be downloaded: ";
    const std::string mismatch = "does not match its checksum";
    // A package of 1 GiB within its 2 GiB cap streams to disk and fails its
    // checksum; the other host's answer is followed (a package carries
    // nothing secret) and fails it too. Bodies without a length or an end
    // are left out: each would write the whole 2 GiB cap to disk first.
    const struct {
        const char *base;
        std::string warning;
    } cases[] = {
        {"/huge", mismatch},         {"/huge-error", notDownloaded + "the server answered HTTP 503"},
        {"/to-file", notDownloaded}, {"/to-other", mismatch},
        {"/to-tls", notDownloaded},
    };
    std::vector<Row> rows;
    for (const auto &c : cases) {
        hostile.plant(std::string(c.base) + "/SHA256SUMS-veskgis-1.2.txt", std::string(64, 'a') + "  " + package + "\n");
        rows.push_back({hostile.url(c.base), c.warning});
    }
    runEachInChild("HostileShellFetchers.UpdatePackageInAChild", rows, "VESK_UPDATE_BASE", 1 * vesk::base::kMiB,
                   {{"VESK_UPDATE_VERSION_URL", hostile.url("/release/version.json")}});
    EXPECT_GE(hostile.tlsConnections(), 1u) << "the package was asked of the untrusted server";
    EXPECT_EQ(hostile.other().requestCount(), 1u);
}

TEST(HostileShellFetchers, StartLocationInAChild)
{
    const std::int64_t cap = vesk::base::fetchCapBytes(vesk::base::FetchKind::StartLocation);
    if (vesk::test::inChildRun()) {
        qunsetenv("VESK_NO_START_LOCATION");
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        StartLocation location;
        // A zone the time-zone table does not hold: any place that comes
        // back came from the hostile answer.
        ASSERT_FALSE(placeForTimeZone("Nowhere/Hostile"));
        location.setTimeZoneSource([] { return QByteArrayLiteral("Nowhere/Hostile"); });
        bool answered = false;
        std::optional<StartPlace> place;
        location.lookup(
            [&](std::optional<StartPlace> p) {
                answered = true;
                place = p;
            },
            3000);
        (void)QTest::qWaitFor([&] { return answered; }, 30000);
        vesk::test::endMeasuredChild();
        EXPECT_TRUE(answered);
        EXPECT_FALSE(place) << "a place at " << place->lat << ", " << place->lon;
        return;
    }
    HostileHttpServer hostile;
    std::vector<Row> rows = hostileRows(hostile, "/api/whereami");
    runEachInChild("HostileShellFetchers.StartLocationInAChild", rows, "VESK_WHEREAMI_URL", cap);
}

// An error report posted to a hostile service: the answer is held to the
// report cap while it arrives, the child lives, and the report counts as
// sent only when the service took it (a 2xx status, however large the
// body after it).
TEST(HostileShellFetchers, ErrorReportInAChild)
{
    if (vesk::test::inChildRun()) {
        QSettings().clear();
        ReporterConfig config;
        config.endpoint = QUrl(QString::fromUtf8(std::getenv("VESK_TEST_URL")));
        config.nowMs = [] { return qint64(1'750'000'000'000); };
        config.pendingDelayMs = 50;
        installReporter(config);
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        reportMessageHook(QtCriticalMsg, QStringLiteral("the hostile report"));
        drainReporter(30000);
        QTest::qWait(100);
        vesk::test::endMeasuredChild();
        QSettings settings;
        const bool recorded = !loadSentReports(settings).isEmpty();
        EXPECT_EQ(recorded, std::getenv("VESK_TEST_RECORDED") == std::string("1"));
        removeReporter();
        return;
    }
    HostileHttpServer hostile;
    std::vector<std::pair<std::string, bool>> rows = {
        {"/huge/v1/feedback", true},     {"/huge-unannounced/v1/feedback", true}, {"/endless/v1/feedback", true},
        {"/to-same/v1/feedback", true},  {"/huge-error/v1/feedback", false},      {"/slow-headers/v1/feedback", false},
        {"/to-file/v1/feedback", false}, {"/to-tls/v1/feedback", false},
    };
    for (auto &row : rows)
        row.first = hostile.url(row.first);
    ASSERT_FALSE(hostile.tlsUrl("").empty()) << "no TLS certificates for the untrusted server";
    rows.emplace_back(hostile.tlsUrl("/huge/v1/feedback"), false);
    for (const auto &[url, recorded] : rows) {
        SCOPED_TRACE(url);
        const auto out = vesk::test::runTestInChild(
            "HostileShellFetchers.ErrorReportInAChild",
            {{"VESK_TEST_URL", url}, {"VESK_TEST_RECORDED", recorded ? "1" : "0"}, {"VESK_FETCH_DEADLINE_MS", "2000"}});
        EXPECT_TRUE(out.exited && out.exitCode == 0) << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        EXPECT_GE(grown, 0);
        EXPECT_LT(grown, vesk::base::fetchCapBytes(vesk::base::FetchKind::Report) + 48 * vesk::base::kMiB)
            << vesk::test::describe(out);
    }
}
