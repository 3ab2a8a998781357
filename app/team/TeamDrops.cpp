/*
 * Gathers the counts of what the team's bounded tables and checks turned away, and turns them into
 * log lines at a limited rate. collect moves the counts out of their owners into the totals here,
 * and takeLines writes the totals out and zeroes them once the log gap has passed. noticeAllowed
 * is a limit of its own, whose refusals join the same log.
 */
#include "app/team/TeamDrops.h"

#include "app/team/ChatState.h"
#include "app/team/SharedItems.h"
#include "app/team/TeamLinks.h"

namespace vesk::app::team {

bool TeamDrops::noticeAllowed(qint64 nowMs)
{
    // A clock that went back also starts a new window; otherwise a full window would block notices
    // until the clock had caught up.
    if (nowMs - m_noticeWindowStartMs >= kNoticeWindowMs || nowMs < m_noticeWindowStartMs) {
        m_noticeWindowStartMs = nowMs;
        m_noticesInWindow = 0;
    }
    if (m_noticesInWindow >= kNoticesPerWindow) {
        ++m_notices;
        return false;
    }
    ++m_noticesInWindow;
    return true;
}

// Each take call hands over a count and zeroes it at its source, so adding is right however often
// this runs: refusals of 3 and then 2 make 5 here.
void TeamDrops::collect(TeamModel &model, ChatState &chat, TeamLinks &links, SharedItems &items)
{
    m_contacts += model.takeDroppedContacts();
    m_objects += model.takeDroppedObjects();
    m_longUids += model.takeLongUids();
    const TeamModel::Refusals refused = model.takeRefusals();
    m_refusals.position += refused.position;
    m_refusals.text += refused.text;
    m_refusals.notLive += refused.notLive;
    m_partners += chat.takeRefusedPartners();
    m_unmarkedUids += links.takeUnmarkedUids();
    m_unservedDevices += items.takeUnservedDevices();
    m_firstNotices += items.takeDroppedNotices();
    m_deleteRepeats += items.takeDroppedDeleteRepeats();
}

bool TeamDrops::any() const
{
    return m_contacts || m_objects || m_longUids || m_refusals.total() || m_partners || m_unmarkedUids || m_unservedDevices ||
           m_firstNotices || m_deleteRepeats || m_notices;
}

QStringList TeamDrops::takeLines(qint64 nowMs)
{
    QStringList lines;
    // The counts are kept when it is too early to log, so they go on growing into the next lines.
    // A last log time of 0 stands for no log yet, which lets the first one out without waiting.
    if (!any() || (m_lastLogMs != 0 && nowMs - m_lastLogMs < TeamModel::kDropLogGapMs))
        return lines;
    m_lastLogMs = nowMs;
    // Each bounded table: its name, its bound, what it refused and what
    // that means.
    const struct {
        const char *table;
        std::size_t bound;
        // A reference to the member, so that setting t.count to 0 in the loop clears the total
        // itself, even though the table is const.
        std::uint64_t &count;
        const char *what;
    } tables[] = {
        {"contact", TeamModel::kMaxContacts, m_contacts, "new contacts dropped"},
        {"drawing", TeamModel::kMaxObjects, m_objects, "new drawings dropped"},
        {"chat partner", ChatState::kMaxPartners, m_partners, "new senders not answered directly"},
        {"link", TeamLinks::kMaxHeardUids, m_unmarkedUids, "uids not marked with their link"},
        {"served device", SharedItems::kMaxServedDevices, m_unservedDevices, "devices not sent the items directly"},
        {"notice", SharedItems::kMaxNotices, m_firstNotices, "notices not shown"},
        {"item delete", SharedItems::kMaxDeleteRepeats, m_deleteRepeats, "deletes not repeated"},
    };
    for (const auto &t : tables) {
        if (t.count > 0)
            lines << QStringLiteral("Team: %1 table full (%2): %3 %4")
                         .arg(QLatin1String(t.table))
                         .arg(t.bound)
                         .arg(t.count)
                         .arg(QLatin1String(t.what));
        t.count = 0;
    }
    if (m_longUids > 0)
        lines << QStringLiteral("Team: %1 events with a uid over %2 bytes dropped").arg(m_longUids).arg(TeamModel::kMaxUidBytes);
    m_longUids = 0;
    if (m_refusals.total() > 0)
        lines << QStringLiteral("Team: %1 events refused (%2 without a valid position, %3 not UTF-8, %4 not live: a "
                                "time unreadable, stale or out of range)")
                     .arg(m_refusals.total())
                     .arg(m_refusals.position)
                     .arg(m_refusals.text)
                     .arg(m_refusals.notLive);
    // Cleared only after the line is built, since the line reads the total and its three parts.
    m_refusals = {};
    if (m_notices > 0)
        lines << QStringLiteral("Team: notifications limited to %1 per %2 s: %3 dropped")
                     .arg(kNoticesPerWindow)
                     .arg(kNoticeWindowMs / 1000)
                     .arg(m_notices);
    m_notices = 0;
    return lines;
}

} // namespace vesk::app::team
