// Nearby TAK in the team pane: joining and leaving by the "Join
// automatically" box (with the item announcements that go with it) and the
// status line under it.
#include "app/team/TeamPane.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "links/TakMesh.h"

namespace vesk::app {

// Starts or stops the nearby link to match the box and keeps the status line in step.
// applyNearbySetting starts or stops only when box and link disagree, but always ends in
// showNearbyStatus, which reads the link's state, stamps the join time and writes the text.
// nearbyQuiet judges from that stamp, so the stamp has to be set before the text is built.
void TeamPane::applyNearbySetting()
{
    if (joinNearbyBox_->isChecked()) {
        if (!nearby_->isOn()) {
            nearby_->start();
            sendSelf();
            QTimer::singleShot(scaled(3000), this, [this] { offerItemsNearby(true); });
            nearbyItemsTimer_.start();
        }
    } else if (nearby_->isOn()) {
        nearby_->stop();
        nearbyItemsTimer_.stop();
        announceTimer_.stop();
        drainTimer_.stop();
        announcements_.clear();
        // Contacts also heard over the server stay. This edits only the map, so refreshContacts
        // has to follow to redraw the rows and markers.
        forgetLinkContacts(true);
        chatPartners_.clear();
        endpointSeen_.clear();
        refreshContacts();
    }
    showNearbyStatus();
    updateLinkTimers();
}

// True after more than two minutes in Joined with nothing heard: joined at 1000000 ms, it turns
// true at 1120001 ms. A join time of 0 counts as not yet joined.
bool TeamPane::nearbyQuiet() const
{
    return nearby_->state() == TakMesh::Joined && nearbyHeardMs_ == 0 && nearbyJoinedMs_ > 0 &&
           now() - nearbyJoinedMs_ > 120000;
}

void TeamPane::showNearbyStatus()
{
    const int state = nearby_->state();
    // Only the step into Joined sets the stamp; renewing it on each call would keep putting off
    // the quiet hint.
    if (state == TakMesh::Joined && state != lastNearbyState_)
        nearbyJoinedMs_ = now();
    QString text;
    if (!joinNearbyBox_->isChecked()) {
        text = tr("Off.");
    } else if (state == TakMesh::Joined) {
        text = nearby_->tcpPort() != 0 ? tr("On — joined at %1. Direct messages on TCP %2.")
                                             .arg(nearby_->localAddress(), QString::number(nearby_->tcpPort()))
                                       : tr("On — joined at %1.").arg(nearby_->localAddress());
        if (nearbyQuiet())
            text += QLatin1Char(' ') +
                    tr("No nearby TAK devices heard yet. ATAK, WinTAK and iTAK join by themselves; if some are "
                       "running on this network, a firewall on this computer may be blocking UDP 6969.");
    } else if (state == TakMesh::SendingOnly) {
        text = tr("On — sending only while another TAK app on this computer is listening.");
    } else if (state == TakMesh::MakingRoom) {
        text = tr("Making room for WinTAK on this computer…");
    } else if (state == TakMesh::WaitingForNetwork) {
        text = tr("On — waiting for a network.");
    } else {
        text = tr("Starting…");
    }
    nearbyStatusLabel_->setText(text);
    nearbyQuietShown_ = nearbyQuiet();
    refreshTrayStatus();
    sendButton_->setEnabled(takServerConnected() || nearby_->isOn());
    // The old state is replaced last because the join test above needs it. A call that changes
    // only the text, as when the quiet hint appears, is not logged.
    if (state != lastNearbyState_) {
        lastNearbyState_ = state;
        if (hooks_.log)
            hooks_.log(tr("TAK nearby: %1").arg(text));
    }
}

} // namespace vesk::app
