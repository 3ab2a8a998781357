/*
 * Turns the state numbers, events and contacts its caller passes in into the status texts of the
 * server, nearby, radio and tray lines, and decides when an own radio report is due. No clock is
 * read and no link is touched here: times arrive as arguments, and a stored time of 0 stands for
 * "not yet". Some calls build on earlier ones: nearbyLine describes the state last given to
 * nearbyState, and radioReportDue measures from what radioReported stored. The marks left by
 * markHeardOnRadio and setVia later choose the words of whatText and transport.
 */
#include "app/team/TeamLinks.h"

#include <QCoreApplication>

#include <algorithm>

#include "geo/Geodesy.h"
#include "links/MeshRadio.h"
#include "links/TakMesh.h"

namespace vesk::app::team {

namespace {

// The pane's own words: translated in the pane's context.
QString tr(const char *text) { return QCoreApplication::translate("vesk::app::team::TeamPane", text); }

// The links' own state numbers.
constexpr int kNearbyWaitingForNetwork = vesk::links::TakMesh::WaitingForNetwork;
constexpr int kNearbyJoined = vesk::links::TakMesh::Joined;
constexpr int kNearbySendingOnly = vesk::links::TakMesh::SendingOnly;
constexpr int kNearbyMakingRoom = vesk::links::TakMesh::MakingRoom;
// Plain int constants, because radioLine gets its state as an int and uses these as case labels.
constexpr int kRadioClosed = vesk::links::MeshRadio::Closed;
constexpr int kRadioOpening = vesk::links::MeshRadio::Opening;
constexpr int kRadioConfiguring = vesk::links::MeshRadio::Configuring;
constexpr int kRadioReady = vesk::links::MeshRadio::Ready;

} // namespace

TeamLinks::ServerEntry TeamLinks::entryOf(const QString &data)
{
    if (data == QLatin1String("account"))
        return ServerEntry::Account;
    if (data == QLatin1String("own"))
        return ServerEntry::Own;
    // Any other text, the empty one included, falls back to the hosted entry.
    return ServerEntry::Hosted;
}

void TeamLinks::serverConnecting() { m_serverLine = tr("Connecting to the TAK server…"); }

void TeamLinks::serverStopped() { m_serverLine = tr("TAK server disconnected."); }

void TeamLinks::serverNeedsAddress() { m_serverLine = tr("Enter your TAK server's relay address."); }

void TeamLinks::serverReconnecting() { m_serverLine = tr("Connection lost — reconnecting…"); }

// The result refers to the stored line itself, so the next server call changes it; copy it to keep
// it.
const QString &TeamLinks::serverFailed(const QString &reason)
{
    m_serverLine = tr("TAK server connect failed: %1").arg(reason);
    return m_serverLine;
}

// The account entry takes its label and note from m_account, so setAccount must come before this
// call.
QString TeamLinks::serverConnected(ServerEntry entry, bool withToken, const QString &url)
{
    QString text;
    switch (entry) {
    case ServerEntry::Account:
        // Both values go into one arg call, which fills the places in a single pass; a label that
        // itself contains "%2" stays as it is.
        text = withToken ? tr("Connected to %1").arg(m_account.label)
                         : tr("Connected to %1 without your sign-in. %2").arg(m_account.label, m_account.note);
        break;
    case ServerEntry::Own: text = tr("Connected to your TAK server at %1").arg(url); break;
    case ServerEntry::Hosted: text = tr("Connected to the QUORVALE TAK server"); break;
    }
    // Only the stored line gets the ending; the caller receives the bare sentence.
    m_serverLine = text + tr(" — sharing position and chat.");
    return text;
}

bool TeamLinks::nearbyState(int state, qint64 nowMs)
{
    if (state == m_nearbyState)
        return false;
    // Only a change to Joined gets here, so repeated reports of the same state do not restart the
    // quiet time, while leaving and joining again does.
    if (state == kNearbyJoined)
        m_nearbyJoinedMs = nowMs;
    m_nearbyState = state;
    return true;
}

// The flag comes from the last nearbyLine and is not cleared here, so the answer stays true until
// the line is built again.
bool TeamLinks::nearbyHeard(qint64 nowMs)
{
    m_nearbyHeardMs = nowMs;
    return m_nearbyQuietShown;
}

bool TeamLinks::nearbyQuiet(int state, qint64 nowMs) const
{
    // The limit itself is not yet quiet: joined at 1000, the link is not quiet at 121000 but is at
    // 121001. Once anything was heard, m_nearbyHeardMs is no longer 0 and the answer stays false,
    // even after joining again.
    return state == kNearbyJoined && m_nearbyHeardMs == 0 && m_nearbyJoinedMs > 0 && nowMs - m_nearbyJoinedMs > kNearbyQuietMs;
}

QString TeamLinks::nearbyLine(bool joinChecked, const QString &localAddress, quint16 tcpPort, qint64 nowMs)
{
    const int state = m_nearbyState;
    QString text;
    if (!joinChecked) {
        text = tr("Off.");
    } else if (state == kNearbyJoined) {
        text = tcpPort != 0 ? tr("On — joined at %1. Direct messages on TCP %2.").arg(localAddress, QString::number(tcpPort))
                            : tr("On — joined at %1.").arg(localAddress);
        if (nearbyQuiet(state, nowMs))
            text +=
                QLatin1Char(' ') + tr("No nearby TAK devices heard yet. ATAK, WinTAK and iTAK join by themselves; if some are "
                                      "running on this network, a firewall on this computer may be blocking UDP 6969.");
    } else if (state == kNearbySendingOnly) {
        text = tr("On — sending only while another TAK app on this computer is listening.");
    } else if (state == kNearbyMakingRoom) {
        text = tr("Making room for WinTAK on this computer…");
    } else if (state == kNearbyWaitingForNetwork) {
        text = tr("On — waiting for a network.");
    } else {
        // Also the text for a state number not named above, such as the initial 0 if the link
        // gives it no other meaning.
        text = tr("Starting…");
    }
    m_nearbyQuietShown = nearbyQuiet(state, nowMs);
    return text;
}

TeamLinks::RadioLine TeamLinks::radioLine(int state, const QString &lastError, const QString &label, const QString &ownName,
                                          int nodeCount)
{
    switch (state) {
    case kRadioOpening: return {tr("Cancel"), tr("Opening %1…").arg(label)};
    case kRadioConfiguring: return {tr("Cancel"), tr("Talking to the radio on %1…").arg(label)};
    case kRadioReady:
        // The count includes the radio itself, hence the minus one: 5 nodes read as 4 others, and
        // 0 nodes read as 0 rather than -1.
        return {
            tr("Disconnect"),
            tr("Connected to %1 (%2) · %3 other nodes known").arg(ownName, label, QString::number(std::max(0, nodeCount - 1)))};
    case kRadioClosed:
    // An unknown state is shown like a closed one, so the button still offers to connect.
    default: return {tr("Connect"), lastError.isEmpty() ? tr("Not connected.") : lastError};
    }
}

bool TeamLinks::radioReportDue(qint64 nowMs, double latitude, double longitude) const
{
    // The gap comes first and holds however far the user moved. With the last report at 100000,
    // nothing is due at 110000; from 115000 a move of 25 m is enough; from 220000 a report is due
    // without moving.
    if (m_lastRadioReportMs != 0 && nowMs - m_lastRadioReportMs < kRadioReportGapMs)
        return false;
    // Without an earlier report the distance is not computed, as the stored position means nothing
    // then.
    const bool moved =
        !m_radioReported || vesk::geo::greatCircleMetres(m_lastRadioLat, m_lastRadioLon, latitude, longitude,
                                                         vesk::geo::kMeanEarthRadiusMetres) >= kRadioReportMoveMetres;
    return m_lastRadioReportMs == 0 || moved || nowMs - m_lastRadioReportMs >= kRadioReportRefreshMs;
}

// Call this after each report sent: radioReportDue changes nothing itself and would go on
// answering true.
void TeamLinks::radioReported(qint64 nowMs, double latitude, double longitude)
{
    m_lastRadioLat = latitude;
    m_lastRadioLon = longitude;
    m_radioReported = true;
    m_lastRadioReportMs = nowMs;
}

// The old position may stay, since m_radioReported being false keeps it from being read.
void TeamLinks::resetRadioReports()
{
    m_radioReported = false;
    m_lastRadioReportMs = 0;
}

void TeamLinks::markHeardOnRadio(const QString &uid)
{
    // At the bound a uid already marked is not counted, but an unmarked one counts at each call.
    if (m_radioUids.size() < kMaxHeardUids)
        m_radioUids.insert(uid);
    else if (m_radioUids.count(uid) == 0)
        ++m_unmarked;
}

void TeamLinks::setVia(const QString &uid, const QString &label)
{
    const auto found = m_viaLabels.find(uid);
    // A known uid takes its newest label even when the table is full. New ones beyond the bound
    // add to the same counter as the radio marks.
    if (found != m_viaLabels.end())
        found->second = label;
    else if (m_viaLabels.size() < kMaxHeardUids)
        m_viaLabels.emplace(uid, label);
    else
        ++m_unmarked;
}

// The pointer leads into the map, where entries are not erased; a later setVia for the uid changes
// the text behind it.
const QString *TeamLinks::via(const QString &uid) const
{
    const auto found = m_viaLabels.find(uid);
    return found == m_viaLabels.end() ? nullptr : &found->second;
}

QString TeamLinks::whatText(const TakContact &contact) const
{
    QString what = contact.label;
    if (const QString *label = via(contact.uid))
        what += QStringLiteral(" · ") + *label;
    else if (heardOnRadio(contact.uid))
        what += QStringLiteral(" · LoRa");
    return what;
}

// The first match wins: plugin label, radio mark, heard locally, and the server for whatever is
// left.
QString TeamLinks::transport(const TakContact &contact) const
{
    QString base;
    if (const QString *label = via(contact.uid))
        base = *label;
    else if (heardOnRadio(contact.uid))
        base = QStringLiteral("LoRa radio");
    else if (contact.heardLocally)
        base = QStringLiteral("Nearby TAK");
    else
        base = QStringLiteral("TAK server");
    if (!contact.platform.isEmpty())
        base += QStringLiteral(" · ") + contact.platform;
    return base;
}

bool TeamLinks::setPluginLink(const QString &key, const QString &label, bool on)
{
    const bool wasEmpty = m_pluginLinks.empty();
    if (on)
        m_pluginLinks[key] = label;
    else
        m_pluginLinks.erase(key);
    // True only when the first link comes or the last one goes: A on gives true, B on false, A off
    // false, B off true.
    return wasEmpty != m_pluginLinks.empty();
}

QString TeamLinks::trayText(bool nearbyOn, bool serverConnected, bool radioReady, int activeContacts) const
{
    QStringList parts;
    if (nearbyOn)
        parts << QStringLiteral("Nearby TAK on");
    if (serverConnected)
        parts << QStringLiteral("TAK server");
    if (radioReady)
        parts << QStringLiteral("Meshtastic radio");
    for (const auto &[key, label] : m_pluginLinks) {
        // The search covers the fixed parts too, so a plugin labelled "TAK server" adds nothing
        // while the server is connected.
        if (!parts.contains(label))
            parts << label;
    }
    if (activeContacts > 0)
        parts << QStringLiteral("%1 TAK %2")
                     .arg(QString::number(activeContacts),
                          activeContacts == 1 ? QStringLiteral("contact") : QStringLiteral("contacts"));
    return parts.join(QStringLiteral(" · "));
}

} // namespace vesk::app::team
