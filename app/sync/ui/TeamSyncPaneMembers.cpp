// The Team Sync pane's showing side: the members and TAK contacts in one
// list, the members' markers on the live layer "Team", and the items the
// others share on the layers "Team Objects".
#include "app/sync/ui/TeamSyncPane.h"

#include "app/team/TakContact.h"
#include "app/team/ui/TeamPane.h"
#include "gis/document/MapItemRecord.h"

#include <QBrush>
#include <QColor>
#include <QLabel>
#include <QLocale>
#include <QPointF>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>

#include <set>

namespace vesk::app::sync::ui {

namespace {

// A row that no longer reports is drawn grey in its name and age columns;
// one that reports again takes the list's own colour back.
void shadeRow(QTreeWidgetItem *row, bool grey, const QBrush &greyBrush)
{
    for (const int column : {0, 2}) {
        if (grey)
            row->setForeground(column, greyBrush);
        else
            row->setData(column, Qt::ForegroundRole, QVariant());
    }
}

} // namespace

QString syncAgeText(long long ms) { return team::ageText(ms); }

void TeamSyncPane::refreshMembers()
{
    const qint64 nowMs = now();
    // The rows are reused in place (a text that did not change costs no
    // repaint) and new ones are added in one go, so that a redraw of
    // thousands of members stays short.
    const std::vector<SyncMember> members = m_session ? m_session->members().all() : std::vector<SyncMember>{};
    const int wanted = int(members.size() + m_takContacts.size());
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
            row->setData(0, Qt::UserRole + 1, QVariant());
            row->setToolTip(0, QString());
            const bool isGrey = member.stale && member.lastSeen;
            if (!member.lastSeen)
                row->setText(2, QStringLiteral("—"));
            else if (isGrey)
                row->setText(2, team::lastSeenText(*member.lastSeen, nowMs));
            else
                row->setText(2, syncAgeText(nowMs - *member.lastSeen));
            row->setData(0, Qt::UserRole, QString::fromStdString(member.peerId));
            shadeRow(row, isGrey, greyBrush);
            ++(isGrey ? grey : inSessionLive);
            if (member.lat && member.lng) {
                vesk::gis::document::LivePoint marker;
                marker.lat = *member.lat;
                marker.lon = *member.lng;
                marker.label = name;
                marker.detail = role.isEmpty() ? name : QStringLiteral("%1 · %2").arg(name, role);
                marker.colour = isGrey ? greyText : QString::fromStdString(member.color);
                const bool bar = member.heading && !isGrey;
                marker.symbol =
                    QStringLiteral("%1:%2").arg(bar ? QStringLiteral("tak-ball-bar") : QStringLiteral("tak-ball"), marker.colour);
                if (bar)
                    marker.heading = member.heading;
                markers.push_back(std::move(marker));
            }
        }
    }
    for (const TakContactRow &contact : m_takContacts) {
        QTreeWidgetItem *row = nextRow();
        row->setText(0, contact.callsign);
        row->setText(1, contact.via);
        row->setText(2, contact.stale ? team::lastSeenText(contact.lastHeard, nowMs) : syncAgeText(nowMs - contact.lastHeard));
        row->setData(0, Qt::UserRole, contact.uid);
        row->setData(0, Qt::UserRole + 1, QPointF(contact.lat, contact.lon));
        row->setToolTip(0, QStringLiteral("%1, %2 - double-click to go there")
                               .arg(QLocale::c().toString(contact.lat, 'f', 5), QLocale::c().toString(contact.lon, 'f', 5)));
        shadeRow(row, contact.stale, greyBrush);
        ++(contact.stale ? grey : takLive);
    }
    for (int last = m_memberTree->topLevelItemCount() - 1; last >= used; --last)
        delete m_memberTree->takeTopLevelItem(last);
    if (m_session && m_hooks.showTeam)
        m_hooks.showTeam(markers);
    m_clearButton->setVisible(grey > 0);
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
    if (m_hooks.refreshConnected)
        m_hooks.refreshConnected();
}

void TeamSyncPane::refreshTeamObjects()
{
    std::set<std::string> local;
    if (m_hooks.listItems)
        for (const nlohmann::json &item : m_hooks.listItems())
            if (item.is_object())
                if (const auto id = item.find("id"); id != item.end() && id->is_string())
                    local.insert(id->get<std::string>());
    std::vector<vesk::gis::document::LivePoint> markers;
    std::vector<vesk::gis::document::LiveLine> lines;
    for (const nlohmann::json &item : m_board.items()) {
        const auto id = item.find("id");
        if (id != item.end() && id->is_string() && local.contains(id->get<std::string>()))
            continue;
        const auto text = [&item](const char *key) {
            const auto it = item.find(key);
            return it != item.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
        };
        const QString name = text("name");
        const auto point = item.find("latlng");
        if (point != item.end() && point->is_object()) {
            vesk::gis::document::LivePoint marker;
            marker.lat = point->value("lat", 0.0);
            marker.lon = point->value("lng", 0.0);
            marker.label = name;
            marker.detail = text("desc");
            marker.colour = text("color");
            markers.push_back(std::move(marker));
            continue;
        }
        const auto list = item.find("latlngs");
        if (list == item.end() || !list->is_array())
            continue;
        std::vector<std::pair<double, double>> path;
        for (const nlohmann::json &p : *list)
            if (p.is_object() && p.contains("lat") && p.contains("lng") && p["lat"].is_number() && p["lng"].is_number())
                path.emplace_back(p["lng"].get<double>(), p["lat"].get<double>());
        // An area's outline closes on its first point.
        const auto type = item.find("type");
        if (path.size() >= 2 && path.front() != path.back() && type != item.end() && type->is_string() &&
            vesk::gis::document::items::areaItemTypes().contains(type->get<std::string>()))
            path.push_back(path.front());
        if (path.size() >= 2)
            lines.push_back(vesk::gis::document::LiveLine{{std::move(path)}, name});
    }
    if (m_hooks.showTeamObjects)
        m_hooks.showTeamObjects(markers);
    if (m_hooks.showTeamLines)
        m_hooks.showTeamLines(lines);
}

void TeamSyncPane::setTakContacts(std::vector<TakContactRow> contacts)
{
    m_takContacts = std::move(contacts);
    scheduleRefresh(true, false);
}

std::vector<QString> TeamSyncPane::peerNames() const
{
    std::vector<QString> out;
    if (!m_session)
        return out;
    for (const SyncMember &member : m_session->members().all())
        if (!member.stale)
            out.push_back(QString::fromStdString(member.peerId));
    return out;
}

void TeamSyncPane::sweepStale()
{
    if (!m_session)
        return;
    if (!m_session->takeStale().empty())
        refreshMembers();
}

void TeamSyncPane::clearStaleMembers()
{
    if (m_session)
        m_session->removeStaleMembers();
    if (m_hooks.clearStaleContacts)
        m_hooks.clearStaleContacts();
    refreshMembers();
}

void TeamSyncPane::goToRow(QTreeWidgetItem *item)
{
    if (!m_hooks.goTo || !item)
        return;
    const QVariant where = item->data(0, Qt::UserRole + 1);
    if (where.canConvert<QPointF>() && where.typeId() == QMetaType::QPointF) {
        const QPointF p = where.toPointF();
        m_hooks.goTo(p.x(), p.y());
        return;
    }
    if (!m_session)
        return;
    const std::string peer = item->data(0, Qt::UserRole).toString().toStdString();
    if (const SyncMember *member = m_session->members().find(peer); member && member->lat && member->lng)
        m_hooks.goTo(*member->lat, *member->lng);
}

} // namespace vesk::app::sync::ui
