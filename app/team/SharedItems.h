#pragma once

// The user's map items over TAK, without any widget: each item as a TAK
// drawing under the own uid, its event (with the whole item, or a reference
// to it when the whole is too long for a datagram), what was last sent for
// each item (so a change of the document sends only the items that changed,
// and deletes for those that went), the full announcements to nearby TAK
// still going out, and the tables that say what was done once: the devices
// that were sent the items, the notices shown, the item ids whose delete
// was repeated lately.
//
// The items come from a lister the owner passes in (the document's items,
// from a position on, one at a time); what goes out goes through the
// callbacks the owner passes in. The owner keeps the timers and calls in
// here when they fire.
//
// Bounds (a peer can send any number of devices, items and deletes): at most
// kMaxServedDevices devices are remembered as sent the items (a later one
// gets them with the next announcement instead), at most kMaxNotices
// notices are remembered as shown (a later one is not shown), at most
// kMaxDeleteRepeats item ids with the time of their last repeated delete
// (those repeated more than kDeleteReannounceGapMs ago leave first; a new
// id that still finds the table full is not repeated). Each refusal is
// counted; the owner logs the counts at most once per TeamModel's
// kDropLogGapMs as "Team: served device table full (20000): N devices not
// sent the items directly", "Team: notice table full (20000): N notices not
// shown" and "Team: item delete table full (5000): N deletes not repeated".
// The lister shares at most kMaxSharedFeatures features of ordinary layers
// ("kq:" items; every stored item besides), so no walk here builds more;
// the owner logs the count of the others once per change of it as "Team: N
// features of ordinary layers not shared (at most 2000 are)".
// Every call about one item, device or notice costs O(log n); share, offer
// and batches walk the listed items once.
//
// Not thread-safe: the GUI thread owns it.

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/team/AnnouncedItems.h"
#include "links/cot/CotDrawing.h"

namespace vesk::app::team {

class SharedItems {
public:
    // Items whose id begins "tak:" came from TAK and are never sent back;
    // items whose id begins "kq:" are features of ordinary layers, sent as
    // plain TAK drawings without the item record.
    static constexpr const char *kTakItemPrefix = "tak:";
    static constexpr const char *kDerivedItemPrefix = "kq:";
    // An event longer than this goes to the TAK server and the multicast
    // group with a reference to the item only; the full form goes by TCP.
    static constexpr std::size_t kFullItemEventBytes = 24576;
    // Direct batches are sent before they would pass this size.
    static constexpr std::size_t kDirectBatchBytes = 262144;
    static constexpr qint64 kAnnounceGapMs = 20000;
    static constexpr int kDatagramsPerTick = 8;
    static constexpr qint64 kDeleteReannounceGapMs = 30000;
    static constexpr std::size_t kMaxServedDevices = 20000;
    static constexpr std::size_t kMaxNotices = 20000;
    static constexpr std::size_t kMaxDeleteRepeats = 5000;
    static constexpr std::size_t kMaxSharedFeatures = 2000;

    // The user as the items' owner.
    struct Identity {
        std::string uid;
        std::string callsign;
    };
    // The listed items from `from` on, one at a time, until the visitor
    // answers false (positions grow along the list but may skip numbers).
    using Visit = std::function<bool(std::size_t position, const nlohmann::json &item)>;
    using Lister = std::function<void(std::size_t from, const Visit &visit)>;

    // ---- one item ----
    // The TAK drawing of one item (a JSON object with "id" and a marker's
    // "latlng" or a line's or polygon's "latlngs" of 2 or more points), under
    // the own uid, ".obj." and the id with every byte but A-Z, a-z, 0-9, "-"
    // and "_" as "-"; nothing for any other value.
    static std::optional<vesk::links::cot::Drawing> drawingOf(const nlohmann::json &item, const std::string &ownUid);
    // The item's event: with the whole item, or, unless `full`, only its
    // reference when the whole would pass kFullItemEventBytes; empty when
    // the item has no drawing.
    static std::string itemCot(const nlohmann::json &item, bool full, qint64 timeMs, const Identity &me);
    // A fingerprint of the item's compact JSON text: equal items give equal
    // ones, a change of any member another one but with a chance of one in 2^64.
    static std::uint64_t fingerprint(const nlohmann::json &item);
    // The item's "updatedAt" as whole milliseconds (0 when absent or not a
    // number, clamped to the 64-bit range).
    static std::int64_t updatedAt(const nlohmann::json &item);

    // ---- what was last sent ----
    // Every listed item with a drawing is recorded as sent; `changed` gets
    // those new or changed since the last record. The answer holds the
    // (drawing uid, item id) of the recorded items no longer listed, in uid
    // order: their deletes are due.
    std::vector<std::pair<std::string, std::string>> share(const Lister &list, const std::string &ownUid,
                                                           const std::function<void(const nlohmann::json &item)> &changed);
    std::size_t announcedCount() const { return m_announced.size(); }
    bool isAnnounced(const std::string &drawingUid) const;

    // ---- full announcements to nearby TAK ----
    // An announcement of every item at `nowMs`: put off when the last one
    // began less than kAnnounceGapMs ago and it is not forced (the answer
    // is then how long to wait, in ms), else recorded as sent and queued
    // (nothing to wait for). While one goes out, at most one more waits; a
    // later one renews the waiting one. A queued announcement is a place in
    // the item list, not a copy of the items.
    std::optional<qint64> offer(const Lister &list, const std::string &ownUid, qint64 nowMs, bool force);
    // Up to kDatagramsPerTick datagrams of the queued announcements, each
    // written from the item as it is now under its announcement's time, to
    // `send`. True while some are still queued.
    bool drain(const Lister &list, const Identity &me, const std::function<void(const std::string &text)> &send);
    bool hasAnnouncements() const { return !m_announcements.empty(); }
    // The datagrams the queued announcements still hold.
    std::size_t queuedDatagrams() const;
    void clearAnnouncements() { m_announcements.clear(); }

    // Every item in full, in batches below kDirectBatchBytes (a larger
    // event goes alone), to `send`.
    static void batches(const Lister &list, const Identity &me, qint64 nowMs,
                        const std::function<void(const std::string &batch)> &send);

    // ---- what is done once ----
    // True the first time a device is seen: it is sent the items.
    bool firstServe(const QString &uid);
    // Nearby TAK was left: every device is sent the items again.
    void forgetServed() { m_served.clear(); }
    // True the first time a notice with this key may be shown.
    bool firstNotice(const QString &key);
    // True when the delete of the user's copy of `itemId` may be repeated
    // now: not within kDeleteReannounceGapMs of the last repeat.
    bool deleteRepeatAllowed(const std::string &itemId, qint64 nowMs);

    // ---- what the bounds refused, since the last call, then zero ----
    std::uint64_t takeUnservedDevices() { return std::exchange(m_unserved, 0); }
    std::uint64_t takeDroppedNotices() { return std::exchange(m_droppedNotices, 0); }
    std::uint64_t takeDroppedDeleteRepeats() { return std::exchange(m_droppedRepeats, 0); }
    // True when `count` features past kMaxSharedFeatures are left out and
    // the count differs from the one noted last (it is noted either way).
    bool noteUnsharedFeatures(std::size_t count) { return std::exchange(m_unsharedFeatures, count) != count && count > 0; }

private:
    struct Announcement {
        qint64 timeMs = 0;
        std::size_t next = 0; // the list position to go on from
        std::size_t left = 0; // datagrams still to send
    };
    std::optional<AnnouncedItems::Entry> findAnnounced(const std::string &drawingUid) const;
    // The listed items with a drawing as an announced list; how many.
    std::size_t record(const Lister &list, const std::string &ownUid, AnnouncedItems &fresh,
                       const std::function<void(const nlohmann::json &item, bool changed)> &each) const;

    // What was last sent, under the owner's uid; sorted by the uid part.
    AnnouncedItems m_announced;
    std::string m_owner;
    std::deque<Announcement> m_announcements;
    qint64 m_lastAnnounceMs = 0;
    std::set<QString> m_served;
    std::set<QString> m_notices;
    std::map<std::string, qint64> m_repeatMs;
    std::set<std::pair<qint64, std::string>> m_repeatOrder;
    std::uint64_t m_unserved = 0;
    std::uint64_t m_droppedNotices = 0;
    std::uint64_t m_droppedRepeats = 0;
    std::size_t m_unsharedFeatures = 0;
};

} // namespace vesk::app::team
