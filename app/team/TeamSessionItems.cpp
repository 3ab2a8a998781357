// The user's map items over TAK on the session's links: the shared-items model
// says what goes (an item when it changes, a full announcement on a
// schedule, batches by TCP to the copies of this program nearby, deletes
// for items that vanish) and this file sends it to nearby TAK and the TAK
// server, with the repeats of a delete on the session's timers; and the items
// and deletes other copies send over nearby TAK, applied under the ledger's
// tombstones.
#include "app/team/TeamSession.h"

#include <QTimer>

#include <algorithm>
#include <string_view>

#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemPayload.h"
#include "gis/document/MapItemRecord.h"
#include "links/TakMesh.h"
#include "links/cot/CotWriter.h"

namespace vesk::app::team {

SharedItems::Identity TeamSession::itemOwner() { return {localUid().toStdString(), callsign().toStdString()}; }

SharedItems::Lister TeamSession::itemLister() const
{
    // The lister holds a bare pointer to the session, so it is made for a single call and must not
    // be kept beyond the session's life.
    return [this](std::size_t from, const SharedItems::Visit &visit) { visitItems(from, visit); };
}

std::optional<vesk::links::cot::Drawing> TeamSession::itemDrawing(const nlohmann::json &item)
{
    return SharedItems::drawingOf(item, localUid().toStdString());
}

std::string TeamSession::mapItemCot(const nlohmann::json &item, bool full, qint64 timeMs)
{
    return SharedItems::itemCot(item, full, timeMs, itemOwner());
}

// Walks the items from place `from` until `visit` returns false. The index handed over counts from
// the start of the whole list: with `from` 3 and five items, the visits are 3 and 4. The
// visitItems hook is preferred, as the fallback through listItems builds a whole vector first.
void TeamSession::visitItems(std::size_t from, const TeamHooks::ItemVisitor &visit) const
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

void TeamSession::visitItemIds(const std::function<bool(const std::string &id)> &visit) const
{
    if (m_hooks.visitItemIds) {
        m_hooks.visitItemIds(visit);
        return;
    }
    visitItems(0, [&visit](std::size_t, const nlohmann::json &item) {
        // An entry that is no object, or has no string id, answers true and so is passed over. The
        // walk ends early only when `visit` itself returns false.
        if (!item.is_object())
            return true;
        const auto id = item.find("id");
        return id == item.end() || !id->is_string() || visit(id->get_ref<const std::string &>());
    });
}

void TeamSession::shareMapItems()
{
    if (!listsItems() || (!m_nearby->isOn() && !takServerConnected()))
        return;
    // Time and owner are read once, so the events of one pass agree on both.
    const qint64 time = now();
    const SharedItems::Identity me = itemOwner();
    // An item that the model passes on goes out twice: the short form to the team, and the full
    // form straight to nearby copies of this program. What comes back are the items that vanished,
    // each with its drawing uid and its item id, since a delete carries both.
    const auto gone = m_items.share(itemLister(), me.uid, [&](const nlohmann::json &item) {
        sendCotToTeam(SharedItems::itemCot(item, false, time, me));
        sendDirectToSameProgram(SharedItems::itemCot(item, true, time, me));
    });
    for (const auto &[drawingUid, id] : gone)
        sendItemDelete(drawingUid, id);
    if (m_hooks.unsharedItems) {
        const std::size_t unshared = m_hooks.unsharedItems();
        // The model is told the count before the log hook is tested, so its record stays current
        // without a log.
        if (m_items.noteUnsharedFeatures(unshared) && m_hooks.log)
            m_hooks.log(QStringLiteral("Team: %1 features of ordinary layers not shared (at most %2 are)")
                            .arg(unshared)
                            .arg(SharedItems::kMaxSharedFeatures));
    }
}

void TeamSession::offerItemsNearby(bool force)
{
    if (!listsItems() || !m_nearby->isOn())
        return;
    const std::optional<qint64> wait = m_items.offer(itemLister(), localUid().toStdString(), now(), force);
    if (wait) {
        // A running timer is left alone. Restarting it on each call would let a steady stream of
        // changes put the announcement off again and again. The clamp turns a negative wait into 0
        // and keeps the value within an int.
        if (!m_announceTimer.isActive())
            m_announceTimer.start(int(std::clamp<qint64>(*wait, 0, SharedItems::kAnnounceGapMs + 50)));
        return;
    }
    if (m_items.hasAnnouncements() && !m_drainTimer.isActive())
        m_drainTimer.start();
}

void TeamSession::drainNearbyQueue()
{
    const bool more = m_items.drain(itemLister(), itemOwner(), [this](const std::string &text) {
        if (m_nearby->isOn())
            m_nearby->sendSa(QByteArray::fromStdString(text));
    });
    // The timer ticks only while there is something to drain; offerItemsNearby starts it again
    // when announcements are queued.
    if (!more)
        m_drainTimer.stop();
}

void TeamSession::sendItemsTo(const QString &endpoint)
{
    if (!listsItems() || !m_nearby->isOn() || endpoint.isEmpty())
        return;
    SharedItems::batches(itemLister(), itemOwner(), now(),
                         [&](const std::string &batch) { m_nearby->sendDirect(endpoint, QByteArray::fromStdString(batch)); });
}

void TeamSession::sendDirectToSameProgram(const std::string &bytes)
{
    if (bytes.empty() || !m_nearby->isOn())
        return;
    const QByteArray event = QByteArray::fromStdString(bytes);
    for (const auto &[uid, contact] : m_model.contacts()) {
        // Either sign is enough. The uid prefix is matched by case and the platform is not: a
        // platform "vesk x" counts, while a uid "vesk.x" does not.
        const bool sameProgram =
            uid.startsWith(QLatin1String("VESK.")) || contact.platform.startsWith(QLatin1String("VESK"), Qt::CaseInsensitive);
        if (sameProgram && !contact.nearbyEndpoint.isEmpty() && !isTeamSyncPeer(uid.toStdString()))
            m_nearby->sendDirect(contact.nearbyEndpoint, event);
    }
}

void TeamSession::sendDirectToNearbyContacts(const std::string &bytes)
{
    if (bytes.empty() || !m_nearby->isOn())
        return;
    const QByteArray event = QByteArray::fromStdString(bytes);
    std::set<QString> reached;
    for (const auto &[uid, contact] : m_model.contacts()) {
        // Unlike sendDirectToSameProgram, this takes contacts of whatever program, but they must
        // have been heard locally.
        if (!contact.heardLocally || contact.nearbyEndpoint.isEmpty() || isTeamSyncPeer(uid.toStdString()))
            continue;
        // Contacts can share an endpoint. The insert succeeds for the first of them, so two
        // contacts behind one endpoint get one copy.
        if (reached.insert(contact.nearbyEndpoint).second)
            m_nearby->sendDirect(contact.nearbyEndpoint, event);
    }
}

void TeamSession::sendItemDelete(const std::string &uid, const std::string &itemId)
{
    const std::string text = vesk::links::cot::writeDelete(uid, now(), itemId);
    sendCotToTeam(text);
    sendDirectToNearbyContacts(text);
    for (const int delay : {kDeleteRepeatFirstMs, kDeleteRepeatSecondMs}) {
        // The ids are captured by value because the caller's strings may be gone when the timer
        // fires. With the session as context, a pending repeat is dropped when the session is
        // destroyed.
        QTimer::singleShot(scaled(delay), this, [this, uid, itemId] {
            // Asked when the repeat is due, not when it is planned: an item announced again in the
            // meantime must not be deleted by a late repeat. The event is written anew so that it
            // carries the current time.
            if (m_nearby->isOn() && !m_items.isAnnounced(uid))
                m_nearby->sendSa(QByteArray::fromStdString(vesk::links::cot::writeDelete(uid, now(), itemId)));
        });
    }
}

void TeamSession::repeatItemDelete(const std::string &itemId)
{
    // The items model limits how often a delete is repeated for an id, which keeps copies that
    // answer each other from flooding the link. A refusal may show up in the drop log.
    if (!m_items.deleteRepeatAllowed(itemId, now())) {
        logDrops();
        return;
    }
    const std::string uid = localUid().toStdString() + ".obj." + vesk::gis::document::cotUidSafe(itemId);
    // Sent from the event loop, after the handling of the event that caused it has returned.
    QTimer::singleShot(0, this, [this, uid, itemId] { sendItemDelete(uid, itemId); });
}

// True means the event was an item event and is dealt with, even if nothing was applied; false
// leaves the bytes to the caller.
bool TeamSession::handleItemEvent(const QByteArray &bytes)
{
    const std::optional<vesk::gis::document::ItemPayload> payload = vesk::gis::document::readItemPayload(bytes);
    if (!payload)
        return false;
    const std::string sender = vesk::gis::document::cotSenderNode(bytes);
    if (!sender.empty()) {
        const std::string senderUid = "VESK." + sender;
        // The session's own events and those of Team Sync peers are swallowed here. An event that
        // names no sender skips this test and is handled.
        if (senderUid == localUid().toStdString() || isTeamSyncPeer(senderUid))
            return true;
    }
    switch (payload->kind) {
    case vesk::gis::document::ItemPayload::Delete:
        // Repeated only when the hook reports a deletion, so a delete that changes nothing here is
        // not passed on.
        if (m_hooks.deleteItem && m_hooks.deleteItem(payload->id))
            repeatItemDelete(payload->id);
        return true;
    case vesk::gis::document::ItemPayload::Item: {
        const nlohmann::json &item = payload->item;
        // Tested before applyItem, or a late copy would bring a deleted item back. The sender is
        // answered with the delete instead.
        if (vesk::gis::document::isTombstoned(payload->id, SharedItems::updatedAt(item))) {
            repeatItemDelete(payload->id);
            return true;
        }
        // The order matters: firstNotice is asked last, so an item that was not applied does not
        // use up its one notice.
        if (m_hooks.applyItem && m_hooks.applyItem(item) && m_hooks.notify &&
            m_items.firstNotice(QStringLiteral("item:") + QString::fromStdString(payload->id))) {
            const auto named = item.is_object() ? item.find("name") : item.end();
            const std::string name = !item.is_object() || named == item.end() ? std::string("Untitled")
                                     : named->is_string()                     ? named->get<std::string>()
                                                                              : std::string();
            m_hooks.notify(tr("New item on the map"), QString::fromStdString(name));
        }
        return true;
    }
    case vesk::gis::document::ItemPayload::Ref: return true;
    }
    return true;
}

} // namespace vesk::app::team
