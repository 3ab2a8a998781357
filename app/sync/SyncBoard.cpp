/*
 * Keeps a bounded item list with an id-to-position index beside it, plus counters and marks.
 * Adding and dropping items keep the index matching the list, while takeDirty and takeDropped hand
 * back what gathered since the last call and reset it. There is no locking here, so calls must not
 * overlap.
 */
#include "app/sync/SyncBoard.h"

#include <algorithm>

namespace vesk::app::sync {

bool SyncBoard::takeItem(const std::string &id, nlohmann::json item)
{
    // Looked up before the bound is checked, so a known id is still updated when the list is full.
    if (const auto same = m_index.find(id); same != m_index.end()) {
        m_items[same->second] = std::move(item);
        return true;
    }
    if (m_items.size() >= kMaxItems) {
        ++m_itemsRefused;
        return false;
    }
    m_index.emplace(id, m_items.size());
    m_items.push_back(std::move(item));
    return true;
}

void SyncBoard::dropItem(const std::string &id)
{
    // Only a known id pays for the renumbering.
    const auto known = m_index.find(id);
    if (known == m_index.end())
        return;
    const std::size_t at = known->second;
    m_index.erase(known);
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(at));
    // The items behind the gap moved down by one. Their ids are read from the stored JSON, so each
    // item needs a string "id" equal to the id it was taken under.
    for (std::size_t i = at; i < m_items.size(); ++i)
        m_index[m_items[i]["id"].get<std::string>()] = i;
}

SyncItemChanges SyncBoard::itemsToSend(std::map<std::string, nlohmann::json> current)
{
    // The diff must come before the move, which overwrites the state it compares with.
    SyncItemChanges changes = diffSyncItems(m_lastSent, current);
    m_lastSent = std::move(current);
    return changes;
}

bool SyncBoard::helloDue(bool newMember, int64_t nowMs)
{
    if (!syncHelloDue(newMember, nowMs, m_lastHelloAnswer))
        return false;
    m_lastHelloAnswer = nowMs;
    return true;
}

bool SyncBoard::chatWithinRate(int64_t nowMs)
{
    // A start of 0 means no window yet. A clock that stepped back opens a new window rather than
    // stretching the old one.
    if (m_chatWindowStart == 0 || nowMs - m_chatWindowStart >= 1000 || nowMs < m_chatWindowStart) {
        m_chatWindowStart = nowMs;
        m_chatInWindow = 0;
    }
    if (m_chatInWindow >= kMaxChatLinesPerSecond) {
        ++m_chatDropped;
        return false;
    }
    ++m_chatInWindow;
    return true;
}

void SyncBoard::markDirty(bool members, bool objects)
{
    m_membersDirty = m_membersDirty || members;
    m_objectsDirty = m_objectsDirty || objects;
}

std::pair<bool, bool> SyncBoard::takeDirty()
{
    const std::pair<bool, bool> dirty{m_membersDirty, m_objectsDirty};
    m_membersDirty = false;
    m_objectsDirty = false;
    return dirty;
}

SyncBoard::Dropped SyncBoard::takeDropped(uint64_t membersRefused)
{
    Dropped dropped;
    // membersRefused is a running total: with 3 logged, 5 gives 2. A smaller total gives 0 instead
    // of wrapping around.
    if (membersRefused > m_membersRefusedLogged)
        dropped.members = membersRefused - m_membersRefusedLogged;
    m_membersRefusedLogged = std::max(m_membersRefusedLogged, membersRefused);
    dropped.items = m_itemsRefused - m_itemsRefusedLogged;
    m_itemsRefusedLogged = m_itemsRefused;
    dropped.chats = m_chatDropped;
    m_chatDropped = 0;
    return dropped;
}

void SyncBoard::leave()
{
    m_items.clear();
    m_index.clear();
    m_lastSent.clear();
    m_itemsRefused = 0;
    m_itemsRefusedLogged = 0;
    m_membersRefusedLogged = 0;
    m_membersDirty = false;
    m_objectsDirty = false;
}

} // namespace vesk::app::sync
