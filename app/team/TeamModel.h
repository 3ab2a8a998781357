#pragma once

// What the team pane knows of the team, without any widget: the heard
// contacts and the drawings other users put on the map, keyed by uid, and
// what changed in them since the views last showed them; the views read
// the changes a few times a second and never rebuild per event.
//
// The contacts are kept in uid order (the roster's order) and found by a
// flat index of the uids' hashes (no node to follow before the contact's
// own), so an event about a known contact costs O(1) whatever the crowd; only a new uid pays the O(log n) of its place in the order,
// and a drawing O(log n). What changed is a list of uids, each once until
// the views take it, with its row in the roster (its place in uid order);
// the rows are numbered again, O(n), only at a take after uids came or went.
// The model also keeps how many contacts are stale, as of the last take,
// and how many are team contacts that report (isTeamContact and not
// stale), exact at every moment: counted at each take and removal, with
// the contacts changed since the last take looked at again when asked
// (O(changed), nothing to look at right after a take).
//
// Bounds (a peer can grow both tables at will; nearby TAK needs no sign-in):
// at most kMaxContacts contacts and kMaxObjects drawings. A new uid that
// finds its table full is dropped (the uids already known keep reporting),
// counted, and logged by the owner at most once per kDropLogGapMs as
// "Team: contact table full (20000): N new contacts dropped" or
// "Team: drawing table full (5000): N new drawings dropped". A uid longer
// than kMaxUidBytes is no TAK device's and is dropped before it is stored,
// counted apart: "Team: N events with a uid over 1024 bytes dropped".
//
// Events refused before they reach the tables (links/cot/CotCheck.h) are
// counted here by reason and logged by the owner with the drops, as
// "Team: N events refused (P without a valid position, T not UTF-8, L not
// live: a time unreadable, stale or out of range)".
//
// Not thread-safe: the GUI thread owns it.

#include <QHashFunctions>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/team/FlatUidMap.h"
#include "app/team/TakContact.h"
#include "links/cot/CotCheck.h"
#include "links/cot/CotDrawing.h"

namespace vesk::app::team {

class TeamModel {
public:
    static constexpr std::size_t kMaxContacts = 20000;
    static constexpr std::size_t kMaxObjects = 5000;
    static constexpr std::size_t kMaxUidBytes = 1024;
    static constexpr qint64 kDropLogGapMs = 10000;

    using Contacts = std::map<QString, TakContact>;
    using Objects = std::map<std::string, vesk::links::cot::Drawing>;

    const Contacts &contacts() const { return m_contacts; }
    const Objects &objects() const { return m_objects; }

    // ---- contacts ----
    const TakContact *contact(const QString &uid) const;
    // The stored contact for a change in place; the change is recorded.
    TakContact *editContact(const QString &uid);
    // Stores or replaces the contact under its uid; false (nothing stored)
    // when the uid is new and the table is full, or the uid too long.
    bool putContact(TakContact contact);
    bool eraseContact(const QString &uid);
    // Erases every contact `drop` answers true for; how many went.
    // `drop` may change the contacts it keeps.
    template <class Pred>
    int eraseContactsIf(Pred drop)
    {
        int removed = 0;
        for (auto it = m_contacts.begin(); it != m_contacts.end();) {
            const std::uint32_t slot = findSlot(it->first);
            if (drop(it->second)) {
                freeSlot(slot);
                it = m_contacts.erase(it);
                ++removed;
            } else {
                noteActive(m_slots[slot]);
                ++it;
            }
        }
        return removed;
    }
    // A change to every contact (the ages the roster shows moved on).
    void touchAllContacts() { m_allContactsChanged = true; }

    // ---- drawings ----
    bool hasObject(const std::string &uid) const { return m_objects.count(uid) > 0; }
    // Stores or replaces; false when the uid is new and the table is full,
    // or the uid too long.
    bool putObject(const std::string &uid, vesk::links::cot::Drawing drawing);
    bool eraseObject(const std::string &uid);
    // Asks the views to show the drawings again (what hides them changed).
    void touchObjects() { m_objectsChanged = true; }

    // ---- what changed since the views last looked ----
    struct Changes {
        // The uids of contacts added or changed (not those removed), each
        // once, in the order of their first change, and the row of each in
        // the roster's order as it is at the take.
        std::vector<QString> contacts;
        std::vector<int> rows;
        // The stored contact of each, valid until the model next changes.
        std::vector<const TakContact *> records;
        bool allContacts = false;
        bool rowsAdded = false;
        bool rowsRemoved = false;
        bool objects = false;
        bool any() const { return allContacts || rowsRemoved || objects || !contacts.empty(); }
    };
    bool changed() const { return m_allContactsChanged || m_removedRows || m_objectsChanged || !m_changed.empty(); }
    Changes takeChanges();
    // The contacts whose isStale was set at the last take (or removal).
    std::size_t staleCount() const { return m_staleCount; }
    // The team contacts that report (isTeamContact, not stale), now.
    std::size_t activeCount() const;
    // How many entries the record of changed uids holds: at most twice the
    // table and 1,024, whatever a peer removes and sends again meanwhile.
    std::size_t changeRecordSize() const { return m_changed.size(); }

    // ---- what the bounds dropped ----
    // New uids dropped since the last call, then zero.
    // New uids dropped because their table was full since the last call,
    // then zero.
    std::uint64_t takeDroppedContacts() { return std::exchange(m_droppedContacts, 0); }
    std::uint64_t takeDroppedObjects() { return std::exchange(m_droppedObjects, 0); }
    // Contacts and drawings whose uid was too long since the last call.
    std::uint64_t takeLongUids() { return std::exchange(m_longUids, 0); }

    // ---- what the checks refused ----
    struct Refusals {
        std::uint64_t position = 0;
        std::uint64_t text = 0;
        std::uint64_t notLive = 0;
        std::uint64_t total() const { return position + text + notLive; }
        void add(vesk::links::cot::Refusal refusal);
        Refusals &operator+=(const Refusals &other)
        {
            position += other.position;
            text += other.text;
            notLive += other.notLive;
            return *this;
        }
    };
    void countRefusal(vesk::links::cot::Refusal refusal) { m_refusals.add(refusal); }
    // Refusals counted elsewhere (where the events were read).
    void addRefusals(const Refusals &refusals) { m_refusals += refusals; }
    // Since the last call, then zero.
    Refusals takeRefusals() { return std::exchange(m_refusals, Refusals{}); }

private:
    static constexpr std::uint32_t kNoSlot = 0xffffffffu;
    // Where a contact is in the order, its row there (while no uid came
    // or went since the rows were numbered), whether m_changed lists it,
    // whether it was stale at the last take, and its generation (one more
    // each time the slot is let go, so a mark of an earlier contact in
    // the slot is known as such).
    struct Slot {
        Contacts::iterator at;
        int row = -1;
        std::uint32_t generation = 0;
        bool used = false;
        bool changed = false;
        bool stale = false;
        // A team contact that reports, as last noted (m_activeCount).
        bool active = false;
    };
    // A change recorded: the slot as it was then, and its uid.
    struct Mark {
        std::uint32_t slot = kNoSlot;
        std::uint32_t generation = 0;
        QString uid;
    };
    std::uint32_t findSlot(const QString &uid) const;
    bool isCurrent(const Mark &mark) const;
    void markChanged(std::uint32_t slot);
    void compactChanged();
    // The slot of an erased contact leaves (its contact is erased by the
    // caller after).
    void freeSlot(std::uint32_t slot);
    void numberRows();
    static bool isActive(const TakContact &contact) { return !contact.isStale && isTeamContact(contact); }
    // The slot's contact counted again in m_activeCount.
    void noteActive(Slot &slot)
    {
        const bool active = isActive(slot.at->second);
        if (active != slot.active)
            m_activeCount = active ? m_activeCount + 1 : m_activeCount - 1;
        slot.active = active;
    }

    Contacts m_contacts;
    // The slots, stable while their contact stays, the free ones reused,
    // and the slot of each uid.
    std::vector<Slot> m_slots;
    std::vector<std::uint32_t> m_freeSlots;
    FlatUidMap<std::uint32_t> m_index;
    Objects m_objects;
    // The contacts marked changed since the views last looked; the mark of
    // one removed (or removed and heard again) meanwhile is no longer
    // current and is sorted out when the views take the list.
    std::vector<Mark> m_changed;
    bool m_allContactsChanged = false;
    bool m_addedRows = false;
    bool m_removedRows = false;
    // Uids came or went since the rows were numbered.
    bool m_rowsMoved = false;
    std::size_t m_staleCount = 0;
    // The slots noted active; the contacts changed since are looked at
    // again by activeCount.
    std::size_t m_activeCount = 0;
    bool m_objectsChanged = false;
    std::uint64_t m_droppedContacts = 0;
    std::uint64_t m_droppedObjects = 0;
    std::uint64_t m_longUids = 0;
    Refusals m_refusals;
};

} // namespace vesk::app::team
