// The whole window joined to a team link that floods it: a mesh radio
// announcing ever new node numbers, a Team Sync relay sending ever new
// members and chat lines, each as fast as the connection takes them. The
// window keeps answering, its memory stays within the link's bounds, and
// it closes within 2 s and saves its session while the flood goes on.
// Each flood runs in a child process, which measures its own growth and
// stalls.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"
#include "app/sync/ui/TeamSyncPane.h"
#include "app/team/ui/TeamPane.h"
#include "links/MeshRadio.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/mainwindow/WindowFloods.h"
#include "tests/app/sync/SyncRelay.h"
#include "tests/app/team/StandInRadio.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <filesystem>

using namespace vesk::app::mainwindow;
using vesk::app::test::meshReference;
using vesk::app::test::StandInRadio;
using vesk::links::MeshRadio;

using vesk::app::mainwindow::test::floodThenClose;

TEST_F(MainWindowTest, ARadioFloodOfNewNodesNeverHoldsTheCloseOrTheSession)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("node") &&
                          std::filesystem::exists(meshReference() / "node_modules/@meshtastic/protobufs/package.json"),
                      "node with the tests/reference/meshtastic packages");
    if (!vesk::test::inChildRun()) {
        // The window grows by little more than the radio's node table.
        vesk::test::expectFloodChild("MainWindowTest.ARadioFloodOfNewNodesNeverHoldsTheCloseOrTheSession",
                                     std::int64_t(64) << 20, 240);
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
    vesk::app::sync::ui::TeamSyncPane *sync = nullptr;
    floodThenClose(
        [&](MainWindow &window) {
            sync = window.teamSync()->pane();
            ASSERT_NE(sync, nullptr);
            sync->transportBox()->setCurrentIndex(1);
            sync->addressEdit()->setText(relay.address());
            sync->codeEdit()->setText(QStringLiteral("FLOOD1"));
            sync->nameEdit()->setText(QStringLiteral("Ann"));
            ASSERT_TRUE(sync->joinSession());
            ASSERT_TRUE(vesk::test::waitUntil(
                [&] { return sync->link()->status() == vesk::app::sync::SyncLink::Open; }, 10000));
        },
        [&] {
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
