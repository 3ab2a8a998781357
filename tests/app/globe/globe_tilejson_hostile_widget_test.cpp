// The TileJSON that names the vector tiles of buildings and trees, against
// hostile answers, each in a child whose address space could not hold a
// whole one: the globe says it has no 3D buildings with the reason, the
// child lives, its memory stays near the document's cap, and an answer that
// came (however large) is not taken for an unreachable network.
#include "app/globe/GlobeView.h"
#include "app/mainwindow/MainWindow.h"
#include "base/FetchCaps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

TEST(GlobeTileJsonHostile, EveryAnswerEndsWithItsSentenceWithinTheCapInAChild)
{
    if (vesk::test::inChildRun()) {
        // The test environment names a silent port already; this one replaces it.
        ::setenv("VESK_OPENFREEMAP_URL", std::getenv("VESK_TEST_URL"), 1);
        vesk::app::mainwindow::MainWindow window{vesk::test::engineServices()};
        int unreachable = 0;
        QStringList messages;
        QObject::connect(window.globe(), &vesk::app::globe::GlobeView::networkUnreachable, [&] { ++unreachable; });
        // Only the TileJSON's own line: the globe says other things too
        // (a paused tile host of the test's silent addresses, under load).
        QObject::connect(window.globe(), &vesk::app::globe::GlobeView::message, [&](const QString &m) {
            if (m.startsWith(QLatin1String("OpenFreeMap")))
                messages << m;
        });
        vesk::test::waitUntil([] { return false; }, 200); // the window's own start settles first
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        window.globe()->setBuildingsVisible(true);
        (void)vesk::test::waitUntil([&] { return !messages.isEmpty(); }, 60000);
        vesk::test::endMeasuredChild();
        ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('|')).toStdString();
        const QString wanted = QStringLiteral("OpenFreeMap did not say where its vector tiles are (%1")
                                   .arg(QString::fromUtf8(std::getenv("VESK_TEST_SENTENCE")));
        EXPECT_TRUE(messages[0].startsWith(wanted)) << messages[0].toStdString() << "\nwanted: " << wanted.toStdString();
        EXPECT_EQ(unreachable, std::atoi(std::getenv("VESK_TEST_UNREACHABLE")));
        EXPECT_EQ(window.globe()->buildingsLayer(), 0u);
        return;
    }
    vesk::test::HostileHttpServer hostile;
    const std::string overCap = "the answer is larger than 1 MB)";
    const std::string late = "the answer did not arrive within 2 s)";
    struct Case {
        std::string url;
        std::string sentence;
        int unreachable; // times the offline notice is asked for
    };
    std::vector<Case> cases = {
        {"/huge/planet", overCap, 0},
        {"/huge-unannounced/planet", overCap, 0},
        {"/huge-error/planet", overCap, 0},
        {"/endless/planet", overCap, 0},
        {"/to-same/planet", overCap, 0},
        {"/slow-body/planet", late, 1},
        {"/slow-headers/planet", late, 1},
        {"/to-file/planet", "Unknown protocol specified", 0},
        {"/to-other/planet", "", 0}, // followed: "{}" names no tiles
        {"/to-tls/planet", "SSL handshake failed", 1},
    };
    for (Case &c : cases)
        c.url = hostile.url(c.url);
    ASSERT_FALSE(hostile.tlsUrl("").empty()) << "no TLS certificates for the untrusted server";
    cases.push_back({hostile.tlsUrl("/huge/planet"), "SSL handshake failed", 1});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const auto out = vesk::test::runTestInChild("GlobeTileJsonHostile.EveryAnswerEndsWithItsSentenceWithinTheCapInAChild",
                                                    {{"VESK_TEST_URL", c.url},
                                                     {"VESK_TEST_SENTENCE", c.sentence},
                                                     {"VESK_TEST_UNREACHABLE", std::to_string(c.unreachable)},
                                                     {"VESK_FETCH_DEADLINE_MS", "2000"}});
        EXPECT_TRUE(out.exited && out.exitCode == 0) << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        EXPECT_GE(grown, 0);
        EXPECT_LT(grown, vesk::base::fetchCapBytes(vesk::base::FetchKind::TileJson) + 48 * vesk::base::kMiB)
            << vesk::test::describe(out);
    }
    EXPECT_EQ(hostile.other().requestCount(), 1u);
}
