// The user's map items over TAK: each item as a TAK drawing carrying the
// whole item for other copies of this program, sent when it changes to
// nearby TAK and the TAK server, announced in full to nearby TAK on a
// schedule, pushed by TCP to the copies of this program nearby; items that
// vanish as repeated deletes; and the items and deletes other copies send
// over nearby TAK, applied under the ledger's tombstones.
#include "app/team/TeamPane.h"

#include <QTimer>

#include <cmath>
#include <cstdint>

#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemPayload.h"
#include "gis/document/MapItemRecord.h"
#include "links/TakMesh.h"
#include "links/cot/CotWriter.h"

namespace vesk::app {

namespace {

// compare() looks at no more than prefix.size() characters, and a string shorter than the prefix
// simply compares unequal.
bool startsWith(const std::string &s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Returns an empty string for a missing member and also for one of another type, on which
// get<std::string>() would throw.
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
std::string itemId(const nlohmann::json &item) { return items::itemIdText(item); }

} // namespace

std::optional<vesk::cot::Drawing> TeamPane::itemDrawing(const nlohmann::json &item)
{
    return drawingOf(item, localUid().toStdString());
}

// Turns an item into a TAK drawing, or returns nothing if it cannot be sent: no id, no usable
// geometry, or a line or polygon with fewer than two points. The uid is passed in so that loops
// over many items work it out once and all drawings of a pass share it.
std::optional<vesk::cot::Drawing> TeamPane::drawingOf(const nlohmann::json &item, const std::string &ownUid) const
{
    if (!item.is_object() || !item.contains("id"))
        return std::nullopt;
    const std::string id = itemId(item);
    // Items with this prefix are left out, so they are not sent on as drawings of this user's own.
    if (startsWith(id, kTakItemPrefix))
        return std::nullopt;
    vesk::cot::Drawing d;
    // The uid under which receivers know the drawing, such as \"VESK.p1.obj.a7\" for item a7.
    // repeatItemDelete() builds the same form, and a delete only matches if both stay alike.
    d.id = ownUid + ".obj." + cotUidSafe(id);
    d.name = textMember(item, "name");
    d.remarks = textMember(item, "desc");
    d.color = textMember(item, "color");
    const std::string type = textMember(item, "type");
    const auto latlngs = item.find("latlngs");
    const auto latlng = item.find("latlng");
    if (latlngs != item.end() && latlngs->is_array()) {
        d.kind = type == "polygon" ? vesk::cot::DrawingKind::Polygon : vesk::cot::DrawingKind::Line;
        for (const nlohmann::json &point : *latlngs)
            d.points.emplace_back(coordinate(point, "lat"), coordinate(point, "lng"));
        if (d.points.size() < 2)
            return std::nullopt;
    } else if (latlng != item.end() && latlng->is_object()) {
        d.kind = vesk::cot::DrawingKind::Marker;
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

// Returns an empty string for an item that cannot be drawn, which callers have to skip. full says
// whether the whole item must be carried regardless of size; the direct sends ask for that.
std::string TeamPane::itemCot(const nlohmann::json &item, bool full, qint64 timeMs, const std::string &uid,
                              const std::string &sign) const
{
    std::optional<vesk::cot::Drawing> d = drawingOf(item, uid);
    if (!d)
        return {};
    const std::string id = itemId(item);
    // A feature of an ordinary layer goes as a plain TAK drawing that other
    // copies of this program never store as an item.
    if (startsWith(id, kDerivedItemPrefix))
        return vesk::cot::writeMapItem(*d, uid, sign, timeMs);
    d->extraDetail = writeItemPayload(item);
    std::string text = vesk::cot::writeMapItem(*d, uid, sign, timeMs);
    // The limit applies to the finished event, so the text has to be written once to learn its
    // size. If it is too long, the payload is replaced by a reference to the id and the event is
    // written again; the drawing itself stays complete.
    if (!full && text.size() > kFullItemEventBytes) {
        d->extraDetail = writeItemRef(id);
        text = vesk::cot::writeMapItem(*d, uid, sign, timeMs);
    }
    return text;
}

// Compares the items with what was last announced and sends only the differences: new or changed
// items in full, vanished ones as deletes. With nearby TAK and the server both off it returns
// before touching the record, so changes made meanwhile are still found on the next call.
void TeamPane::shareMapItems()
{
    if (!m_hooks.listItems || (!m_nearby->isOn() && !takServerConnected()))
        return;
    const qint64 time = now();
    const std::string uid = localUid().toStdString();
    const std::string sign = callsign().toStdString();
    std::map<std::string, std::string> fresh;
    std::map<std::string, std::string> freshIds;
    for (const nlohmann::json &item : m_hooks.listItems()) {
        const auto d = drawingOf(item, uid);
        if (!d)
            continue;
        std::string text = itemCompactText(item);
        const auto announced = m_announcedItems.find(d->id);
        const bool unchanged = announced != m_announcedItems.end() && announced->second == text;
        // Unchanged items are recorded as well, because this map replaces the old one. An item
        // left out here would look deleted on the next pass.
        fresh[d->id] = std::move(text);
        freshIds[d->id] = itemId(item);
        if (unchanged)
            continue;
        sendCotToTeam(itemCot(item, false, time, uid, sign));
        // The team gets the size-limited form, and copies of this program nearby also get the
        // complete item directly.
        sendDirectToSameProgram(itemCot(item, true, time, uid, sign));
    }
    std::vector<std::pair<std::string, std::string>> gone;
    for (const auto &[drawingUid, text] : m_announcedItems) {
        if (fresh.count(drawingUid) > 0)
            continue;
        const auto known = m_itemUids.find(drawingUid);
        std::string id = known != m_itemUids.end() ? known->second : std::string();
        // Other copies never stored such a feature as an item, so its delete names only the
        // drawing and carries no item id.
        if (startsWith(id, kDerivedItemPrefix))
            id.clear();
        gone.emplace_back(drawingUid, std::move(id));
    }
    // The records are replaced before the deletes go out, because the delayed repeats in
    // sendItemDelete() look in m_announcedItems to see whether the drawing is back.
    m_announcedItems = std::move(fresh);
    m_itemUids = std::move(freshIds);
    for (const auto &[drawingUid, id] : gone)
        sendItemDelete(drawingUid, id);
}

void TeamPane::offerItemsNearby(bool force)
{
    if (!m_hooks.listItems || !m_nearby->isOn())
        return;
    const qint64 time = now();
    // Offers closer together than kAnnounceGapMs are merged into one later offer. With a gap of
    // 5000 ms and the last offer 2000 ms ago, the timer is set to 3050 ms; the extra 50 puts the
    // retry past the gap. A timer already waiting is kept, so repeated calls do not delay it.
    if (!force && time - m_lastAnnounceMs <= kAnnounceGapMs - 1) {
        if (!m_announceTimer.isActive())
            m_announceTimer.start(int32_t(m_lastAnnounceMs - time + kAnnounceGapMs + 50));
        return;
    }
    m_lastAnnounceMs = time;
    m_announcedItems.clear();
    m_itemUids.clear();
    const std::string uid = localUid().toStdString();
    const std::string sign = callsign().toStdString();
    for (const nlohmann::json &item : m_hooks.listItems()) {
        const auto d = drawingOf(item, uid);
        if (!d)
            continue;
        // What is queued is also recorded as announced, so the next shareMapItems() does not send
        // the same unchanged items again.
        m_announcedItems[d->id] = itemCompactText(item);
        m_itemUids[d->id] = itemId(item);
        const std::string text = itemCot(item, false, time, uid, sign);
        if (!text.empty())
            m_itemQueue.push_back(QByteArray::fromStdString(text));
    }
    // The events are queued and not sent here, so that a large map does not go out as one burst of
    // datagrams.
    if (!m_itemQueue.empty() && !m_drainTimer.isActive())
        m_drainTimer.start();
}

// Sends at most kDatagramsPerTick events per tick and stops the timer once the queue is empty. If
// nearby TAK is turned off, the remaining events are still removed, unsent, so old item states do
// not go out after a later rejoin.
void TeamPane::drainNearbyQueue()
{
    for (int i = 0; i < kDatagramsPerTick && !m_itemQueue.empty(); ++i) {
        if (m_nearby->isOn())
            m_nearby->sendSa(m_itemQueue.front());
        m_itemQueue.pop_front();
    }
    if (m_itemQueue.empty())
        m_drainTimer.stop();
}

void TeamPane::sendItemsTo(const QString &endpoint)
{
    if (!m_hooks.listItems || !m_nearby->isOn() || endpoint.isEmpty())
        return;
    const qint64 time = now();
    const std::string uid = localUid().toStdString();
    const std::string sign = callsign().toStdString();
    QByteArray batch;
    for (const nlohmann::json &item : m_hooks.listItems()) {
        const std::string text = itemCot(item, true, time, uid, sign);
        if (text.empty())
            continue;
        // Sends the batch before it would exceed the limit. With a limit of 1000 and events of
        // 600, 300 and 200 bytes, the first two go together as 900 and the third starts a new
        // batch. An event larger than the limit is never split and goes out alone.
        if (!batch.isEmpty() && std::size_t(batch.size()) + text.size() > kDirectBatchBytes) {
            m_nearby->sendDirect(endpoint, batch);
            batch.clear();
        }
        batch.append(text.data(), qsizetype(text.size()));
    }
    if (!batch.isEmpty())
        m_nearby->sendDirect(endpoint, batch);
}

void TeamPane::sendDirectToSameProgram(const std::string &bytes)
{
    if (bytes.empty() || !m_nearby->isOn())
        return;
    const QByteArray event = QByteArray::fromStdString(bytes);
    for (const auto &[uid, contact] : m_contacts) {
        // A contact counts as a copy of this program by its uid or by the platform it reports.
        // Team Sync peers are left out of the direct send.
        const bool sameProgram = uid.startsWith(QLatin1String("VESK.")) ||
                                 contact.platform.startsWith(QLatin1String("VESK"), Qt::CaseInsensitive);
        if (sameProgram && !contact.nearbyEndpoint.isEmpty() && !isTeamSyncPeer(uid.toStdString()))
            m_nearby->sendDirect(contact.nearbyEndpoint, event);
    }
}

void TeamPane::sendDirectToNearbyContacts(const std::string &bytes)
{
    if (bytes.empty() || !m_nearby->isOn())
        return;
    const QByteArray event = QByteArray::fromStdString(bytes);
    std::set<QString> reached;
    for (const auto &[uid, contact] : m_contacts) {
        if (!contact.heardLocally || contact.nearbyEndpoint.isEmpty() || isTeamSyncPeer(uid.toStdString()))
            continue;
        // Several contacts can share one endpoint. insert() reports whether the endpoint is new,
        // so each address gets the event once.
        if (reached.insert(contact.nearbyEndpoint).second)
            m_nearby->sendDirect(contact.nearbyEndpoint, event);
    }
}

// Sends the delete at once by both routes, then repeats it twice over nearby TAK, where a single
// datagram may be lost.
void TeamPane::sendItemDelete(const std::string &uid, const std::string &itemId)
{
    const std::string text = vesk::cot::writeDelete(uid, now(), itemId);
    sendCotToTeam(text);
    sendDirectToNearbyContacts(text);
    for (const int delay : {kDeleteRepeatFirstMs, kDeleteRepeatSecondMs}) {
        // The strings are captured by copy because the caller's are gone when the timer fires.
        // Passing this as context drops the repeat if the pane is destroyed first.
        QTimer::singleShot(scaled(delay), this, [this, uid, itemId] {
            // Checked when the timer fires: if the item has been announced again since, a late
            // delete would remove it from the others' maps.
            if (m_nearby->isOn() && m_announcedItems.count(uid) == 0)
                m_nearby->sendSa(QByteArray::fromStdString(vesk::cot::writeDelete(uid, now(), itemId)));
        });
    }
}

void TeamPane::repeatItemDelete(const std::string &itemId)
{
    const qint64 time = now();
    // A first request for an id creates an entry of 0, which lies far enough back to pass the gap
    // check. Later requests within kDeleteReannounceGapMs are dropped, so copies answering each
    // other's events cannot keep a delete circulating without pause.
    qint64 &last = m_deleteRepeatMs[itemId];
    if (time - last <= kDeleteReannounceGapMs - 1)
        return;
    last = time;
    const std::string uid = localUid().toStdString() + ".obj." + cotUidSafe(itemId);
    // Deferred to the event loop, so the delete goes out after the handling of the incoming event
    // has finished.
    QTimer::singleShot(0, this, [this, uid, itemId] { sendItemDelete(uid, itemId); });
}

// Returns whether the event carried an item payload, not whether anything was changed. False
// leaves the bytes to the caller's other handling; true means they are dealt with, even if the
// item was ignored.
bool TeamPane::handleItemEvent(const QByteArray &bytes)
{
    const std::optional<ItemPayload> payload = readItemPayload(bytes);
    if (!payload)
        return false;
    const std::string sender = cotSenderNode(bytes);
    // Events from this program itself or from a Team Sync peer are consumed without being applied.
    // An event that names no sender is handled normally.
    if (!sender.empty()) {
        const std::string senderUid = "VESK." + sender;
        if (senderUid == localUid().toStdString() || isTeamSyncPeer(senderUid))
            return true;
    }
    switch (payload->kind) {
    case ItemPayload::Delete:
        // The delete is passed on only if deleteItem reports success.
        if (m_hooks.deleteItem && m_hooks.deleteItem(payload->id))
            repeatItemDelete(payload->id);
        return true;
    case ItemPayload::Item: {
        const nlohmann::json &item = payload->item;
        int64_t updated = 0;
        if (item.is_object()) {
            const auto at = item.find("updatedAt");
            if (at != item.end() && at->is_number()) {
                const double value = at->get<double>();
                // A double outside the range of int64_t cannot be converted with a defined result.
                // NaN therefore counts as 0, and values from 9.2e18 upwards or -9.2e18 downwards
                // become the largest or smallest integer.
                if (std::isnan(value))
                    updated = 0;
                else
                    updated = value >= 9.2e18 ? INT64_MAX : value <= -9.2e18 ? INT64_MIN : int64_t(value);
            }
        }
        // The sender still holds an item that was deleted here. Instead of bringing it back, the
        // delete is sent again so the sender can drop it too. The update time goes into the test
        // together with the id.
        if (isTombstoned(payload->id, updated)) {
            repeatItemDelete(payload->id);
            return true;
        }
        // The order of the tests matters: the item is applied first, and only a successful apply
        // with a notify hook present marks the id as announced. Each id is therefore notified
        // once, and later updates are applied silently.
        if (m_hooks.applyItem && m_hooks.applyItem(item) && m_hooks.notify &&
            m_announced.insert(QStringLiteral("item:") + QString::fromStdString(payload->id)).second) {
            const std::string name = item.is_object() && item.contains("name") ? textMember(item, "name") : "Untitled";
            m_hooks.notify(tr("New item on the map"), QString::fromStdString(name));
        }
        return true;
    }
    // A reference carries no item data to apply, so the event is only marked as handled.
    case ItemPayload::Ref:
        return true;
    }
    return true;
}

} // namespace vesk::app
