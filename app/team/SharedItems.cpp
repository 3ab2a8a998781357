/*
 * Turns JSON map items into TAK event texts and works out which of them are due to go out. Items
 * arrive through a lister and leave through callbacks, so what stays here is a table of uid tails
 * and fingerprints, a queue of list positions and the tables of things done once. share and offer
 * both rebuild the announced table through record; share reports what changed or went, while offer
 * queues an announcement that later drain calls write out a few datagrams at a time. The announced
 * table means something only together with m_owner, so both are replaced together.
 */
#include "app/team/SharedItems.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "gis/document/MapItemPayload.h"
#include "gis/document/MapItemRecord.h"
#include "links/cot/CotWriter.h"

namespace vesk::app::team {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A member of another type reads as empty, just like a missing one, so get is never asked for a
// string it does not hold.
std::string textMember(const nlohmann::json &object, const char *name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A member "lat" or "lng" of a point object, 0.0 when missing or not a number.
double coordinate(const nlohmann::json &point, const char *name)
{
    if (!point.is_object())
        return 0.0;
    const auto it = point.find(name);
    return it != point.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string itemId(const nlohmann::json &item) { return vesk::gis::document::items::itemIdText(item); }

// The uid part kept of an announced drawing: after the owner's uid and ".obj.".
std::size_t tailStart(const std::string &ownUid) { return ownUid.size() + 5; }

// True when `key` is new and joins the table; a new key finding the table
// at `bound` is counted in `refused` instead.
bool insertFirst(std::set<QString> &table, const QString &key, std::size_t bound, std::uint64_t &refused)
{
    // A known key is not counted as refused, even when the table is full. A new key refused twice
    // is counted twice, as it never joins the table.
    if (table.count(key) > 0)
        return false;
    if (table.size() >= bound) {
        ++refused;
        return false;
    }
    table.insert(key);
    return true;
}

} // namespace

std::optional<vesk::links::cot::Drawing> SharedItems::drawingOf(const nlohmann::json &item, const std::string &ownUid)
{
    if (!item.is_object() || !item.contains("id"))
        return std::nullopt;
    const std::string id = itemId(item);
    // This one test keeps such items out of record, itemCot and batches alike, since each of them
    // skips an item without a drawing.
    if (startsWith(id, kTakItemPrefix))
        return std::nullopt;
    vesk::links::cot::Drawing d;
    // For the owner "me" and the id "a:1" this is "me.obj.a-1". tailStart and findAnnounced both
    // rely on this exact prefix, so the three must change together.
    d.id = ownUid + ".obj." + vesk::gis::document::cotUidSafe(id);
    d.name = textMember(item, "name");
    d.remarks = textMember(item, "desc");
    d.color = textMember(item, "color");
    const std::string type = textMember(item, "type");
    const auto latlngs = item.find("latlngs");
    const auto latlng = item.find("latlng");
    // An array of points wins over a single "latlng" when an item has both. Any type but "polygon"
    // then gives a line.
    if (latlngs != item.end() && latlngs->is_array()) {
        d.kind = type == "polygon" ? vesk::links::cot::DrawingKind::Polygon : vesk::links::cot::DrawingKind::Line;
        for (const nlohmann::json &point : *latlngs)
            d.points.emplace_back(coordinate(point, "lat"), coordinate(point, "lng"));
        if (d.points.size() < 2)
            return std::nullopt;
    } else if (latlng != item.end() && latlng->is_object()) {
        d.kind = vesk::links::cot::DrawingKind::Marker;
        d.points.emplace_back(coordinate(*latlng, "lat"), coordinate(*latlng, "lng"));
    } else {
        return std::nullopt;
    }
    return d;
}

std::string SharedItems::itemCot(const nlohmann::json &item, bool full, qint64 timeMs, const Identity &me)
{
    std::optional<vesk::links::cot::Drawing> d = drawingOf(item, me.uid);
    if (!d)
        return {};
    const std::string id = itemId(item);
    // A feature of an ordinary layer goes as a plain TAK drawing that other
    // copies of this program never store as an item.
    if (startsWith(id, kDerivedItemPrefix))
        return vesk::links::cot::writeMapItem(*d, me.uid, me.callsign, timeMs);
    d->extraDetail = vesk::gis::document::writeItemPayload(item);
    std::string text = vesk::links::cot::writeMapItem(*d, me.uid, me.callsign, timeMs);
    // Only the finished text shows its length, so the event is written whole first and written
    // again with the reference in place of the payload when it is too long. An event of exactly
    // 24576 bytes still goes whole.
    if (!full && text.size() > kFullItemEventBytes) {
        d->extraDetail = vesk::gis::document::writeItemRef(id);
        text = vesk::links::cot::writeMapItem(*d, me.uid, me.callsign, timeMs);
    }
    return text;
}

std::uint64_t SharedItems::fingerprint(const nlohmann::json &item)
{
    const std::string text = vesk::gis::document::itemCompactText(item);
    // FNV-1a, 64 bits, then a final mix so that nearby texts spread.
    std::uint64_t h = 14695981039346656037ull;
    // Unsigned, so that a byte above 127 is not sign-extended before the xor, which would make the
    // result depend on the platform's char.
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Multiplying carries a difference only towards the higher bits; the shifts bring it back down
    // into the low ones.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

std::int64_t SharedItems::updatedAt(const nlohmann::json &item)
{
    if (!item.is_object())
        return 0;
    const auto at = item.find("updatedAt");
    if (at == item.end() || !at->is_number())
        return 0;
    const double value = at->get<double>();
    if (std::isnan(value))
        return 0;
    // Converting a double outside the 64-bit range is undefined, so the limits sit a little inside
    // it: 1e19 gives INT64_MAX, while 1700.9 is cut to 1700.
    return value >= 9.2e18 ? INT64_MAX : value <= -9.2e18 ? INT64_MIN : std::int64_t(value);
}

// Looks under the owner of the last record, not the present one. After a change of the own uid no
// new drawing uid matches, and so record reports every item as changed.
std::optional<AnnouncedItems::Entry> SharedItems::findAnnounced(const std::string &drawingUid) const
{
    const std::string prefix = m_owner + ".obj.";
    if (!startsWith(drawingUid, prefix))
        return std::nullopt;
    return m_announced.find(std::string_view(drawingUid).substr(prefix.size()));
}

bool SharedItems::isAnnounced(const std::string &drawingUid) const { return findAnnounced(drawingUid).has_value(); }

// Fills `fresh` and leaves m_announced alone, so that each item can still be compared with what
// was sent before. The caller puts the new table in place afterwards.
std::size_t SharedItems::record(const Lister &list, const std::string &ownUid, AnnouncedItems &fresh,
                                const std::function<void(const nlohmann::json &item, bool changed)> &each) const
{
    fresh.reserve(m_announced.size());
    std::size_t count = 0;
    list(0, [&](std::size_t, const nlohmann::json &item) {
        const auto d = drawingOf(item, ownUid);
        if (!d)
            return true;
        const std::string id = itemId(item);
        // With the owner "me" the tail starts at 7, so "me.obj.a-1" is kept as "a-1". The min is
        // there because substr throws when the start lies past the end.
        const std::string_view tail = std::string_view(d->id).substr(std::min(tailStart(ownUid), d->id.size()));
        const std::uint64_t print = fingerprint(item);
        // A derived item is recorded without its id, so when it goes, share returns its drawing
        // uid with an empty item id.
        fresh.add(tail, print, startsWith(id, kDerivedItemPrefix) ? std::string_view() : std::string_view(id));
        ++count;
        if (each) {
            const auto announced = findAnnounced(d->id);
            each(item, !announced || announced->fingerprint != print);
        }
        return true;
    });
    fresh.finish();
    return count;
}

std::vector<std::pair<std::string, std::string>>
SharedItems::share(const Lister &list, const std::string &ownUid, const std::function<void(const nlohmann::json &item)> &changed)
{
    AnnouncedItems fresh;
    // The old table is still in place while `changed` runs, so isAnnounced called from there
    // answers for the previous state.
    record(list, ownUid, fresh, [&changed](const nlohmann::json &item, bool isChanged) {
        if (isChanged && changed)
            changed(item);
    });
    // The announced uids that are no longer listed, in uid order.
    std::vector<std::pair<std::string, std::string>> gone;
    const bool sameOwner = m_owner == ownUid;
    std::size_t next = 0;
    // Both tables are in tail order, so one pass finds what went. With old tails a, b, d and fresh
    // ones a, c, d, `next` stops at c for b, which is gone, and then moves on to d, which matches.
    // Under another owner every old uid is gone, even when its tail is listed again.
    for (std::size_t i = 0; i < m_announced.size(); ++i) {
        const AnnouncedItems::Entry old = m_announced.at(i);
        if (sameOwner) {
            while (next < fresh.size() && fresh.at(next).uidTail < old.uidTail)
                ++next;
            if (next < fresh.size() && fresh.at(next).uidTail == old.uidTail)
                continue;
        }
        // Copied into strings of their own, because the table the entry was read from is replaced
        // below.
        gone.emplace_back(m_owner + ".obj." + std::string(old.uidTail), std::string(old.itemId));
    }
    if (!sameOwner)
        std::sort(gone.begin(), gone.end());
    m_announced = std::move(fresh);
    m_owner = ownUid;
    return gone;
}

std::optional<qint64> SharedItems::offer(const Lister &list, const std::string &ownUid, qint64 nowMs, bool force)
{
    // With the last announcement at 100000 and now 105000 the answer is 15050 ms: the 15000 left
    // of the gap and 50 more, so that a timer set to it fires after the gap and not just before.
    if (!force && nowMs - m_lastAnnounceMs <= kAnnounceGapMs - 1)
        return m_lastAnnounceMs - nowMs + kAnnounceGapMs + 50;
    m_lastAnnounceMs = nowMs;
    AnnouncedItems fresh;
    // Every item with a drawing gives one datagram (its event is never empty).
    const std::size_t count = record(list, ownUid, fresh, {});
    m_announced = std::move(fresh);
    m_owner = ownUid;
    // An empty list queues nothing, so `left` is at least 1 in each queued announcement, though
    // the gap has started all the same.
    if (count > 0) {
        // One announcement going out and one waiting is the most there is:
        // a third would send the same items again behind the waiting one,
        // so it renews that one instead.
        if (m_announcements.size() >= 2)
            m_announcements.back() = Announcement{nowMs, 0, count};
        else
            m_announcements.push_back(Announcement{nowMs, 0, count});
    }
    return std::nullopt;
}

// With 10 items queued, the first call sends 8 and leaves `next` after the eighth; the second
// sends the other 2, drops the announcement and may spend its remaining 6 on the waiting one. `a`
// refers into the queue, so `send` must not call clearAnnouncements.
bool SharedItems::drain(const Lister &list, const Identity &me, const std::function<void(const std::string &text)> &send)
{
    int sent = 0;
    while (sent < kDatagramsPerTick && !m_announcements.empty()) {
        Announcement &a = m_announcements.front();
        bool stopped = false;
        list(a.next, [&](std::size_t position, const nlohmann::json &item) {
            // Moved on before the item is written, so that an item without an event is not visited
            // again on the next call.
            a.next = position + 1;
            const std::string text = itemCot(item, false, a.timeMs, me);
            if (text.empty())
                return true;
            send(text);
            if (a.left > 0)
                --a.left;
            ++sent;
            stopped = sent >= kDatagramsPerTick || a.left == 0;
            return !stopped;
        });
        // The end of the list, or as many datagrams as the announcement
        // counted: it is done.
        if (!stopped || a.left == 0)
            m_announcements.pop_front();
    }
    return !m_announcements.empty();
}

// An upper bound: `left` was counted when the announcement was queued, and items removed since
// then are not taken off.
std::size_t SharedItems::queuedDatagrams() const
{
    std::size_t count = 0;
    for (const Announcement &a : m_announcements)
        count += a.left;
    return count;
}

void SharedItems::batches(const Lister &list, const Identity &me, qint64 nowMs,
                          const std::function<void(const std::string &batch)> &send)
{
    std::string batch;
    list(0, [&](std::size_t, const nlohmann::json &item) {
        const std::string text = itemCot(item, true, nowMs, me);
        if (text.empty())
            return true;
        // A batch of 200000 bytes and an event of 70000 would make 270000, so the batch goes out
        // first and the event starts the next one. The test for an empty batch keeps an oversized
        // first event from sending an empty text ahead of it.
        if (!batch.empty() && batch.size() + text.size() > kDirectBatchBytes) {
            send(batch);
            batch.clear();
        }
        batch += text;
        return true;
    });
    if (!batch.empty())
        send(batch);
}

bool SharedItems::firstServe(const QString &uid) { return insertFirst(m_served, uid, kMaxServedDevices, m_unserved); }

bool SharedItems::firstNotice(const QString &key) { return insertFirst(m_notices, key, kMaxNotices, m_droppedNotices); }

// Each id stands once in both tables with the same time: m_repeatMs finds it by id, m_repeatOrder
// finds the oldest. A change to one must be made to the other.
bool SharedItems::deleteRepeatAllowed(const std::string &itemId, qint64 nowMs)
{
    const auto found = m_repeatMs.find(itemId);
    if (found != m_repeatMs.end()) {
        if (nowMs - found->second <= kDeleteReannounceGapMs - 1)
            return false;
        // The old time is part of the key here, so the pair has to be erased before found->second
        // is overwritten.
        m_repeatOrder.erase({found->second, itemId});
        found->second = nowMs;
        m_repeatOrder.emplace(nowMs, itemId);
        return true;
    }
    // A full table gives up the ids repeated longest ago, once they may be
    // repeated again anyway (or the clock went back past them).
    while (m_repeatMs.size() >= kMaxDeleteRepeats) {
        const auto oldest = m_repeatOrder.begin();
        // When even the oldest entry is too recent to leave, no other can leave either, so the new
        // id is refused.
        if (nowMs - oldest->first <= kDeleteReannounceGapMs - 1 && oldest->first <= nowMs) {
            ++m_droppedRepeats;
            return false;
        }
        // The id is read through `oldest`, so the set's entry has to be erased last.
        m_repeatMs.erase(oldest->second);
        m_repeatOrder.erase(oldest);
    }
    // An id never repeated counts as repeated at time 0.
    if (nowMs <= kDeleteReannounceGapMs - 1)
        return false;
    m_repeatMs.emplace(itemId, nowMs);
    m_repeatOrder.emplace(nowMs, itemId);
    return true;
}

} // namespace vesk::app::team
