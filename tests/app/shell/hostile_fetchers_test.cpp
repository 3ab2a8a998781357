// The shell's fetchers (the update list, the start location) against
// hostile answers, each in a child whose address space could not hold one
// whole: the fetch fails (the update list with its sentence in the log),
// the child lives, and its memory stays near the fetch's cap.
#include "app/shell/StartLocation.h"
#include "app/shell/Updater.h"
#include "base/FetchCaps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileHttpServer.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace vesk::app;
using vesk::test::HostileHttpServer;

namespace {

QString g_warnings;

void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        g_warnings += text + QLatin1Char('\n');
}

const char *const kPaths[] = {"/huge/x", "/huge-unannounced/x", "/endless/x", "/to-same/x", "/slow-body/x", "/to-file/x"};

void runEachInChild(const std::string &test, HostileHttpServer &hostile, const char *urlVariable, std::int64_t cap)
{
    for (const char *path : kPaths) {
        const size_t before = hostile.main().requestCount();
        const auto out = vesk::test::runTestInChild(test, {{urlVariable, hostile.url(path)},
                                                           {"VESK_TEST_PATH", path},
                                                           {"VESK_FETCH_DEADLINE_MS", "2000"},
                                                           {"VESK_NO_UPDATE", ""},
                                                           {"VESK_NO_START_LOCATION", ""}});
        EXPECT_TRUE(out.exited && out.exitCode == 0) << path << ": " << vesk::test::describe(out);
        EXPECT_GT(hostile.main().requestCount(), before) << path << ": the fetch reached the server";
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        EXPECT_GE(grown, 0) << path;
        EXPECT_LT(grown, cap + 48 * vesk::base::kMiB) << path << ": " << vesk::test::describe(out);
    }
}

} // namespace

TEST(HostileShellFetchers, UpdateListInAChild)
{
    const std::int64_t cap = vesk::base::fetchCapBytes(vesk::base::FetchKind::UpdateList);
    if (vesk::test::inChildRun()) {
        qunsetenv("VESK_NO_UPDATE");
        qInstallMessageHandler(keepWarnings);
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        Updater updater(QStringLiteral("1.1.17"), [](const QString &) {});
        updater.setAllowLoopbackHttp(true);
        updater.start(0);
        (void)QTest::qWaitFor([] { return g_warnings.contains(QLatin1String("could not be read")); }, 30000);
        vesk::test::endMeasuredChild();
        qInstallMessageHandler(nullptr);
        EXPECT_TRUE(g_warnings.contains(QLatin1String("could not be read"))) << g_warnings.toStdString();
        const std::string path = std::getenv("VESK_TEST_PATH");
        if (path.rfind("/huge", 0) == 0 || path == "/endless/x" || path == "/to-same/x")
            EXPECT_TRUE(g_warnings.contains(QLatin1String("the answer is larger than 1 MB"))) << g_warnings.toStdString();
        return;
    }
    HostileHttpServer hostile;
    runEachInChild("HostileShellFetchers.UpdateListInAChild", hostile, "VESK_UPDATE_VERSION_URL", cap);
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
    runEachInChild("HostileShellFetchers.StartLocationInAChild", hostile, "VESK_WHEREAMI_URL", cap);
}
