#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>

#include "base/Clock.h"

namespace vesk::app::kit {

struct Notification {
    QDateTime time;
    QString title;
    QString text;
    std::function<void()> action;
    bool read = false;
};

// The newest 100 notifications, newest first, with the number still unread.
// GUI thread only. Titles and texts may come from the network; whoever shows
// them shows them as plain text.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kLimit = 100;

    // The clock stamps each post (local time shown) and must outlive the centre.
    explicit NotificationCenter(QObject *parent = nullptr, const vesk::base::Clock &clock = vesk::base::systemClock());
    ~NotificationCenter() override;

    // Adds an unread entry at the front; the oldest beyond 100 are dropped.
    void post(const QString &title, const QString &text, std::function<void()> action);
    void markAllRead();
    void clear();
    // Indexes at or past the end are ignored.
    void remove(std::size_t index);
    void activate(std::size_t index);

    int unreadCount() const { return m_unread; }
    const std::deque<Notification> &notifications() const { return m_list; }

signals:
    void changed();

private:
    std::deque<Notification> m_list;
    int m_unread = 0;
    const vesk::base::Clock &m_clock;
};

} // namespace vesk::app::kit
