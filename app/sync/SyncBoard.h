#pragma once

#include "app/sync/SyncSession.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// What the Team Sync pane keeps of the exchange beside the session, without
// widgets: the items the team shares (at most kMaxItems, in the order they
// came, found by id), what this station last sent, when it last answered a
// newcomer's hello, the chat rate (at most kMaxChatLinesPerSecond lines
// taken a second), the counts of what those bounds turned away since they
// were last logged, and which views wait for a refresh. Times are the
// session clock's milliseconds.
namespace vesk::app::sync {

class SyncBoard {
public:
    static constexpr std::size_t kMaxItems = 2000;
    static constexpr int kMaxChatLinesPerSecond = 20;

    // A shared item came: it replaces the one of its id, or is added while
    // there is room; false when the bound turned it away.
    bool takeItem(const std::string &id, nlohmann::json item);
    // The item of `id` is gone; the others keep their order.
    void dropItem(const std::string &id);
    const std::vector<nlohmann::json> &items() const { return m_items; }

    // What changed in `current` since it was last sent; it is sent now.
    SyncItemChanges itemsToSend(std::map<std::string, nlohmann::json> current);
    // Everything is sent again at the next itemsToSend.
    void forgetSent() { m_lastSent.clear(); }

    // Whether a newcomer's hello is answered now, noting the answer.
    bool helloDue(bool newMember, int64_t nowMs);
    void helloAnswered(int64_t nowMs) { m_lastHelloAnswer = nowMs; }

    // Whether a chat line arriving at `nowMs` is within the rate; one that
    // is not is counted as dropped.
    bool chatWithinRate(int64_t nowMs);

    // Views that wait for a refresh, marked and taken.
    void markDirty(bool members, bool objects);
    std::pair<bool, bool> takeDirty();
    bool objectsDirty() const { return m_objectsDirty; }
    // Takes the objects' mark alone; true when it was set.
    bool takeObjectsDirty() { return std::exchange(m_objectsDirty, false); }

    // What the bounds turned away since the last call: newcomers (from the
    // session's count `membersRefused`), items and chat lines.
    struct Dropped {
        uint64_t members = 0, items = 0, chats = 0;
    };
    Dropped takeDropped(uint64_t membersRefused);
    // Whether the session turned newcomers away since that was last taken.
    bool membersRefusedSinceLogged(uint64_t membersRefused) const { return membersRefused != m_membersRefusedLogged; }

    // A session ended: items, what was sent, the counts and the marks go;
    // the chat rate and the last hello answer stay.
    void leave();

private:
    std::vector<nlohmann::json> m_items;
    std::unordered_map<std::string, std::size_t> m_index; // position in m_items by id
    std::map<std::string, nlohmann::json> m_lastSent;
    int64_t m_lastHelloAnswer = 0;
    int64_t m_chatWindowStart = 0;
    int m_chatInWindow = 0;
    uint64_t m_chatDropped = 0;
    uint64_t m_itemsRefused = 0;
    uint64_t m_itemsRefusedLogged = 0;
    uint64_t m_membersRefusedLogged = 0;
    bool m_membersDirty = false;
    bool m_objectsDirty = false;
};

} // namespace vesk::app::sync
