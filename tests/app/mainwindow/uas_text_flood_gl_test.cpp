// The whole window flying a vehicle that sends critical status texts as
// fast as the link takes them, over UDP and over TCP: the window keeps
// answering, the status line follows the aircraft, the log and the
// notifications stay within their rates, memory stays flat, and the window
// closes within 2 s and saves its session while the texts still pour in.
#include "app/kit/NotificationCenter.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/workbench/LiveLayers.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/mainwindow/WindowFloods.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"
#include "tests/uas/UasTestSupport.h"
#include "uas/MavLink.h"
#include "uas/StatusTextFeed.h"
#include "uas/ui/UasPane.h"

#include <QElapsedTimer>
#include <QLabel>

#include <string>

using namespace vesk::app::mainwindow;
using vesk::app::mainwindow::test::floodThenClose;
using vesk::uas::MavLink;
using vesk::uas::StatusTextFeed;
using vesk::uas::test::ScriptedVehicle;

namespace {

// Texts sent in one flood, more than a vehicle was seen to send in 40 s.
constexpr int kFloodTexts = 400000;

// The window joined to the scripted vehicle over `transport` ("udp" or
// "tcp"), flooded with critical texts, then closed while a second flood
// pours in.
void textFloodThenClose(const std::string &transport)
{
    ScriptedVehicle vehicle;
    vesk::uas::ui::UasPane *pane = nullptr;
    qint64 floodedMs = 0;
    std::size_t notesBefore = 0;
    int logBefore = 0;
    floodThenClose(
        [&](MainWindow &window) {
            pane = window.findChild<vesk::uas::ui::UasPane *>();
            ASSERT_NE(pane, nullptr);
            if (transport == "udp") {
                const quint16 port = vesk::uas::test::freeUdpPort();
                window.commands().connectUas(QStringLiteral("udp:%1").arg(port));
                ASSERT_NE(vehicle.start({QStringLiteral("--udp-send"), QString::number(port), QStringLiteral("--interval"),
                                         QStringLiteral("100")}),
                          0);
            } else {
                const quint16 port = vehicle.start(
                    {QStringLiteral("--tcp-listen"), QStringLiteral("0"), QStringLiteral("--interval"), QStringLiteral("100")});
                ASSERT_NE(port, 0);
                window.commands().connectUas(QStringLiteral("tcp:127.0.0.1:%1").arg(port));
            }
            ASSERT_TRUE(vesk::test::waitUntil([&] { return pane->link()->state() == MavLink::Connected; }, 15000));
            // The aircraft and its sensor's footprint on the map before the
            // flood: the first line layer the window draws has the software
            // renderer build its shaders, once, which is no cost of the flood's.
            ASSERT_TRUE(vesk::test::waitUntil(
                [&] {
                    return window.workbench()->parts().liveLayers->find(QStringLiteral("UAS")) != nullptr &&
                           window.workbench()->parts().liveLayers->find(QStringLiteral("UAS Sensor Footprint")) != nullptr;
                },
                15000));
            QTest::qWait(1500);
            notesBefore = window.notifications()->notifications().size();
            logBefore = int(window.statusBarOwner()->logLines().size());
        },
        [&] {
            QElapsedTimer clock;
            clock.start();
            const std::string flood = "flood " + std::to_string(kFloodTexts) + " 2";
            vehicle.command(flood);
            if (!vesk::test::waitUntil([&] { return vehicle.sawLine("flooded"); }, 120000))
                return false;
            floodedMs = clock.elapsed();
            vehicle.command(flood);
            return true;
        },
        [&](MainWindow &window) {
            const double seconds = double(floodedMs) / 1000.0 + 0.5;
            std::printf("flood-ms=%lld\n", static_cast<long long>(floodedMs));
            EXPECT_EQ(pane->link()->state(), MavLink::Connected) << "the flood never counts the aircraft lost";
            auto *statusLine = pane->findChild<QLabel *>(QStringLiteral("statusLine"));
            ASSERT_NE(statusLine, nullptr);
            EXPECT_TRUE(statusLine->text().startsWith(QLatin1String("Flood text"))) << statusLine->text().toStdString();
            // One notification every 5 s at most for the urgent texts.
            const std::size_t notes = window.notifications()->notifications().size() - notesBefore;
            EXPECT_GE(notes, 1u);
            EXPECT_LE(notes, std::size_t(seconds * 1000 / StatusTextFeed::notifyGapMs) + 2);
            // Ten texts a second to the window's log, and the counts of
            // those left out.
            int logged = 0;
            const QStringList lines = window.statusBarOwner()->logLines();
            for (int i = logBefore; i < lines.size(); ++i)
                logged += lines[i].contains(QLatin1String("UAS: "));
            EXPECT_GE(logged, 1);
            EXPECT_LE(logged, int((seconds + 1) * (StatusTextFeed::maxLinesPerSecond + 5)));
        });
}

} // namespace

TEST_F(MainWindowTest, AVehicleFloodingCriticalTextsOverUdpNeverHoldsTheCloseOrTheSession)
{
    VESK_REQUIRE_TOOL(vesk::uas::test::haveReferencePackages(), "node and node-mavlink (tests/reference/uas)");
    if (!vesk::test::inChildRun()) {
        // Nothing of the texts is kept beyond the feed's rates.
        vesk::test::expectFloodChild("MainWindowTest.AVehicleFloodingCriticalTextsOverUdpNeverHoldsTheCloseOrTheSession",
                                     std::int64_t(64) << 20, 240);
        return;
    }
    textFloodThenClose("udp");
}

TEST_F(MainWindowTest, AVehicleFloodingCriticalTextsOverTcpNeverHoldsTheCloseOrTheSession)
{
    VESK_REQUIRE_TOOL(vesk::uas::test::haveReferencePackages(), "node and node-mavlink (tests/reference/uas)");
    if (!vesk::test::inChildRun()) {
        vesk::test::expectFloodChild("MainWindowTest.AVehicleFloodingCriticalTextsOverTcpNeverHoldsTheCloseOrTheSession",
                                     std::int64_t(64) << 20, 240);
        return;
    }
    textFloodThenClose("tcp");
}
