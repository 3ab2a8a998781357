// The whole window joined to a team link that floods it: a mesh radio
// announcing ever new node numbers, a Team Sync relay sending ever new
// members and chat lines, each as fast as the connection takes them. The
// window keeps answering, its memory stays within the link's bounds, every
// member and item the pane keeps reaches the map, and it closes within 2 s
// and saves its session while the flood goes on.
// Each flood runs in a child process, which measures its own growth and
// stalls.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"
#include "app/sync/ui/TeamSyncPane.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/LiveLayers.h"
#include "gis/document/GisDocument.h"
#include "links/MeshRadio.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/mainwindow/WindowFloods.h"
#include "tests/app/sync/SyncRelay.h"
#include "tests/app/team/StandInRadio.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <filesystem>

using namespace vesk::app::mainwindow;
using vesk::app::test::meshReference;
using vesk::app::test::StandInRadio;
using vesk::links::MeshRadio;

using vesk::app::mainwindow::test::floodThenClose;
using vesk::app::sync::ui::TeamSyncPane;

namespace {

// The window's Team Sync pane joined to `relay` on the code FLOOD1; null
// (with a failure) when the session did not open.
TeamSyncPane *joinRelay(MainWindow &window, vesk::test::SyncRelay &relay)
{
    TeamSyncPane *sync = window.teamSync()->pane();
    EXPECT_NE(sync, nullptr);
    if (!sync)
        return nullptr;
    sync->transportBox()->setCurrentIndex(1);
    sync->addressEdit()->setText(relay.address());
    sync->codeEdit()->setText(QStringLiteral("FLOOD1"));
    sync->nameEdit()->setText(QStringLiteral("Ann"));
    EXPECT_TRUE(sync->joinSession());
    const bool open = vesk::test::waitUntil([&] { return sync->link()->status() == vesk::app::sync::SyncLink::Open; }, 10000);
    EXPECT_TRUE(open);
    return open ? sync : nullptr;
}

// How many markers the live layer of that name holds; -1 without it.
long liveMarkers(MainWindow &window, const QString &layer)
{
    const vesk::gis::document::GisLayer *live = window.workbench()->parts().liveLayers->find(layer);
    return live ? long(live->features.features.size()) : -1;
}

} // namespace

TEST_F(MainWindowTest, ARadioFloodOfNewNodesNeverHoldsTheCloseOrTheSession)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("node") &&
                          std::filesystem::exists(meshReference() / "node_modules/@meshtastic/protobufs/package.json"),
                      "node with the tests/reference/meshtastic packages");
    if (!vesk::test::inChildRun()) {
        // The window grows by little more than the radio's node table.
        vesk::test::expectFloodChild("MainWindowTest.ARadioFloodOfNewNodesNeverHoldsTheCloseOrTheSession", std::int64_t(64) << 20,
                                     240);
        return;
    }
    StandInRadio radio;
    ASSERT_TRUE(radio.start());
    MeshRadio *link = nullptr;
    floodThenClose(
        [&](MainWindow &window) {
            ASSERT_NE(window.teamPane(), nullptr);
            link = window.teamPane()->radio();
            link->openTcp(QStringLiteral("127.0.0.1"), quint16(radio.port()));
            ASSERT_TRUE(vesk::test::waitUntil([&] { return !radio.reports("toradio").isEmpty(); }, 30000));
            radio.command(QStringLiteral("config match"));
            ASSERT_TRUE(vesk::test::waitUntil([&] { return link->state() == MeshRadio::Ready; }, 30000));
        },
        [&] {
            radio.command(QStringLiteral("announce 60000"));
            return vesk::test::waitUntil([&] { return !radio.reports("announced").isEmpty(); }, 120000);
        },
        [&](MainWindow &) {
            EXPECT_EQ(link->state(), MeshRadio::Ready);
            EXPECT_LE(link->nodeCount(), int(MeshRadio::kMaxNodes));
            EXPECT_GT(link->refusedNodes(), 0u);
        });
}

TEST_F(MainWindowTest, ARelayFloodOfNewMembersAndChatNeverHoldsTheCloseOrTheSession)
{
    VESK_REQUIRE_TOOL(vesk::test::SyncRelay::available(), "node and the ws package in tests/reference/links");
    if (!vesk::test::inChildRun()) {
        // The member list and the chat are bounded; the window grows by
        // their bounds at most.
        vesk::test::expectFloodChild("MainWindowTest.ARelayFloodOfNewMembersAndChatNeverHoldsTheCloseOrTheSession",
                                     std::int64_t(200) << 20, 240);
        return;
    }
    vesk::test::SyncRelay relay{"sync-flood.mjs"};
    ASSERT_TRUE(relay.start());
    TeamSyncPane *sync = nullptr;
    floodThenClose([&](MainWindow &window) { sync = joinRelay(window, relay); },
                   [&] {
                       if (!sync)
                           return false;
                       relay.command(QStringLiteral("members 20000"));
                       relay.command(QStringLiteral("chat 3000"));
                       return vesk::test::waitUntil([&] { return relay.reports("flooded").size() >= 2; }, 120000);
                   },
                   [&](MainWindow &) {
                       ASSERT_TRUE(sync->session());
                       EXPECT_GT(sync->session()->members().refusedNewcomers(), 0u) << "the member list kept its bound";
                   },
                   // The members join the map a step at a time and their labels are
                   // painted a few milliseconds a turn (all at once held the window 10
                   // to 13 s); 50 to 80 ms measured on a software renderer.
                   100);
}

TEST_F(MainWindowTest, EveryMemberAndItemOfARelayFloodReachesTheMapWithoutHoldingTheWindow)
{
    VESK_REQUIRE_TOOL(vesk::test::SyncRelay::available(), "node and the ws package in tests/reference/links");
    if (!vesk::test::inChildRun()) {
        // The member list, the items and their markers and labels: 35 to
        // 50 MiB measured.
        vesk::test::expectFloodChild("MainWindowTest.EveryMemberAndItemOfARelayFloodReachesTheMapWithoutHoldingTheWindow",
                                     std::int64_t(200) << 20, 240);
        return;
    }
    vesk::test::SyncRelay relay{"sync-flood.mjs"};
    ASSERT_TRUE(relay.start());
    TeamSyncPane *sync = nullptr;
    MainWindow *shown = nullptr;
    floodThenClose(
        [&](MainWindow &window) {
            shown = &window;
            sync = joinRelay(window, relay);
        },
        [&] {
            if (!sync)
                return false;
            QElapsedTimer clock;
            clock.start();
            relay.command(QStringLiteral("members 20000"));
            relay.command(QStringLiteral("items 20000"));
            if (!vesk::test::waitUntil([&] { return relay.reports("flooded").size() >= 2; }, 120000))
                return false;
            const qint64 floodedMs = clock.elapsed();
            // Every member kept and every item kept is shown on the map:
            // the map's markers follow the pane's lists, whole.
            const bool all = vesk::test::waitUntil(
                [&] {
                    return sync->session() && sync->session()->members().size() == vesk::app::sync::SyncMembers::kMaxMembers &&
                           liveMarkers(*shown, QStringLiteral("Team")) == long(vesk::app::sync::SyncMembers::kMaxMembers) &&
                           liveMarkers(*shown, QStringLiteral("Team Objects")) == long(sync->sharedItems().size()) &&
                           sync->sharedItems().size() == TeamSyncPane::kMaxSharedItems;
                },
                60000);
            std::printf("flooded-ms=%lld all-on-map-ms=%lld\n", static_cast<long long>(floodedMs),
                        static_cast<long long>(clock.elapsed()));
            EXPECT_TRUE(all) << "members " << liveMarkers(*shown, QStringLiteral("Team")) << ", items "
                             << liveMarkers(*shown, QStringLiteral("Team Objects"));
            return all;
        },
        [&](MainWindow &) { EXPECT_GT(sync->session()->members().refusedNewcomers(), 0u) << "the member list kept its bound"; });
}
