#pragma once

// What the TAK server link hears, made ready on the link's thread and
// waiting for the window's: each event is checked there (a place and
// UTF-8 text, a live time), a position report becomes the contact record
// the roster stores, and the window's thread takes the waiting items a
// batch at a time, so that its work is per changed contact rather than per
// event.
//
// Folding: a position report of a uid whose record still waits replaces
// that record where it stands (the uid is applied once, with the newest
// report), as long as no other event came after the waiting one. Any other
// event (a chat, a drawing, a delete, a verdict) waits in its place and
// keeps the order: a position of a uid heard after it waits behind it.
//
// Bounds: at most kMaxWaiting items and kMaxWaitingBytes of the messages
// they came from. Nothing is dropped within those. Beyond them the older
// positions of a uid whose newest position waits too (behind another
// event) go first, all at once, then the oldest waiting items; both are
// counted, for the owner's line "TAK: receive queue full (30000
// messages): N dropped (M of them older positions of a uid whose newest
// was kept)". While the owner wants the messages' bytes (a plugin link
// listens), they wait apart in the order read, at most kMaxFeed of them
// and kMaxFeedBytes; beyond that the oldest go, counted for "TAK: plugin
// feed full (30000 messages): N dropped".
//
// Costs: `put` O(1) amortised (one hash of the uid); `take` O(1) an item,
// with no look-up; the sweep of older positions O(n) in what waits, only
// at a bound. The marks of uids (one per uid heard since it was last
// taken) are at most twice what waits and kSlackMarks, which is the size
// of the contact table: a crowd the table holds keeps its marks between
// takes rather than making and letting them go at every report.
//
// Thread-safe: `put` runs on the link's thread, the rest on the owner's.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/team/FlatUidMap.h"
#include "app/team/TakContact.h"
#include "app/team/TeamModel.h"
#include "links/cot/CotCheck.h"
#include "links/cot/CotEvent.h"

namespace vesk::app::team {

// The contact a position report makes, before what only the window knows
// (the stored contact, the verdicts, the path) is applied; `timing` is
// what checkLive said of it, and a report that is not live is marked
// stale.
TakContact contactRecord(const vesk::links::cot::Detection &detection, vesk::links::cot::Refusal &timing);

class FoldedInbox {
public:
    static constexpr std::size_t kMaxWaiting = 30000;
    static constexpr std::size_t kMaxWaitingBytes = 64 * 1024 * 1024;
    static constexpr std::size_t kMaxFeed = 30000;
    static constexpr std::size_t kMaxFeedBytes = 64 * 1024 * 1024;

    struct Bounds {
        std::size_t items = kMaxWaiting;
        std::size_t bytes = kMaxWaitingBytes;
        std::size_t feed = kMaxFeed;
        std::size_t feedBytes = kMaxFeedBytes;
    };

    // One waiting thing: a contact record, or an event to apply as it is.
    struct Item {
        std::optional<TakContact> contact;
        // Apart, so a position's item does not carry room for any event.
        std::unique_ptr<vesk::links::cot::Event> event;
        // How many events it stands for: 1 and the reports folded into it.
        std::uint64_t events = 1;
        std::size_t bytes = 0;
    };

    // What the owner takes at once.
    struct Taken {
        std::vector<Item> items;
        std::vector<QByteArray> feed;
        TeamModel::Refusals refusals;
        // Events settled without an item: refused, or with nothing to store.
        std::uint64_t settled = 0;
        // Items still wait: the owner comes back for them.
        bool more = false;
    };

    // What the bounds dropped since the owner last asked.
    struct Drops {
        std::uint64_t items = 0;
        std::uint64_t olderPositions = 0; // among `items`
        std::uint64_t feed = 0;
    };

    FoldedInbox();
    explicit FoldedInbox(Bounds bounds);

    // Called on the putting thread when something waits and the owner has
    // not been woken since it last took everything.
    void setWake(std::function<void()> wake);
    // Whether the messages' bytes are kept for the owner (any thread).
    void setFeedWanted(bool wanted);
    bool feedWanted() const;

    // One message read: its bytes, its event (none when the classifier
    // found none) and whether its place was off the earth.
    void put(const QByteArray &bytes, std::optional<vesk::links::cot::Event> event, bool offEarth);

    // Up to `maxItems` waiting items from the front, every waiting message
    // of the feed and what was refused meanwhile.
    Taken take(std::size_t maxItems);
    // Forgets whatever waits (the link was stopped); the counts of what was
    // dropped stay.
    void clear();
    Drops takeDrops();
    // How many positions were folded into a waiting record since the start.
    std::uint64_t folded() const;
    std::size_t waiting() const;

private:
    struct Entry {
        Item item;
        std::uint64_t seq = 0;
    };
    // The newest waiting position of a uid: its place in the order, and the
    // entry while no other event came after it.
    struct Latest {
        std::uint64_t seq = 0;
        Entry *entry = nullptr;
    };

    void putContact(TakContact contact, std::size_t bytes);
    void putEvent(vesk::links::cot::Event event, std::size_t bytes);
    void putFeed(const QByteArray &bytes);
    // A new entry at the back, standing for a message of `bytes`.
    Entry &append(std::size_t bytes);
    void enforceBounds();
    void dropOlderPositions();
    // The front entry leaves the queue (taken or dropped).
    void popFront();
    void forgetTaken();
    // The marks of uids whose entries have left that may wait beside those
    // of the waiting ones before they are let go.
    static constexpr std::size_t kSlackMarks = TeamModel::kMaxContacts;
    void wakeOwner(std::unique_lock<std::mutex> &lock);

    mutable std::mutex m_mutex;
    Bounds m_bounds;
    std::function<void()> m_wake;
    bool m_woken = false;
    bool m_feedWanted = false;
    std::deque<Entry> m_queue;
    std::size_t m_bytes = 0;
    FlatUidMap<Latest> m_latest;
    // No waiting position at or before it may be replaced in place.
    std::uint64_t m_barrier = 0;
    // The last entry that left the queue from the front: a mark at or
    // before it is of an entry gone.
    std::uint64_t m_taken = 0;
    std::uint64_t m_nextSeq = 1;
    // Waiting positions of a uid that has a newer one waiting (at least;
    // exact after a sweep and when nothing waits).
    std::size_t m_superseded = 0;
    std::deque<QByteArray> m_feed;
    std::size_t m_feedBytes = 0;
    TeamModel::Refusals m_refusals;
    std::uint64_t m_settled = 0;
    std::uint64_t m_folded = 0;
    Drops m_drops;
};

} // namespace vesk::app::team
