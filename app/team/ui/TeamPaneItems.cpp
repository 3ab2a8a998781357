// The user's map items over TAK: each item as a TAK drawing carrying the
// whole item for other copies of this program, sent when it changes to
// nearby TAK and the TAK server, announced in full to nearby TAK on a
// schedule, pushed by TCP to the copies of this program nearby; items that
// vanish as repeated deletes; and the items and deletes other copies send
// over nearby TAK, applied under the ledger's tombstones.
#include "app/team/ui/TeamPane.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemPayload.h"
#include "gis/document/MapItemRecord.h"
#include "links/TakMesh.h"
#include "links/cot/CotWriter.h"

namespace vesk::app::team {

namespace {

// A text shorter than the prefix compares as unequal, so no length check is needed before the
// call.
bool startsWith(const std::string &s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Gives an empty string when the member is absent or holds something other than text. find() on a
// value that is not an object yields end(), so callers need not test for that first.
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

// The item's "id" as text (empty when absent).
std::string itemId(const nlohmann::json &item) { return vesk::gis::document::items::itemIdText(item); }

} // namespace

std::optional<vesk::links::cot::Drawing> TeamPane::itemDrawing(const nlohmann::json &item)
{
    return drawingOf(item, localUid().toStdString());
}

// Builds the drawing under the given owner's uid. Nothing comes back for a value without an id, an
// id that starts with kTakItemPrefix, a shape of fewer than two points, or an item with neither
// "latlngs" nor "latlng"; callers pass over such items.
std::optional<vesk::links::cot::Drawing> TeamPane::drawingOf(const nlohmann::json &item, const std::string &ownUid) const
{
    if (!item.is_object() || !item.contains("id"))
        return std::nullopt;
    const std::string id = itemId(item);
    if (startsWith(id, kTakItemPrefix))
        return std::nullopt;
    vesk::links::cot::Drawing d;
    // The uid is owner, ".obj.", then the id as cotUidSafe gives it. The announced list keeps only
    // the last part and cuts the rest off by length, so the order and the five characters of
    // ".obj." must stay in step with findAnnounced, shareMapItems and offerItemsNearby.
    d.id = ownUid + ".obj." + vesk::gis::document::cotUidSafe(id);
    d.name = textMember(item, "name");
    d.remarks = textMember(item, "desc");
    d.color = textMember(item, "color");
    const std::string type = textMember(item, "type");
    const auto latlngs = item.find("latlngs");
    const auto latlng = item.find("latlng");
    // An array in "latlngs" wins over "latlng". Only the type "polygon" closes the shape; any
    // other type with an array becomes a line.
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

std::string TeamPane::mapItemCot(const nlohmann::json &item, bool full, qint64 timeMs)
{
    return itemCot(item, full, timeMs, localUid().toStdString(), callsign().toStdString());
}

// Writes the whole event, or an empty string when the item has no drawing. With `full` the payload
// is kept whatever its size, as the TCP pushes want; without it a large item is cut down to a
// reference.
std::string TeamPane::itemCot(const nlohmann::json &item, bool full, qint64 timeMs, const std::string &uid,
                              const std::string &sign) const
{
    std::optional<vesk::links::cot::Drawing> d = drawingOf(item, uid);
    if (!d)
        return {};
    const std::string id = itemId(item);
    // A feature of an ordinary layer goes as a plain TAK drawing that other
    // copies of this program never store as an item.
    if (startsWith(id, kDerivedItemPrefix))
        return vesk::links::cot::writeMapItem(*d, uid, sign, timeMs);
    d->extraDetail = vesk::gis::document::writeItemPayload(item);
    std::string text = vesk::links::cot::writeMapItem(*d, uid, sign, timeMs);
    // The limit is measured on the finished event, drawing included, not on the payload alone.
    // Past it the event is written again with only the item's id in the payload's place, and the
    // drawing itself stays the same.
    if (!full && text.size() > kFullItemEventBytes) {
        d->extraDetail = vesk::gis::document::writeItemRef(id);
        text = vesk::links::cot::writeMapItem(*d, uid, sign, timeMs);
    }
    return text;
}

// Walks the items from position `from` until the visitor returns false. The position handed to the
// visitor counts from the start of the list, not from `from`, which lets drainNearbyQueue store it
// and resume there. Without a visiting hook the list from listItems is walked instead.
void TeamPane::visitItems(std::size_t from, const TeamHooks::ItemVisitor &visit) const
{
    if (m_hooks.visitItems) {
        m_hooks.visitItems(from, visit);
        return;
    }
    if (!m_hooks.listItems)
        return;
    const std::vector<nlohmann::json> items = m_hooks.listItems();
    for (std::size_t i = from; i < items.size(); ++i)
        if (!visit(i, items[i]))
            return;
}

void TeamPane::visitItemIds(const std::function<bool(const std::string &id)> &visit) const
{
    if (m_hooks.visitItemIds) {
        m_hooks.visitItemIds(visit);
        return;
    }
    // Returning true here means "go on": an entry that is no object or has no text id is skipped
    // without ending the walk. The type test has to come before get_ref, which throws on a value
    // that is not a string.
    visitItems(0, [&visit](std::size_t, const nlohmann::json &item) {
        if (!item.is_object())
            return true;
        const auto id = item.find("id");
        return id == item.end() || !id->is_string() || visit(id->get_ref<const std::string &>());
    });
}

namespace {

// The fingerprint of an item's compact JSON text: equal items give equal
// fingerprints, and a change of any member gives another one but with a
// chance of one in 2^64.
std::uint64_t itemFingerprint(const nlohmann::json &item)
{
    const std::string text = vesk::gis::document::itemCompactText(item);
    // FNV-1a, 64 bits, then a final mix so that nearby texts spread.
    std::uint64_t h = 14695981039346656037ull;
    // The bytes are taken as unsigned. A signed char would be widened with its sign, so byte 0xE9
    // would flip the upper 56 bits of the hash as well instead of going in as 233.
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

// Adds what is kept of an announced item to the list: the uid part after
// the owner's uid and ".obj.", the fingerprint, and the item id a delete
// names (none for a derived item, whose id starts with `derivedPrefix`).
void addAnnounced(AnnouncedItems &list, const nlohmann::json &item, const std::string &drawingUid, std::size_t tailAt,
                  const char *derivedPrefix)
{
    const std::string id = itemId(item);
    // The min keeps substr from throwing when the uid is shorter than tailAt; the tail is then
    // empty.
    const std::string_view tail = std::string_view(drawingUid).substr(std::min(tailAt, drawingUid.size()));
    list.add(tail, itemFingerprint(item), startsWith(id, derivedPrefix) ? std::string_view() : std::string_view(id));
}

} // namespace

// Looks a drawing up by the part after the owner's prefix. The prefix comes from the owner the
// list was made under, so after a change of the user's uid no new drawing is found, and
// shareMapItems sends them all again.
std::optional<AnnouncedItems::Entry> TeamPane::findAnnounced(const std::string &drawingUid) const
{
    const std::string prefix = m_announcedOwner + ".obj.";
    if (!startsWith(drawingUid, prefix))
        return std::nullopt;
    return m_announcedItems.find(std::string_view(drawingUid).substr(prefix.size()));
}

bool TeamPane::isAnnounced(const std::string &drawingUid) const { return findAnnounced(drawingUid).has_value(); }

std::size_t TeamPane::queuedItemDatagrams() const
{
    std::size_t count = 0;
    for (const Announcement &a : m_announcements)
        count += a.left;
    return count;
}

// Compares the present items with the announced ones, sends those that are new or changed, then
// deletes for those that are gone. When neither nearby TAK nor the server is connected it returns
// before touching the announced list, so the differences are still there for the next call.
void TeamPane::shareMapItems()
{
    if (!listsItems() || (!m_nearby->isOn() && !takServerConnected()))
        return;
    const qint64 time = now();
    const std::string uid = localUid().toStdString();
    const std::string sign = callsign().toStdString();
    const std::size_t tailAt = uid.size() + 5; // after ".obj."
    AnnouncedItems fresh;
    fresh.reserve(m_announcedItems.size());
    visitItems(0, [&](std::size_t, const nlohmann::json &item) {
        const auto d = drawingOf(item, uid);
        if (!d)
            return true;
        addAnnounced(fresh, item, d->id, tailAt, kDerivedItemPrefix);
        const auto announced = findAnnounced(d->id);
        // The entry just added is the last one until finish() is called, so its fingerprint is
        // read back here rather than computed a second time.
        const bool unchanged = announced && announced->fingerprint == fresh.at(fresh.size() - 1).fingerprint;
        if (!unchanged) {
            // The team gets the form that may be cut to a reference, while copies of this program
            // nearby get the full item directly.
            sendCotToTeam(itemCot(item, false, time, uid, sign));
            sendDirectToSameProgram(itemCot(item, true, time, uid, sign));
        }
        return true;
    });
    fresh.finish();
    // The announced uids that are no longer listed, in uid order.
    std::vector<std::pair<std::string, std::string>> gone;
    // Under a new uid every old entry counts as gone, even if its item still exists, because its
    // drawing carries the old owner's uid and the item goes out again under the new one.
    const bool sameOwner = m_announcedOwner == uid;
    std::size_t next = 0;
    for (std::size_t i = 0; i < m_announcedItems.size(); ++i) {
        const AnnouncedItems::Entry old = m_announcedItems.at(i);
        if (sameOwner) {
            // Both lists are walked once side by side, which relies on ascending uid tails. With
            // old tails a, c, d and fresh tails b, c: a stops at b and is gone, c moves on to c
            // and is kept, d runs past the end and is gone.
            while (next < fresh.size() && fresh.at(next).uidTail < old.uidTail)
                ++next;
            if (next < fresh.size() && fresh.at(next).uidTail == old.uidTail)
                continue;
        }
        // The texts are copied into strings of their own because the list they come from is
        // replaced before the deletes are sent.
        gone.emplace_back(m_announcedOwner + ".obj." + std::string(old.uidTail), std::string(old.itemId));
    }
    if (!sameOwner)
        std::sort(gone.begin(), gone.end());
    // The new list goes in before the deletes, since their repeats ask isAnnounced whether the
    // drawing has come back.
    m_announcedItems = std::move(fresh);
    m_announcedOwner = uid;
    for (const auto &[drawingUid, id] : gone)
        sendItemDelete(drawingUid, id);
}

// Renews the announced list and queues a full announcement, which drainNearbyQueue sends in
// portions. Items recorded here count as unchanged for shareMapItems until their content or the
// owner's uid changes.
void TeamPane::offerItemsNearby(bool force)
{
    if (!listsItems() || !m_nearby->isOn())
        return;
    const qint64 time = now();
    if (!force && time - m_lastAnnounceMs <= kAnnounceGapMs - 1) {
        // A timer already running is left alone, so many calls within the gap lead to one start.
        // If the gap were 10000 ms and 4000 ms had passed, it would be set to 6050 ms, 50 ms after
        // the gap ends.
        if (!m_announceTimer.isActive())
            m_announceTimer.start(int32_t(m_lastAnnounceMs - time + kAnnounceGapMs + 50));
        return;
    }
    // A forced announcement also starts a new gap.
    m_lastAnnounceMs = time;
    const std::string uid = localUid().toStdString();
    const std::size_t tailAt = uid.size() + 5;
    AnnouncedItems fresh;
    fresh.reserve(m_announcedItems.size());
    // Every item with a drawing gives one datagram (its event is never empty).
    std::size_t count = 0;
    visitItems(0, [&](std::size_t, const nlohmann::json &item) {
        const auto d = drawingOf(item, uid);
        if (!d)
            return true;
        addAnnounced(fresh, item, d->id, tailAt, kDerivedItemPrefix);
        ++count;
        return true;
    });
    fresh.finish();
    m_announcedItems = std::move(fresh);
    m_announcedOwner = uid;
    if (count > 0) {
        // One announcement going out and one waiting is the most there is:
        // a third would send the same items again behind the waiting one,
        // so it renews that one instead.
        if (m_announcements.size() >= 2)
            m_announcements.back() = Announcement{time, 0, count};
        else
            m_announcements.push_back(Announcement{time, 0, count});
    }
    if (!m_announcements.empty() && !m_drainTimer.isActive())
        m_drainTimer.start();
}

// Sends at most kDatagramsPerTick events per call. Items are read from the list at this moment, so
// an edit made since queuing goes out in its new state, under the announcement's time. Each turn
// of the loop either removes the front announcement or uses up the tick's allowance, so it ends.
void TeamPane::drainNearbyQueue()
{
    const std::string uid = localUid().toStdString();
    const std::string sign = callsign().toStdString();
    int sent = 0;
    while (sent < kDatagramsPerTick && !m_announcements.empty()) {
        Announcement &a = m_announcements.front();
        bool stopped = false;
        visitItems(a.next, [&](std::size_t position, const nlohmann::json &item) {
            // Moved on before the item is looked at, so that items without an event are not
            // visited again on the next tick.
            a.next = position + 1;
            const std::string text = itemCot(item, false, a.timeMs, uid, sign);
            if (text.empty())
                return true;
            // With nearby TAK off the item is still counted, so the queue empties instead of
            // waiting.
            if (m_nearby->isOn())
                m_nearby->sendSa(QByteArray::fromStdString(text));
            if (a.left > 0)
                --a.left;
            ++sent;
            // With an allowance of 10 and 25 items, three ticks send 10, 10 and 5; the last stops
            // on `left` reaching 0, and the announcement is removed below.
            stopped = sent >= kDatagramsPerTick || a.left == 0;
            return !stopped;
        });
        // The end of the list, or as many datagrams as the announcement
        // counted: it is done.
        if (!stopped || a.left == 0)
            m_announcements.pop_front();
    }
    if (m_announcements.empty())
        m_drainTimer.stop();
}

void TeamPane::sendItemsTo(const QString &endpoint)
{
    if (!listsItems() || !m_nearby->isOn() || endpoint.isEmpty())
        return;
    const qint64 time = now();
    const std::string uid = localUid().toStdString();
    const std::string sign = callsign().toStdString();
    QByteArray batch;
    visitItems(0, [&](std::size_t, const nlohmann::json &item) {
        const std::string text = itemCot(item, true, time, uid, sign);
        if (text.empty())
            return true;
        // An event larger than the limit goes alone, as an empty batch takes any size. Were the
        // limit 100, events of 60, 30 and 50 bytes would go as 90 and then 50.
        if (!batch.isEmpty() && std::size_t(batch.size()) + text.size() > kDirectBatchBytes) {
            m_nearby->sendDirect(endpoint, batch);
            batch.clear();
        }
        batch.append(text.data(), qsizetype(text.size()));
        return true;
    });
    if (!batch.isEmpty())
        m_nearby->sendDirect(endpoint, batch);
}

void TeamPane::sendDirectToSameProgram(const std::string &bytes)
{
    if (bytes.empty() || !m_nearby->isOn())
        return;
    const QByteArray event = QByteArray::fromStdString(bytes);
    for (const auto &[uid, contact] : m_model.contacts()) {
        const bool sameProgram = uid.startsWith(QLatin1String("VESK.")) ||
                                 contact.platform.startsWith(QLatin1String("VESK"), Qt::CaseInsensitive);
        if (sameProgram && !contact.nearbyEndpoint.isEmpty() && !isTeamSyncPeer(uid.toStdString()))
            m_nearby->sendDirect(contact.nearbyEndpoint, event);
    }
}

// Unlike sendDirectToSameProgram this reaches contacts of any program heard locally, and sends
// once per endpoint even if several contacts share it.
void TeamPane::sendDirectToNearbyContacts(const std::string &bytes)
{
    if (bytes.empty() || !m_nearby->isOn())
        return;
    const QByteArray event = QByteArray::fromStdString(bytes);
    std::set<QString> reached;
    for (const auto &[uid, contact] : m_model.contacts()) {
        if (!contact.heardLocally || contact.nearbyEndpoint.isEmpty() || isTeamSyncPeer(uid.toStdString()))
            continue;
        if (reached.insert(contact.nearbyEndpoint).second)
            m_nearby->sendDirect(contact.nearbyEndpoint, event);
    }
}

// Sends the delete at once, then twice more over nearby TAK only, where a datagram may be lost.
// Each repeat is written anew with its own time.
void TeamPane::sendItemDelete(const std::string &uid, const std::string &itemId)
{
    const std::string text = vesk::links::cot::writeDelete(uid, now(), itemId);
    sendCotToTeam(text);
    sendDirectToNearbyContacts(text);
    for (const int delay : {kDeleteRepeatFirstMs, kDeleteRepeatSecondMs}) {
        QTimer::singleShot(scaled(delay), this, [this, uid, itemId] {
            // An item restored in the meantime is announced under the same uid again, and a late
            // delete would remove it from the receivers' maps.
            if (m_nearby->isOn() && !isAnnounced(uid))
                m_nearby->sendSa(QByteArray::fromStdString(vesk::links::cot::writeDelete(uid, now(), itemId)));
        });
    }
}

void TeamPane::repeatItemDelete(const std::string &itemId)
{
    const qint64 time = now();
    // An id not met before starts at 0. The gap limits how often one item is answered, since an
    // old copy may be announced again and again.
    qint64 &last = m_deleteRepeatMs[itemId];
    if (time - last <= kDeleteReannounceGapMs - 1)
        return;
    last = time;
    const std::string uid = localUid().toStdString() + ".obj." + vesk::gis::document::cotUidSafe(itemId);
    // The send waits for the event loop, so it happens after the handling of the incoming event
    // has finished. The uid is this user's own, not the sender's.
    QTimer::singleShot(0, this, [this, uid, itemId] { sendItemDelete(uid, itemId); });
}

// False means the bytes hold no item payload and the caller may read them otherwise; true means
// the event is dealt with, even if it was ignored.
bool TeamPane::handleItemEvent(const QByteArray &bytes)
{
    const std::optional<vesk::gis::document::ItemPayload> payload = vesk::gis::document::readItemPayload(bytes);
    if (!payload)
        return false;
    const std::string sender = vesk::gis::document::cotSenderNode(bytes);
    if (!sender.empty()) {
        const std::string senderUid = "VESK." + sender;
        // The user's own events and those of team sync peers are taken as handled without being
        // applied. An event that names no sender goes on.
        if (senderUid == localUid().toStdString() || isTeamSyncPeer(senderUid))
            return true;
    }
    switch (payload->kind) {
    case vesk::gis::document::ItemPayload::Delete:
        if (m_hooks.deleteItem && m_hooks.deleteItem(payload->id))
            repeatItemDelete(payload->id);
        return true;
    case vesk::gis::document::ItemPayload::Item: {
        const nlohmann::json &item = payload->item;
        int64_t updated = 0;
        if (item.is_object()) {
            const auto at = item.find("updatedAt");
            if (at != item.end() && at->is_number()) {
                const double value = at->get<double>();
                if (std::isnan(value))
                    updated = 0;
                else
                    updated = value >= 9.2e18 ? INT64_MAX : value <= -9.2e18 ? INT64_MIN : int64_t(value);
            }
        }
        // An item the ledger holds as deleted is not applied; its sender is answered with the
        // delete instead.
        if (vesk::gis::document::isTombstoned(payload->id, updated)) {
            repeatItemDelete(payload->id);
            return true;
        }
        // The id is recorded last, so an item that was refused does not use up its one notice.
        // Later updates of the same item are applied silently.
        if (m_hooks.applyItem && m_hooks.applyItem(item) && m_hooks.notify &&
            m_announced.insert(QStringLiteral("item:") + QString::fromStdString(payload->id)).second) {
            const std::string name = item.is_object() && item.contains("name") ? textMember(item, "name") : "Untitled";
            m_hooks.notify(tr("New item on the map"), QString::fromStdString(name));
        }
        return true;
    }
    // A reference carries no item to store, so it is only marked as handled.
    case vesk::gis::document::ItemPayload::Ref:
        return true;
    }
    return true;
}

} // namespace vesk::app::team
