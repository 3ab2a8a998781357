/*
 * Keeps one table of distinct credit texts and two per-frame lists that refer to it. A Credit is
 * an index into the table, which never shrinks, so its id stays valid as long as the system. The
 * mutex guards the table alone; the frame lists are used without it. A frame begins with
 * startNextFrame, and addCreditToFrame then fills the list that is compared with the last one.
 */
#include "map/tiles/raster/CreditSystem.h"

#include <algorithm>

namespace vesk::map::tiles {

Credit CreditSystem::createCredit(const std::string &html, bool showOnScreen)
{
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_credits.size(); ++i) {
        if (m_credits[i].html == html) {
            // Once a text is marked for the screen it stays so, even if it is created again with
            // false.
            m_credits[i].showOnScreen = m_credits[i].showOnScreen || showOnScreen;
            return Credit{uint32_t(i)};
        }
    }
    m_credits.push_back({html, showOnScreen});
    return Credit{uint32_t(m_credits.size() - 1)};
}

std::string CreditSystem::getHtml(Credit credit) const
{
    std::lock_guard lock(m_mutex);
    // An id outside the table gives an empty text instead of failing.
    return credit.id < m_credits.size() ? m_credits[credit.id].html : std::string();
}

bool CreditSystem::shouldBeShownOnScreen(Credit credit) const
{
    std::lock_guard lock(m_mutex);
    return credit.id < m_credits.size() && m_credits[credit.id].showOnScreen;
}

void CreditSystem::startNextFrame()
{
    m_lastFrame = std::move(m_thisFrame);
    m_thisFrame.clear();
}

void CreditSystem::addCreditToFrame(Credit credit)
{
    if (std::find(m_thisFrame.begin(), m_thisFrame.end(), credit) == m_thisFrame.end())
        m_thisFrame.push_back(credit);
}

std::vector<Credit> CreditSystem::getCreditsToNoLongerShowThisFrame() const
{
    std::vector<Credit> gone;
    for (const Credit &credit : m_lastFrame)
        if (std::find(m_thisFrame.begin(), m_thisFrame.end(), credit) == m_thisFrame.end())
            gone.push_back(credit);
    return gone;
}

} // namespace vesk::map::tiles
