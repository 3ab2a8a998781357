// The roster of heard contacts: its rows, the contact markers on the map
// ("tak-ball" symbols for the team), ageing and the sweep of contacts that
// stopped reporting, the counts and the one-line team status.
#include "app/team/TeamPane.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>

#include "links/MeshRadio.h"
#include "links/TakMesh.h"

namespace vesk::app::team {

// Turns the contact map into tree rows, map markers, counts and the tray text. refreshContacts
// rebuilds rows and markers from the map, while sweepContacts runs over the same map to expire
// entries and either asks for that rebuild or just updates the ages in place. The map is the
// source and the tree a copy, tied together by the uid stored in each row. Code that removes
// contacts therefore has to redraw afterwards, and forgetLinkContacts leaves that to its caller.
QString ageText(qint64 ms)
{
    // Units are whole and rounded down: 59999 ms gives "59 s", 150000 ms gives "2 min" and 3600000
    // ms gives "1 h".
    qint64 s = ms / 1000;
    // A last-seen time ahead of the clock gives a negative age, which is shown as 0 s.
    if (s < 1)
        s = 0;
    if (s <= 59)
        return QStringLiteral("%1 s").arg(s);
    if (s >= 3600)
        return QStringLiteral("%1 h").arg(s / 3600);
    return QStringLiteral("%1 min").arg(s / 60);
}

QString lastSeenText(qint64 lastMs, qint64 nowMs)
{
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(lastMs);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    const QString time = last.toString(QStringLiteral("HH:mm"));
    // The days are compared in local time, so a contact heard at 23:59 gets its date added one
    // minute later, although it is hardly old.
    if (last.date() == now.date())
        return QStringLiteral("last seen %1").arg(time);
    return QStringLiteral("last seen %1 %2").arg(QLocale().toString(last.date(), QStringLiteral("MMM d")), time);
}

void TeamPane::refreshContacts()
{
    const qint64 nowMs = now();
    m_contactTree->clear();
    std::vector<vesk::gis::document::LivePoint> markers;
    int staleCount = 0;
    const QColor staleColour(QString::fromLatin1(kStaleColour));
    for (const auto &[uid, c] : m_contacts) {
        auto *row = new QTreeWidgetItem(m_contactTree);
        row->setText(0, c.name);
        QString what = c.label;
        // A plugin link's label takes precedence over the radio mark, so a uid present in both
        // shows only the plugin's label.
        if (const auto via = m_viaLabels.find(uid); via != m_viaLabels.end())
            what += QStringLiteral(" · ") + via->second;
        else if (m_radioUids.count(uid) > 0)
            what += QStringLiteral(" · LoRa");
        row->setText(1, what);
        // sweepContacts finds the contact behind a row through this uid; without it the ages would
        // stop moving between rebuilds.
        row->setData(0, Qt::UserRole, uid);
        vesk::gis::document::LivePoint marker;
        marker.lat = c.latitude;
        marker.lon = c.longitude;
        marker.label = c.name;
        marker.detail = c.label;
        // A stale contact shows when it was last heard instead of a running age, and its marker
        // takes the stale colour in place of its own.
        if (c.isStale) {
            row->setText(2, lastSeenText(c.lastSeenMs, now()));
            row->setForeground(0, QBrush(staleColour));
            row->setForeground(2, QBrush(staleColour));
            ++staleCount;
            marker.colour = QString::fromLatin1(kStaleColour);
            marker.symbol = QStringLiteral("tak-ball:%1").arg(QString::fromLatin1(kStaleColour));
        } else {
            row->setText(2, ageText(nowMs - c.lastSeenMs));
            row->setForeground(0, QBrush(QColor(c.colour)));
            row->setToolTip(0, tr("%1, %2 — double-click to go there")
                                   .arg(QLocale::c().toString(c.latitude, 'f', 5),
                                        QLocale::c().toString(c.longitude, 'f', 5)));
            marker.colour = c.colour;
            if (c.label == QLatin1String("Team member") || c.colour == QLatin1String("#00ffff")) {
                // Only a contact with a course gets the bar, and a platform starting with "WinTAK"
                // in any letter case never does. The colour travels in the symbol name, as in
                // "tak-ball-bar:#00ffff", and the heading is set only together with the bar.
                const bool bar = c.course && !c.platform.startsWith(QLatin1String("WinTAK"), Qt::CaseInsensitive);
                marker.symbol = QStringLiteral("%1:%2").arg(bar ? QStringLiteral("tak-ball-bar") : QStringLiteral("tak-ball"),
                                                            c.colour);
                if (bar)
                    marker.heading = c.course;
            }
        }
        markers.push_back(std::move(marker));
    }
    // Called with an empty list too, so that the markers of the last removed contacts can go from
    // the map.
    if (m_hooks.showContacts)
        m_hooks.showContacts(markers);
    m_clearStaleButton->setVisible(staleCount > 0);
    refreshTrayStatus();
}

void TeamPane::sweepContacts()
{
    const qint64 nowMs = now();
    bool changed = false;
    for (auto it = m_contacts.begin(); it != m_contacts.end();) {
        TakContact &c = it->second;
        // A staleAtMs below 1 means the contact does not expire here. The comparison is strict:
        // with staleAtMs at 5000 the contact is kept at 5000 and expires at 5001.
        if (!c.isStale && c.staleAtMs >= 1 && c.staleAtMs < nowMs) {
            changed = true;
            if (c.isTrack) {
                c.isStale = true;
            } else {
                // erase returns the following element, so the continue must skip the increment
                // below or one contact would go unchecked.
                it = m_contacts.erase(it);
                continue;
            }
        }
        ++it;
    }
    if (changed) {
        refreshContacts();
    } else {
        // With no contact expired only the age texts are rewritten. Rebuilding the tree on each
        // sweep would drop the user's selection.
        for (int i = 0; i < m_contactTree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *row = m_contactTree->topLevelItem(i);
            const auto found = m_contacts.find(row->data(0, Qt::UserRole).toString());
            if (found != m_contacts.end() && !found->second.isStale)
                row->setText(2, ageText(nowMs - found->second.lastSeenMs));
        }
    }
    refreshPositionLine();
    // Quiet begins by the passing of time alone, with no state change to announce it, so the sweep
    // looks for it. showNearbyStatus stores what it showed, which keeps this from rewriting the
    // line on every sweep.
    if (nearbyQuiet() != m_nearbyQuietShown)
        showNearbyStatus();
}

// Returns how many contacts were removed. The tree is rebuilt only if that is above 0, but the
// timers are checked either way.
int TeamPane::clearStaleContacts()
{
    int removed = 0;
    for (auto it = m_contacts.begin(); it != m_contacts.end();) {
        if (it->second.isStale) {
            it = m_contacts.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    if (removed > 0)
        refreshContacts();
    updateLinkTimers();
    return removed;
}

// Any one sign is enough: an endpoint, a platform or the "Team member" label. The count and the
// contact list both rely on this test, so a change here alters both.
bool TeamPane::isTeamContact(const TakContact &contact) const
{
    if (!contact.endpoint.isEmpty() || !contact.platform.isEmpty())
        return true;
    return contact.label == QLatin1String("Team member");
}

int TeamPane::activeContactCount() const
{
    int count = 0;
    for (const auto &[uid, c] : m_contacts)
        count += (isTeamContact(c) && !c.isStale) ? 1 : 0;
    return count;
}

// The first match wins, in the order plugin link, radio, nearby, server. A contact heard both
// nearby and over the server is therefore named "Nearby TAK"; the server is what remains when
// nothing else matches.
QString TeamPane::contactTransport(const QString &uid, const TakContact &contact) const
{
    QString base;
    if (const auto via = m_viaLabels.find(uid); via != m_viaLabels.end())
        base = via->second;
    else if (m_radioUids.count(uid) > 0)
        base = QStringLiteral("LoRa radio");
    else if (contact.heardLocally)
        base = QStringLiteral("Nearby TAK");
    else
        base = QStringLiteral("TAK server");
    if (!contact.platform.isEmpty())
        base += QStringLiteral(" · ") + contact.platform;
    return base;
}

// Stale team contacts are included and carry their flag, whereas activeContactCount leaves them
// out, so the two can differ in number.
std::vector<TakContactEntry> TeamPane::takContacts() const
{
    std::vector<TakContactEntry> out;
    for (const auto &[uid, c] : m_contacts) {
        if (!isTeamContact(c))
            continue;
        out.push_back(TakContactEntry{uid, c.name, contactTransport(uid, c), c.lastSeenMs, c.latitude, c.longitude,
                                      c.isStale});
    }
    return out;
}

void TeamPane::refreshTrayStatus()
{
    if (!m_hooks.setTrayStatus)
        return;
    QStringList parts;
    if (m_nearby->isOn())
        parts << QStringLiteral("Nearby TAK on");
    if (takServerConnected())
        parts << QStringLiteral("TAK server");
    if (radioReady())
        parts << QStringLiteral("Meshtastic radio");
    for (const auto &[key, label] : m_pluginLinks) {
        // Two plugin links with the same label appear once. A full line reads like "Nearby TAK on
        // · TAK server · 2 TAK contacts".
        if (!parts.contains(label))
            parts << label;
    }
    const int count = activeContactCount();
    if (count > 0)
        parts << QStringLiteral("%1 TAK %2").arg(QString::number(count),
                                                 count == 1 ? QStringLiteral("contact") : QStringLiteral("contacts"));
    m_hooks.setTrayStatus(parts.join(QStringLiteral(" · ")));
    if (m_hooks.rosterChanged)
        m_hooks.rosterChanged();
}

// Takes away one link's claim on each contact and erases those that neither nearby TAK nor the
// server claims any more. A contact heard on both survives the loss of one; losing nearby also
// clears its nearby endpoint, which is of no use after leaving.
void TeamPane::forgetLinkContacts(bool local)
{
    for (auto it = m_contacts.begin(); it != m_contacts.end();) {
        if (local) {
            it->second.heardLocally = false;
            it->second.nearbyEndpoint.clear();
        } else {
            it->second.heardOverServer = false;
        }
        if (!it->second.heardLocally && !it->second.heardOverServer)
            it = m_contacts.erase(it);
        else
            ++it;
    }
}

} // namespace vesk::app::team
