/*
 * Keeps three separate bounded stores for team chat: seen ids in a set with a deque that records
 * their age, partners in a map, and log lines with a count of those not yet taken. No timer evicts
 * anything; the call that adds an entry also trims its store. The log is drained through
 * takeNewLines, which resets the count but leaves the lines in place.
 */
#include "app/team/ChatState.h"

#include <algorithm>
#include <limits>

namespace vesk::app::team {

bool ChatState::isNew(const std::string &id)
{
    if (id.empty())
        return true;
    if (!m_recent.insert(id).second)
        return false;
    m_recentOrder.push_back(id);
    if (m_recentOrder.size() > kRecentChats) {
        m_recent.erase(m_recentOrder.front());
        m_recentOrder.pop_front();
    }
    return true;
}

bool ChatState::rememberPartner(const std::string &uid, const QString &callsign, qint64 nowMs)
{
    if (m_partners.size() >= kMaxPartners && m_partners.count(uid) == 0) {
        if (nowMs < m_noneLeavesBeforeMs) {
            ++m_refusedPartners;
            return false;
        }
        qint64 oldestKept = std::numeric_limits<qint64>::max();
        for (auto it = m_partners.begin(); it != m_partners.end();) {
            if (nowMs - it->second.heardMs > kPartnerAnswerMs) {
                it = m_partners.erase(it);
            } else {
                oldestKept = std::min(oldestKept, it->second.heardMs);
                ++it;
            }
        }
        if (m_partners.size() >= kMaxPartners) {
            // A partner last heard at 10000 can first be dropped at 3610001, since the sweep needs
            // a gap above 3600000. Until then a refusal skips the scan.
            m_noneLeavesBeforeMs = oldestKept + kPartnerAnswerMs + 1;
            ++m_refusedPartners;
            return false;
        }
    }
    m_partners[uid] = Partner{callsign, nowMs};
    return true;
}

void ChatState::clearPartners()
{
    m_partners.clear();
    // A bound worked out from the removed partners could otherwise refuse senders once the table
    // fills again.
    m_noneLeavesBeforeMs = 0;
}

void ChatState::addLine(QString line)
{
    m_lines.push_back(std::move(line));
    m_newLines = std::min(m_newLines + 1, kMaxLines);
    while (m_lines.size() > kMaxLines)
        m_lines.pop_front();
}

std::vector<QString> ChatState::takeNewLines()
{
    const std::size_t count = std::min(m_newLines, m_lines.size());
    std::vector<QString> out(m_lines.end() - std::ptrdiff_t(count), m_lines.end());
    m_newLines = 0;
    return out;
}

} // namespace vesk::app::team
