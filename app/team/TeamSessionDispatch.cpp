// Every Cursor-on-Target event that reaches the team, whatever carried
// it: contacts and detections into the model, other users' drawings onto
// the map, team chat shown and relayed to the radio, review verdicts,
// deletes; plugins' events through injectCot, nearby TAK's bytes through
// handleNearbyBytes.
#include "app/team/TeamSession.h"

#include "app/team/FoldedInbox.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <utility>

#include "gis/document/MapItemPayload.h"
#include "links/MeshRadio.h"
#include "links/TakMesh.h"
#include "links/cot/CotCheck.h"
#include "links/cot/CotTime.h"
#include "links/cot/CotWriter.h"

namespace vesk::app::team {

namespace {

QString text(const std::string &s) { return QString::fromStdString(s); }

bool startsWith(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The uid's part before ".obj." (the whole uid when there is none).
std::string ownerPart(const std::string &uid)
{
    const std::size_t at = uid.find(".obj.");
    return at == std::string::npos ? uid : uid.substr(0, at);
}

// The 49 points (longitude, latitude) of a circle of `radius` metres.
std::vector<std::pair<double, double>> circleRing(double lat, double lon, double radius)
{
    std::vector<std::pair<double, double>> ring;
    ring.reserve(49);
    const double pi = 3.14159265358979323846;
    const double cosLat = std::max(std::cos(lat * pi / 180.0), 0.01);
    for (int i = 0; i <= 48; ++i) {
        const double a = i * 2.0 * pi / 48.0;
        ring.emplace_back(lon + std::sin(a) * radius / (cosLat * 111320.0), lat + std::cos(a) * radius / 111320.0);
    }
    return ring;
}

} // namespace

void TeamSession::handleCot(const vesk::links::cot::Event &event, bool local)
{
    // Whatever link carried it: an event without a place, or with text
    // that is no UTF-8, goes no further (counted and logged).
    if (const vesk::links::cot::Refusal refusal = vesk::links::cot::checkEvent(event);
        refusal != vesk::links::cot::Refusal::None) {
        m_model.countRefusal(refusal);
        emit changed();
        return;
    }
    if (const auto *del = std::get_if<vesk::links::cot::Delete>(&event)) {
        const bool object = m_model.eraseObject(del->uid);
        if (m_model.eraseContact(text(del->uid)) || object)
            emit changed();
        return;
    }
    if (const auto *chat = std::get_if<vesk::links::cot::Chat>(&event)) {
        handleChat(*chat);
        return;
    }
    const auto *detection = std::get_if<vesk::links::cot::Detection>(&event);
    if (!detection || detection->uid.empty())
        return;
    // A teammate's verdict on a detection; one equal to the stored verdict
    // keeps the first reviewer and time.
    if (detection->type == "t-x-vesk-review") {
        if (const auto verdict = parseReviewRemarks(text(detection->remarks))) {
            const auto stored = m_reviews.find(verdict->uid);
            if (stored == m_reviews.end() || stored->second.verdict != verdict->verdict)
                recordVerdict(verdict->uid, verdict->verdict, verdict->by, false);
        }
        return;
    }
    if (auto drawing = vesk::links::cot::readDrawing(*detection)) {
        handleDrawing(*detection, std::move(*drawing), local);
        return;
    }
    handleContact(*detection, local);
}

void TeamSession::handleChat(const vesk::links::cot::Chat &chat)
{
    if (!isNewChat(chat.uid))
        return;
    // A group chat heard on a TAK path goes on to a ready radio; what came
    // from the radio or a plugin is not sent back to it. TAK clients (and
    // this program) write a group chat's id as its room, so that id counts
    // as none; a direct message carries its recipient's uid instead.
    const bool toGroup = chat.chatId.empty() || chat.chatId == "All Chat Rooms";
    if (!m_handlingRadioEvent && radioReady() && chat.chatRoom == "All Chat Rooms" && toGroup) {
        const std::size_t dot = chat.uid.rfind('.');
        const std::string messageId = dot == std::string::npos ? vesk::links::cot::randomHex() : chat.uid.substr(dot + 1);
        sendChatToRadio(chat.senderUid.empty() ? chat.uid : chat.senderUid, chat.senderCallsign, chat.text, messageId);
    }
    // Shown and logged cut to their bounds; the radio above had it whole.
    const QString sender = text(vesk::links::cot::shownText(chat.senderCallsign));
    const QString message = text(vesk::links::cot::shownText(chat.text, vesk::links::cot::kMaxLoggedTextBytes));
    const QString name = chat.senderCallsign.empty() ? QStringLiteral("TAK") : sender;
    if (m_hooks.chatArrived) {
        m_hooks.chatArrived(name, message);
    } else {
        appendChatLine(name, message, false);
        if (m_hooks.notify)
            m_hooks.notify(name, message);
    }
    if (m_hooks.log)
        m_hooks.log(tr("TAK chat from %1: %2").arg(sender, message));
}

void TeamSession::rememberChatPartner(const std::string &uid, const QString &callsign)
{
    if (!m_chat.rememberPartner(uid, callsign, now()))
        logDrops();
}

void TeamSession::handleDrawing(const vesk::links::cot::Detection &detection, vesk::links::cot::Drawing drawing, bool local)
{
    const std::string own = localUid().toStdString() + ".obj.";
    if (startsWith(detection.uid, own) || isTeamSyncPeer(ownerPart(detection.uid)))
        return;
    // One uid is one thing: a contact that now sends a drawing is that
    // drawing.
    if (m_model.eraseContact(text(detection.uid)))
        emit changed();
    const bool known = m_model.hasObject(detection.uid);
    const vesk::links::cot::DrawingKind kind = drawing.kind;
    const std::vector<vesk::links::cot::LatLon> points = drawing.points;
    const QString label = text(vesk::links::cot::shownText(drawing.name.empty() ? detection.uid : drawing.name));
    if (!m_model.putObject(detection.uid, std::move(drawing))) {
        emit changed();
        return;
    }
    emit changed();
    if (known || !(local || now() - m_links.serverOpenedMs() >= 10000) || !noticeAllowed())
        return;
    const QString title =
        kind == vesk::links::cot::DrawingKind::Marker ? tr("New marker on the map") : tr("New shape on the map");
    if (m_hooks.notifyAt && !points.empty())
        m_hooks.notifyAt(title, label, points.front().first, points.front().second);
    else if (m_hooks.notify)
        m_hooks.notify(title, label);
}

void TeamSession::handleContact(const vesk::links::cot::Detection &d, bool local)
{
    vesk::links::cot::Refusal timing = vesk::links::cot::Refusal::None;
    TakContact contact = contactRecord(d, timing);
    m_model.countRefusal(timing);
    applyContact(std::move(contact), local);
    emit changed();
}

void TeamSession::applyContact(TakContact contact, bool local)
{
    const bool live = !contact.isStale;
    const QString &uid = contact.uid;
    // A reviewed detection keeps its verdict: accepted ones are marked,
    // dismissed and denied ones stay away.
    if (!contact.isTrack) {
        if (const auto review = m_reviews.find(uid); review != m_reviews.end()) {
            if (review->second.verdict != QLatin1String("accepted"))
                return;
            contact.label += QStringLiteral(" · accepted by %1").arg(review->second.by);
            contact.colour = QStringLiteral("#22c55e");
        }
    }
    // Not live and no team member: shown nowhere.
    if (!live && !contact.isTrack)
        return;
    // A drawing that now reports as a contact is that contact.
    if (!m_model.objects().empty())
        m_model.eraseObject(uid.toStdString());
    // A known contact is changed where it is stored (one look-up an event).
    TakContact *stored = m_model.editContact(uid);
    const bool isNew = stored == nullptr;
    if (!isNew) {
        // The stored uid is the one the tables share (and just compared);
        // the stored texts that did not change are kept, so the copies the
        // views hold of them stay the same and nothing is let go.
        contact.uid = stored->uid;
        for (const auto &[incoming, kept] : {std::pair{&contact.name, &stored->name}, std::pair{&contact.label, &stored->label},
                                             std::pair{&contact.mediaUrl, &stored->mediaUrl},
                                             std::pair{&contact.sensor, &stored->sensor}})
            if (*incoming == *kept)
                *incoming = *kept;
        contact.heardOverServer = stored->heardOverServer;
        contact.heardLocally = stored->heardLocally;
        contact.nearbyEndpoint = std::move(stored->nearbyEndpoint);
    }
    if (m_handlingNearbyEvent)
        contact.nearbyEndpoint = contact.endpoint;
    if (local)
        contact.heardLocally = true;
    else
        contact.heardOverServer = true;
    // Moved into its place; what follows reads the stored one.
    const TakContact *kept = stored;
    if (stored) {
        *stored = std::move(contact);
    } else {
        const QString key = contact.uid;
        if (!m_model.putContact(std::move(contact)))
            return;
        kept = m_model.contact(key);
    }
    if (!m_rosterTimer.isActive())
        m_rosterTimer.start();

    if (local && live) {
        // A device that shows up gets the user's map items once: by TCP when
        // nearby TAK gave its endpoint (an endpoint heard on the radio or
        // from a plugin is not written to), else with the next announcement.
        if ((!kept->endpoint.isEmpty() || !kept->platform.isEmpty()) && m_items.firstServe(kept->uid)) {
            if (!kept->nearbyEndpoint.isEmpty())
                sendItemsTo(kept->nearbyEndpoint);
            else
                offerItemsNearby(false);
        }
        if (isTeamContact(*kept) && m_hooks.notifyAt && m_items.firstNotice(kept->uid) && noticeAllowed())
            m_hooks.notifyAt(tr("%1 connected").arg(kept->name), contactTransport(*kept), kept->latitude,
                             kept->longitude);
    }
    if (isNew && m_hooks.log)
        m_hooks.log(tr("TAK: %1 (%2) at %3, %4")
                        .arg(kept->name, kept->label, QLocale::c().toString(kept->latitude, 'f', 5),
                             QLocale::c().toString(kept->longitude, 'f', 5)));
}

void TeamSession::refreshTakObjects()
{
    // The received drawings that may stand for one of the user's own items
    // ("VESK.<node>.obj.<item>"), and which of those the user holds: the
    // item ids are read only when there is something to look for, and only
    // until every candidate is found.
    std::set<std::string> candidates;
    for (const auto &entry : m_model.objects()) {
        std::string itemId = vesk::gis::document::itemIdFromCotUid(entry.first);
        if (!itemId.empty())
            candidates.insert(std::move(itemId));
    }
    std::set<std::string> itemIds;
    if (!candidates.empty()) {
        visitItemIds([&](const std::string &id) {
            std::string safe = vesk::gis::document::cotUidSafe(id);
            if (candidates.count(safe) > 0)
                itemIds.insert(std::move(safe));
            return itemIds.size() < candidates.size();
        });
    }
    std::vector<vesk::gis::document::LivePoint> markers;
    std::vector<vesk::gis::document::LiveLine> lines;
    for (const auto &[uid, drawing] : m_model.objects()) {
        const std::string itemId = vesk::gis::document::itemIdFromCotUid(uid);
        if (!itemId.empty() && itemIds.count(itemId) > 0)
            continue;
        const QString label = text(vesk::links::cot::shownText(drawing.name.empty() ? uid : drawing.name));
        if (drawing.kind == vesk::links::cot::DrawingKind::Marker) {
            if (drawing.points.empty())
                continue;
            vesk::gis::document::LivePoint point;
            point.lat = drawing.points.front().first;
            point.lon = drawing.points.front().second;
            point.label = label;
            point.detail = text(drawing.remarks);
            point.colour = text(drawing.color);
            markers.push_back(std::move(point));
            continue;
        }
        vesk::gis::document::LiveLine line;
        line.label = label;
        std::vector<std::pair<double, double>> path;
        if (drawing.kind == vesk::links::cot::DrawingKind::Circle && !drawing.points.empty()) {
            path = circleRing(drawing.points.front().first, drawing.points.front().second, drawing.radius);
        } else {
            for (const auto &[lat, lon] : drawing.points)
                path.emplace_back(lon, lat);
            if (drawing.kind == vesk::links::cot::DrawingKind::Polygon && !path.empty())
                path.push_back(path.front());
        }
        line.paths.push_back(std::move(path));
        lines.push_back(std::move(line));
    }
    if (m_hooks.showObjects)
        m_hooks.showObjects(markers);
    if (m_hooks.showLines)
        m_hooks.showLines(lines);
}

std::optional<vesk::links::cot::Event> TeamSession::parseHeard(std::string_view text)
{
    bool offEarth = false;
    auto event = vesk::links::cot::parse(text, now(), offEarth);
    if (!event && offEarth)
        countRefused(vesk::links::cot::Refusal::Position);
    return event;
}

void TeamSession::countRefused(vesk::links::cot::Refusal refusal)
{
    m_model.countRefusal(refusal);
    emit changed();
}

bool TeamSession::injectCot(const std::string &xml, const QString &via, bool relay)
{
    if (xml.empty())
        return false;
    emit cotReceived(QByteArray::fromStdString(xml), via);
    const auto event = parseHeard(xml);
    if (!event)
        return false;
    if (const auto *d = std::get_if<vesk::links::cot::Detection>(&*event)) {
        m_links.setVia(text(d->uid), via);
    }
    m_handlingRadioEvent = true;
    handleCot(*event, true);
    m_handlingRadioEvent = false;
    if (relay)
        sendCotToTeam(xml);
    return true;
}

void TeamSession::handleNearbyBytes(const QByteArray &bytes)
{
    const std::string own = localUid().toStdString();
    const std::string_view view(bytes.constData(), std::size_t(bytes.size()));
    if (vesk::links::cot::isEchoOf(view, own))
        return;
    if (m_links.nearbyHeard(now()))
        showNearbyStatus();
    if (bytes.contains("<__vesk") && handleItemEvent(bytes)) {
        // A delete of another copy's item also takes the drawing the TAK
        // server may have brought off the map.
        const auto parsed = vesk::links::cot::parse(view, now());
        if (const auto *del = parsed ? std::get_if<vesk::links::cot::Delete>(&*parsed) : nullptr) {
            if (m_model.eraseObject(del->uid))
                emit changed();
        }
        return;
    }
    emit cotReceived(bytes, QStringLiteral("nearby"));
    const auto event = parseHeard(view);
    if (!event)
        return;
    if (const auto *d = std::get_if<vesk::links::cot::Detection>(&*event)) {
        if (d->uid == own || isTeamSyncPeer(d->uid))
            return;
    } else if (const auto *chat = std::get_if<vesk::links::cot::Chat>(&*event)) {
        if (startsWith(chat->uid, "GeoChat." + own + ".") || isTeamSyncPeer(chat->uid))
            return;
        // A chat addressed to the user: its sender is answered directly.
        if (chat->chatId == own && !chat->senderUid.empty() && chat->senderUid != own)
            rememberChatPartner(chat->senderUid, text(chat->senderCallsign));
    } else if (const auto *del = std::get_if<vesk::links::cot::Delete>(&*event)) {
        if (startsWith(del->uid, own + ".obj.") || isTeamSyncPeer(ownerPart(del->uid)))
            return;
    }
    m_handlingNearbyEvent = true;
    handleCot(*event, true);
    m_handlingNearbyEvent = false;
}

} // namespace vesk::app::team
