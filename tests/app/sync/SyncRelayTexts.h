/*
 * Turns the relay's reports into SyncMessage values and back: sentBy() decodes what one peer sent,
 * typesOf() shortens the result to strings that a test can compare at once, and say() with
 * marker() builds the bytes that SyncRelay::say() takes.
 */
#pragma once

// What the tests' relay heard, decoded, and the texts its scripted members say.

#include "app/sync/SyncSession.h"
#include "tests/app/sync/SyncRelay.h"

#include <QByteArray>
#include <QJsonObject>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vesk::app::sync::test {

// The messages the relay got from the member `peerId`, decoded.
inline std::vector<SyncMessage> sentBy(vesk::test::SyncRelay &relay, const std::string &peerId)
{
    std::vector<SyncMessage> out;
    for (const QJsonObject &r : relay.reports("message")) {
        const QByteArray text = QByteArray::fromBase64(r.value("data").toString().toLatin1());
        // Texts that do not decode are passed over, like those of other senders.
        if (auto m = SyncSession::decodeEnvelope(std::string_view(text.constData(), text.size())); m && m->from == peerId)
            out.push_back(std::move(*m));
    }
    return out;
}

inline std::vector<std::string> typesOf(const std::vector<SyncMessage> &messages)
{
    std::vector<std::string> out;
    // An obj with id m1 becomes "obj:m1", a chat just "chat"; an id that is no string makes get()
    // throw.
    for (const SyncMessage &m : messages)
        out.push_back(m.type == "obj" || m.type == "del" ? m.type + ":" + m.data["id"].get<std::string>() : m.type);
    return out;
}

inline QByteArray say(const std::string &type, const nlohmann::json &data, const std::string &from, const std::string &code)
{
    return QByteArray::fromStdString(SyncSession::encodeEnvelope(SyncMessage{type, data, from, code}));
}

inline nlohmann::json marker(const std::string &id, double lat, double lng)
{
    return nlohmann::json{{"id", id}, {"type", "marker"}, {"name", id}, {"latlng", {{"lat", lat}, {"lng", lng}}}};
}

} // namespace vesk::app::sync::test
