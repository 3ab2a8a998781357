// The Team Sync pane's showing side: the members and TAK contacts in one
// list and the members' markers on the live layer "Team" (the model hands
// the items the others share to the layers "Team Objects").
#include "app/sync/ui/TeamSyncPane.h"

#include "app/team/TakContact.h"
#include "app/team/ui/TeamPane.h"

#include <QBrush>
#include <QColor>
#include <QLabel>
#include <QLocale>
#include <QPointF>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>

namespace vesk::app::sync::ui {

namespace {

// A row that no longer reports is drawn grey in its name and age columns;
// one that reports again takes the list's own colour back.
void shadeRow(QTreeWidgetItem *row, bool grey, const QBrush &greyBrush)
{
    // Name and age only; the role column keeps its normal colour. Rows are reused for other
    // people, so the colour has to be removed actively: an empty QVariant clears the role, and the
    // view falls back to its palette.
    for (const int column : {0, 2}) {
        if (grey)
            row->setForeground(column, greyBrush);
        else
            row->setData(column, Qt::ForegroundRole, QVariant());
    }
}

} // namespace

QString syncAgeText(long long ms) { return team::ageText(ms); }

// Rebuilds rows, markers, counts and the button from the model in one pass. Members come first,
// then TAK contacts, so a row can stand for someone else than at the last redraw. Every text, data
// role, tooltip and colour must therefore be set or cleared for each row.
void TeamSyncPane::refreshMembers()
{
    // Read once, so that all ages in one redraw refer to the same moment.
    const qint64 nowMs = m_model->now();
    const TeamSyncHooks &hooks = m_model->hooks();
    const std::vector<TakContactRow> &contacts = m_model->takContacts();
    // The rows are reused in place (a text that did not change costs no
    // repaint) and new ones are added in one go, so that a redraw of
    // thousands of members stays short.
    const std::vector<SyncMember> members = inSession() ? session()->members().all() : std::vector<SyncMember>{};
    // With 3 rows present, 2 members and 3 contacts give 5 wanted, so 2 are added; a surplus is
    // removed after both loops.
    const int wanted = int(members.size() + contacts.size());
    if (const int have = m_memberTree->topLevelItemCount(); have < wanted) {
        QList<QTreeWidgetItem *> added;
        added.reserve(wanted - have);
        for (int i = have; i < wanted; ++i)
            added.append(new QTreeWidgetItem);
        m_memberTree->addTopLevelItems(added);
    }
    int used = 0;
    const auto nextRow = [this, &used] { return m_memberTree->topLevelItem(used++); };
    int inSessionLive = 0;
    int takLive = 0;
    int grey = 0;
    std::vector<vesk::gis::document::LivePoint> markers;
    const QString greyText = QString::fromLatin1(team::TeamPane::kStaleColour);
    const QBrush greyBrush{QColor(greyText)};
    {
        for (const SyncMember &member : members) {
            const QString name = member.name ? QString::fromStdString(*member.name) : QStringLiteral("Unknown");
            const QString role = member.role ? QString::fromStdString(*member.role) : QString();
            QTreeWidgetItem *row = nextRow();
            row->setText(0, name);
            row->setText(1, role);
            // Clears the point a TAK contact may have left in this row. goToRow() looks at it
            // first and would otherwise jump to that contact's place.
            row->setData(0, Qt::UserRole + 1, QVariant());
            row->setToolTip(0, QString());
            // A member never heard from is not grey even when stale: it gets a dash for its age
            // and counts among those in the session.
            const bool isGrey = member.stale && member.lastSeen;
            if (!member.lastSeen)
                row->setText(2, QStringLiteral("—"));
            else if (isGrey)
                row->setText(2, team::lastSeenText(*member.lastSeen, nowMs));
            else
                row->setText(2, syncAgeText(nowMs - *member.lastSeen));
            // The key by which goToRow() finds this member's position.
            row->setData(0, Qt::UserRole, QString::fromStdString(member.peerId));
            shadeRow(row, isGrey, greyBrush);
            // The conditional yields one of the two counters itself, and that one is incremented.
            ++(isGrey ? grey : inSessionLive);
            // Both coordinates are needed; a member without them is listed but gets no marker.
            if (member.lat && member.lng) {
                vesk::gis::document::LivePoint marker;
                marker.lat = *member.lat;
                marker.lon = *member.lng;
                marker.label = name;
                marker.detail = role.isEmpty() ? name : QStringLiteral("%1 · %2").arg(name, role);
                marker.colour = isGrey ? greyText : QString::fromStdString(member.color);
                // The bar shows a heading, so a grey marker goes without it. A reporting member
                // with a heading and the colour "#ff0000" gets the symbol "tak-ball-bar:#ff0000".
                const bool bar = member.heading && !isGrey;
                marker.symbol =
                    QStringLiteral("%1:%2").arg(bar ? QStringLiteral("tak-ball-bar") : QStringLiteral("tak-ball"), marker.colour);
                if (bar)
                    marker.heading = member.heading;
                markers.push_back(std::move(marker));
            }
        }
    }
    for (const TakContactRow &contact : contacts) {
        QTreeWidgetItem *row = nextRow();
        row->setText(0, contact.callsign);
        row->setText(1, contact.via);
        row->setText(2, contact.stale ? team::lastSeenText(contact.lastHeard, nowMs) : syncAgeText(nowMs - contact.lastHeard));
        row->setData(0, Qt::UserRole, contact.uid);
        // Latitude is x and longitude is y; goToRow() reads them back in that order.
        row->setData(0, Qt::UserRole + 1, QPointF(contact.lat, contact.lon));
        // The C locale keeps a decimal point in every language, so 48.1 shows as 48.10000.
        row->setToolTip(0, QStringLiteral("%1, %2 - double-click to go there")
                               .arg(QLocale::c().toString(contact.lat, 'f', 5), QLocale::c().toString(contact.lon, 'f', 5)));
        shadeRow(row, contact.stale, greyBrush);
        ++(contact.stale ? grey : takLive);
    }
    // Goes from the end so that the remaining indexes stay valid: with 7 rows and 5 used, rows 6
    // and 5 go. takeTopLevelItem() gives up ownership, hence the delete.
    for (int last = m_memberTree->topLevelItemCount() - 1; last >= used; --last)
        delete m_memberTree->takeTopLevelItem(last);
    // An empty list is handed over too, which lets the markers of departed members go. Outside a
    // session the layer is not touched from here.
    if (inSession() && hooks.showTeam)
        hooks.showTeam(markers);
    m_clearButton->setVisible(grey > 0);
    // Grey rows are left out of this text: 3 members and 2 contacts reporting give "5 connected: 3
    // in this session, 2 over TAK".
    if (inSessionLive + takLive > 0) {
        QStringList parts;
        if (inSessionLive > 0)
            parts << tr("%1 in this session").arg(inSessionLive);
        if (takLive > 0)
            parts << tr("%1 over TAK").arg(takLive);
        m_countLabel->setText(tr("%1 connected: %2").arg(inSessionLive + takLive).arg(parts.join(QStringLiteral(", "))));
    } else if (grey == 0) {
        m_countLabel->setText(tr("Nobody connected yet. Join a session, or turn on nearby TAK on the TAK Server page."));
    } else {
        m_countLabel->setText(tr("Nobody is reporting right now. %1 shown grey where they were last seen.").arg(grey));
    }
    if (hooks.refreshConnected)
        hooks.refreshConnected();
}

void TeamSyncPane::sweepStale()
{
    // Redraws only when a member has just turned stale, so a quiet sweep costs no rebuild.
    if (m_model->sweepStale())
        refreshMembers();
}

void TeamSyncPane::clearStaleMembers()
{
    m_model->clearStaleMembers();
    refreshMembers();
}

void TeamSyncPane::goToRow(QTreeWidgetItem *item)
{
    const TeamSyncHooks &hooks = m_model->hooks();
    if (!hooks.goTo || !item)
        return;
    const QVariant where = item->data(0, Qt::UserRole + 1);
    // Only contact rows carry a point. The type is checked as well because canConvert() alone
    // would also accept other types that can be turned into a QPointF.
    if (where.canConvert<QPointF>() && where.typeId() == QMetaType::QPointF) {
        const QPointF p = where.toPointF();
        hooks.goTo(p.x(), p.y());
        return;
    }
    // Looked up at the time of the click, so the map goes to the member's current position, not
    // the one last drawn. Without a position nothing happens.
    if (const auto position = m_model->memberPosition(item->data(0, Qt::UserRole).toString().toStdString()))
        hooks.goTo(position->first, position->second);
}

} // namespace vesk::app::sync::ui
