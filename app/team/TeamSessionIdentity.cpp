// The user's identity as the team sees it (uid, callsign, team, role,
// position and where it comes from) and the own position report sent over
// every joined path.
#include "app/team/TeamSession.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRandomGenerator64>
#include <QSettings>
#include <QSysInfo>

#include "links/MeshRadio.h"
#include "links/TakMesh.h"
#include "links/cot/CotWriter.h"

namespace vesk::app::team {

namespace {

// The C locale keeps a decimal point whatever the user's language: 48.1 becomes "48.10000", never
// "48,10000".
QString fiveDecimals(double value) { return QLocale::c().toString(value, 'f', 5); }

} // namespace

// Asks three sources in order: the sync peer id, the id already held in memory, then the stored
// one, which is made here if there is none. Only the last two are kept in m_localId, so the uid
// changes as soon as syncPeerId starts or stops giving a name. Callers ask again each time instead
// of holding on to the result.
QString TeamSession::localUid()
{
    if (m_hooks.syncPeerId) {
        const QString peer = m_hooks.syncPeerId();
        if (!peer.isEmpty())
            return QStringLiteral("VESK.") + peer;
    }
    if (!m_localId.isEmpty())
        return QStringLiteral("VESK.") + m_localId;
    QSettings settings;
    QString id = settings.value(QStringLiteral("team/localId")).toString();
    if (id.isEmpty()) {
        // The array also holds a closing zero byte; bounded(36) gives 0 to 35 and so never picks
        // it. The id is "p" and eight characters.
        static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        id = QStringLiteral("p");
        for (int i = 0; i < 8; ++i)
            id += QLatin1Char(digits[QRandomGenerator64::global()->bounded(36)]);
        // Written back so that the next start reports under the same uid and does not look like
        // another contact.
        settings.setValue(QStringLiteral("team/localId"), id);
    }
    m_localId = id;
    return QStringLiteral("VESK.") + id;
}

// Sends nothing by itself: the new identity goes out with the next report or snapshot taken after
// it.
void TeamSession::setIdentity(Identity identity)
{
    identity.callsign = identity.callsign.trimmed();
    m_identity = std::move(identity);
}

// The common part of the plugin traffic, to which sendChat and sendSelfOn add their kind. Without
// a position the lat and lon keys are absent, not zero.
QJsonObject TeamSession::identityJson()
{
    QJsonObject identity{{QStringLiteral("uid"), localUid()},
                         {QStringLiteral("callsign"), callsign()},
                         {QStringLiteral("team"), m_identity.team},
                         {QStringLiteral("role"), m_identity.role}};
    if (const auto position = ownPosition()) {
        identity.insert(QStringLiteral("lat"), position->first);
        identity.insert(QStringLiteral("lon"), position->second);
    }
    return identity;
}

// A receiver without a fix falls through to the next source. positionLine walks the same order to
// name the source, so a change here belongs there too.
std::optional<LatLon> TeamSession::ownPosition() const
{
    if (m_hooks.receiverFix) {
        if (const auto fix = m_hooks.receiverFix())
            return fix;
    }
    if (m_manualPosition)
        return m_manualPosition;
    if (m_hooks.currentLocation)
        return m_hooks.currentLocation();
    return std::nullopt;
}

QString TeamSession::positionLine() const
{
    const auto line = [](const LatLon &p, const QString &source) {
        return QStringLiteral("%1, %2 · %3").arg(fiveDecimals(p.first), fiveDecimals(p.second), source);
    };
    if (m_hooks.receiverFix) {
        if (const auto fix = m_hooks.receiverFix())
            return line(*fix, tr("receiver"));
    }
    if (m_manualPosition)
        return line(*m_manualPosition, tr("set on the map"));
    if (m_hooks.currentLocation) {
        if (const auto current = m_hooks.currentLocation()) {
            std::optional<LatLon> manual;
            if (m_hooks.manualLocation)
                manual = m_hooks.manualLocation();
            // The doubles are compared exactly: only a manual location identical to the current
            // one reads as set on the map.
            const bool onMap = manual && manual->first == current->first && manual->second == current->second;
            return line(*current, onMap ? tr("set on the map") : tr("this computer's location"));
        }
    }
    return tr("None — connect a receiver, use My Location, or set it on the map");
}

void TeamSession::refreshPositionLine() { emit positionLineChanged(positionLine()); }

// With the hook present m_manualPosition stays untouched; an empty position is passed on the same
// way.
void TeamSession::setManualPosition(std::optional<LatLon> position)
{
    if (m_hooks.setManualLocation)
        m_hooks.setManualLocation(position);
    else
        m_manualPosition = position;
    refreshPositionLine();
    if (takServerConnected() || m_nearby->isOn())
        sendSelf();
}

// Not const, because localUid may have to make and store the id. The endpoint and the device
// details are filled only while nearby TAK is on.
OwnReports::Snapshot TeamSession::reportSnapshot()
{
    OwnReports::Snapshot snapshot;
    snapshot.uid = localUid().toStdString();
    snapshot.callsign = callsign().toStdString();
    snapshot.role = m_identity.role.toStdString();
    snapshot.team = m_identity.team.toStdString();
    snapshot.position = ownPosition();
    snapshot.server = takServerConnected();
    snapshot.nearby = m_nearby->isOn();
    if (snapshot.nearby) {
        snapshot.endpoint = m_nearby->contactEndpoint().toStdString();
        snapshot.takv = vesk::links::cot::Takv{"Desktop", "VESKGIS", QSysInfo::prettyProductName().toStdString(),
                                               QCoreApplication::applicationVersion().toStdString()};
    }
    return snapshot;
}

void TeamSession::refreshReportSnapshot()
{
    // Only while a link is joined: the own uid is made on first use.
    if (m_reports && m_reports->running())
        m_reports->setSnapshot(reportSnapshot());
}

void TeamSession::sendSelf() { sendSelfOn(true); }

// With allLinks false only the plugins and the radio get the position; the snapshot is still
// renewed for m_reports.
void TeamSession::sendSelfOn(bool allLinks)
{
    refreshPositionLine();
    const bool server = takServerConnected();
    const bool near = m_nearby->isOn();
    const bool radio = radioReady();
    const bool plugins = m_links.anyPluginLink();
    if (!server && !near && !radio && !plugins)
        return;
    OwnReports::Snapshot snapshot = reportSnapshot();
    // Handed over before the position check, so that m_reports also learns when the position is
    // gone.
    m_reports->setSnapshot(snapshot);
    const auto position = snapshot.position;
    if (!position)
        return;
    if (plugins) {
        QJsonObject traffic = identityJson();
        traffic.insert(QStringLiteral("kind"), QStringLiteral("pli"));
        emit ownTraffic(traffic);
    }
    if (radio)
        sendSelfOverRadio(position->first, position->second);
    if (!allLinks)
        return;
    // The links are not asked again here; an empty text is what leaves a path out.
    const auto [serverText, nearbyText] = OwnReports::write(snapshot, now());
    if (!serverText.empty())
        m_takLink->send(QString::fromStdString(serverText));
    if (!nearbyText.empty())
        m_nearby->sendSa(QByteArray::fromStdString(nearbyText));
}

void TeamSession::setPluginsListen(bool listen)
{
    m_pluginsListen = listen;
    m_serverInbox.setFeedWanted(pluginFeedWanted());
}

// A link that comes on triggers a report at once, and sendSelf sends it over every joined path,
// not just this one. The tray status is refreshed even when m_links answers false.
void TeamSession::setPluginLink(const QString &key, const QString &label, bool on)
{
    if (m_links.setPluginLink(key, label, on)) {
        m_serverInbox.setFeedWanted(pluginFeedWanted());
        emit sendableChanged(anyTeamLinkOn());
        updateLinkTimers();
        if (on)
            sendSelf();
    }
    refreshTrayStatus();
}

// For the name "ab" this matches "VESK.ab" and whatever starts with "GeoChat.VESK.ab."; the
// closing dot keeps "abc" from matching. A drawing's uid such as "VESK.ab.obj.7" does not match,
// so callers cut it with ownerPart first.
bool TeamSession::isTeamSyncPeer(const std::string &uid) const
{
    if (!m_hooks.syncPeerNames)
        return false;
    for (const QString &name : m_hooks.syncPeerNames()) {
        const std::string member = "VESK." + name.toStdString();
        if (uid == member)
            return true;
        const std::string chat = "GeoChat." + member + ".";
        if (uid.compare(0, chat.size(), chat) == 0)
            return true;
    }
    return false;
}

} // namespace vesk::app::team
