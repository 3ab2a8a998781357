/*
 * Keeps a bounded list of notices and announces each change through changed(), after list and
 * counter are both up to date. m_unread always equals the number of entries whose read flag is
 * false, so each method that drops or marks entries adjusts it too.
 */
#include "app/kit/NotificationCenter.h"

namespace vesk::app::kit {

NotificationCenter::NotificationCenter(QObject *parent, const vesk::base::Clock &clock) : QObject(parent), m_clock(clock) {}

NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::post(const QString &title, const QString &text, std::function<void()> action)
{
    Notification entry;
    entry.time = QDateTime::fromMSecsSinceEpoch(m_clock.wallMs());
    entry.title = title;
    entry.text = text;
    entry.action = std::move(action);
    m_list.push_front(std::move(entry));
    ++m_unread;
    while (m_list.size() > kLimit) {
        // With 100 unread entries a post raises the count to 101, and dropping the unread oldest
        // brings it back to 100.
        if (!m_list.back().read)
            --m_unread;
        m_list.pop_back();
    }
    emit changed();
}

void NotificationCenter::markAllRead()
{
    if (m_unread == 0)
        return;
    for (Notification &entry : m_list)
        entry.read = true;
    m_unread = 0;
    emit changed();
}

void NotificationCenter::clear()
{
    m_list.clear();
    m_unread = 0;
    emit changed();
}

void NotificationCenter::remove(std::size_t index)
{
    if (index >= m_list.size())
        return;
    if (!m_list[index].read)
        --m_unread;
    m_list.erase(m_list.begin() + std::ptrdiff_t(index));
    emit changed();
}

void NotificationCenter::activate(std::size_t index)
{
    if (index >= m_list.size())
        return;
    // Runs a copy, because the action may post, remove or clear and so destroy the stored one.
    if (const std::function<void()> action = m_list[index].action)
        action();
}

} // namespace vesk::app::kit
