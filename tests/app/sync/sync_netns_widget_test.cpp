// Team Sync over the local multicast group, only inside private network
// namespaces (`unshare -n`): the test program runs itself again in one
// where loopback carries multicast (a 224.0.0.0/4 route on lo), in one with
// the veth pair of PrivateLan.h, and in one with no usable network at all.
// Nothing is ever sent on the machine's real interfaces.
#include "tests/app/sync/SyncPaneFixture.h"
#include "tests/links/LinkTestTools.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/PrivateLan.h"
#include "tests/support/StallProbe.h"
#include "tests/support/TestEnvironment.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

using namespace vesk::app::sync;
using namespace vesk::app::sync::ui;
using vesk::app::test::RecordedHooks;
using vesk::app::test::SyncPaneTest;
using vesk::links::test::waitUntil;

namespace {

// The variable being set is what counts, not its value: runInside puts it on the command line of
// the inner run, and inside() only asks whether it exists.
const char *kMode = "VESK_SYNC_NETNS";

bool inside() { return std::getenv(kMode) != nullptr; }

// Starts this same program in a fresh network namespace once `setup` has succeeded there. Exit
// status 0 alone would not do, since a filter that matches no test can also end with 0, so the
// number of passed tests is checked as well.
void runInside(const std::string &setup, const std::string &filter, int passed)
{
    if (!vesk::test::haveProgram("unshare") || !vesk::test::haveProgram("ip"))
        VESK_MISSING_TOOL() << "unshare or ip is missing (scripts/packages.txt lists util-linux, iproute2)";
    VESK_REQUIRE_TOOL(vesk::test::shellSucceeds("unshare -n true"),
                      "a private network namespace (unshare -n needs root or CAP_SYS_ADMIN)");
    std::string out;
    // `setup` and `filter` land inside a single-quoted script, so neither may hold a single quote.
    // The program's path follows the script as its $0 and is quoted separately. A failing setup
    // stops at `&&`, and exec makes the test program's exit status that of the shell.
    const int status = vesk::test::runCommand(std::string(kMode) + "=1 unshare -n sh -c '" + setup +
                                                  " && exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter=" + filter +
                                                  "' " + vesk::test::shellQuote(vesk::test::ownProgram()) + " 2>&1",
                                              &out);
    EXPECT_EQ(status, 0) << out;
    // The text stops before the plural ending, so it matches both "1 test" and "3 tests".
    EXPECT_NE(out.find("[  PASSED  ] " + std::to_string(passed) + " test"), std::string::npos) << out;
}

// The DISABLED_ prefix keeps these tests out of an ordinary run, where they would use the
// machine's own interfaces. Each one asserts inside() first, in case it is asked for by hand.
class SyncLanInside : public SyncPaneTest {
protected:
    // Every pane joins with the same code, so two of them end up in one session. A failed join is
    // recorded, but the pane is still returned.
    TeamSyncPane *joinedLocally(RecordedHooks &h, const QString &peer, const QString &name)
    {
        TeamSyncPane *p = pane(h, peer);
        p->transportBox()->setCurrentIndex(0);
        p->codeEdit()->setText("LAN1");
        p->nameEdit()->setText(name);
        EXPECT_TRUE(p->joinSession());
        return p;
    }
    // Bob has to be in the session before Ann opens hers, because an opening sends the items once
    // to whoever is listening. His hooks then record what came over the group.
    void twoPanesMeet()
    {
        RecordedHooks ha;
        RecordedHooks hb;
        ha.own = std::make_pair(48.25, 16.5);
        ha.items = {nlohmann::json{{"id", "a1"}, {"name", "Cache"}, {"latlng", {{"lat", 48.3}, {"lng", 16.4}}}}};
        TeamSyncPane *b = joinedLocally(hb, "db0000001", "Bob");
        // The local group opens within the join.
        EXPECT_EQ(b->link()->status(), SyncLink::Open);
        EXPECT_EQ(b->statusLabel()->text(), "In session LAN1. Your position and markers are shared.");
        TeamSyncPane *a = joinedLocally(ha, "da0000001", "Ann");
        ASSERT_TRUE(waitUntil([&] { return !hb.team.empty() && !hb.team.back().empty(); }, 10000));
        EXPECT_EQ(hb.team.back()[0].lat, 48.25);
        ASSERT_TRUE(waitUntil([&] { return !hb.objects.empty() && hb.objects.back().size() == 1; }, 10000));
        EXPECT_EQ(hb.objects.back()[0].label, "Cache");
        EXPECT_EQ(b->countLabel()->text(), "1 connected: 1 in this session");
        // Own datagrams come back with loopback on and are dropped by the session.
        EXPECT_EQ(a->session()->members().find("da0000001"), nullptr);
        EXPECT_TRUE(a->sendChat("over the group"));
        ASSERT_TRUE(waitUntil([&] { return !hb.chats.empty(); }, 10000));
        EXPECT_EQ(hb.chats[0].second, "over the group");
        // Ann's own chat also loops back to her socket and must not be reported as heard.
        EXPECT_TRUE(ha.chats.empty());
    }
};

} // namespace

TEST(SyncNetns, OnLoopbackWithAMulticastRoute)
{
    ASSERT_FALSE(inside());
    // A new namespace starts with lo down and no routes, so all three commands are needed. The 3
    // is the number of DISABLED_Loopback tests below and changes with them.
    runInside("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo",
              "SyncLanInside.DISABLED_Loopback*", 3);
}

TEST(SyncNetns, OnAVethPair)
{
    ASSERT_FALSE(inside());
    // Only lo is raised here; the inner test makes the pair and its multicast route itself.
    runInside("ip link set lo up", "SyncLanInside.DISABLED_Veth*", 1);
}

TEST(SyncNetns, WithoutAnyNetwork)
{
    ASSERT_FALSE(inside());
    // `true` does nothing but keep the `&&` chain whole, so lo stays down and no route exists.
    runInside("true", "SyncLanInside.DISABLED_NoNetwork*", 1);
}

TEST_F(SyncLanInside, DISABLED_LoopbackLinkReportsWithinStart)
{
    ASSERT_TRUE(inside());
    SyncLink link;
    QSignalSpy statuses(&link, &SyncLink::statusChanged);
    QSignalSpy opened(&link, &SyncLink::opened);
    QSignalSpy texts(&link, &SyncLink::textReceived);
    link.start(0, "ignored", "ignored");
    // No event loop turn lies between start() and this count, so both changes have to be emitted
    // within the call.
    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses[0][0].value<SyncLink::Status>(), SyncLink::Connecting);
    EXPECT_EQ(statuses[1][0].value<SyncLink::Status>(), SyncLink::Open);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(link.send("right after start"));
    EXPECT_TRUE(link.send(QString())); // an empty datagram goes out and is dropped by receivers
    // 60000 bytes stay below the 65507 that one UDP datagram over IPv4 can carry.
    const QByteArray big(60000, 'x');
    EXPECT_TRUE(link.send(QString::fromLatin1(big)));
    ASSERT_TRUE(waitUntil([&] { return texts.size() >= 2; }, 5000));
    // Three texts were sent and two are expected, so a late third one gets time to arrive before
    // the exact count.
    QTest::qWait(200);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0][0].toString(), "right after start");
    EXPECT_EQ(texts[1][0].toString().size(), big.size());
    link.stop();
    EXPECT_EQ(link.status(), SyncLink::Off);
}

TEST_F(SyncLanInside, DISABLED_LoopbackPanes)
{
    ASSERT_TRUE(inside());
    twoPanesMeet();
}

TEST_F(SyncLanInside, DISABLED_VethPanes)
{
    ASSERT_TRUE(inside());
    vesk::test::ensurePrivateLan();
    // The route names an interface of the pair, so it can only be added after ensurePrivateLan().
    ASSERT_TRUE(vesk::test::shellSucceeds("ip route add 224.0.0.0/4 dev lana"));
    twoPanesMeet();
}

TEST_F(SyncLanInside, DISABLED_NoNetworkFails)
{
    ASSERT_TRUE(inside());
    RecordedHooks h;
    TeamSyncPane *p = pane(h, "da0000001");
    p->nameEdit()->setText("Ann");
    // Passes whether the join is refused at once or begins and has ended again by the time it
    // returns.
    EXPECT_FALSE(p->joinSession() && p->inSession());
    EXPECT_EQ(p->statusLabel()->text(), "Could not join: this computer would not join the local group");
    EXPECT_EQ(h.logLines.last(), "[sync] join failed: this computer would not join the local group");
    EXPECT_TRUE(p->codeEdit()->isEnabled());
}

TEST_F(SyncLanInside, DISABLED_LoopbackFloodOfNewMembers)
{
    ASSERT_TRUE(inside());
    RecordedHooks h;
    TeamSyncPane *p = pane(h, "da0000001");
    p->transportBox()->setCurrentIndex(0);
    p->codeEdit()->setText("LAN1");
    p->nameEdit()->setText("Ann");
    ASSERT_TRUE(p->joinSession());
    ASSERT_EQ(p->link()->status(), SyncLink::Open);
    // Another program on the network sends position reports of ever new
    // members as fast as it can.
    constexpr int kDatagrams = 40000;
    // Written by the flooding thread and read by the wait below, hence atomic.
    std::atomic<bool> sent{false};
    std::thread flooder([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(SyncLink::kGroupPort);
        ::inet_pton(AF_INET, "239.7.9.6", &group.sin_addr);
        // Without a socket the loop is skipped but `sent` is still set, and the test then fails on
        // the member count.
        for (int i = 0; i < kDatagrams && fd >= 0; ++i) {
            // The sender ids run dflood0, dflood1 and so on, so each datagram that arrives comes
            // from a newcomer; only the latitude repeats, every 100.
            const std::string text = SyncSession::encodeEnvelope(SyncMessage{
                "pos", {{"lat", 48 + (i % 100) * 1e-4}, {"lng", 16}, {"name", "Flood"}}, "dflood" + std::to_string(i), "LAN1"});
            ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&group), sizeof group);
        }
        if (fd >= 0)
            ::close(fd);
        sent = true;
    });
    vesk::test::StallProbe probe;
    probe.start();
    // With no refresh pending, the last team layer recorded already shows the full list that is
    // checked below.
    const bool full = vesk::test::spinUntil(
        [&] { return sent && p->session()->members().size() == SyncMembers::kMaxMembers && !p->refreshPending(); }, 60000);
    probe.stop();
    // Joined before the assertion that may leave the test: destroying a thread that is still
    // joinable ends the whole program.
    flooder.join();
    ASSERT_TRUE(full) << p->session()->members().size();
    // The kernel may drop datagrams a full socket cannot take; the rest
    // stopped at the member bound, said in the log, and the thread was
    // never held long.
    EXPECT_GT(p->session()->members().refusedNewcomers(), 0u);
    EXPECT_FALSE(
        h.logLines.filter(QStringLiteral("[sync] member list full at %1 members: ").arg(SyncMembers::kMaxMembers)).isEmpty());
    EXPECT_LT(probe.worstMs(), 100);
    EXPECT_EQ(h.team.back().size(), SyncMembers::kMaxMembers);
    p->leaveSession();
}
