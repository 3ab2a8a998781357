// The contacts heard: ageing and the sweep of contacts that stopped
// reporting, the counts, the one-line team status and the log of what the
// bounds dropped.
#include "app/team/TeamSession.h"

#include "links/MeshRadio.h"
#include "links/TakMesh.h"

namespace vesk::app::team {

void TeamSession::refreshContacts()
{
    // Marks every contact as changed, so the next refresh of the views reads them all again.
    m_model.touchAllContacts();
    emit refreshNow();
}

void TeamSession::logDrops()
{
    m_drops.collect(m_model, m_chat, m_links, m_items);
    // The lines are taken even when there is no log hook to receive them.
    const QStringList lines = m_drops.takeLines(now());
    if (m_hooks.log)
        for (const QString &line : lines)
            m_hooks.log(line);
}

bool TeamSession::noticeAllowed()
{
    if (m_drops.noticeAllowed(now()))
        return true;
    // The count waits for the next refresh's log line.
    emit changed();
    return false;
}

void TeamSession::sweepContacts()
{
    const qint64 nowMs = now();
    // A staleAtMs below 1 means no limit. The comparison is strict: a contact with staleAtMs 5000
    // is not yet due at 5000 but is at 5001. One already marked stale is not due again, so it does
    // not count as a change at each sweep.
    const auto due = [nowMs](const TakContact &c) { return !c.isStale && c.staleAtMs >= 1 && c.staleAtMs < nowMs; };
    // Contacts that are not tracks leave the roster when due. They go first, so the loop below
    // finds only tracks, which stay and are marked stale.
    bool changed = m_model.eraseContactsIf([&](const TakContact &c) { return due(c) && !c.isTrack; }) > 0;
    for (const auto &[uid, c] : m_model.contacts()) {
        if (due(c)) {
            m_model.editContact(uid)->isStale = true;
            changed = true;
        }
    }
    if (changed) {
        m_model.touchAllContacts();
        emit refreshNow();
    } else {
        emit agesMoved();
    }
    refreshPositionLine();
    if (nearbyQuiet() != m_links.nearbyQuietShown())
        showNearbyStatus();
}

int TeamSession::clearStaleContacts()
{
    const int removed = m_model.eraseContactsIf([](const TakContact &c) { return c.isStale; });
    if (removed > 0)
        emit refreshNow();
    updateLinkTimers();
    return removed;
}

bool TeamSession::isTeamContact(const TakContact &contact) const { return team::isTeamContact(contact); }

int TeamSession::activeContactCount() const { return int(m_model.activeCount()); }

std::vector<TakContactEntry> TeamSession::takContacts() const
{
    std::vector<TakContactEntry> out;
    for (const auto &[uid, c] : m_model.contacts()) {
        if (!isTeamContact(c))
            continue;
        out.push_back(TakContactEntry{uid, c.name, contactTransport(c), c.lastSeenMs, c.latitude, c.longitude, c.isStale});
    }
    return out;
}

void TeamSession::refreshTrayStatus()
{
    if (!m_hooks.setTrayStatus)
        return;
    m_hooks.setTrayStatus(m_links.trayText(m_nearby->isOn(), takServerConnected(), radioReady(), activeContactCount()));
    if (m_hooks.rosterChanged)
        m_hooks.rosterChanged();
}

void TeamSession::forgetLinkContacts(bool local)
{
    // The test also edits: it clears the lost link's mark on every contact, then erases those that
    // no link hears. A contact heard both ways stays when nearby goes, but loses its endpoint, so
    // nothing more is sent to it directly.
    m_model.eraseContactsIf([local](TakContact &c) {
        if (local) {
            c.heardLocally = false;
            c.nearbyEndpoint.clear();
        } else {
            c.heardOverServer = false;
        }
        return !c.heardLocally && !c.heardOverServer;
    });
    // The survivors' marks were changed inside the test, so they are reported as changed here.
    m_model.touchAllContacts();
}

} // namespace vesk::app::team
