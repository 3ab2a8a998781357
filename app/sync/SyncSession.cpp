/*
 * Holds one member's identity and session code, builds the outgoing messages and turns incoming
 * texts into events. handleMessage decodes a text, filters it through `accepts` and branches on
 * its type: "hi" and "pos" update the member list, while the other types only return their
 * content. The list is a map by peer id plus m_order, which keeps the order of joining; both must
 * change together. Ageing takes two steps: takeStale marks silent members, removeStaleMembers
 * drops the marked ones, and a new position in between clears the mark.
 */
#include "app/sync/SyncSession.h"

#include "app/sync/SyncCodes.h"
#include "base/AsciiText.h"

#include <chrono>
#include <cmath>

namespace vesk::app::sync {

namespace {

// Compares without regard to case. "Unknown" is what readChat shows for a sender without a name,
// so `start` does not let a member take it.
bool isUnknown(std::string_view text)
{
    constexpr std::string_view word = "unknown";
    if (text.size() != word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (base::lowerAscii(text[i]) != word[i])
            return false;
    return true;
}

// The position in this table is the transport number, so the order must agree with
// syncTransportFromKey and with the test for 2 in syncRelayAddress.
const SyncTransport kTransports[3] = {
    {"mesh", "Local network", false},
    {"lan", "Hub / relay", true},
    {"p2p", "Internet / cell", false},
};

} // namespace

// A number outside the table falls back to the first entry, the local network.
const SyncTransport &syncTransport(int index) { return kTransports[index < 0 || index > 2 ? 0 : index]; }

int syncTransportFromKey(std::string_view key)
{
    if (key == "lan" || key == "ws")
        return 1;
    if (key == "p2p")
        return 2;
    return 0;
}

std::string syncRelayAddress(int transport, std::string_view address, std::string_view hostedEndpoint)
{
    return std::string(transport == 2 ? hostedEndpoint : address);
}

// ---- member list ----

const SyncMember *SyncMembers::find(std::string_view peerId) const
{
    const auto it = m_byPeer.find(std::string(peerId));
    return it == m_byPeer.end() ? nullptr : &it->second;
}

// A peer already in the list is let through even when the list is full. m_refused goes up with
// each refused call, so one peer that keeps sending is counted again and again.
bool SyncMembers::full(std::string_view peerId)
{
    if (m_order.size() < kMaxMembers || find(peerId))
        return false;
    ++m_refused;
    return true;
}

SyncMember &SyncMembers::store(SyncMember member)
{
    const auto [it, inserted] = m_byPeer.insert_or_assign(member.peerId, std::move(member));
    // Only a new peer is appended, so an update keeps the member's place and no id stands in
    // m_order twice.
    if (inserted)
        m_order.push_back(it->first);
    return it->second;
}

std::string SyncMembers::pickColor(const SyncMember *existing, std::optional<std::string_view> fromMessage)
{
    std::string base;
    if (existing) {
        base = existing->color;
    } else {
        base = syncPalette()[m_colorTurn % syncPalette().size()];
        // The turn moves on for each new member, even when the message's own colour is used in the
        // end. If the first peer brings a colour and the second does not, the second gets palette
        // entry 1, not 0.
        ++m_colorTurn;
    }
    if (fromMessage && isSyncColor(*fromMessage))
        return std::string(*fromMessage);
    return base;
}

// Works on a copy, so the list stays as it was until `store`. The capacity test comes first, so a
// refused peer does not use up a palette colour.
std::optional<SyncMember> SyncMembers::toUpdate(std::string_view peerId, const std::optional<std::string> &color)
{
    if (full(peerId))
        return std::nullopt;
    const SyncMember *existing = find(peerId);
    SyncMember member = existing ? *existing : SyncMember{};
    if (!existing)
        member.peerId = std::string(peerId);
    member.color = pickColor(existing, color ? std::optional<std::string_view>(*color) : std::nullopt);
    return member;
}

// A missing name or role keeps the earlier one. lastSeen and the stale mark are not touched, so a
// greeting alone does not make a stale member fresh again.
const SyncMember *SyncMembers::applyHello(std::string_view peerId, std::optional<std::string> name,
                                          std::optional<std::string> role, std::optional<std::string> color)
{
    std::optional<SyncMember> member = toUpdate(peerId, color);
    if (!member)
        return nullptr;
    if (name)
        member->name = std::move(name);
    if (role)
        member->role = std::move(role);
    return &store(std::move(*member));
}

const SyncMember *SyncMembers::applyPosition(std::string_view peerId, const SyncPositionReport &report)
{
    // Coordinates are checked before toUpdate, so a bad report neither adds a member nor takes a
    // palette colour.
    if (!report.lat || !report.lng || !std::isfinite(*report.lat) || !std::isfinite(*report.lng) || *report.lat < -90 ||
        *report.lat > 90 || *report.lng < -180 || *report.lng > 180)
        return nullptr;
    std::optional<SyncMember> found = toUpdate(peerId, report.color);
    if (!found)
        return nullptr;
    SyncMember &member = *found;
    if (report.name)
        member.name = report.name;
    if (report.role)
        member.role = report.role;
    member.lat = report.lat;
    member.lng = report.lng;
    // A report without a heading leaves the last known one in place.
    if (report.heading)
        member.heading = report.heading;
    member.lastSeen = report.ts;
    member.stale = false;
    return &store(std::move(*found));
}

std::vector<SyncMember> SyncMembers::markStale(long long nowMs)
{
    std::vector<SyncMember> out;
    for (const std::string &peer : m_order) {
        SyncMember &member = m_byPeer.at(peer);
        // Members whose lastSeen is unset, such as those known only by a greeting, are passed
        // over. An age of exactly kStaleAfterMs still counts as fresh, and a member already marked
        // is not returned again.
        if (!member.stale && member.lastSeen && nowMs - *member.lastSeen > kStaleAfterMs) {
            member.stale = true;
            out.push_back(member);
        }
    }
    return out;
}

// Goes by the marks that markStale set and does not look at the clock, so a member that fell
// silent since the last marking stays.
std::vector<SyncMember> SyncMembers::removeStale()
{
    std::vector<SyncMember> out;
    std::vector<std::string> kept;
    for (std::string &peer : m_order) {
        auto it = m_byPeer.find(peer);
        // The iterator is used without a check, which relies on every id in m_order having its
        // entry in the map.
        if (it->second.stale) {
            out.push_back(std::move(it->second));
            m_byPeer.erase(it);
        } else {
            kept.push_back(std::move(peer));
        }
    }
    m_order = std::move(kept);
    return out;
}

std::vector<SyncMember> SyncMembers::all() const
{
    std::vector<SyncMember> out;
    out.reserve(m_order.size());
    for (const std::string &peer : m_order)
        out.push_back(m_byPeer.at(peer));
    return out;
}

bool SyncMembers::erase(std::string_view peerId)
{
    const auto it = m_byPeer.find(std::string(peerId));
    if (it == m_byPeer.end())
        return false;
    m_byPeer.erase(it);
    // Leaving the id in m_order would make `all` and markStale throw, since they look up each id
    // with `at`.
    std::erase(m_order, std::string(peerId));
    return true;
}

void SyncMembers::clear()
{
    m_byPeer.clear();
    m_order.clear();
    // The first member after a clear gets the first palette colour again.
    m_colorTurn = 0;
    m_refused = 0;
}

// ---- session ----

SyncStart SyncSession::start(std::string_view peerId, std::string_view name, std::string_view role, std::string_view color,
                             std::string_view typedCode, std::string_view address, int transport,
                             std::function<long long()> clock)
{
    // The name is judged before the address, so when both are missing the caller hears of the
    // name. Both checks precede the building of the session.
    const std::string_view ownName = base::trimAscii(name);
    if (ownName.empty() || isUnknown(ownName))
        return SyncStartError::NoName;
    if (syncTransport(transport).needsAddress && base::trimAscii(address).empty())
        return SyncStartError::NoAddress;
    std::string code = normalizeSessionCode(typedCode);
    // When normalising leaves nothing of the typed code, a new one is made in its place.
    if (code.empty())
        code = makeSessionCode();
    SyncSession session;
    session.m_peerId = std::string(peerId);
    session.m_name = std::string(ownName);
    const std::string_view ownRole = base::trimAscii(role);
    session.m_role = ownRole.empty() ? std::string("Member") : std::string(ownRole);
    session.m_color = syncOwnColor(color.empty() ? std::nullopt : std::optional<std::string_view>(color));
    session.m_code = std::move(code);
    // An empty clock is allowed; `now` then reads the system clock.
    session.m_clock = std::move(clock);
    return session;
}

// Multicast brings a member's own messages back, so they are dropped by peer id. A message without
// a session code is let in, while one with another code is not.
bool SyncSession::accepts(const SyncMessage &message) const
{
    if (message.from.empty() || message.from == m_peerId)
        return false;
    return message.session.empty() || message.session == m_code;
}

long long SyncSession::now() const
{
    // The clock given to `start` must count in milliseconds since the Unix epoch, as the system
    // clock does below, because the value is sent to other members and compared with theirs.
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

SyncMessage SyncSession::makeMessage(std::string_view type, JSON data) const
{
    return SyncMessage{std::string(type), std::move(data), m_peerId, m_code};
}

SyncMessage SyncSession::helloMessage() const
{
    JSON body = JSON::object();
    body["name"] = m_name;
    body["role"] = m_role;
    body["color"] = m_color;
    body["peerId"] = m_peerId;
    body["session"] = m_code;
    return makeMessage("hi", std::move(body));
}

SyncMessage SyncSession::positionMessage(double lat, double lng, std::optional<double> heading) const
{
    JSON body = JSON::object();
    body["lat"] = lat;
    body["lng"] = lng;
    // A heading that is not finite would be written as null, and the reader's number rule would
    // turn that into 0.
    if (heading && std::isfinite(*heading))
        body["heading"] = *heading;
    body["ts"] = static_cast<std::int64_t>(now());
    // Name, role and colour travel with each position, so a receiver that missed the greeting
    // still learns them.
    body["name"] = m_name;
    body["role"] = m_role;
    body["color"] = m_color;
    return makeMessage("pos", std::move(body));
}

SyncMessage SyncSession::chatMessage(std::string_view content, std::string_view id) const
{
    JSON body = JSON::object();
    body["id"] = std::string(id);
    body["type"] = "text";
    body["content"] = std::string(content);
    body["name"] = m_name;
    body["role"] = m_role;
    body["from"] = m_peerId;
    body["via"] = "lan";
    body["color"] = m_color;
    body["ts"] = static_cast<std::int64_t>(now());
    return makeMessage("chat", std::move(body));
}

SyncMessage SyncSession::chatText(std::string_view content) const
{
    // Peer "p7" at 1700000000000 gets the id "p7:1700000000000". The whole must fit the 64
    // characters of isSyncId, or the receiver's readChat refuses the entry.
    return chatMessage(content, m_peerId + ":" + std::to_string(now()));
}

SyncMessage SyncSession::itemMessage(JSON item) const { return makeMessage("obj", std::move(item)); }

SyncMessage SyncSession::deleteMessage(std::string_view id) const
{
    JSON body = JSON::object();
    body["id"] = std::string(id);
    return makeMessage("del", std::move(body));
}

// Returns nullopt whenever there is nothing to pass on: text that cannot be decoded, a message
// `accepts` refuses, an unusable body or an unknown type.
std::optional<SyncEvent> SyncSession::handleMessage(std::string_view text)
{
    // The flag describes the latest text only, so it is cleared even when that text turns out to
    // be unusable.
    m_newMember = false;
    std::optional<SyncMessage> message = decodeEnvelope(text);
    if (!message || !accepts(*message))
        return std::nullopt;
    const std::string &from = message->from;
    JSON &body = message->data;
    const std::string &type = message->type;
    if (type == "hi") {
        // This has to be asked before applyHello, which would put the peer in the list.
        m_newMember = m_members.find(from) == nullptr;
        const SyncMember *member =
            m_members.applyHello(from, readSyncText(body, "name"), readSyncText(body, "role"), readSyncText(body, "color"));
        if (!member)
            return std::nullopt;
        return SyncMemberEvent{from, *member};
    }
    if (type == "pos") {
        if (!body.is_object())
            return std::nullopt;
        m_newMember = m_members.find(from) == nullptr;
        SyncPositionReport report;
        report.lat = readSyncNumber(body, "lat");
        report.lng = readSyncNumber(body, "lng");
        report.heading = readSyncNumber(body, "heading");
        report.name = readSyncText(body, "name");
        report.role = readSyncText(body, "role");
        report.color = readSyncText(body, "color");
        const long long local = now();
        long long ts = local;
        // Numbers beyond the 64-bit range saturate; a time ahead of the
        // local clock is taken as now, so that nobody looks fresher than
        // they can be.
        if (const auto given = readSyncNumber(body, "ts")) {
            const double whole = std::trunc(*given);
            // 9.2e18 lies just inside the 64-bit limit of about 9.223e18. Converting a double
            // beyond that limit is undefined in C++, so the cast is reached only by values it can
            // hold.
            ts = whole >= 9.2e18 ? local : whole <= -9.2e18 ? static_cast<long long>(-9.2e18) : static_cast<long long>(whole);
        }
        // With a local time of 1000, a report stamped 5000 counts as 1000 and one stamped 400
        // stays 400.
        report.ts = std::min(ts, local);
        const SyncMember *member = m_members.applyPosition(from, report);
        if (!member)
            return std::nullopt;
        return SyncMemberEvent{from, *member};
    }
    if (type == "obj") {
        std::optional<JSON> item = readPlanItem(std::move(body));
        if (!item)
            return std::nullopt;
        // The last field is true only when the message itself carried this session's code.
        // `accepts` also lets messages without a code through, and this tells the two apart.
        return SyncItemEvent{from, std::move(*item), !message->session.empty() && message->session == m_code};
    }
    if (type == "del") {
        if (!body.is_object())
            return std::nullopt;
        // Any text that is not blank will do here; it is not held to the isSyncId rule that
        // readPlanItem applies.
        std::optional<std::string> id = readSyncText(body, "id");
        if (!id)
            return std::nullopt;
        return SyncDeleteEvent{from, std::move(*id)};
    }
    if (type == "chat") {
        std::optional<JSON> chat = readChat(body, now());
        if (!chat)
            return std::nullopt;
        return SyncChatEvent{from, std::move(*chat)};
    }
    if (type == "cot") {
        // Null covers both a missing "d" and one sent as null. Any other body is handed on
        // unchecked.
        if (body.is_null())
            return std::nullopt;
        return SyncCotEvent{from, std::move(body)};
    }
    return std::nullopt;
}

std::vector<SyncMember> SyncSession::takeStale() { return m_members.markStale(now()); }

std::vector<SyncMember> SyncSession::removeStaleMembers() { return m_members.removeStale(); }

void SyncSession::clearMembers() { m_members.clear(); }

bool syncHelloDue(bool newMember, long long nowMs, long long lastAnswerMs)
{
    // A last answer of 0 means none was given yet. After an answer at 10000, a new member at 11500
    // gets none and one at 12000 does, so a burst of arrivals does not set off a greeting for
    // each.
    return newMember && (lastAnswerMs == 0 || nowMs - lastAnswerMs >= 2000);
}

} // namespace vesk::app::sync
