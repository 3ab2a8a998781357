// Nearby TAK in the team pane: joining and leaving by the "Join
// automatically" box (with the item announcements that go with it) and the
// status line under it.
#include "app/team/ui/TeamPane.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "links/TakMesh.h"

namespace vesk::app::team {

void TeamPane::applyNearbySetting()
{
    if (m_joinNearbyBox->isChecked()) {
        if (!m_nearby->isOn()) {
            m_nearby->start();
            sendSelf();
            QTimer::singleShot(scaled(3000), this, [this] { offerItemsNearby(true); });
            m_nearbyItemsTimer.start();
        }
    } else if (m_nearby->isOn()) {
        m_nearby->stop();
        m_nearbyItemsTimer.stop();
        m_announceTimer.stop();
        m_drainTimer.stop();
        m_announcements.clear();
        forgetLinkContacts(true);
        m_chat.clearPartners();
        m_endpointSeen.clear();
        refreshContacts();
    }
    showNearbyStatus();
    updateLinkTimers();
}

bool TeamPane::nearbyQuiet() const
{
    return m_nearby->state() == vesk::links::TakMesh::Joined && m_nearbyHeardMs == 0 && m_nearbyJoinedMs > 0 &&
           now() - m_nearbyJoinedMs > 120000;
}

void TeamPane::showNearbyStatus()
{
    const int state = m_nearby->state();
    if (state == vesk::links::TakMesh::Joined && state != m_lastNearbyState)
        m_nearbyJoinedMs = now();
    QString text;
    if (!m_joinNearbyBox->isChecked()) {
        text = tr("Off.");
    } else if (state == vesk::links::TakMesh::Joined) {
        text = m_nearby->tcpPort() != 0 ? tr("On — joined at %1. Direct messages on TCP %2.")
                                             .arg(m_nearby->localAddress(), QString::number(m_nearby->tcpPort()))
                                       : tr("On — joined at %1.").arg(m_nearby->localAddress());
        if (nearbyQuiet())
            text += QLatin1Char(' ') +
                    tr("No nearby TAK devices heard yet. ATAK, WinTAK and iTAK join by themselves; if some are "
                       "running on this network, a firewall on this computer may be blocking UDP 6969.");
    } else if (state == vesk::links::TakMesh::SendingOnly) {
        text = tr("On — sending only while another TAK app on this computer is listening.");
    } else if (state == vesk::links::TakMesh::MakingRoom) {
        text = tr("Making room for WinTAK on this computer…");
    } else if (state == vesk::links::TakMesh::WaitingForNetwork) {
        text = tr("On — waiting for a network.");
    } else {
        text = tr("Starting…");
    }
    m_nearbyStatusLabel->setText(text);
    m_nearbyQuietShown = nearbyQuiet();
    refreshTrayStatus();
    m_sendButton->setEnabled(takServerConnected() || m_nearby->isOn());
    if (state != m_lastNearbyState) {
        m_lastNearbyState = state;
        if (m_hooks.log)
            m_hooks.log(tr("TAK nearby: %1").arg(text));
    }
}

} // namespace vesk::app::team
