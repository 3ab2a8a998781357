// The mesh radio in the team pane on a stand-in radio link: choosing and
// opening the radio and its status line, what every kind of mesh event
// becomes (read back by @tak-ps/node-cot), what is passed on to the team
// and what is not, and the rate limit of the own report over the radio;
// then the real radio link against the mesh tests' stand-in radio on
// 127.0.0.1 (port 4403), its packets read with the published definitions.
#include "tests/app/team/TeamPaneFixture.h"
#include "tests/app/team/StandInRadio.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

#include <cmath>

#include "app/team/DetectionReview.h"
#include "links/MeshRadio.h"
#include "links/cot/CotEvent.h"
#include "links/cot/CotWriter.h"
#include "links/meshtastic/TakOverMesh.h"
#include "links/meshtastic/ToRadio.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

using vesk::app::team::reviewVerdictCot;
using vesk::app::team::TeamServices;
using namespace vesk::app::test;
namespace mt = vesk::links::meshtastic;

namespace {

// The pane writes a node number as "!" and eight lower-case hex digits, so this one is "!1a2b3c4d"
// in the expected uids and message ids, and 0x55 becomes "!00000055".
constexpr uint32_t kNode = 0x1a2b3c4d;
constexpr uint32_t kOwnNode = 0x11223344;

// The packet id matters for texts and chats, because the message id is built from sender and
// packet id: kNode with id 42 gives "mt-1a2b3c4d-42". The default destination is broadcast;
// another destination makes a text private to one node.
mt::PacketHeader header(uint32_t from, uint32_t id = 42, uint32_t to = mt::kBroadcast)
{
    mt::PacketHeader h;
    h.from = from;
    h.to = to;
    h.id = id;
    return h;
}

} // namespace

class TeamRadioTest : public TeamPaneFixture {
protected:
    void SetUp() override
    {
        TeamPaneFixture::SetUp();
        watchHooks();
        // The lambda reads here at the time of the call, so a test can move the user after the
        // pane was made.
        hooks.currentLocation = [this]() -> std::optional<vesk::app::team::LatLon> { return here; };
    }
    // Makes a pane whose radio is already connected. here is left alone: while it is empty no own
    // report goes out, so radio->packets stays empty until something else is sent.
    void makeReadyPane()
    {
        makePane();
        radio->ownNode = kOwnNode;
        radio->names = {{kOwnNode, "Base"}, {kNode, "Ridge"}};
        radio->target = "127.0.0.1:4403";
        // Comes last because the pane reads node, names and target while it reacts to Ready.
        radio->setTo(vesk::links::MeshRadio::Ready);
    }
    // The Wi-Fi entry is the last one, after however many serial ports this machine has, so it is
    // found by count and not by a fixed index.
    void selectWifi() { pane->radioCombo()->setCurrentIndex(pane->radioCombo()->count() - 1); }
    // Own location handed to the pane; empty means the location is not known.
    std::optional<vesk::app::team::LatLon> here;
};

TEST_F(TeamRadioTest, ChoosingOpeningAndTheStatusLine)
{
    // Stored before the pane is made, since the address field is filled from the settings.
    QSettings().setValue("team/radioHost", "meshtastic.local");
    makePane();
    pane->refillRadioPorts(); // listed when first shown; asked here
    QComboBox *combo = pane->radioCombo();
    // The number of serial ports depends on the machine, so the Wi-Fi entry is the one entry that
    // can be counted on here.
    ASSERT_GE(combo->count(), 1);
    EXPECT_EQ(combo->itemText(combo->count() - 1), "Wi-Fi radio");
    EXPECT_EQ(combo->itemData(combo->count() - 1).toString(), "tcp");
    EXPECT_EQ(pane->radioAddressEdit()->text(), "meshtastic.local");
    EXPECT_EQ(pane->radioStatusLabel()->text(), "Not connected.");
    EXPECT_EQ(pane->radioConnectButton()->text(), "Connect");

    selectWifi();
    EXPECT_TRUE(pane->radioAddressEdit()->isVisibleTo(pane.get()));
    // The choice is stored by its shown text and not by the item data "tcp", which could not tell
    // one serial port from another.
    EXPECT_EQ(QSettings().value("team/radioPort").toString(), "Wi-Fi radio");

    // A blank address opens nothing and stores nothing.
    pane->radioAddressEdit()->setText("   ");
    pane->radioConnectButton()->click();
    EXPECT_EQ(pane->radioStatusLabel()->text(), "Enter the radio's address.");
    EXPECT_TRUE(radio->opened.isEmpty());
    EXPECT_EQ(QSettings().value("team/radioHost").toString(), "meshtastic.local");

    // An address with a port is used whole as the host name.
    pane->radioAddressEdit()->setText(" 192.168.1.50:4403 ");
    pane->radioConnectButton()->click();
    EXPECT_EQ(radio->opened, QStringList{"192.168.1.50:4403:4403"});
    EXPECT_EQ(QSettings().value("team/radioHost").toString(), "192.168.1.50:4403");
    EXPECT_EQ(pane->radioConnectButton()->text(), "Cancel");
    EXPECT_EQ(pane->radioStatusLabel()->text(), "Opening 192.168.1.50:4403:4403…");
    radio->setTo(vesk::links::MeshRadio::Configuring);
    EXPECT_EQ(pane->radioStatusLabel()->text(), "Talking to the radio on 192.168.1.50:4403:4403…");

    // The same button cancels; a failure keeps its text in state 0.
    pane->radioConnectButton()->click();
    EXPECT_EQ(radio->closes, 1);
    EXPECT_EQ(pane->radioStatusLabel()->text(), "Not connected.");
    radio->setTo(vesk::links::MeshRadio::Opening);
    // Set before the change to Closed, because the status line is written in reaction to that
    // change.
    radio->error = "No reply from the radio. Is it a Meshtastic device, and is another app using it?";
    radio->setTo(vesk::links::MeshRadio::Closed);
    EXPECT_EQ(pane->radioStatusLabel()->text(), radio->error);
    EXPECT_EQ(pane->radioConnectButton()->text(), "Connect");

    // Ready: the own node's name, the target and the other nodes known.
    struct Case {
        std::map<quint32, QString> names;
        QString expected;
    };
    // The count leaves out the own node: five names including Base give 4. With no names at all
    // the count is 0, and the own node is shown by its number, 0x11223344 as "!11223344".
    const Case cases[] = {
        {{{kOwnNode, "Base"}}, "Connected to Base (10.1.1.1:4403) · 0 other nodes known"},
        {{{kOwnNode, "Base"}, {1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}, "Connected to Base (10.1.1.1:4403) · 4 other nodes known"},
        {{}, "Connected to !11223344 (10.1.1.1:4403) · 0 other nodes known"},
    };
    radio->ownNode = kOwnNode;
    radio->target = "10.1.1.1:4403";
    for (const Case &c : cases) {
        radio->names = c.names;
        radio->setTo(vesk::links::MeshRadio::Ready);
        // From the second case on the radio was Ready already and only the names differ. The label
        // is read after this event, which ends a radio's configuration, so it has to show the new
        // names.
        pane->handleMeshEvent(mt::ConfigComplete{1});
        EXPECT_EQ(pane->radioStatusLabel()->text(), c.expected);
        EXPECT_EQ(pane->radioConnectButton()->text(), "Disconnect");
    }
    EXPECT_TRUE(pane->selfTimerActive()) << "a ready radio is a team link";
    // radio->error was given a failure text earlier in this test; a disconnect by the user must
    // not bring that text back.
    pane->radioConnectButton()->click();
    EXPECT_EQ(pane->radioStatusLabel()->text(), "Not connected.") << "a disconnect after ready";
}

// Reading the system's devices is put off until the pane is shown. The test compares the list
// before the first show, after it and after a second one, and checks that filling it changes
// neither the selection nor the stored choice.
TEST_F(TeamRadioTest, ThePortsAreListedWhenThePaneIsFirstShownKeepingTheStoredChoice)
{
    QSettings().setValue("team/radioPort", "Wi-Fi radio");
    makePane();
    QComboBox *combo = pane->radioCombo();
    // Made, not shown: the system's devices are not read yet.
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemData(0).toString(), "tcp");
    // Wi-Fi is the single entry and therefore selected, so its address field shows before any port
    // was read.
    EXPECT_TRUE(pane->radioAddressEdit()->isVisibleTo(pane.get()));

    // Read from the real system just before the pane does the same, so both lists agree as long as
    // no device is plugged in or removed in between.
    const QStringList ports = vesk::links::MeshRadio::portList();
    pane->show();
    QApplication::processEvents();
    // The extra entry is the Wi-Fi radio, which stays behind the serial ports.
    ASSERT_EQ(combo->count(), ports.size() + 1);
    for (int i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(combo->itemText(i), ports[i]);
        EXPECT_EQ(combo->itemData(i).toString(), "serial");
    }
    EXPECT_EQ(combo->currentText(), "Wi-Fi radio") << "the stored choice, not the first port";
    EXPECT_TRUE(pane->radioAddressEdit()->isVisibleTo(pane.get()));
    EXPECT_EQ(QSettings().value("team/radioPort").toString(), "Wi-Fi radio");

    // Shown again: the list is not read again behind the user's back.
    combo->insertItem(0, "ttyVESK8", "serial");
    pane->hide();
    pane->show();
    QApplication::processEvents();
    EXPECT_EQ(combo->itemText(0), "ttyVESK8");
}

// A port can vanish between listing and connecting. Connect must then read the ports again and
// either open the first one present or, with none left, fall back to Wi-Fi and say so.
TEST_F(TeamRadioTest, APortThatWentAwayIsLookedForAgain)
{
    makePane();
    pane->refillRadioPorts(); // listed when first shown; asked here
    QComboBox *combo = pane->radioCombo();
    // The serial ports really present, without the Wi-Fi entry. Both outcomes below are valid and
    // the machine decides which one runs.
    const int ports = combo->count() - 1;
    combo->insertItem(0, "ttyVESK9 — gone", "serial");
    // Choosing the made-up port also stores its name, which the last check expects to find
    // unchanged. As a serial entry it hides the address field.
    combo->setCurrentIndex(0);
    EXPECT_FALSE(pane->radioAddressEdit()->isVisibleTo(pane.get()));
    pane->radioConnectButton()->click();
    // The made-up entry had raised the count to ports + 2; back at ports + 1 it is gone and Wi-Fi
    // is still there.
    EXPECT_EQ(combo->count(), ports + 1) << "the list is made again";
    if (ports == 0) {
        EXPECT_EQ(pane->radioStatusLabel()->text(), "No radio is plugged in. Connect it by USB, or choose Wi-Fi radio.");
        EXPECT_TRUE(radio->opened.isEmpty());
        EXPECT_TRUE(pane->radioAddressEdit()->isVisibleTo(pane.get()));
    } else {
        EXPECT_EQ(radio->opened, QStringList{combo->itemText(0)}) << "the first port listed now";
    }
    EXPECT_EQ(QSettings().value("team/radioPort").toString(), "ttyVESK9 — gone") << "the refill itself stores nothing";
}

// Feeds mesh events straight into the pane and follows them three ways: the cotReceived signal,
// the two outgoing team paths, and the roster and chat. The XML is then read by the outside
// library and compared row by row, so the order of the events must match the order of the expects
// table.
TEST_F(TeamRadioTest, MeshEventsBecomeCotAndGoOnToTheTeam)
{
    makeReadyPane();
    // Both paths are joined first, since an event can be passed on only to a path that is up.
    nearby->start();
    server->setTo(vesk::links::TakLink::Connected);
    QSignalSpy received(pane.get(), &vesk::app::team::TeamPane::cotReceived);
    // Joining may have sent something already. After clearing, the two lists hold just what the
    // mesh events add and can be compared with the signal index by index.
    nearby->sa.clear();
    server->sent.clear();

    mt::TakPli pli;
    pli.callsign = "Bravo";
    pli.uid = "ANDROID-77";
    pli.role = 2; // Team Lead
    pli.team = 8; // Dark Blue
    pli.battery = 81;
    // Coordinates are whole numbers of 1e-7 degree: 451234567 is 45.1234567 and -1225000000 is
    // -122.5.
    pli.latitudeI = 451234567;
    pli.longitudeI = -1225000000;
    pli.altitude = -5;
    pli.speed = 3;
    pli.course = 271;
    // Node 0x42 has no name in the radio's list, which does not matter here because the report
    // carries its own callsign and uid.
    pane->handleMeshEvent(mt::TakPliEvent{header(0x42), pli});

    mt::TakChat chat;
    // With an empty callsign the sender is named after the node that sent the packet, so this chat
    // is expected from "Ridge".
    chat.callsign = "";
    chat.uid = "ANDROID-78";
    chat.message = "on my way";
    chat.room = "All Chat Rooms";
    pane->handleMeshEvent(mt::TakChatEvent{header(kNode, 7), chat});

    // Altitude, speed and track stay unset: the event must then have a height of 0 and no track,
    // not a track with zeros.
    mt::Position fix;
    fix.latitudeI = 471234567;
    fix.longitudeI = 81234567;
    fix.hasFix = true;
    pane->handleMeshEvent(mt::PositionEvent{header(kNode, 9), fix});
    mt::Position moving = fix;
    moving.altitude = 250;
    moving.groundSpeed = 12;
    // The track is in 1e-5 degree, so 9000000 must come out as a course of 90. The speed of 12 is
    // taken over as it is.
    moving.groundTrack = 9000000;
    pane->handleMeshEvent(mt::PositionEvent{header(0x55, 10), moving});

    pane->handleMeshEvent(mt::TextEvent{header(kNode, 42), "hello mesh"});
    vesk::links::cot::MarkerReport marker;
    marker.uid = "FWD-1";
    marker.callsign = "Forwarded";
    marker.lat = 46.5;
    marker.lon = 7.5;
    // CoT carried whole inside a packet keeps its own uid, FWD-1, instead of getting one made from
    // node 0x56.
    pane->handleMeshEvent(mt::CotXmlEvent{header(0x56), vesk::links::cot::writeMarker(marker, nowMs)});

    // What is dropped without a trace.
    const auto dropped = received.count();
    mt::TakPli ownUid = pli;
    // The packet comes from a foreign node but carries the user's own uid. The check on the node
    // number would let it through, so the uid has to be checked too, or the user would show up as
    // a contact.
    ownUid.uid = pane->localUid().toStdString();
    pane->handleMeshEvent(mt::TakPliEvent{header(0x42), ownUid}); // relayed by another node
    pane->handleMeshEvent(mt::TakPliEvent{header(kOwnNode), pli});
    mt::TakChat direct = chat;
    // A room other than "All Chat Rooms" addresses one person, and passing it on would show a
    // private message to the whole team.
    direct.room = "ANDROID-1";
    pane->handleMeshEvent(mt::TakChatEvent{header(kNode), direct});
    pane->handleMeshEvent(mt::TextEvent{header(kNode, 43, 0x55), "to one node"});
    pane->handleMeshEvent(mt::TextEvent{header(kNode, 44), ""});
    pane->handleMeshEvent(mt::PositionEvent{header(kOwnNode), fix});
    pane->handleMeshEvent(mt::CotXmlEvent{header(kOwnNode), vesk::links::cot::writeMarker(marker, nowMs)});
    pane->handleMeshEvent(mt::MyInfo{5});
    pane->handleMeshEvent(mt::IgnoredEvent{header(kNode)});
    EXPECT_EQ(received.count(), dropped);
    // One each for the position report, the chat, the two plain positions, the text and the
    // forwarded marker.
    ASSERT_EQ(received.count(), 6);

    // Each event heard went to the pane as "radio" and on to both paths.
    std::vector<std::string> xml;
    for (const auto &args : received) {
        EXPECT_EQ(args[1].toString(), "radio");
        xml.push_back(args[0].toByteArray().toStdString());
    }
    // The sizes are asserted first because the loop indexes all three lists together. The texts
    // must be the same byte for byte.
    ASSERT_EQ(nearby->sa.size(), xml.size());
    ASSERT_EQ(server->sent.size(), int(xml.size()));
    for (std::size_t i = 0; i < xml.size(); ++i) {
        EXPECT_EQ(nearby->sa[i].toStdString(), xml[i]);
        EXPECT_EQ(server->sent[int(i)].toStdString(), xml[i]);
    }
    EXPECT_TRUE(radio->packets.empty()) << "chat heard on the radio is not sent back to it";

    // The roster and chat as the pane applied them.
    EXPECT_EQ(pane->contacts().at("ANDROID-77").name, "Bravo");
    EXPECT_TRUE(pane->contacts().at("ANDROID-77").heardLocally);
    EXPECT_EQ(pane->contacts().at("MESHTASTIC-!1a2b3c4d").name, "Ridge");
    EXPECT_EQ(pane->contacts().at("MESHTASTIC-!00000055").name, "!00000055") << "a node without names";
    // Holds the senders of position reports heard over the radio. The chat sender ANDROID-78 and
    // the forwarded FWD-1 are not among them.
    EXPECT_EQ(pane->radioUids(), (std::set<QString>{"ANDROID-77", "MESHTASTIC-!00000055", "MESHTASTIC-!1a2b3c4d"}));
    EXPECT_EQ(pane->contactTransport("ANDROID-77", pane->contacts().at("ANDROID-77")), "LoRa radio");
    EXPECT_EQ(chats, (QStringList{"Ridge: on my way", "Ridge: hello mesh"}));

    // Every event read by the outside library, with what each must carry.
    struct Expect {
        std::string uid, type, callsign;
        double lat, lon, hae;
        // Set both or neither: speed is read without a check of its own whenever course is set.
        std::optional<double> course, speed;
        std::string stale;
        std::string role, team, battery;
        std::string text, sender, messageId;
    };
    // A TAK position report goes stale after 600 s and a plain node position after 1800 s, both
    // counted from the fixture's clock, so the texts can be compared exactly.
    const std::string stale600 = vesk::links::cot::staleTimeText(nowMs, 600);
    const std::string stale1800 = vesk::links::cot::staleTimeText(nowMs, 1800);
    const Expect expects[] = {
        {"ANDROID-77", "a-f-G-U-C-I", "Bravo", 45.1234567, -122.5, -5, 271, 3, stale600, "Team Lead", "Dark Blue", "81"},
        {"GeoChat.ANDROID-78.All Chat Rooms.mt-1a2b3c4d-7",
         "b-t-f",
         "",
         0,
         0,
         0,
         {},
         {},
         "",
         "",
         "",
         "",
         "on my way",
         "Ridge",
         "mt-1a2b3c4d-7"},
        {"MESHTASTIC-!1a2b3c4d", "a-f-G-U-C-I", "Ridge", 47.1234567, 8.1234567, 0, {}, {}, stale1800, "Team Member", "Cyan", ""},
        {"MESHTASTIC-!00000055", "a-f-G-U-C-I", "!00000055", 47.1234567, 8.1234567, 250, 90, 12, stale1800, "Team Member", "Cyan",
         ""},
        {"GeoChat.MESHTASTIC-!1a2b3c4d.All Chat Rooms.mt-1a2b3c4d-42",
         "b-t-f",
         "",
         0,
         0,
         0,
         {},
         {},
         "",
         "",
         "",
         "",
         "hello mesh",
         "Ridge",
         "mt-1a2b3c4d-42"},
        {"FWD-1", "a-f-G", "Forwarded", 46.5, 7.5, 0, {}, {}, "", "", "", ""},
    };
    // The checks above need no outside program; from here on node and the package must be
    // installed.
    VESK_REQUIRE_TOOL(
        vesk::test::haveProgram("node") &&
            std::filesystem::exists(vesk::test::sourceDir() / "tests/reference/links/node_modules/@tak-ps/node-cot/package.json"),
        "node with @tak-ps/node-cot (tests/reference/links)");
    ASSERT_EQ(xml.size(), std::size(expects));
    // One event goes in per input string and one answer comes back for each, in the same order.
    const auto answers = vesk::geo::test::runWithInput(
        "node " + vesk::test::shellQuote((vesk::test::sourceDir() / "tests/reference/links/read-events.mjs").string()), xml);
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), xml.size());
    // Gives an empty string when the element, its attributes or the name is missing, so absence
    // can be tested against "". Values that are not strings are written out as text, a number 81
    // as "81".
    const auto attr = [](const nlohmann::json &node, const char *name) {
        // The type is tested first because value() throws on JSON that is not an object.
        const nlohmann::json a = node.is_object() ? node.value("_attributes", nlohmann::json::object()) : nlohmann::json();
        const auto it = a.is_object() ? a.find(name) : a.end();
        if (!a.is_object() || it == a.end())
            return std::string();
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    const auto number = [](const std::string &text) { return QString::fromStdString(text).toDouble(); };
    for (std::size_t i = 0; i < std::size(expects); ++i) {
        const Expect &e = expects[i];
        SCOPED_TRACE(e.uid);
        const auto answer = nlohmann::json::parse((*answers)[i]);
        ASSERT_TRUE(answer.value("ok", false)) << (*answers)[i];
        const nlohmann::json &event = answer["raw"]["event"];
        const nlohmann::json detail = event.value("detail", nlohmann::json::object());
        EXPECT_EQ(attr(event, "uid"), e.uid);
        EXPECT_EQ(attr(event, "type"), e.type);
        // Chat has its own elements for sender, message id and text, so position, contact and
        // group are skipped for it.
        if (e.type == "b-t-f") {
            const nlohmann::json chatNode = detail.value("__chat", nlohmann::json::object());
            EXPECT_EQ(attr(chatNode, "senderCallsign"), e.sender);
            EXPECT_EQ(attr(chatNode, "messageId"), e.messageId);
            EXPECT_EQ(detail.value("remarks", nlohmann::json::object()).value("_text", ""), e.text);
            continue;
        }
        const nlohmann::json point = event["point"];
        // The tolerance is one step of the radio's whole-number coordinates.
        EXPECT_NEAR(number(attr(point, "lat")), e.lat, 1e-7);
        EXPECT_NEAR(number(attr(point, "lon")), e.lon, 1e-7);
        EXPECT_NEAR(number(attr(point, "hae")), e.hae, 1e-6);
        EXPECT_EQ(attr(detail.value("contact", nlohmann::json::object()), "callsign"), e.callsign);
        if (!e.stale.empty())
            EXPECT_EQ(attr(event, "stale"), e.stale);
        if (!e.role.empty()) {
            const nlohmann::json group = detail.value("__group", nlohmann::json::object());
            EXPECT_EQ(attr(group, "role"), e.role);
            EXPECT_EQ(attr(group, "name"), e.team);
        }
        EXPECT_EQ(attr(detail.value("status", nlohmann::json::object()), "battery"), e.battery);
        const nlohmann::json track = detail.value("track", nlohmann::json::object());
        if (e.course) {
            EXPECT_NEAR(number(attr(track, "course")), *e.course, 1e-6);
            EXPECT_NEAR(number(attr(track, "speed")), *e.speed, 1e-6);
        } else {
            EXPECT_EQ(attr(track, "course"), "");
        }
    }
}

// Deletes, review verdicts and items with the __vesk detail change shared state. Heard over the
// radio they take effect in this pane, but sending them on would present them to the team under
// the user's own sign-in.
TEST_F(TeamRadioTest, DeletesVerdictsAndItemsHeardOnTheRadioAreAppliedButNotPassedOn)
{
    makeReadyPane();
    nearby->start();
    server->setTo(vesk::links::TakLink::Connected);

    vesk::links::cot::Drawing d;
    d.id = "ANDROID-9.obj.z";
    d.points = {{1, 1}};
    // First an item and a detection are put in place over the radio, so that the delete and the
    // verdict have something to act on.
    pane->handleMeshEvent(mt::CotXmlEvent{header(kNode), vesk::links::cot::writeMapItem(d, "ANDROID-9", "Nine", nowMs)});
    ASSERT_EQ(pane->mapObjects().count("ANDROID-9.obj.z"), 1u);
    vesk::links::cot::MarkerReport detection;
    detection.uid = "cam-1";
    detection.lat = 46;
    detection.lon = 7;
    detection.type = "a-h-G";
    detection.remarks = "Conf: 80%";
    pane->handleMeshEvent(mt::CotXmlEvent{header(kNode), vesk::links::cot::writeMarker(detection, nowMs)});
    ASSERT_EQ(pane->contacts().count("cam-1"), 1u);
    // The set-up events may have been passed on, so the lists are emptied before the cases.
    nearby->sa.clear();
    server->sent.clear();

    struct Case {
        const char *what;
        std::string xml;
    };
    vesk::links::cot::Drawing item = d;
    item.id = "VESK.dfeed0001.obj.k1";
    // This detail sets the item apart from the plain drawing sent during set-up.
    item.extraDetail = "<__vesk v=\"1\" ref=\"k1\"/>";
    const Case cases[] = {
        {"a delete with an item id", vesk::links::cot::writeDelete("ANDROID-9.obj.z", nowMs, "z")},
        {"a review verdict", reviewVerdictCot("cam-1", "denied", "Alpha", "VESK.dfeed0001", 46, 7, nowMs)},
        {"an item payload", vesk::links::cot::writeMapItem(item, "VESK.dfeed0001", "Other", nowMs)},
    };
    for (const Case &c : cases)
        pane->handleMeshEvent(mt::CotXmlEvent{header(kNode), c.xml});
    EXPECT_EQ(pane->mapObjects().count("ANDROID-9.obj.z"), 0u) << "the delete was applied";
    EXPECT_EQ(pane->contacts().count("cam-1"), 0u) << "the verdict was applied";
    EXPECT_EQ(pane->reviews().at("cam-1").verdict, "denied");
    EXPECT_TRUE(nearby->sa.empty()) << "nothing of these goes on under the user's sign-in";
    EXPECT_TRUE(server->sent.isEmpty());
}

// Moves the clock and the location by hand and calls sendSelf directly. A report goes out when the
// user moved about 25 m and 15 s have passed, or when 120 s have passed without movement; both are
// measured from the last report that was sent.
TEST_F(TeamRadioTest, OwnReportOverTheRadioIsRateLimited)
{
    // Location, callsign, team and role are all set before Ready, because the first report is
    // built during that state change.
    here = vesk::app::team::LatLon{47.0, 8.0};
    makePane();
    QLineEdit *callsignEdit = pane->findChild<QLineEdit *>("callsignEdit");
    callsignEdit->setText("Alpha");
    pane->findChild<QComboBox *>("teamCombo")->setCurrentText("Dark Blue");
    pane->findChild<QComboBox *>("roleCombo")->setCurrentText("Medic");
    radio->setTo(vesk::links::MeshRadio::Ready); // the radio-state reaction reports at once
    ASSERT_EQ(radio->packets.size(), 1u);
    // Packets are kept as pairs of port number and payload; 72 is the port of Meshtastic's ATAK
    // plugin.
    EXPECT_EQ(radio->packets[0].first, 72u);
    const auto sent = mt::decodeTakPacket(radio->packets[0].second);
    ASSERT_TRUE(sent && sent->pli);
    EXPECT_EQ(sent->callsign, "Alpha");
    // The device callsign can carry more than the uid, so it is split and its first part compared.
    EXPECT_EQ(mt::splitDeviceCallsign(sent->deviceCallsign).first, pane->localUid().toStdString());
    EXPECT_EQ(mt::teamName(int(sent->team)), "Dark Blue");
    EXPECT_EQ(mt::roleName(int(sent->role)), "Medic");
    // 47.0 degrees times 1e7.
    EXPECT_EQ(sent->pli->latitudeI, 470000000);
    EXPECT_EQ(sent->pli->longitudeI, 80000000);

    // The timeline, from the first report at t = 0.
    const qint64 t0 = nowMs;
    // One degree of latitude is about 111194.93 m on a sphere of 6371 km radius, so 30 m is about
    // 0.00027 degrees. The longitude stays fixed, which makes the distances depend on latitude
    // alone.
    const double metres30 = 30.0 / 111194.93; // degrees of latitude for 30 m
    struct Step {
        qint64 atMs;
        double lat;
        bool sent;
    };
    // Times count from t0, not from the step before. The report at 16000 restarts both limits:
    // 135999 is 119999 ms later and too early, 136000 is exactly 120 s. That report restarts them
    // again, so by 151000 the 15 s have passed and the distance decides: 0.000224 degrees is 24.91
    // m, 0.000225 is 25.02 m.
    const Step steps[] = {
        {4000, 47.0 + metres30, false},                 // moved, but under 15 s
        {16000, 47.0 + metres30, true},                 // moved 30 m, 16 s
        {20000, 47.0 + metres30, false},                // not moved
        {135999, 47.0 + metres30, false},               // not moved, under 120 s since 16 s
        {136000, 47.0 + metres30, true},                // 120 s since the last report
        {151000, 47.0 + metres30 + 0.000224, false},    // 24.9 m: not moved
        {151000 + 1, 47.0 + metres30 + 0.000225, true}, // 25.02 m: moved
    };
    // Starts at 1 for the report sent on Ready and runs on through the steps, so a wrong step
    // shows at its own time.
    std::size_t expected = 1;
    for (const Step &s : steps) {
        nowMs = t0 + s.atMs;
        here = vesk::app::team::LatLon{s.lat, 8.0};
        pane->sendSelf();
        expected += s.sent ? 1 : 0;
        EXPECT_EQ(radio->packets.size(), expected) << "at " << s.atMs << " ms";
    }

    // A refused send changes nothing: the next call tries again.
    nowMs += 200000;
    radio->refuse = true;
    pane->sendSelf();
    EXPECT_EQ(radio->packets.size(), expected);
    radio->refuse = false;
    // If the refused send had been noted as the last report, 1 ms later neither limit would have
    // passed and nothing would be sent.
    nowMs += 1;
    pane->sendSelf();
    EXPECT_EQ(radio->packets.size(), expected + 1);

    // A radio ready again reports at once, whatever the limit says.
    radio->setTo(vesk::links::MeshRadio::Closed);
    radio->setTo(vesk::links::MeshRadio::Ready);
    EXPECT_EQ(radio->packets.size(), expected + 2);
}

// Text from the mesh may hold invalid UTF-8, characters special in XML, or be very long. The pane
// must still write an event that parses, and CoT it cannot parse must not reach the chat.
TEST_F(TeamRadioTest, OddRadioTextsAreRepairedOrDropped)
{
    makeReadyPane();
    QSignalSpy received(pane.get(), &vesk::app::team::TeamPane::cotReceived);
    mt::TakPli pli;
    pli.callsign = std::string("Bad\xff\xfe<&\"'>") + std::string(3000, 'x');
    // 0xC3 opens a two-byte UTF-8 character whose second byte is missing, so the uid ends in the
    // middle of a character.
    pli.uid = "ANDROID-\xc3";
    pli.latitudeI = 1;
    pli.longitudeI = 1;
    pane->handleMeshEvent(mt::TakPliEvent{header(0x42), pli});
    ASSERT_EQ(received.count(), 1);
    // Reading the event back shows that the special characters were escaped; raw in the XML they
    // would end the attribute or break the parse.
    const auto event = vesk::links::cot::parse(received[0][0].toByteArray().toStdString(), nowMs);
    ASSERT_TRUE(event);
    const auto *d = std::get_if<vesk::links::cot::Detection>(&*event);
    ASSERT_TRUE(d);
    // rfind with position 0 tests for a prefix, so what becomes of the 3000 filler characters is
    // left open here.
    EXPECT_EQ(d->callsign.rfind("Bad\xef\xbf\xbd\xef\xbf\xbd<&\"'>", 0), 0u) << "invalid bytes became U+FFFD";
    // 0x80 is a continuation byte and invalid on its own, so the whole text needs repair. It still
    // has to give one event and one chat line.
    pane->handleMeshEvent(mt::TextEvent{header(kNode, 1), std::string(70000, '\x80')});
    EXPECT_EQ(received.count(), 2);
    EXPECT_EQ(chats.size(), 1);
    pane->handleMeshEvent(mt::CotXmlEvent{header(kNode), "<event"});
    EXPECT_EQ(received.count(), 3) << "emitted, though it does not parse";
    EXPECT_EQ(chats.size(), 1);
}

// Replaces the fake radio by the real link over TCP and checks both directions: own report and
// chat are decoded with the published definitions, then packets encoded with them are sent in and
// followed to the pane. The team and nearby links stay fakes.
TEST_F(TeamRadioTest, ThroughTheStandInRadioOnLoopback)
{
    VESK_REQUIRE_TOOL(
        vesk::test::haveProgram("node") &&
            std::filesystem::exists(meshReference() / "node_modules/@meshtastic/protobufs/package.json") &&
            std::filesystem::exists(vesk::test::sourceDir() / "tests/reference/links/node_modules/@tak-ps/node-cot/package.json"),
        "node with tests/reference/meshtastic and tests/reference/links packages");
    StandInRadio standIn;
    ASSERT_TRUE(standIn.start());
    const std::string codec = "node " + vesk::test::shellQuote((meshReference() / "codec.mjs").string());
    const auto vectors = vesk::geo::test::runWithInput(codec, {"vectors"});
    ASSERT_TRUE(vectors);
    // Ready-made packets by name. A line reads as the name, a space and the packet, and is split
    // at the first space; lines without one are skipped.
    std::map<std::string, std::string> fromRadio;
    for (const std::string &line : *vectors) {
        const auto space = line.find(' ');
        if (space != std::string::npos)
            fromRadio[line.substr(0, space)] = line.substr(space + 1);
    }
    vesk::links::cot::MarkerReport marker;
    marker.uid = "FWD-257";
    marker.callsign = "Forwarded";
    marker.lat = 46.25;
    marker.lon = 7.75;
    const std::string forwarded = vesk::links::cot::writeMarker(marker, nowMs);
    // The marker's XML goes in as hex, so its quotes cannot break the JSON written by hand around
    // it.
    const auto packet257 =
        vesk::geo::test::runWithInput(codec, {"packet {\"from\": 99, \"id\": 5, \"port\": 257, \"payload\": \"" +
                                              QByteArray::fromStdString(forwarded).toHex().toStdString() + "\"}"});
    ASSERT_TRUE(packet257 && packet257->size() == 1);

    here = vesk::app::team::LatLon{47.5, 8.5};
    // makePane would put in the fake radio, so the services are put together here and the pane is
    // made from them directly.
    TeamServices services;
    services.makeTakLink = [this](QObject *parent) { return server = new FakeTakLink(parent); };
    services.makeNearby = [this](QObject *parent) { return nearby = new FakeNearby(parent); };
    // Filled in when the pane calls the factory below. That has to happen while the pane is being
    // constructed, since link is used soon after without another check. The parent passed in owns
    // the radio.
    vesk::links::MeshRadio *link = nullptr;
    services.makeRadio = [&link](QObject *parent) {
        link = new vesk::links::MeshRadio(parent);
        vesk::links::MeshRadio::Options options;
        options.replyTimeoutMs = 20000;
        link->setOptions(options);
        return link;
    };
    services.clock = [this] { return nowMs; };
    pane = std::make_unique<vesk::app::team::TeamPane>(hooks, nullptr, services);
    // Set before connecting, so that the first report already carries it.
    pane->findChild<QLineEdit *>("callsignEdit")->setText("Alpha");
    QSignalSpy received(pane.get(), &vesk::app::team::TeamPane::cotReceived);

    // The Wi-Fi radio at the address typed; the stand-in takes port 4403
    // unless another test holds it, and is then opened on its own port.
    selectWifi();
    pane->radioAddressEdit()->setText("127.0.0.1");
    if (standIn.port() == 4403)
        pane->radioConnectButton()->click();
    else
        link->openTcp("127.0.0.1", quint16(standIn.port()));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return !standIn.reports("toradio").isEmpty(); }, 30000));
    standIn.command("config match");
    ASSERT_TRUE(vesk::test::waitUntil([&] { return link->state() == vesk::links::MeshRadio::Ready; }, 30000));
    EXPECT_EQ(pane->radioStatusLabel()->text(),
              QStringLiteral("Connected to !11223344 (127.0.0.1:%1) · 1 other nodes known").arg(standIn.port()));

    // The own report went out at once on port 72 as the plugin reads it.
    ASSERT_TRUE(vesk::test::waitUntil([&] { return !standIn.packetPayloadsHex().empty(); }, 30000));
    // Chat to the whole team, cut to fit the radio.
    ASSERT_TRUE(pane->sendChat(QString(200, QChar(u'a'))));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return standIn.packetPayloadsHex().size() >= 2; }, 30000));
    std::vector<std::string> reads;
    for (const std::string &hex : standIn.packetPayloadsHex())
        reads.push_back("read-takpacket " + hex);
    const auto taken = vesk::geo::test::runWithInput(codec, reads);
    ASSERT_TRUE(taken && taken->size() == 2);
    const auto pli = nlohmann::json::parse((*taken)[0]);
    EXPECT_EQ(pli["contact"]["callsign"], "Alpha");
    EXPECT_EQ(pli["contact"]["deviceCallsign"], pane->localUid().toStdString());
    EXPECT_EQ(pli["pli"]["latitudeI"], 475000000);
    EXPECT_EQ(pli["pli"]["longitudeI"], 85000000);
    const auto chat = nlohmann::json::parse((*taken)[1]);
    EXPECT_EQ(chat["chat"]["to"], "All Chat Rooms");
    const std::string message = chat["chat"]["message"];
    EXPECT_LE(message.size(), 180u);
    // Whatever length is left, it must be an unaltered piece of the original text.
    EXPECT_EQ(message, std::string(message.size(), 'a'));
    // Two hex digits stand for one byte.
    EXPECT_LE(standIn.packetPayloadsHex()[1].size() / 2, 220u);

    // What the other nodes send becomes CoT in the pane.
    for (const char *name : {"text", "position", "tak_pli", "tak_chat"}) {
        ASSERT_EQ(fromRadio.count(name), 1u) << name;
        standIn.send(fromRadio[name]);
    }
    standIn.send(packet257->front());
    ASSERT_TRUE(vesk::test::waitUntil([&] { return received.count() >= 5; }, 30000));
    // A condition that never holds keeps the event loop running for 100 ms, so that a surplus
    // sixth event would arrive before the exact count is taken.
    vesk::test::waitUntil([] { return false; }, 100);
    ASSERT_EQ(received.count(), 5);
    std::vector<std::string> xml;
    for (const auto &args : received) {
        EXPECT_EQ(args[1].toString(), "radio");
        xml.push_back(args[0].toByteArray().toStdString());
    }
    // The text comes from a node without a known name and is shown by its number; the chat brings
    // its own callsign.
    EXPECT_EQ(chats, (QStringList{"!a1b2c3d4: hello mesh", "Charlie: on my way"}));
    ASSERT_TRUE(pane->contacts().count("MESHTASTIC-!00000005"));
    EXPECT_EQ(pane->contacts().at("ANDROID-77").name, "Bravo");
    EXPECT_EQ(pane->mapObjects().count("FWD-257"), 1u) << "a hand-placed marker is a drawing";
    // The XML inside a packet is handed on byte for byte and not written anew.
    EXPECT_EQ(xml[4], forwarded);

    const auto answers = vesk::geo::test::runWithInput(
        "node " + vesk::test::shellQuote((vesk::test::sourceDir() / "tests/reference/links/read-events.mjs").string()), xml);
    ASSERT_TRUE(answers && answers->size() == xml.size());
    // The text's uid is built from the node and its packet id, 77. The chat's uid ends in
    // "msg-1|x" and not in an id of the mt- form.
    const char *uids[] = {"GeoChat.MESHTASTIC-!a1b2c3d4.All Chat Rooms.mt-a1b2c3d4-77", "MESHTASTIC-!00000005", "ANDROID-77",
                          "GeoChat.ANDROID-78.All Chat Rooms.msg-1|x", "FWD-257"};
    for (std::size_t i = 0; i < xml.size(); ++i) {
        const auto answer = nlohmann::json::parse((*answers)[i]);
        ASSERT_TRUE(answer.value("ok", false)) << (*answers)[i];
        EXPECT_EQ(answer["raw"]["event"]["_attributes"]["uid"], uids[i]);
    }
    const auto position = nlohmann::json::parse((*answers)[1])["raw"]["event"];
    // Takes both forms an attribute can come back in, a JSON number or a string.
    const auto number = [](const nlohmann::json &v) {
        return v.is_number() ? v.get<double>() : QString::fromStdString(v.get<std::string>()).toDouble();
    };
    EXPECT_EQ(number(position["point"]["_attributes"]["lat"]), 47.1234567);
    EXPECT_EQ(number(position["point"]["_attributes"]["hae"]), 250);
    EXPECT_EQ(number(position["detail"]["track"]["_attributes"]["course"]), 90);
    EXPECT_EQ(number(position["detail"]["track"]["_attributes"]["speed"]), 12);
}

// When the radio is the only link joined, sendChat's result depends on it alone: false means that
// nobody was sent the message.
TEST_F(TeamRadioTest, AChatOnlyTheRadioCouldCarryAndItRefused)
{
    makePane();
    EXPECT_FALSE(pane->onlyTheRadioIsJoined());
    radio->setTo(vesk::links::MeshRadio::Ready);
    // here is empty, so becoming ready sends no own report and the packet list below counts
    // nothing but chat.
    EXPECT_TRUE(pane->onlyTheRadioIsJoined());
    // A callsign so long that no packet of it fits the radio's 220 bytes.
    pane->findChild<QLineEdit *>("callsignEdit")->setText(QString(230, QChar(u'C')));
    EXPECT_FALSE(pane->sendChat("hello"));
    EXPECT_TRUE(radio->packets.empty());
    pane->findChild<QLineEdit *>("callsignEdit")->setText("Alpha");
    // The same text goes through with a short callsign, which shows that the length was what
    // stopped it.
    EXPECT_TRUE(pane->sendChat("hello"));
    // With a second path up the radio is no longer the only one, though it is still ready.
    nearby->start();
    EXPECT_FALSE(pane->onlyTheRadioIsJoined());
}
