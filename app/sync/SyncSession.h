#pragma once

// The state of one Team Sync session as this member sees it: who this
// member is, the session code, the other members with their last positions,
// and the messages this member sends. Plain data with operations, no
// sockets or timers; used on one thread.

#include "app/sync/SyncMessage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vesk::app::sync {

// One way to carry a session: 0 the local multicast group, 1 a relay at the
// hub address the user types, 2 the hosted relay.
struct SyncTransport {
    std::string_view key;
    std::string_view label;
    bool needsAddress = false;
};

// Rows 0 to 2; callers pass only those indexes.
const SyncTransport &syncTransport(int index);
// 1 for "lan" and "ws", 2 for "p2p", 0 otherwise (exact, case-sensitive).
int syncTransportFromKey(std::string_view key);
inline constexpr std::string_view kDefaultHostedTeamEndpoint = "wss://team.quorvale.app/v1/team";
// Transport 2: the hosted endpoint; any other: the address as given.
std::string syncRelayAddress(int transport, std::string_view address,
                             std::string_view hostedEndpoint = kDefaultHostedTeamEndpoint);

struct SyncMember {
    std::string peerId;
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::string color = "#3b82f6";
    std::optional<double> lat;
    std::optional<double> lng;
    std::optional<double> heading;
    std::optional<long long> lastSeen; // ms since the Unix epoch
    bool stale = false;
};

struct SyncPositionReport {
    std::optional<double> lat;
    std::optional<double> lng;
    std::optional<double> heading;
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::optional<std::string> color;
    long long ts = 0;
};

// The other members, in the order they were first heard. At most
// kMaxMembers (4096) are kept: a flood of new peer ids adds nobody beyond
// it (members already listed are still updated), and every newcomer turned
// away is counted in refusedNewcomers() for the pane's log line. Finding,
// adding and updating a member are O(1) on average.
class SyncMembers {
public:
    static constexpr std::size_t kMaxMembers = 4096;

    // A member silent for longer than this is stale.
    static constexpr long long kStaleAfterMs = 45000;

    const SyncMember *find(std::string_view peerId) const;
    // Null when the list is full and the peer is not in it.
    const SyncMember *applyHello(std::string_view peerId, std::optional<std::string> name, std::optional<std::string> role,
                                 std::optional<std::string> color);
    // Null when the report is not a valid position (or the list is full).
    const SyncMember *applyPosition(std::string_view peerId, const SyncPositionReport &report);
    // The stored colour, or the next palette turn for a new member, unless
    // the message brings a colour text of its own.
    std::string pickColor(const SyncMember *existing, std::optional<std::string_view> fromMessage);
    // Marks and returns the members silent for more than kStaleAfterMs.
    std::vector<SyncMember> markStale(long long nowMs);
    std::vector<SyncMember> removeStale();
    std::vector<SyncMember> all() const;
    bool erase(std::string_view peerId);
    void clear();
    std::size_t size() const { return m_order.size(); }
    std::uint64_t colorTurn() const { return m_colorTurn; }
    // Newcomers turned away because the list was full, since the last clear.
    std::uint64_t refusedNewcomers() const { return m_refused; }

private:
    bool full(std::string_view peerId);
    // What a message from the peer starts from: a copy of its stored entry,
    // or a new one, coloured by pickColor; nothing when the list is full.
    std::optional<SyncMember> toUpdate(std::string_view peerId, const std::optional<std::string> &color);
    SyncMember &store(SyncMember member);

    std::unordered_map<std::string, SyncMember> m_byPeer;
    std::vector<std::string> m_order;
    std::uint64_t m_colorTurn = 0;
    std::uint64_t m_refused = 0;
};

struct SyncMemberEvent {
    std::string peerId;
    SyncMember member;
};
// `inSession`: the message named this session's code (an empty "s" is
// taken too, but does not count as naming it).
struct SyncItemEvent {
    std::string peerId;
    JSON item;
    bool inSession = false;
};
struct SyncDeleteEvent {
    std::string peerId;
    std::string id;
};
struct SyncChatEvent {
    std::string peerId;
    JSON chat;
};
struct SyncCotEvent {
    std::string peerId;
    JSON body;
};
using SyncEvent = std::variant<SyncMemberEvent, SyncItemEvent, SyncDeleteEvent, SyncChatEvent, SyncCotEvent>;

enum class SyncStartError { NoName = 0, NoAddress = 1 };

class SyncSession;
using SyncStart = std::variant<SyncSession, SyncStartError>;

// A pane's own items by id, and what changed between two such snapshots.
struct SyncItemChanges {
    std::vector<JSON> changed;
    std::vector<std::string> removed;
};

class SyncSession {
public:
    // NoName for a name that is empty after trimming or "unknown" in any
    // case; NoAddress when the transport needs an address and it is blank.
    // An empty typed code (after cleaning) gets a new code, which may throw
    // as makeSessionCode does.
    static SyncStart start(std::string_view peerId, std::string_view name, std::string_view role, std::string_view color,
                           std::string_view typedCode, std::string_view address, int transport, std::function<long long()> clock);

    static std::string encodeEnvelope(const SyncMessage &message);
    static std::optional<SyncMessage> decodeEnvelope(std::string_view text);
    bool accepts(const SyncMessage &message) const;

    SyncMessage makeMessage(std::string_view type, JSON data) const;
    SyncMessage helloMessage() const;
    SyncMessage positionMessage(double lat, double lng, std::optional<double> heading) const;
    SyncMessage chatMessage(std::string_view content, std::string_view id) const;
    SyncMessage chatText(std::string_view content) const;
    SyncMessage itemMessage(JSON item) const;
    SyncMessage deleteMessage(std::string_view id) const;

    // One received text: at most one event. Never throws; a text it cannot
    // use changes nothing but newMember(). A member's last-seen time is the
    // message's "ts" but never later than this session's clock.
    std::optional<SyncEvent> handleMessage(std::string_view text);
    long long now() const;
    std::vector<SyncMember> takeStale();
    // Forgets the members marked stale and returns them.
    std::vector<SyncMember> removeStaleMembers();
    void clearMembers();

    const std::string &peerId() const { return m_peerId; }
    const std::string &name() const { return m_name; }
    const std::string &role() const { return m_role; }
    const std::string &color() const { return m_color; }
    const std::string &code() const { return m_code; }
    const SyncMembers &members() const { return m_members; }
    // Whether the last handled message came from a member not heard before
    // (its hello is then answered).
    bool newMember() const { return m_newMember; }

    // Limits of what the readers keep of a received body.
    static constexpr std::size_t kMaxPoints = 100000;
    static constexpr std::size_t kMaxRadii = 64;
    static constexpr std::size_t kMaxAudioBytes = 8000000;
    // The clean item of an "obj" body (taken by value: callers move it in).
    static std::optional<JSON> readPlanItem(JSON body);
    static std::optional<JSON> readChat(const JSON &body, long long nowMs);

private:
    std::string m_peerId;
    std::string m_name;
    std::string m_role;
    std::string m_color;
    std::string m_code;
    SyncMembers m_members;
    std::function<long long()> m_clock;
    bool m_newMember = false;
};

bool syncHelloDue(bool newMember, long long nowMs, long long lastAnswerMs);

// {"lat", "lng"} as floats of a valid point, else null.
JSON readSyncPoint(const JSON &value);
// The allowed, non-null fields of an object in the allowed order: numbers
// as they are, anything else as its value text cut to maxBytes; null when
// none (or not an object).
JSON pickSyncFields(const JSON &value, const std::vector<std::string_view> &allowed, std::size_t maxBytes);
std::map<std::string, JSON> syncItemsById(const std::vector<JSON> &items);
SyncItemChanges diffSyncItems(const std::map<std::string, JSON> &previous, const std::map<std::string, JSON> &current);

} // namespace vesk::app::sync
