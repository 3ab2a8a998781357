/*
 * Takes slow settings writes off the calling thread. write() queues a job under the mutex and
 * wakes run(), which takes the whole queue as one batch, makes and stores the bytes without the
 * lock, and then reports the batch done. Rising write numbers tie it together: flush() blocks
 * until the numbers given so far are no longer pending, while deliver() uses the same test to run
 * callbacks from the event loop.
 */
#include "gis/document/SettingsWriter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSettings>

#include <algorithm>
#include <limits>
#include <utility>

namespace vesk::gis::document {

namespace {

void flushBeforeTheApplicationGoes() { settingsWriter().flush(); }

} // namespace

// The relay belongs to the thread that constructs the writer, and queued calls to it run in that
// thread's event loop, so the first use must be on the GUI thread.
SettingsWriter::SettingsWriter() : m_relay(new QObject)
{
    qAddPostRoutine(flushBeforeTheApplicationGoes);
    m_worker = std::thread([this] { run(); });
}

// The worker empties the queue before it returns. It must be joined before the relay is deleted,
// because run() posts to the relay.
SettingsWriter::~SettingsWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
    delete m_relay;
}

void SettingsWriter::write(const QString &key, std::function<QByteArray()> make)
{
    std::function<QByteArray()> replaced;
    {
        std::lock_guard lock(m_mutex);
        // A replacing write uses up a number too. With A queued as 1, B as 2 and A again as 3, the
        // job for A keeps 1, so a waiter for 3 is held until that job is written.
        const uint64_t number = m_next++;
        const auto queued = std::find_if(m_queue.begin(), m_queue.end(), [&](const Job &job) { return job.key == key; });
        if (queued != m_queue.end()) {
            // Keeps its place and its oldest number.
            replaced = std::move(queued->make);
            queued->make = std::move(make);
        } else {
            m_queue.push_back(Job{key, std::move(make), number});
        }
    }
    m_wake.notify_one();
    // The older copies are freed here, outside the lock.
}

uint64_t SettingsWriter::oldestPendingLocked() const
{
    uint64_t oldest = m_inFlight != 0 ? m_inFlight : std::numeric_limits<uint64_t>::max();
    for (const Job &job : m_queue)
        oldest = std::min(oldest, job.first);
    return oldest == std::numeric_limits<uint64_t>::max() ? m_next : oldest;
}

void SettingsWriter::whenWritten(QObject *context, std::function<void()> done)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiters.push_back(Waiter{context, std::move(done), m_next - 1});
    }
    // Delivered from the event loop even when everything is written already.
    QMetaObject::invokeMethod(
        m_relay, [this] { deliver(); }, Qt::QueuedConnection);
}

// Waiters still pending move to the front and the due ones are cut from the tail, both in their
// old order. The callbacks run unlocked because they may call write() or whenWritten(), which take
// the same non-recursive mutex.
void SettingsWriter::deliver()
{
    std::vector<Waiter> due;
    {
        std::lock_guard lock(m_mutex);
        const uint64_t oldest = oldestPendingLocked();
        const auto ready =
            std::stable_partition(m_waiters.begin(), m_waiters.end(), [oldest](const Waiter &w) { return w.last >= oldest; });
        due.assign(std::make_move_iterator(ready), std::make_move_iterator(m_waiters.end()));
        m_waiters.erase(ready, m_waiters.end());
    }
    for (Waiter &w : due)
        if (w.context)
            w.done();
}

void SettingsWriter::flush()
{
    std::unique_lock lock(m_mutex);
    const uint64_t last = m_next - 1;
    m_written.wait(lock, [&] { return oldestPendingLocked() > last; });
}

bool SettingsWriter::idle() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.empty() && m_inFlight == 0;
}

void SettingsWriter::run()
{
    for (;;) {
        std::deque<Job> batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return; // stopping, and everything is written
            // Emptying the queue and setting m_inFlight under one lock leaves no moment when these
            // writes look finished.
            batch.swap(m_queue);
            m_inFlight = std::numeric_limits<uint64_t>::max();
            for (const Job &job : batch)
                m_inFlight = std::min(m_inFlight, job.first);
        }
        std::vector<std::pair<QString, QByteArray>> values;
        values.reserve(batch.size());
        for (Job &job : batch)
            values.emplace_back(job.key, job.make());
        batch.clear(); // the copies go here, off the GUI thread
        {
            QSettings settings;
            for (const auto &[key, bytes] : values)
                settings.setValue(key, bytes);
            // The sync comes before m_inFlight is cleared, since clearing it releases flush() and
            // the waiters.
            settings.sync();
        }
        {
            std::lock_guard lock(m_mutex);
            m_inFlight = 0;
        }
        m_written.notify_all();
        QMetaObject::invokeMethod(
            m_relay, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

SettingsWriter &settingsWriter()
{
    static SettingsWriter writer;
    return writer;
}

} // namespace vesk::gis::document
