// Nearby TAK in the team pane: joining and leaving by the "Join
// automatically" box (with the item announcements that go with it) and the
// status line under it, as the links' model words it.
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
        m_items.clearAnnouncements();
        forgetLinkContacts(true);
        m_chat.clearPartners();
        m_items.forgetServed();
        refreshContacts();
    }
    showNearbyStatus();
    updateLinkTimers();
}

bool TeamPane::nearbyQuiet() const { return m_links.nearbyQuiet(m_nearby->state(), now()); }

void TeamPane::showNearbyStatus()
{
    const bool changed = m_links.nearbyState(m_nearby->state(), now());
    const QString text = m_links.nearbyLine(m_joinNearbyBox->isChecked(), m_nearby->localAddress(), m_nearby->tcpPort(), now());
    m_nearbyStatusLabel->setText(text);
    refreshTrayStatus();
    m_chatBox.send->setEnabled(takServerConnected() || m_nearby->isOn());
    if (changed && m_hooks.log)
        m_hooks.log(tr("TAK nearby: %1").arg(text));
}

} // namespace vesk::app::team
