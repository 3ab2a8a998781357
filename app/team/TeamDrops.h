#pragma once

// What the team's bounds and checks refused, gathered from the tables that
// count it (contacts and drawings, chat partners, link marks, served
// devices, first notices, delete repeats), the events the checks refused,
// and the rate limit of the notices about what peers did; and the lines
// that say so in the log, at most once per TeamModel::kDropLogGapMs:
//   "Team: <table> table full (<bound>): N <what>" for each table,
//   "Team: N events with a uid over 1024 bytes dropped",
//   "Team: N events refused (P without a valid position, T not UTF-8, L not
//   live: a time unreadable, stale or out of range)",
//   "Team: notifications limited to 10 per 10 s: N dropped".
// Counts wait until their line is written; nothing is lost between two.
//
// Widget-free; not thread-safe: the GUI thread owns it.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>

#include "app/team/TeamModel.h"

namespace vesk::app::team {

class ChatState;
class SharedItems;
class TeamLinks;

class TeamDrops {
public:
    // A notice about what a peer did ("… connected", a new marker or
    // shape) may be shown: at most kNoticesPerWindow in every
    // kNoticeWindowMs, the rest counted.
    static constexpr int kNoticesPerWindow = 10;
    static constexpr qint64 kNoticeWindowMs = 10000;

    // Whether a notice may be shown at `nowMs`; false counts it.
    bool noticeAllowed(qint64 nowMs);
    // Takes what each table dropped since the last call.
    void collect(TeamModel &model, ChatState &chat, TeamLinks &links, SharedItems &items);
    // Whether anything waits for its line.
    bool any() const;
    // The lines due at `nowMs` (none within the gap after the last ones),
    // their counts then zero.
    QStringList takeLines(qint64 nowMs);

private:
    qint64 m_lastLogMs = 0;
    std::uint64_t m_contacts = 0;
    std::uint64_t m_objects = 0;
    std::uint64_t m_longUids = 0;
    TeamModel::Refusals m_refusals;
    std::uint64_t m_partners = 0;
    std::uint64_t m_unmarkedUids = 0;
    std::uint64_t m_unservedDevices = 0;
    std::uint64_t m_firstNotices = 0;
    std::uint64_t m_deleteRepeats = 0;
    qint64 m_noticeWindowStartMs = 0;
    int m_noticesInWindow = 0;
    std::uint64_t m_notices = 0;
};

} // namespace vesk::app::team
