// Team Sync without widgets: joining and leaving, the link's reports, what
// goes out and when, and what every received text does.
#include "app/sync/TeamSyncModel.h"

#include "app/sync/SyncCodes.h"
#include "gis/document/MapItemRecord.h"

#include <QDateTime>
#include <QSettings>
#include <QUuid>

#include <map>
#include <set>
#include <stdexcept>

namespace vesk::app::sync {

// Returns the id this installation sends under. The first call makes one from "d" and the first 8
// hex digits of a random UUID, nine characters such as "d3f09a1c7", and stores it; later calls
// read it back, so teammates see the same member after a restart. An empty stored value counts as
// none and is replaced.
QString readSyncPeerId()
{
    QSettings settings;
    QString id = settings.value(QStringLiteral("sync/peerId")).toString();
    if (id.isEmpty()) {
        id = QStringLiteral("d") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        settings.setValue(QStringLiteral("sync/peerId"), id);
    }
    return id;
}

// Looks the team name up in a table built on the first call. The match is exact and
// case-sensitive: "Dark Blue" gives #00008b, while "dark blue" falls through to #00ffff, the same
// colour as the "Cyan" row.
QString TeamSyncModel::teamColour(const QString &teamName)
{
    static const std::map<QString, QString> table{
        {QStringLiteral("Cyan"), QStringLiteral("#00ffff")},       {QStringLiteral("White"), QStringLiteral("#ffffff")},
        {QStringLiteral("Yellow"), QStringLiteral("#ffff00")},     {QStringLiteral("Orange"), QStringLiteral("#ff8000")},
        {QStringLiteral("Magenta"), QStringLiteral("#ff00ff")},    {QStringLiteral("Red"), QStringLiteral("#ff0000")},
        {QStringLiteral("Maroon"), QStringLiteral("#800000")},     {QStringLiteral("Purple"), QStringLiteral("#800080")},
        {QStringLiteral("Dark Blue"), QStringLiteral("#00008b")},  {QStringLiteral("Blue"), QStringLiteral("#0000ff")},
        {QStringLiteral("Teal"), QStringLiteral("#008080")},       {QStringLiteral("Green"), QStringLiteral("#00ff00")},
        {QStringLiteral("Dark Green"), QStringLiteral("#006400")}, {QStringLiteral("Brown"), QStringLiteral("#a52a2a")},
    };
    const auto it = table.find(teamName);
    return it == table.end() ? QStringLiteral("#00ffff") : it->second;
}

TeamSyncModel::TeamSyncModel(const TeamSyncHooks &hooks, TeamSyncServices services, QObject *parent)
    : QObject(parent), m_hooks(hooks), m_services(std::move(services))
{
    m_link = new SyncLink(m_services.link, this);
    m_positionTimer.setInterval(m_services.positionMs);
    m_sweepTimer.setInterval(m_services.sweepMs);
    // Single-shot, and scheduleSend() restarts it on every call, so a burst of item changes ends
    // in one sendState() once the changes have paused for sendMs. The other two timers repeat and
    // start only when the link opens.
    m_sendTimer.setInterval(m_services.sendMs);
    m_sendTimer.setSingleShot(true);
    connect(&m_positionTimer, &QTimer::timeout, this, &TeamSyncModel::sendPosition);
    connect(&m_sweepTimer, &QTimer::timeout, this, [this] {
        // The sweep asks for a redraw only when it found stale members; a quiet sweep emits
        // nothing.
        if (sweepStale())
            emit membersChanged();
    });
    connect(&m_sendTimer, &QTimer::timeout, this, &TeamSyncModel::sendState);
    // Direct connections run these slots inside the link's own emit, so the session and the board
    // are already up to date when the emit returns to the link.
    connect(m_link, &SyncLink::statusChanged, this, &TeamSyncModel::showLinkStatus, Qt::DirectConnection);
    connect(m_link, &SyncLink::textReceived, this, &TeamSyncModel::handleText, Qt::DirectConnection);
    connect(m_link, &SyncLink::opened, this, &TeamSyncModel::onLinkOpened, Qt::DirectConnection);
    connect(m_link, &SyncLink::firstAttemptFailed, this, &TeamSyncModel::joinFailed, Qt::DirectConnection);
}

TeamSyncModel::~TeamSyncModel()
{
    // The link, a child, stops when it goes and reports Off: nobody here
    // listens any more by then.
    m_link->disconnect(this);
}

qint64 TeamSyncModel::now() const { return m_services.clock ? m_services.clock() : QDateTime::currentMSecsSinceEpoch(); }

// Picks the hosted relay by precedence: the value in the services record, then the environment
// variable if it is not blank, then the stored setting. The built-in default applies only while
// that setting has no value.
QString TeamSyncModel::hostedEndpoint() const
{
    if (!m_services.hostedEndpoint.isEmpty())
        return m_services.hostedEndpoint;
    const QString fromEnvironment = qEnvironmentVariable("VESK_TEAM_SYNC_RELAY").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QSettings()
        .value(QStringLiteral("sync/hostedEndpoint"),
               QString::fromLatin1(kDefaultHostedTeamEndpoint.data(), kDefaultHostedTeamEndpoint.size()))
        .toString();
}

// Turns the form into a running session: builds it, resets the board's sending state, announces it
// and starts the link. A failure before that point emits a status text and returns false with the
// previous m_session untouched. True means only that the link was started; whether it connects
// comes later through onLinkOpened() or joinFailed(). The form's transport must be 0 to 2, the
// rows syncTransport() accepts.
bool TeamSyncModel::join(const TeamSyncJoin &form)
{
    const QString colour = teamColour(QSettings().value(QStringLiteral("team/team"), QStringLiteral("Cyan")).toString());
    std::optional<SyncStart> started;
    try {
        started = SyncSession::start(
            (m_services.peerId.isEmpty() ? readSyncPeerId() : m_services.peerId).toStdString(), form.name.toStdString(),
            form.role.toStdString(), colour.toStdString(), form.typedCode.toStdString(), form.address.toStdString(),
            form.transport, m_services.clock ? std::function<long long()>(m_services.clock) : std::function<long long()>());
    } catch (const std::runtime_error &e) {
        // An empty typed code makes start() generate one, and that may throw; no session has been
        // stored yet, so nothing needs undoing.
        emit statusText(tr("Could not make a session code: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    if (const auto *error = std::get_if<SyncStartError>(&*started)) {
        emit statusText(*error == SyncStartError::NoName
                            ? tr("Enter the name your team will see.")
                            : tr("Enter the hub's address, or choose another way to carry the session."));
        return false;
    }
    // The session must be in place before the link starts, because the link's signals arrive as
    // direct calls and their slots return at once when there is no session.
    m_session.emplace(std::get<SyncSession>(std::move(*started)));
    m_board.forgetSent();
    m_board.helloAnswered(0);
    emit sessionStarted(form.address);
    const QString code = QString::fromStdString(m_session->code());
    // Transport 2 gets the hosted endpoint here and the typed address is ignored; transports 0 and
    // 1 get the address as typed.
    const std::string relay = syncRelayAddress(form.transport, form.address.toStdString(), hostedEndpoint().toStdString());
    const SyncTransport &transport = syncTransport(form.transport);
    emit statusText(tr("Joining %1 over %2…").arg(code, QString::fromUtf8(transport.label.data(), transport.label.size())));
    m_link->start(form.transport, QString::fromStdString(relay), code);
    return true;
}

// Ends the session and empties the three live layers. Also the clean-up path of joinFailed(), so
// it has to work when the link never opened and the timers never ran.
void TeamSyncModel::leave()
{
    m_positionTimer.stop();
    m_sweepTimer.stop();
    // Stopped while the session still exists. The Off status this reports comes straight back into
    // showLinkStatus(), which stays silent for it.
    m_link->stop();
    m_sendTimer.stop();
    m_session.reset();
    m_board.leave();
    if (m_hooks.showTeam)
        m_hooks.showTeam({});
    if (m_hooks.showTeamObjects)
        m_hooks.showTeamObjects({});
    if (m_hooks.showTeamLines)
        m_hooks.showTeamLines({});
    emit sessionEnded();
}

void TeamSyncModel::showLinkStatus(SyncLink::Status status)
{
    if (!m_session)
        return;
    const QString code = QString::fromStdString(m_session->code());
    switch (status) {
    case SyncLink::Connecting: emit statusText(tr("Joining %1…").arg(code)); break;
    case SyncLink::Open:
        emit statusText(tr("In session %1. Your position and markers are shared.").arg(code));
        emit chatReachChanged();
        break;
    case SyncLink::Reconnecting: emit statusText(tr("Session %1 dropped. Reconnecting…").arg(code)); break;
    // No text here: the end of a session is told by sessionEnded from leave(), and a failed join
    // adds its own reason.
    case SyncLink::Off: break;
    }
}

// Runs each time the link reports itself open and brings the others up to date: hello first, so
// they know who is speaking, then items, then position.
void TeamSyncModel::onLinkOpened()
{
    if (!m_session)
        return;
    sendMessage(m_session->helloMessage());
    // Must come before sendState(): the board then no longer relies on what went out over an
    // earlier connection when it works out what to send.
    m_board.forgetSent();
    sendState();
    // The hello just sent counts as an answer, so helloDue() measures from this moment when
    // newcomers are heard right afterwards.
    m_board.helloAnswered(now());
    sendPosition();
    // Starting a running timer restarts it, so after a reopened link the next position is a full
    // interval away from the one just sent.
    m_positionTimer.start();
    m_sweepTimer.start();
}

void TeamSyncModel::joinFailed(const QString &reason)
{
    if (m_hooks.log)
        m_hooks.log(QStringLiteral("[sync] join failed: %1").arg(reason));
    // leave() comes first, so the reason below is emitted after sessionEnded and is the last text
    // of the failed join.
    leave();
    emit statusText(tr("Could not join: %1").arg(reason));
}

// True also guarantees that m_session holds a value; the senders rely on this and dereference it
// without a check of their own.
bool TeamSyncModel::linkOpen() const { return m_session && m_link->status() == SyncLink::Open; }

bool TeamSyncModel::sendMessage(const SyncMessage &message)
{
    std::string text;
    try {
        text = SyncSession::encodeEnvelope(message);
    } catch (const nlohmann::json::exception &) {
        // The JSON library throws on text it cannot serialise, such as a string that is not valid
        // UTF-8. That one message is given up and the rest of a batch in sendState() still goes
        // out.
        return false;
    }
    return m_link->send(QString::fromStdString(text));
}

void TeamSyncModel::scheduleSend()
{
    if (linkOpen())
        m_sendTimer.start();
}

// Reads the whole item list every time and lets the board reduce it to the difference, so callers
// need not say what changed. Changed items go out before deletions.
void TeamSyncModel::sendState()
{
    if (!linkOpen() || !m_hooks.listItems)
        return;
    const SyncItemChanges changes = m_board.itemsToSend(syncItemsById(m_hooks.listItems()));
    for (const nlohmann::json &item : changes.changed)
        sendMessage(m_session->itemMessage(item));
    for (const std::string &id : changes.removed)
        sendMessage(m_session->deleteMessage(id));
}

void TeamSyncModel::sendPosition()
{
    if (!linkOpen())
        return;
    std::optional<std::pair<double, double>> position;
    // When ownPosition is set it alone decides: if it returns nothing, receiverFix is not asked
    // and no position is sent this turn.
    if (m_hooks.ownPosition)
        position = m_hooks.ownPosition();
    else if (m_hooks.receiverFix)
        position = m_hooks.receiverFix();
    if (position)
        sendMessage(m_session->positionMessage(position->first, position->second, std::nullopt));
}

// Handles one received text: the session parses it, a hello may be answered, and the single
// resulting event goes to its handler. Member and item events only mark the display dirty through
// scheduleRefresh(); drawing happens elsewhere.
void TeamSyncModel::handleText(const QString &text)
{
    if (!m_session)
        return;
    const QByteArray bytes = text.toUtf8();
    std::optional<SyncEvent> event = m_session->handleMessage(std::string_view(bytes.constData(), bytes.size()));
    const qint64 nowMs = now();
    // Checked before the event, since a text that yields no event can still set newMember(), and
    // that sender should be answered too.
    if (m_board.helloDue(m_session->newMember(), nowMs))
        sendMessage(m_session->helloMessage());
    if (!event) {
        // A newcomer turned away by the member bound is logged at the next redraw.
        if (m_board.membersRefusedSinceLogged(m_session->members().refusedNewcomers()))
            scheduleRefresh(false, false);
        return;
    }
    if (std::holds_alternative<SyncMemberEvent>(*event)) {
        scheduleRefresh(true, false);
    } else if (auto *item = std::get_if<SyncItemEvent>(&*event)) {
        takeItem(*item);
    } else if (const auto *removed = std::get_if<SyncDeleteEvent>(&*event)) {
        dropItem(removed->id);
    } else if (const auto *chat = std::get_if<SyncChatEvent>(&*event)) {
        takeChat(chat->chat);
    } else if (const auto *cot = std::get_if<SyncCotEvent>(&*event)) {
        if (m_hooks.log)
            m_hooks.log(QStringLiteral("[sync] detection from %1").arg(QString::fromStdString(cot->peerId)));
    }
}

// Offers the item to the user's own assignments first and otherwise keeps it on the board. The
// item must carry a string "id", as get() throws for anything else; the id is copied out because
// the item itself is moved away below.
void TeamSyncModel::takeItem(SyncItemEvent &event)
{
    const std::string id = event.item["id"].get<std::string>();
    // Only a message that names this session may change the user's own
    // assignments; one with an empty session code is shown, never applied.
    const auto sar = event.item.find("sar");
    // applyItem stands last because calling it has an effect: it runs only for a message that
    // named the session and has a "sar" object. When it returns true, the board never sees the
    // item.
    if (event.inSession && m_hooks.applyItem && sar != event.item.end() && sar->is_object() && m_hooks.applyItem(id, *sar))
        return;
    if (!m_board.takeItem(id, std::move(event.item))) {
        // The board did not keep the item, so no objects need redrawing; the refresh only gives
        // the drop a chance to be logged.
        scheduleRefresh(false, false);
        return;
    }
    scheduleRefresh(false, true);
}

void TeamSyncModel::dropItem(const std::string &id)
{
    // Removing keeps the arrival order of the others.
    m_board.dropItem(id);
    scheduleRefresh(false, true);
}

// The flags are set before the signal, so a slot that runs at once already finds them. With both
// false a redraw is still requested, which is how refused members, items and chat lines get
// reported.
void TeamSyncModel::scheduleRefresh(bool members, bool objects)
{
    m_board.markDirty(members, objects);
    emit refreshWanted();
}

void TeamSyncModel::logDropped()
{
    if (!m_hooks.log)
        return;
    // Reached only with a log hook, so without one the counts are not taken from the board. A
    // flood thus becomes one line per kind with a total instead of a line per refusal.
    const SyncBoard::Dropped dropped = m_board.takeDropped(m_session ? m_session->members().refusedNewcomers() : 0);
    if (dropped.members > 0)
        m_hooks.log(QStringLiteral("[sync] member list full at %1 members: %2 newcomers not added")
                        .arg(SyncMembers::kMaxMembers)
                        .arg(dropped.members));
    if (dropped.items > 0)
        m_hooks.log(
            QStringLiteral("[sync] shared items full at %1: %2 new items not kept").arg(SyncBoard::kMaxItems).arg(dropped.items));
    if (dropped.chats > 0)
        m_hooks.log(QStringLiteral("[sync] chat faster than %1 lines a second: %2 lines dropped")
                        .arg(SyncBoard::kMaxChatLinesPerSecond)
                        .arg(dropped.chats));
}

// Passes a chat line on by one of two routes: chatArrived takes it alone when set, otherwise the
// signal, the status line and the notification all get it. The rate check comes first, so a line
// over the limit reaches none of them.
void TeamSyncModel::takeChat(const nlohmann::json &chat)
{
    if (!m_board.chatWithinRate(now())) {
        scheduleRefresh(false, false);
        return;
    }
    const auto text = [&chat](const char *key) -> std::optional<QString> {
        const auto it = chat.find(key);
        if (it == chat.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const std::optional<QString> name = text("name");
    // Missing or non-string content becomes an empty text. A name is replaced by a fallback only
    // when absent or not a string; an empty name stays empty.
    const QString content = text("content").value_or(QString());
    if (m_hooks.chatArrived) {
        m_hooks.chatArrived(name.value_or(QStringLiteral("Team")), content);
        return;
    }
    emit chatLine(name.value_or(QStringLiteral("Unknown")), content);
    if (m_hooks.setStatus)
        m_hooks.setStatus(QStringLiteral("%1: %2").arg(name.value_or(QStringLiteral("Team")), content));
    if (m_hooks.notify)
        m_hooks.notify(name.value_or(QStringLiteral("Team")), content);
}

bool TeamSyncModel::sendChat(const QString &text)
{
    const QString line = text.trimmed();
    if (line.isEmpty() || !linkOpen())
        return false;
    return sendMessage(m_session->chatText(line.toStdString()));
}

// Returns peer ids, not display names, in the order the members were first heard, leaving out
// stale ones. Empty without a session.
std::vector<QString> TeamSyncModel::peerNames() const
{
    std::vector<QString> out;
    if (!m_session)
        return out;
    for (const SyncMember &member : m_session->members().all())
        if (!member.stale)
            out.push_back(QString::fromStdString(member.peerId));
    return out;
}

void TeamSyncModel::setTakContacts(std::vector<TakContactRow> contacts)
{
    m_takContacts = std::move(contacts);
    scheduleRefresh(true, false);
}

// A member silent for exactly 45000 ms still counts as present; at 45001 ms it is stale. False
// without a session.
bool TeamSyncModel::sweepStale() { return m_session && !m_session->takeStale().empty(); }

void TeamSyncModel::clearStaleMembers()
{
    if (m_session)
        m_session->removeStaleMembers();
    // Runs even without a session, since these contacts do not come from the session's member
    // list.
    if (m_hooks.clearStaleContacts)
        m_hooks.clearStaleContacts();
}

// Gives a position only when both coordinates are known, so a member heard only through a hello
// gives nothing. A stale member still gives its last position.
std::optional<std::pair<double, double>> TeamSyncModel::memberPosition(const std::string &peerId) const
{
    if (!m_session)
        return std::nullopt;
    if (const SyncMember *member = m_session->members().find(peerId); member && member->lat && member->lng)
        return std::make_pair(*member->lat, *member->lng);
    return std::nullopt;
}

// Rebuilds the markers and lines from everything the board holds. An item with a "latlng" object
// becomes a marker, one with a "latlngs" array a line, and others are passed over.
void TeamSyncModel::showTeamObjects()
{
    std::set<std::string> local;
    if (m_hooks.listItems)
        for (const nlohmann::json &item : m_hooks.listItems())
            if (item.is_object())
                if (const auto id = item.find("id"); id != item.end() && id->is_string())
                    local.insert(id->get<std::string>());
    std::vector<vesk::gis::document::LivePoint> markers;
    std::vector<vesk::gis::document::LiveLine> lines;
    for (const nlohmann::json &item : m_board.items()) {
        const auto id = item.find("id");
        // An id that is also among the user's own items is skipped, so a teammate's copy is not
        // drawn on top of the original.
        if (id != item.end() && id->is_string() && local.contains(id->get<std::string>()))
            continue;
        const auto text = [&item](const char *key) {
            const auto it = item.find(key);
            return it != item.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
        };
        const QString name = text("name");
        const auto point = item.find("latlng");
        if (point != item.end() && point->is_object()) {
            vesk::gis::document::LivePoint marker;
            marker.lat = point->value("lat", 0.0);
            marker.lon = point->value("lng", 0.0);
            marker.label = name;
            marker.detail = text("desc");
            marker.colour = text("color");
            markers.push_back(std::move(marker));
            continue;
        }
        const auto list = item.find("latlngs");
        if (list == item.end() || !list->is_array())
            continue;
        std::vector<std::pair<double, double>> path;
        for (const nlohmann::json &p : *list)
            if (p.is_object() && p.contains("lat") && p.contains("lng") && p["lat"].is_number() && p["lng"].is_number())
                path.emplace_back(p["lng"].get<double>(), p["lat"].get<double>());
        // An area's outline closes on its first point.
        const auto type = item.find("type");
        // The size test comes first because front() and back() need a non-empty path. Corners A,
        // B, C become A, B, C, A, while an outline that already ends on A gets no second closing
        // point.
        if (path.size() >= 2 && path.front() != path.back() && type != item.end() && type->is_string() &&
            vesk::gis::document::items::areaItemTypes().contains(type->get<std::string>()))
            path.push_back(path.front());
        if (path.size() >= 2)
            lines.push_back(vesk::gis::document::LiveLine{{std::move(path)}, name});
    }
    // Called with empty lists too, so the layer is emptied when the last shared item is gone.
    if (m_hooks.showTeamObjects)
        m_hooks.showTeamObjects(markers);
    if (m_hooks.showTeamLines)
        m_hooks.showTeamLines(lines);
}

} // namespace vesk::app::sync
