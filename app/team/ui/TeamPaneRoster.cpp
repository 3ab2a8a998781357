// The roster of heard contacts: its rows with their ages, the contact
// markers on the map ("tak-ball" symbols for the team), and the order in
// which the views follow the session's changes.
#include "app/team/ui/TeamPane.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QPushButton>
#include <QElapsedTimer>

#include <algorithm>
#include <QSignalBlocker>
#include <QTreeWidget>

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

// Rows are refilled in place when a contact turns stale or is heard again, so each branch must
// also reset what the other one set: the tooltip, and the colour of the age column, where an empty
// brush brings back the default.
void TeamPane::fillRow(QTreeWidgetItem *row, const TakContact &c, qint64 nowMs) const
{
    row->setText(0, c.name);
    row->setText(1, links().whatText(c));
    row->setData(0, Qt::UserRole, c.uid);
    if (c.isStale) {
        const QColor staleColour(QString::fromLatin1(kStaleColour));
        row->setText(2, lastSeenText(c.lastSeenMs, nowMs));
        row->setForeground(0, QBrush(staleColour));
        row->setForeground(2, QBrush(staleColour));
        row->setToolTip(0, QString());
    } else {
        row->setText(2, ageText(nowMs - c.lastSeenMs));
        row->setForeground(0, QBrush(QColor(c.colour)));
        row->setForeground(2, QBrush());
        row->setToolTip(0, tr("%1, %2 — double-click to go there")
                               .arg(QLocale::c().toString(c.latitude, 'f', 5), QLocale::c().toString(c.longitude, 'f', 5)));
    }
}

void TeamPane::updateRows(const std::function<void()> &change)
{
    // The rows' texts change quietly and the view hears of them once: a
    // view told of each cell sizes its columns to their contents again for
    // every one, a pass over the roster per cell.
    QAbstractItemModel *model = m_contactTree->model();
    {
        // The change may alter cells only. Rows added or removed while the model is silenced would
        // never be announced to the view.
        const QSignalBlocker quiet(model);
        change();
    }
    // The one signal is sent after the blocker's scope has ended, or it would be swallowed too. An
    // empty roster sends none, as it has no last row to name.
    const int rows = m_contactTree->topLevelItemCount();
    if (rows > 0)
        emit model->dataChanged(model->index(0, 0), model->index(rows - 1, model->columnCount() - 1));
}

// Works in a fixed order: rows of lost contacts go, new rows come in, then existing rows are
// refilled. m_rows maps each uid to its tree item and must change together with the tree.
void TeamPane::showRosterChanges(const TeamModel::Changes &changes)
{
    const qint64 nowMs = m_session->now();
    const TeamModel::Contacts &contacts = model().contacts();
    // Rows of contacts that are gone leave; a new contact's row goes where
    // its uid sorts, so the roster keeps the model's order.
    if (changes.rowsRemoved) {
        for (auto it = m_rows.begin(); it != m_rows.end();) {
            if (contacts.count(it->first) == 0) {
                // Deleting a tree item also takes it out of its tree, so only the map entry is
                // left to erase.
                delete it->second;
                it = m_rows.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::vector<QString> added;
    // A uid in the changes may already have left the model, so it counts as new only if it has no
    // row and the model still knows it.
    for (const QString &uid : changes.contacts)
        if (m_rows.count(uid) == 0 && model().contact(uid))
            added.push_back(uid);
    // The division is whole: with 80 contacts, 10 new ones are inserted singly and 11 cause a
    // rebuild; with fewer than 8 contacts a single new one does.
    if (added.size() > contacts.size() / 8) {
        // Many new rows: the roster is laid out again in one pass.
        m_contactTree->clear();
        // Clearing the tree deleted the items, so the pointers kept here must go as well.
        m_rows.clear();
        QList<QTreeWidgetItem *> rows;
        rows.reserve(qsizetype(contacts.size()));
        for (const auto &[uid, c] : contacts) {
            auto *row = new QTreeWidgetItem;
            fillRow(row, c, nowMs);
            m_rows.emplace(uid, row);
            rows.append(row);
        }
        m_contactTree->addTopLevelItems(rows);
    } else {
        for (const QString &uid : added) {
            auto *row = new QTreeWidgetItem;
            fillRow(row, *model().contact(uid), nowMs);
            // The new row goes before the first row with a greater uid. With rows A, C and E, a
            // new D finds E at index 2 and is inserted there.
            const auto next = m_rows.upper_bound(uid);
            const int index =
                next == m_rows.end() ? m_contactTree->topLevelItemCount() : m_contactTree->indexOfTopLevelItem(next->second);
            m_contactTree->insertTopLevelItem(index, row);
            m_rows.emplace(uid, row);
        }
        // Comes after the insertions, because updateRows silences the signals by which the view
        // learns of new rows.
        updateRows([&] {
            if (changes.allContacts) {
                // The contact is dereferenced unchecked, so every row left here must have one in
                // the model; the removal pass above drops the others.
                for (const auto &[uid, row] : m_rows)
                    fillRow(row, *model().contact(uid), nowMs);
            } else {
                for (const QString &uid : changes.contacts) {
                    const auto row = m_rows.find(uid);
                    const TakContact *c = model().contact(uid);
                    if (row != m_rows.end() && c)
                        fillRow(row->second, *c, nowMs);
                }
            }
        });
    }
    int staleCount = 0;
    for (const auto &[uid, c] : contacts)
        staleCount += c.isStale ? 1 : 0;
    m_clearStaleButton->setVisible(staleCount > 0);
}

// Builds the whole marker list anew from the model and hands it over in one call. The admit calls
// must stand between begin and end, whose result says whether contacts are still held back.
void TeamPane::showMarkers()
{
    const TeamModel::Contacts &contacts = model().contacts();
    // Contacts new to the map join it at the pacer's pace; the rest join at
    // the next turns.
    std::vector<vesk::gis::document::LivePoint> markers;
    markers.reserve(contacts.size());
    m_markers.begin();
    for (const auto &[uid, c] : contacts) {
        if (!m_markers.admit(uid))
            continue;
        vesk::gis::document::LivePoint marker;
        marker.lat = c.latitude;
        marker.lon = c.longitude;
        marker.label = c.name;
        marker.detail = c.label;
        if (c.isStale) {
            marker.colour = QString::fromLatin1(kStaleColour);
            marker.symbol = QStringLiteral("tak-ball:%1").arg(QString::fromLatin1(kStaleColour));
        } else {
            marker.colour = c.colour;
            // Other live contacts get a colour but no symbol. The bar, and with it the heading,
            // needs a course and a platform that does not start with "WinTAK" in any letter case.
            if (c.label == QLatin1String("Team member") || c.colour == QLatin1String("#00ffff")) {
                const bool bar = c.course && !c.platform.startsWith(QLatin1String("WinTAK"), Qt::CaseInsensitive);
                marker.symbol =
                    QStringLiteral("%1:%2").arg(bar ? QStringLiteral("tak-ball-bar") : QStringLiteral("tak-ball"), c.colour);
                if (bar)
                    marker.heading = c.course;
            }
        }
        markers.push_back(std::move(marker));
    }
    const bool waiting = m_markers.end();
    if (m_session->hooks().showContacts) {
        // The time the map took is reported back to the pacer.
        QElapsedTimer took;
        took.start();
        m_session->hooks().showContacts(markers);
        m_markers.took(took.elapsed());
    }
    // Held-back contacts need another flush even if no change arrives. It goes through the timer
    // even at an interval of zero, since calling flushViews here would re-enter the flush that led
    // to this method.
    if (waiting && !m_viewTimer.isActive())
        m_viewTimer.start(std::max(0, m_session->services().viewRefreshMs));
}

// Pending changes are flushed first, so the rows match the model before the ages are rewritten.
// Stale rows keep the text fillRow gave them.
void TeamPane::showAges()
{
    flushViews();
    const qint64 nowMs = m_session->now();
    updateRows([&] {
        for (const auto &[uid, row] : m_rows) {
            const TakContact *c = model().contact(uid);
            if (c && !c->isStale)
                row->setText(2, ageText(nowMs - c->lastSeenMs));
        }
    });
}

} // namespace vesk::app::team
