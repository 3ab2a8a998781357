// The roster of heard contacts: its rows with their ages, the contact
// markers on the map ("tak-ball" symbols for the team), and the order in
// which the views follow the session's changes.
#include "app/team/ui/TeamPane.h"

#include <QElapsedTimer>
#include <QPushButton>

#include <algorithm>

namespace vesk::app::team {

// Starts the refresh timer for the first change and leaves a running timer alone, so a steady
// stream of changes shares one flush per interval and cannot keep pushing it back. With an
// interval of zero or less the flush happens at once, inside the caller.
void TeamPane::viewsChanged()
{
    if (m_session->services().viewRefreshMs <= 0) {
        flushViews();
        return;
    }
    if (!m_viewTimer.isActive())
        m_viewTimer.start(m_session->services().viewRefreshMs);
}

void TeamPane::flushViews() { flushViewsInTurns(false); }

// Log entries and chat lines go out on every call; the roster, markers and tray follow only if the
// model changed or markers still wait. With inTurns the markers and the tray status are left to
// the follow-up timer, otherwise they are done before this returns.
void TeamPane::flushViewsInTurns(bool inTurns)
{
    m_viewTimer.stop();
    m_session->logDrops();
    showNewChatLines();
    // Waiting markers count as work even when the model is unchanged: showMarkers holds some
    // contacts back, and this is how they get their later turns.
    if (!model().changed() && !m_markers.waiting())
        return;
    const TeamModel::Changes changes = m_session->takeModelChanges();
    if (changes.allContacts || changes.rowsRemoved || !changes.contacts.empty() || m_markers.waiting()) {
        showRosterChanges(changes);
        m_markersDue = true;
        m_trayDue = true;
        if (inTurns)
            m_followUpTimer.start(0);
        else
            runFollowUps(false);
    }
    if (changes.objects)
        m_session->refreshTakObjects();
}

void TeamPane::runFollowUps(bool inTurns)
{
    // The due flag is cleared as it is read, so a second run does not repeat the work. In turns,
    // the tray status is put off to another pass of the event loop when markers were just shown.
    if (std::exchange(m_markersDue, false)) {
        showMarkers();
        if (inTurns && m_trayDue) {
            m_followUpTimer.start(0);
            return;
        }
    }
    if (std::exchange(m_trayDue, false))
        m_session->refreshTrayStatus();
}

void TeamPane::showRosterChanges(const TeamModel::Changes &changes)
{
    m_roster->follow(changes, m_session->now());
    m_markers.follow(model(), changes, QString::fromLatin1(kStaleColour));
    m_clearStaleButton->setVisible(model().staleCount() > 0);
}

void TeamPane::showMarkers()
{
    // Contacts new to the map join it at the pacer's pace; the rest join at
    // the next turns.
    const std::vector<vesk::gis::document::LivePoint> &markers = m_markers.admit();
    const bool waiting = m_markers.waiting();
    if (m_session->hooks().showContacts) {
        QElapsedTimer took;
        took.start();
        m_session->hooks().showContacts(markers);
        m_markers.took(took.elapsed());
    }
    if (waiting && !m_viewTimer.isActive())
        m_viewTimer.start(std::max(0, m_session->services().viewRefreshMs));
}

void TeamPane::showAges()
{
    flushViews();
    m_roster->showAges(m_session->now());
}

} // namespace vesk::app::team
