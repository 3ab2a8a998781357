// Team chat: one message from the user over every path that is joined
// (the TAK server, nearby TAK with direct answers to those who wrote to the
// user, the mesh radio, plugin links), the lines of the chat log, and the
// two general senders that put one ready event on nearby TAK and the TAK
// server.
#include "app/team/TeamSession.h"

#include <QDateTime>

#include "links/MeshRadio.h"
#include "links/TakMesh.h"
#include "links/cot/CotWriter.h"
#include "links/meshtastic/ToRadio.h"

namespace vesk::app::team {

namespace {

constexpr const char *kAllChatRooms = "All Chat Rooms";
// How long a nearby sender who wrote to the user directly is answered directly.
constexpr qint64 kPartnerAnswerMs = 3600000;
// The radio's chat text and packet limits.
constexpr std::size_t kRadioTextBytes = 180;
constexpr std::size_t kRadioPayloadBytes = 220;

// `text` cut to at most `bytes` bytes, never inside a UTF-8 character.
std::string cutAtCharacter(const std::string &text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// The last character of `text` dropped (a whole UTF-8 sequence).
void dropLastCharacter(std::string &text)
{
    if (text.empty())
        return;
    std::size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

} // namespace

bool TeamSession::sendChat(const QString &message)
{
    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty())
        return false;
    const bool server = takServerConnected();
    const bool near = m_nearby->isOn();
    const bool radio = radioReady();
    const bool plugins = m_links.anyPluginLink();
    if (!server && !near && !radio && !plugins)
        return false;

    vesk::links::cot::OutgoingChat group;
    group.senderUid = localUid().toStdString();
    group.senderCallsign = callsign().toStdString();
    group.text = trimmed.toStdString();
    const qint64 time = now();
    const std::string id = vesk::links::cot::randomHex();
    const std::string xml = vesk::links::cot::writeChat(group, time, id);
    // The copy a server or a device repeats back is not shown again.
    isNewChat("GeoChat." + group.senderUid + "." + kAllChatRooms + "." + id);

    bool ok = sendChatToRadio(group.senderUid, group.senderCallsign, group.text, id);
    if (plugins) {
        QJsonObject traffic = identityJson();
        traffic.insert(QStringLiteral("kind"), QStringLiteral("chat"));
        traffic.insert(QStringLiteral("text"), trimmed);
        traffic.insert(QStringLiteral("room"), QLatin1String(kAllChatRooms));
        traffic.insert(QStringLiteral("messageId"), QString::fromStdString(id));
        emit ownTraffic(traffic);
        ok = true;
    }
    if (server)
        ok = m_takLink->send(QString::fromStdString(xml)) || ok;
    if (near) {
        // Those who wrote to the user lately get a direct message each.
        std::set<QString> answered;
        for (const auto &[uid, partner] : m_chat.partners()) {
            if (time - partner.heardMs > kPartnerAnswerMs)
                continue;
            const auto contact = m_model.contacts().find(QString::fromStdString(uid));
            if (contact == m_model.contacts().end() || contact->second.endpoint.isEmpty())
                continue;
            vesk::links::cot::OutgoingChat direct = group;
            direct.recipientUid = uid;
            direct.recipientCallsign = contact->second.name.toStdString();
            const std::string directXml = vesk::links::cot::writeChat(direct, time, vesk::links::cot::randomHex());
            if (m_nearby->sendDirect(contact->second.endpoint, QByteArray::fromStdString(directXml))) {
                answered.insert(contact->first);
                ok = true;
            }
        }
        // The group copy, unless every local TAK device got a direct one.
        bool groupCopy = answered.empty();
        for (const auto &[uid, contact] : m_model.contacts()) {
            if (groupCopy)
                break;
            groupCopy =
                contact.heardLocally && answered.count(uid) == 0 && (!contact.endpoint.isEmpty() || !contact.platform.isEmpty());
        }
        if (groupCopy)
            ok = m_nearby->sendChat(QByteArray::fromStdString(xml)) || ok;
    }
    return ok;
}

bool TeamSession::submitChat(const QString &message)
{
    if (!sendChat(message))
        return false;
    const QString name = callsign().isEmpty() ? tr("You") : callsign();
    appendChatLine(name, message.trimmed(), true);
    return true;
}

bool TeamSession::sendChatToRadio(const std::string &senderUid, const std::string &senderCallsign, const std::string &message,
                                  const std::string &messageId)
{
    if (!radioReady())
        return false;
    vesk::links::meshtastic::OutgoingTakChat chat;
    chat.callsign = senderCallsign;
    chat.uid = senderUid;
    chat.messageId = messageId;
    // At most 180 bytes of text, and less where the packet would not fit the
    // radio's 220 bytes; always cut between characters.
    chat.message = cutAtCharacter(message, kRadioTextBytes);
    std::vector<uint8_t> payload = vesk::links::meshtastic::encodeTakChat(chat);
    while (payload.size() > kRadioPayloadBytes && !chat.message.empty()) {
        dropLastCharacter(chat.message);
        payload = vesk::links::meshtastic::encodeTakChat(chat);
    }
    return m_radio->sendPacket(72, payload);
}

void TeamSession::appendChatLine(const QString &name, const QString &message, bool own)
{
    const QString time = QDateTime::fromMSecsSinceEpoch(now()).toString(QStringLiteral("HH:mm"));
    const QString display = own ? name + tr(" (you)") : name;
    m_chat.addLine(QStringLiteral("%1  %2: %3").arg(time, display, message));
    emit changed();
}

void TeamSession::sendCotToTeam(const std::string &xml)
{
    if (xml.empty())
        return;
    if (m_nearby->isOn())
        m_nearby->sendSa(QByteArray::fromStdString(xml));
    if (takServerConnected())
        m_takLink->send(QString::fromStdString(xml));
}

bool TeamSession::shareCot(const std::string &xml)
{
    if (xml.empty() || (!m_nearby->isOn() && !takServerConnected()))
        return false;
    sendCotToTeam(xml);
    return true;
}

} // namespace vesk::app::team
