// The mesh radio: its status line, every event it hears from other nodes turned into CoT and
// applied like an event from nearby TAK, and the own position report over
// the radio with its rate limit.
#include "app/team/TeamSession.h"

#include <cmath>

#include "links/MeshRadio.h"
#include "links/cot/CotEvent.h"
#include "links/cot/CotWriter.h"
#include "links/meshtastic/TakOverMesh.h"
#include "links/meshtastic/ToRadio.h"

namespace vesk::app::team {

namespace {

// The ATAK plugin port.
constexpr quint32 kTakPort = 72;

// Radio texts are the bytes a node sent: invalid UTF-8 is repaired before it
// goes into an event.
std::string repaired(const std::string &bytes) { return QString::fromUtf8(bytes).toStdString(); }

// Whether an event heard on the radio may go on to the team under the
// user's own sign-in: deletes, review verdicts and item payloads may not.
bool relayable(const vesk::links::cot::Event &event, const std::string &xml)
{
    if (std::holds_alternative<vesk::links::cot::Delete>(event))
        return false;
    // A verdict is parsed as an ordinary detection, and only its type gives it away.
    if (const auto *d = std::get_if<vesk::links::cot::Detection>(&event); d && d->type == "t-x-vesk-review")
        return false;
    // The raw text is searched, so the element is caught whatever kind of event it was parsed as.
    return xml.find("<__vesk") == std::string::npos;
}

} // namespace

// Positions and texts of a node both use this uid, so they fall to the same contact.
QString TeamSession::meshContactUid(uint32_t node)
{
    return QStringLiteral("MESHTASTIC-") + QString::fromStdString(vesk::links::meshtastic::nodeIdText(node));
}

std::string TeamSession::meshMessageId(const vesk::links::meshtastic::PacketHeader &header)
{
    // substr(1) drops the leading mark of the node text, which must not be empty. "!a1b2c3d4" with
    // packet 77 gives "mt-a1b2c3d4-77", and the same packet heard twice gives the same id.
    return "mt-" + vesk::links::meshtastic::nodeIdText(header.from).substr(1) + "-" + std::to_string(header.id);
}

void TeamSession::refreshRadioStatus()
{
    const int state = m_radio->state();
    const bool ready = state == vesk::links::MeshRadio::Ready;
    // The own node's name is looked up only in the Ready state; otherwise an empty name is passed.
    const TeamLinks::RadioLine line =
        TeamLinks::radioLine(state, m_radio->lastError(), m_radio->label(),
                             ready ? m_radio->nodeName(m_radio->myNodeNum()) : QString(), m_radio->nodeCount());
    emit radioLineChanged(line.button, line.status);
}

// Each block takes one kind of event, rewrites it as CoT and hands it to injectFromRadio. Kinds
// without a block are ignored.
void TeamSession::handleMeshEvent(const vesk::links::meshtastic::Event &event)
{
    namespace mt = vesk::links::meshtastic;
    const qint64 time = now();
    const quint32 own = m_radio->myNodeNum();
    // An own number of 0 counts as not known, and then no packet is taken for the user's own.
    const auto fromOwnNode = [own](const mt::PacketHeader &header) { return own != 0 && header.from == own; };
    const auto nodeName = [this](uint32_t node) { return m_radio->nodeName(node).toStdString(); };

    if (std::holds_alternative<mt::ConfigComplete>(event) || std::holds_alternative<mt::UserEvent>(event)) {
        refreshRadioStatus();
        return;
    }
    if (const auto *e = std::get_if<mt::TakPliEvent>(&event)) {
        const mt::TakPli &pli = e->pli;
        // The uid is checked besides the node number, so the own report is also dropped when it
        // comes in from a different node.
        if (fromOwnNode(e->header) || QString::fromStdString(repaired(pli.uid)) == localUid())
            return;
        vesk::links::cot::SelfReport report;
        report.uid = repaired(pli.uid);
        report.callsign = pli.callsign.empty() ? nodeName(e->header.from) : repaired(pli.callsign);
        // Degrees come as whole ten-millionths: 515000000 becomes 51.5.
        report.lat = pli.latitudeI * 1e-7;
        report.lon = pli.longitudeI * 1e-7;
        report.hae = pli.altitude;
        report.role = mt::roleName(int(pli.role));
        report.team = mt::teamName(int(pli.team));
        // The unsigned value is capped before the cast, so a huge one cannot turn negative.
        // Without a battery value the field stays unset.
        if (pli.battery)
            report.battery = int32_t(std::min<uint32_t>(*pli.battery, INT32_MAX));
        report.course = double(pli.course);
        report.speed = double(pli.speed);
        // Ten minutes, against thirty for the plain node positions further down.
        report.staleSeconds = 600;
        injectFromRadio(vesk::links::cot::writeSelf(report, time), QString::fromStdString(report.uid));
        return;
    }
    if (const auto *e = std::get_if<mt::TakChatEvent>(&event)) {
        // Only the common room is taken over; chat for other rooms or single people is dropped.
        if (fromOwnNode(e->header) || e->chat.room != "All Chat Rooms")
            return;
        vesk::links::cot::OutgoingChat chat;
        chat.senderUid = repaired(e->chat.uid);
        chat.senderCallsign = e->chat.callsign.empty() ? nodeName(e->header.from) : repaired(e->chat.callsign);
        chat.text = repaired(e->chat.message);
        // The sender's own message id is kept where there is one, and the packet header supplies a
        // stand-by.
        const std::string id = e->chat.messageId.empty() ? meshMessageId(e->header) : repaired(e->chat.messageId);
        injectFromRadio(vesk::links::cot::writeChat(chat, time, id), QString());
        return;
    }
    if (const auto *e = std::get_if<mt::PositionEvent>(&event)) {
        if (fromOwnNode(e->header))
            return;
        const mt::Position &p = e->position;
        vesk::links::cot::SelfReport report;
        report.uid = meshContactUid(e->header.from).toStdString();
        report.callsign = nodeName(e->header.from);
        report.lat = p.latitudeI * 1e-7;
        report.lon = p.longitudeI * 1e-7;
        // A missing altitude is reported as 0, while a missing course or speed is left unset.
        report.hae = p.altitude ? double(*p.altitude) : 0.0;
        // The track comes in hundred-thousandths of a degree: 9000000 becomes 90.
        if (p.groundTrack)
            report.course = *p.groundTrack * 1e-5;
        if (p.groundSpeed)
            report.speed = double(*p.groundSpeed);
        report.staleSeconds = 1800;
        injectFromRadio(vesk::links::cot::writeSelf(report, time), QString::fromStdString(report.uid));
        return;
    }
    if (const auto *e = std::get_if<mt::TextEvent>(&event)) {
        // A text addressed to a single node is not put into the team chat, and neither is an empty
        // one.
        if (fromOwnNode(e->header) || e->header.to != mt::kBroadcast || e->text.empty())
            return;
        vesk::links::cot::OutgoingChat chat;
        chat.senderUid = meshContactUid(e->header.from).toStdString();
        chat.senderCallsign = nodeName(e->header.from);
        chat.text = repaired(e->text);
        injectFromRadio(vesk::links::cot::writeChat(chat, time, meshMessageId(e->header)), QString());
        return;
    }
    // The packet already holds CoT, so it is passed on unchanged. No heard uid is given, so this
    // path marks no contact as heard on the radio.
    if (const auto *e = std::get_if<mt::CotXmlEvent>(&event)) {
        if (!fromOwnNode(e->header))
            injectFromRadio(e->xml, QString());
    }
}

void TeamSession::injectFromRadio(const std::string &xml, const QString &heardUid)
{
    // Emitted before parsing, so listeners also get text that parseHeard then rejects.
    emit cotReceived(QByteArray::fromStdString(xml), QStringLiteral("radio"));
    const auto event = parseHeard(xml);
    if (!event)
        return;
    // Marked before handleCot, so whatever looks the uid up during the handling already finds it
    // heard on the radio.
    if (!heardUid.isEmpty())
        m_links.markHeardOnRadio(heardUid);
    // The flag must be true only while handleCot runs. A return added in between would have to
    // clear it, or later events would pass for radio events.
    m_handlingRadioEvent = true;
    handleCot(*event, true);
    m_handlingRadioEvent = false;
    // The text goes on as heard, under the uid of its sender and not the user's.
    if (relayable(*event, xml))
        sendCotToTeam(xml);
}

void TeamSession::sendSelfOverRadio(double latitude, double longitude)
{
    const qint64 time = now();
    // sendSelf may call this far more often than the radio should send; m_links weighs the time
    // and the position and decides whether a report is due.
    if (!m_links.radioReportDue(time, latitude, longitude))
        return;
    vesk::links::meshtastic::OutgoingTakPli pli;
    pli.callsign = callsign().toStdString();
    pli.uid = localUid().toStdString();
    pli.team = vesk::links::meshtastic::teamFromName(m_identity.team.toStdString());
    pli.role = vesk::links::meshtastic::roleFromName(m_identity.role.toStdString());
    pli.latitude = latitude;
    pli.longitude = longitude;
    // A failed send returns before radioReported, so it does not count against the rate limit and
    // the next call can try again.
    if (!m_radio->sendPacket(kTakPort, vesk::links::meshtastic::encodeTakPli(pli)))
        return;
    // The values recorded are the same ones that were checked and sent, so the next check measures
    // from this very report.
    m_links.radioReported(time, latitude, longitude);
}

} // namespace vesk::app::team
