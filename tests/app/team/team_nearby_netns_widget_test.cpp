// The team pane on real nearby TAK inside a private network: the test
// program runs itself again inside `unshare -n`, where a veth pair (lana
// 10.77.0.1, lanb 10.77.0.2) is the only network, so multicast never
// reaches the machine's real interfaces. socat listens on the
// situational-awareness group for the pane's own report and plays another
// TAK device on it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>

#include <cstdlib>
#include <filesystem>

#include "app/team/ui/TeamPane.h"
#include "links/TakMesh.h"
#include "links/cot/CotWriter.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/PrivateLan.h"
#include "links/cot/CotTime.h"

#include <algorithm>
#include "tests/support/TestEnvironment.h"

using vesk::app::team::TeamHooks;
using vesk::app::team::TeamServices;
using vesk::test::waitUntil;

using vesk::test::Socat;

namespace {

// Splits the work between two processes. The outer case checks the tools, starts this same program
// with an environment variable set, which inside() reads, and judges the inner run by its exit
// status and printed summary. The inner case drives a TeamPane with a real TakMesh and compares
// the pane with what socat captures and sends. Its steps build on one another, from joining
// through reports, echoes and bad events to leaving, with contacts and log lines carried along.
bool inside() { return std::getenv("VESK_TEAM_NETNS") != nullptr; }

// One datagram to the situational-awareness group from the other end.
bool sendFromLanb(const QByteArray &event)
{
    // With -u socat copies one way, from its input to the group. The ip-multicast-if option picks
    // lanb as the way out, since the group address alone doesn't say which end sends.
    Socat sender;
    if (!sender.start({"-u", "-", "UDP4-DATAGRAM:239.2.3.1:6969,ip-multicast-if=10.77.0.2"}))
        return false;
    sender.write(event);
    // End of input is what makes socat exit, so it must come before finish waits for the process.
    sender.closeInput();
    return sender.finish(5000);
}

} // namespace

TEST(TeamNearbyNetns, RunsInsideAPrivateNetwork)
{
    ASSERT_FALSE(inside()) << "the inner run takes only the TeamNearbyInside cases";
    if (!vesk::test::haveProgram("unshare") || !vesk::test::haveProgram("ip") || !vesk::test::haveProgram("socat"))
        VESK_MISSING_TOOL() << "unshare, ip or socat is missing (scripts/packages.txt lists util-linux, iproute2, socat)";
    // Having the program is not enough, as making a namespace also needs the privilege, so a trial
    // run decides.
    VESK_REQUIRE_TOOL(vesk::test::shellSucceeds("unshare -n true"),
                      "a private network namespace (unshare -n needs root or CAP_SYS_ADMIN)");
    std::string out;
    // The variable is set ahead of unshare so that the inner program inherits it. A new network
    // namespace starts with loopback down, hence the ip call. The program's path follows the
    // script as an argument and becomes $0, which avoids quoting it inside the quoted script, and
    // exec makes the shell's exit status that of the tests.
    const int status = vesk::test::runCommand(
        "VESK_TEAM_NETNS=1 unshare -n sh -c 'ip link set lo up && exec \"$0\" --gtest_also_run_disabled_tests "
        "--gtest_filter=TeamNearbyInside.*' " +
            vesk::test::shellQuote(vesk::test::ownProgram()) + " 2>&1",
        &out);
    EXPECT_EQ(status, 0) << out;
    // The exit status alone proves little, because a filter that matches no test also ends with 0.
    // The expected count is exactly one, so it has to change if another TeamNearbyInside case is
    // added.
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

// The DISABLED_ prefix keeps this case out of ordinary runs; the outer case passes the flag that
// runs it anyway.
TEST(TeamNearbyInside, DISABLED_JoinsReportsHearsADeviceAndForgetsItOnLeaving)
{
    // Stops a run that enables disabled tests outside the namespace before any network or setting
    // is touched.
    ASSERT_TRUE(inside());
    vesk::test::ensurePrivateLan();
    // QSettings() finds its store by these two names, so they are set before it is first used.
    QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
    QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
    QSettings().clear();
    QSettings().setValue(QStringLiteral("team/localMesh"), true); // a private network: joining is safe here

    const auto dir = vesk::test::makeTempDir("team-netns");
    const QString capture = QString::fromStdString((dir / "sa.bin").string());
    Socat listener;
    // The listener joins the group on lanb's address and appends each datagram to a file. It
    // shares UDP 6969 with the pane's link in the same namespace, which is why it asks for
    // reuseaddr.
    ASSERT_TRUE(listener.start(
        {"-u", "UDP4-RECV:6969,reuseaddr,ip-add-membership=239.2.3.1:10.77.0.2", "OPEN:" + capture + ",creat,append"}));
    // The pane reports as soon as it joins, and a datagram sent before socat is a member of the
    // group would be lost. The kernel's membership list shows when it is ready.
    ASSERT_TRUE(waitUntil([] { return vesk::test::shellSucceeds("ip maddr show dev lanb | grep -qw 239.2.3.1"); }, 30000))
        << "socat did not join 239.2.3.1 on lanb";

    TeamHooks hooks;
    // Own reports need a position, and without this hook there would be nothing to capture.
    hooks.currentLocation = [] { return std::optional<vesk::app::team::LatLon>(vesk::app::team::LatLon{46.95, 7.45}); };
    QStringList log;
    hooks.log = [&](const QString &line) { log << line; };
    TeamServices services;
    services.makeNearby = [](QObject *parent) {
        // The link gets the parent it is handed, so Qt deletes it along with that parent.
        auto *mesh = new vesk::links::TakMesh(parent);
        vesk::links::TakMesh::Options options;
        options.outsideClientCheckMs = 30;
        options.networkWatchMs = 150;
        // The namespace separates networks, not processes. A fixed answer keeps a TAK app running
        // on the same machine from steering the link away from Joined.
        options.outsideClientRunning = [] { return false; };
        mesh->setOptions(options);
        return mesh;
    };
    {
        vesk::app::team::TeamPane pane(hooks, nullptr, services);
        auto *status = pane.findChild<QLabel *>(QStringLiteral("nearbyStatusLabel"));
        // The join waits for the event loop, which first runs in the wait below.
        EXPECT_FALSE(pane.nearby()->isOn()) << "not inside the constructor";
        ASSERT_TRUE(waitUntil([&] { return pane.nearby()->state() == vesk::links::TakMesh::Joined; }, 30000))
            << status->text().toStdString();
        const QString address = pane.nearby()->localAddress();
        // Both ends of the pair are in this namespace, so the link may settle on either address,
        // and later checks use the one it chose.
        EXPECT_TRUE(address == "10.77.0.1" || address == "10.77.0.2") << address.toStdString();
        EXPECT_EQ(status->text(), QStringLiteral("On — joined at %1. Direct messages on TCP 4242.").arg(address));
        EXPECT_TRUE(log.contains(QStringLiteral("TAK nearby: ") + status->text()));

        // The own report went out at once on joining, with this computer's endpoint.
        const std::string uid = pane.localUid().toStdString();
        ASSERT_TRUE(waitUntil([&] { return vesk::test::readFile(capture.toStdString()).find(uid) != std::string::npos; }, 30000));
        const std::string seen = vesk::test::readFile(capture.toStdString());
        EXPECT_NE(seen.find("endpoint=\"" + address.toStdString() + ":4242:tcp\""), std::string::npos) << seen;

        // Another device on the network: heard as a local contact.
        QSignalSpy heard(&pane, &vesk::app::team::TeamPane::cotReceived);
        vesk::links::cot::SelfReport device;
        device.uid = "ANDROID-77";
        device.callsign = "Lanb";
        device.lat = 46.9;
        device.lon = 7.4;
        device.endpoint = "10.77.0.2:4242:tcp";
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        ASSERT_TRUE(sendFromLanb(QByteArray::fromStdString(vesk::links::cot::writeSelf(device, now))));
        ASSERT_TRUE(waitUntil([&] { return pane.contacts().count(QStringLiteral("ANDROID-77")) == 1; }, 30000));
        EXPECT_TRUE(pane.contacts().at(QStringLiteral("ANDROID-77")).heardLocally);
        EXPECT_EQ(pane.contacts().at(QStringLiteral("ANDROID-77")).name, QStringLiteral("Lanb"));
        // Guards the access to the last signal below, which needs at least one entry.
        ASSERT_GE(heard.count(), 1);
        EXPECT_EQ(heard.last()[1].toString(), QStringLiteral("nearby"));

        // The pane's own report sent back by a device changes nothing.
        vesk::links::cot::SelfReport echo;
        echo.uid = uid;
        echo.lat = 1;
        echo.lon = 1;
        const int before = heard.count();
        ASSERT_TRUE(sendFromLanb(QByteArray::fromStdString(vesk::links::cot::writeSelf(echo, now))));
        // The condition is never true, so this just runs the event loop for 500 ms. An echo that
        // should have no effect gives nothing to wait for.
        waitUntil([] { return false; }, 500);
        EXPECT_EQ(heard.count(), before);
        EXPECT_EQ(pane.contacts().count(QString::fromStdString(uid)), 0u);

        // Bad events by UDP and by TCP: each refused (or shown grey, not
        // live), the link kept, the next sound report taken, the refusals
        // counted in the log.
        const auto event = [&](const std::string &uid, const std::string &lat, const std::string &callsign, qint64 timeMs) {
            // The text is put together by hand because the latitude must be able to hold "NaN" and
            // the callsign broken bytes. The event goes stale 300,000 ms after its time, so time 0
            // gives one that ended five minutes into 1970.
            return QByteArray::fromStdString("<event version=\"2.0\" uid=\"" + uid + "\" type=\"a-f-G-U-C\" how=\"m-g\" time=\"" +
                                             vesk::links::cot::formatTime(timeMs) + "\" stale=\"" +
                                             vesk::links::cot::formatTime(timeMs + 300000) + "\"><point lat=\"" + lat +
                                             "\" lon=\"7.4\" hae=\"0\" ce=\"9\" le=\"9\"/><detail><contact callsign=\"" +
                                             callsign + "\"/></detail></event>");
        };
        // The bad ones cover a latitude that is no number, one beyond 90 degrees and a callsign
        // that is not valid UTF-8. The sound event goes last, so its arrival shows that the link
        // outlived the others.
        ASSERT_TRUE(sendFromLanb(event("UDP-NAN", "NaN", "n", now)));
        ASSERT_TRUE(sendFromLanb(event("UDP-91", "91", "p", now)));
        ASSERT_TRUE(sendFromLanb(event("UDP-UTF8", "46.8", "B\xc3\x28", now)));
        ASSERT_TRUE(sendFromLanb(event("UDP-1970", "46.8", "old", 0)));
        ASSERT_TRUE(sendFromLanb(event("UDP-GOOD", "46.8", "good", now)));
        {
            Socat tcp;
            ASSERT_TRUE(tcp.start({"-u", "-", QStringLiteral("TCP4:%1:4242").arg(address)}));
            // Three events go through one connection with nothing between them, so the reader has
            // to find each end itself and carry on after the two it refuses.
            tcp.write(event("TCP-NAN", "nan", "n", now) + event("TCP-UTF8", "46.7", "\xff", now) +
                      event("TCP-GOOD", "46.7", "good", now));
            tcp.closeInput();
            EXPECT_TRUE(tcp.finish(5000));
        }
        ASSERT_TRUE(waitUntil(
            [&] {
                return pane.contacts().count(QStringLiteral("UDP-GOOD")) == 1 &&
                       pane.contacts().count(QStringLiteral("TCP-GOOD")) == 1;
            },
            30000));
        for (const char *gone : {"UDP-NAN", "UDP-91", "UDP-UTF8", "TCP-NAN", "TCP-UTF8"})
            EXPECT_EQ(pane.contacts().count(QString::fromLatin1(gone)), 0u) << gone;
        // Checked with ASSERT because at() below throws for a missing key. An old date does not
        // get the event refused; it is kept as a stale contact.
        ASSERT_EQ(pane.contacts().count(QStringLiteral("UDP-1970")), 1u);
        EXPECT_TRUE(pane.contacts().at(QStringLiteral("UDP-1970")).isStale) << "dated 1970: never live";
        EXPECT_TRUE(pane.nearby()->isOn());
        // The refusal count is looked for only after the views are flushed.
        pane.flushViews();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("Team: ")) && line.contains(QStringLiteral(" events refused ("));
        })) << log.join('\n').toStdString();

        // Leaving: the link stops and what only nearby TAK reported is gone.
        pane.findChild<QCheckBox *>(QStringLiteral("joinNearbyBox"))->setChecked(false);
        EXPECT_FALSE(pane.nearby()->isOn());
        EXPECT_EQ(status->text(), QStringLiteral("Off."));
        // Every contact here came in over nearby TAK alone, so none has another path that would
        // keep it.
        EXPECT_TRUE(pane.contacts().empty());
    }
    QSettings().clear();
}
