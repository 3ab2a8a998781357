// The whole window joined to a mesh radio that announces ever new node
// numbers as fast as the connection takes them (the stand-in radio of
// tests/reference/meshtastic): the window keeps answering, its memory stays
// within the radio's node table bound, and it closes within 2 s and saves
// its session while the flood goes on. Runs in a child process, which
// measures its own growth and stalls.
#include "app/mainwindow/MainWindow.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "links/MeshRadio.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/team/StandInRadio.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FloodChild.h"
#include "tests/support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <filesystem>

using namespace vesk::app::mainwindow;
using vesk::app::test::meshReference;
using vesk::app::test::StandInRadio;
using vesk::links::MeshRadio;

TEST_F(MainWindowTest, ARadioFloodOfNewNodesNeverHoldsTheCloseOrTheSession)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("node") &&
                          std::filesystem::exists(meshReference() / "node_modules/@meshtastic/protobufs/package.json"),
                      "node with the tests/reference/meshtastic packages");
    constexpr int kAnnounced = 60000;
    if (!vesk::test::inChildRun()) {
        // The window grows by little more than the radio's node table.
        vesk::test::expectFloodChild("MainWindowTest.ARadioFloodOfNewNodesNeverHoldsTheCloseOrTheSession",
                                     std::int64_t(64) << 20, 240);
        return;
    }
    StandInRadio radio;
    ASSERT_TRUE(radio.start());
    MainWindow window{vesk::test::engineServices()};
    window.resize(900, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    vesk::app::team::TeamPane *pane = window.teamPane();
    ASSERT_NE(pane, nullptr);
    MeshRadio *link = pane->radio();
    link->openTcp(QStringLiteral("127.0.0.1"), quint16(radio.port()));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return !radio.reports("toradio").isEmpty(); }, 30000));
    radio.command(QStringLiteral("config match"));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return link->state() == MeshRadio::Ready; }, 30000));

    vesk::test::FloodMeasure measure;
    ASSERT_TRUE(measure.start());
    radio.command(QStringLiteral("announce %1").arg(kAnnounced));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return !radio.reports("announced").isEmpty(); }, 120000));
    // Part of the flood is still on its way in while the window closes.
    QTest::qWait(200);
    EXPECT_EQ(link->state(), MeshRadio::Ready);
    EXPECT_LE(link->nodeCount(), int(MeshRadio::kMaxNodes));
    EXPECT_GT(link->refusedNodes(), 0u);
    const QString session = vesk::app::workbench::GisWorkbench::sessionPath();
    QFile::remove(session);
    QElapsedTimer closing;
    closing.start();
    window.close();
    const qint64 closeMs = closing.elapsed();
    const qint64 worstMs = measure.finish();

    EXPECT_LT(closeMs, 2000);
    EXPECT_TRUE(QFile::exists(session)) << "the session is written";
    EXPECT_LT(worstMs, 100) << "the longest the window was held while the nodes came in";
}
