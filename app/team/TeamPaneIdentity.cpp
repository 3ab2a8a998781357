// The user's identity as the team sees it (uid, callsign, team, role,
// position and where it comes from) and the own position report sent over
// every joined path.
#include "app/team/TeamPane.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRandomGenerator64>
#include <QSettings>
#include <QSysInfo>

#include "links/MeshRadio.h"
#include "links/TakMesh.h"
#include "links/cot/CotWriter.h"

namespace vesk::app {

namespace {

// The C locale keeps the decimal point a dot whatever the user's language, so the comma between
// latitude and longitude stays unambiguous. For example, 50.4501 becomes \"50.45010\".
QString fiveDecimals(double value) { return QLocale::c().toString(value, 'f', 5); }

} // namespace

// A non-empty Team Sync peer id takes precedence. Otherwise a random id, \"p\" and eight
// characters from 0-9 and a-z, is made on first use and stored, so it stays the same across runs.
// The result can change while the program runs, when a peer id appears or goes away, so callers
// ask again for each piece of work instead of keeping it.
QString TeamPane::localUid()
{
    if (hooks_.syncPeerId) {
        const QString peer = hooks_.syncPeerId();
        if (!peer.isEmpty())
            return QStringLiteral("VESK.") + peer;
    }
    QSettings settings;
    QString id = settings.value(QStringLiteral("team/localId")).toString();
    if (id.isEmpty()) {
        static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        id = QStringLiteral("p");
        for (int i = 0; i < 8; ++i)
            id += QLatin1Char(digits[QRandomGenerator64::global()->bounded(36)]);
        settings.setValue(QStringLiteral("team/localId"), id);
    }
    return QStringLiteral("VESK.") + id;
}

QString TeamPane::callsign() const { return callsignEdit_->text().trimmed(); }

std::pair<QString, QString> TeamPane::callsignAndTeam() const { return {callsign(), teamCombo_->currentText()}; }

// lat and lon are left out altogether when no position is known, so a reader has to test for them
// and must not take a missing one as 0.
QJsonObject TeamPane::identityJson()
{
    QJsonObject identity{{QStringLiteral("uid"), localUid()},
                         {QStringLiteral("callsign"), callsign()},
                         {QStringLiteral("team"), teamCombo_->currentText()},
                         {QStringLiteral("role"), roleCombo_->currentText()}};
    if (const auto position = ownPosition()) {
        identity.insert(QStringLiteral("lat"), position->first);
        identity.insert(QStringLiteral("lon"), position->second);
    }
    return identity;
}

// The first source that has a position wins: the receiver, then the point kept in the pane, then
// the host's current location. A receiver without a fix falls through to the next source.
// refreshPositionLine() walks the same order to name the source, so the two must be changed
// together.
std::optional<LatLon> TeamPane::ownPosition() const
{
    if (hooks_.receiverFix) {
        if (const auto fix = hooks_.receiverFix())
            return fix;
    }
    if (manualPosition_)
        return manualPosition_;
    if (hooks_.currentLocation)
        return hooks_.currentLocation();
    return std::nullopt;
}

void TeamPane::refreshPositionLine()
{
    const auto line = [](const LatLon &p, const QString &source) {
        return QStringLiteral("%1, %2 · %3").arg(fiveDecimals(p.first), fiveDecimals(p.second), source);
    };
    if (hooks_.receiverFix) {
        if (const auto fix = hooks_.receiverFix()) {
            positionLabel_->setText(line(*fix, tr("receiver")));
            return;
        }
    }
    if (manualPosition_) {
        positionLabel_->setText(line(*manualPosition_, tr("set on the map")));
        return;
    }
    if (hooks_.currentLocation) {
        if (const auto current = hooks_.currentLocation()) {
            std::optional<LatLon> manual;
            if (hooks_.manualLocation)
                manual = hooks_.manualLocation();
            // The host's location does not say where it came from, so it is compared with the
            // host's manual point. Exact equality fits here, because the question is whether it is
            // the very same point, not one close by.
            const bool onMap = manual && manual->first == current->first && manual->second == current->second;
            positionLabel_->setText(line(*current, onMap ? tr("set on the map") : tr("this computer's location")));
            return;
        }
    }
    positionLabel_->setText(tr("None — connect a receiver, use My Location, or set it on the map"));
}

// With the hook the host keeps the point, and it comes back through currentLocation;
// manualPosition_ is used only without the hook. An empty position clears the point. The line is
// refreshed after storing, so it shows the new state.
void TeamPane::setManualPosition(std::optional<LatLon> position)
{
    if (hooks_.setManualLocation)
        hooks_.setManualLocation(position);
    else
        manualPosition_ = position;
    refreshPositionLine();
    if (takServerConnected() || nearby_->isOn())
        sendSelf();
}

// Sends one position report over each joined path. It returns without sending when no path is on
// or no position is known, but the position line is renewed in either case.
void TeamPane::sendSelf()
{
    refreshPositionLine();
    const bool server = takServerConnected();
    const bool near = nearby_->isOn();
    const bool radio = radioReady();
    const bool plugins = !pluginLinks_.empty();
    if (!server && !near && !radio && !plugins)
        return;
    const auto position = ownPosition();
    if (!position)
        return;
    if (plugins) {
        QJsonObject traffic = identityJson();
        traffic.insert(QStringLiteral("kind"), QStringLiteral("pli"));
        emit ownTraffic(traffic);
    }
    if (radio)
        sendSelfOverRadio(position->first, position->second);
    vesk::cot::SelfReport report;
    report.uid = localUid().toStdString();
    report.callsign = callsign().toStdString();
    report.lat = position->first;
    report.lon = position->second;
    report.hae = 0;
    report.role = roleCombo_->currentText().toStdString();
    report.team = teamCombo_->currentText().toStdString();
    report.staleSeconds = 60;
    const qint64 time = now();
    // The server's text is written before the nearby fields are filled in, so it carries neither
    // the endpoint nor the program details. Keep this order, as both paths share the one report
    // object.
    if (server)
        takLink_->send(QString::fromStdString(vesk::cot::writeSelf(report, time)));
    if (near) {
        // Nearby reports stay valid for 120 seconds instead of 60, and carry the endpoint at which
        // this program can be contacted directly.
        report.staleSeconds = 120;
        report.endpoint = nearby_->contactEndpoint().toStdString();
        report.takv = vesk::cot::Takv{"Desktop", "VESKGIS", QSysInfo::prettyProductName().toStdString(),
                                      QCoreApplication::applicationVersion().toStdString()};
        nearby_->sendSa(QByteArray::fromStdString(vesk::cot::writeSelf(report, time)));
    }
}

void TeamPane::setPluginLink(const QString &key, const QString &label, bool on)
{
    const bool wasEmpty = pluginLinks_.empty();
    if (on)
        pluginLinks_[key] = label;
    else
        pluginLinks_.erase(key);
    // Only the step between no plugin link and some plugin link changes what the button and the
    // timers depend on. A second link therefore does not trigger an extra report; it gets the next
    // regular one.
    if (wasEmpty != pluginLinks_.empty()) {
        sendButton_->setEnabled(anyTeamLinkOn());
        updateLinkTimers();
        if (on)
            sendSelf();
    }
    refreshTrayStatus();
}

bool TeamPane::isTeamSyncPeer(const std::string &uid) const
{
    if (!hooks_.syncPeerNames)
        return false;
    for (const QString &name : hooks_.syncPeerNames()) {
        const std::string member = "VESK." + name.toStdString();
        if (uid == member)
            return true;
        // Chat uids put more text after the member's uid, so they are matched by prefix. The
        // closing dot keeps \"VESK.ab\" from matching a chat of \"VESK.abc\".
        const std::string chat = "GeoChat." + member + ".";
        if (uid.compare(0, chat.size(), chat) == 0)
            return true;
    }
    return false;
}

} // namespace vesk::app
