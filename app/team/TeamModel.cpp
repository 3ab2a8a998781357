/*
 * Ties each contact in the ordered map to a numbered slot, found through the uid index, and
 * records changes as marks that name the slot and its generation. Puts and edits add marks,
 * removals make them outdated, and takeChanges hands the current ones to the views and brings the
 * stale and active counts up to date. Slot, index and map entry must come and go together, since
 * each leads to the next.
 */
#include "app/team/TeamModel.h"

#include <cstddef>
#include <utility>

namespace vesk::app::team {

std::uint32_t TeamModel::findSlot(const QString &uid) const
{
    const std::uint32_t *slot = m_index.find(uid);
    return slot ? *slot : kNoSlot;
}

bool TeamModel::isCurrent(const Mark &mark) const
{
    // Freeing a slot raises its generation, so a mark made at generation 3 no longer matches once
    // the slot, now at 4, holds another contact.
    const Slot &slot = m_slots[mark.slot];
    return slot.used && slot.generation == mark.generation && slot.changed;
}

void TeamModel::markChanged(std::uint32_t at)
{
    Slot &slot = m_slots[at];
    // One current mark per contact is a rule activeCount relies on: a second would add the same
    // difference twice.
    if (slot.changed)
        return;
    // Marks of contacts removed since their change stay in the list; a
    // peer that deletes and sends the same uids over and over between two
    // refreshes would grow it, so it is sorted out once it is twice the
    // table.
    if (m_changed.size() >= 2 * m_contacts.size() + 1024)
        compactChanged();
    slot.changed = true;
    m_changed.push_back(Mark{at, slot.generation, slot.at->first});
}

void TeamModel::compactChanged()
{
    std::vector<Mark> kept;
    for (Mark &mark : m_changed)
        if (isCurrent(mark))
            kept.push_back(std::move(mark));
    // At most one mark per stored contact survives, so compacting at the limit at least halves the
    // list.
    m_changed = std::move(kept);
}

const TakContact *TeamModel::contact(const QString &uid) const
{
    const std::uint32_t slot = findSlot(uid);
    return slot == kNoSlot ? nullptr : &m_slots[slot].at->second;
}

TakContact *TeamModel::editContact(const QString &uid)
{
    const std::uint32_t slot = findSlot(uid);
    if (slot == kNoSlot)
        return nullptr;
    // Marked before the caller has changed anything; the new values are read only when the counts
    // or changes are asked for.
    markChanged(slot);
    return &m_slots[slot].at->second;
}

bool TeamModel::putContact(TakContact contact)
{
    if (std::size_t(contact.uid.size()) > kMaxUidBytes) {
        ++m_longUids;
        return false;
    }
    if (const std::uint32_t slot = findSlot(contact.uid); slot != kNoSlot) {
        markChanged(slot);
        m_slots[slot].at->second = std::move(contact);
        return true;
    }
    // Tested only for a new uid, so known contacts can still be replaced when the table is full.
    if (m_contacts.size() >= kMaxContacts) {
        ++m_droppedContacts;
        return false;
    }
    std::uint32_t slot = kNoSlot;
    if (!m_freeSlots.empty()) {
        slot = m_freeSlots.back();
        m_freeSlots.pop_back();
    } else {
        slot = std::uint32_t(m_slots.size());
        m_slots.emplace_back();
    }
    // Copied first, because the contact that holds this uid is moved into the map below.
    const QString uid = contact.uid;
    *m_index.tryEmplace(uid).first = slot;
    // Taken only after emplace_back, which may move the slots and leave an earlier reference
    // dangling.
    Slot &entry = m_slots[slot];
    entry.at = m_contacts.emplace(uid, std::move(contact)).first;
    entry.used = true;
    entry.row = -1;
    markChanged(slot);
    m_addedRows = true;
    m_rowsMoved = true;
    return true;
}

void TeamModel::freeSlot(std::uint32_t at)
{
    if (at == kNoSlot)
        return;
    Slot &slot = m_slots[at];
    // The key is read through the map iterator, so the contact must still be in the map here.
    m_index.erase(slot.at->first);
    // The noted flags are what the totals include, so they decide the subtraction even if the
    // contact has changed since.
    if (slot.stale)
        --m_staleCount;
    if (slot.active)
        --m_activeCount;
    slot.active = false;
    slot.used = false;
    slot.changed = false;
    slot.stale = false;
    ++slot.generation;
    m_freeSlots.push_back(at);
    m_removedRows = true;
    m_rowsMoved = true;
}

std::size_t TeamModel::activeCount() const
{
    // The noted count, and the change of each contact changed since.
    std::ptrdiff_t count = std::ptrdiff_t(m_activeCount);
    for (const Mark &mark : m_changed) {
        if (!isCurrent(mark))
            continue;
        const Slot &slot = m_slots[mark.slot];
        // The difference can be -1, hence the signed count: 5 noted, with one of them now stale,
        // gives 5 + 0 - 1 = 4.
        count += std::ptrdiff_t(isActive(slot.at->second)) - std::ptrdiff_t(slot.active);
    }
    return std::size_t(count);
}

void TeamModel::numberRows()
{
    int row = 0;
    // The map runs in uid order, so after the first of three contacts goes, rows 1 and 2 become 0
    // and 1.
    for (const auto &entry : m_contacts)
        m_slots[findSlot(entry.first)].row = row++;
    m_rowsMoved = false;
}

bool TeamModel::eraseContact(const QString &uid)
{
    const std::uint32_t slot = findSlot(uid);
    if (slot == kNoSlot)
        return false;
    const Contacts::iterator at = m_slots[slot].at;
    freeSlot(slot);
    m_contacts.erase(at);
    return true;
}

bool TeamModel::putObject(const std::string &uid, vesk::links::cot::Drawing drawing)
{
    if (uid.size() > kMaxUidBytes) {
        ++m_longUids;
        return false;
    }
    const auto found = m_objects.find(uid);
    if (found != m_objects.end()) {
        found->second = std::move(drawing);
    } else {
        // Replacing a known drawing never reaches this limit.
        if (m_objects.size() >= kMaxObjects) {
            ++m_droppedObjects;
            return false;
        }
        m_objects.emplace(uid, std::move(drawing));
    }
    m_objectsChanged = true;
    return true;
}

bool TeamModel::eraseObject(const std::string &uid)
{
    if (m_objects.erase(uid) == 0)
        return false;
    m_objectsChanged = true;
    return true;
}

void TeamModel::Refusals::add(vesk::links::cot::Refusal refusal)
{
    switch (refusal) {
    case vesk::links::cot::Refusal::Position: ++position; break;
    case vesk::links::cot::Refusal::Text: ++text; break;
    case vesk::links::cot::Refusal::NotLive: ++notLive; break;
    case vesk::links::cot::Refusal::None: break;
    }
}

TeamModel::Changes TeamModel::takeChanges()
{
    Changes changes;
    // Must precede the loop below, which copies each slot's row; a new contact's row is still -1
    // until then.
    if (m_rowsMoved)
        numberRows();
    // Each contact once, and only while it is there: one removed since its
    // change is not listed, one heard again is listed once.
    std::vector<Mark> changed = std::exchange(m_changed, {});
    changes.contacts.reserve(changed.size());
    changes.rows.reserve(changed.size());
    changes.records.reserve(changed.size());
    const auto noteStale = [this](Slot &slot) {
        const bool stale = slot.at->second.isStale;
        if (stale != slot.stale)
            m_staleCount = stale ? m_staleCount + 1 : m_staleCount - 1;
        slot.stale = stale;
        noteActive(slot);
    };
    for (Mark &mark : changed) {
        if (!isCurrent(mark))
            continue;
        Slot &slot = m_slots[mark.slot];
        // Cleared so that the next edit is recorded again.
        slot.changed = false;
        noteStale(slot);
        changes.contacts.push_back(std::move(mark.uid));
        changes.rows.push_back(slot.row);
        // Points into the map node, which stays put while other contacts come and go but dies with
        // its own contact.
        changes.records.push_back(&slot.at->second);
    }
    changes.allContacts = std::exchange(m_allContactsChanged, false);
    // touchAllContacts leaves no marks, so every used slot is counted again here.
    if (changes.allContacts)
        for (Slot &slot : m_slots)
            if (slot.used)
                noteStale(slot);
    changes.rowsAdded = std::exchange(m_addedRows, false);
    changes.rowsRemoved = std::exchange(m_removedRows, false);
    changes.objects = std::exchange(m_objectsChanged, false);
    return changes;
}

} // namespace vesk::app::team
