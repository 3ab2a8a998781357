/*
 * Sends a self report from a background thread at a steady period. Callers change the snapshot and
 * the running flag under m_mutex; run waits on m_wake, copies the snapshot, lets write build up to
 * two texts and passes each to its sender. Without a position both texts are empty and nothing is
 * sent or counted.
 */
#include "app/team/OwnReports.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>

namespace vesk::app::team {

OwnReports::OwnReports(Senders senders, int periodMs)
    : m_senders(std::move(senders)), m_periodMs(std::max(1, periodMs)), m_thread([this] { run(); })
{}

OwnReports::~OwnReports()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    // Waits for a sender call already under way, so destruction can take as long as that call.
    m_thread.join();
}

void OwnReports::setSnapshot(Snapshot snapshot)
{
    std::lock_guard lock(m_mutex);
    m_snapshot = std::move(snapshot);
}

void OwnReports::setRunning(bool running)
{
    {
        std::lock_guard lock(m_mutex);
        if (running == m_running)
            return;
        m_running = running;
        // Makes run count a full period from now, even when a stop and a start both come before
        // the thread wakes.
        m_restart = running;
    }
    m_wake.notify_all();
}

bool OwnReports::running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

std::uint64_t OwnReports::reportsSent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

std::pair<std::string, std::string> OwnReports::write(const Snapshot &snapshot, qint64 timeMs)
{
    if (!snapshot.position)
        return {};
    vesk::links::cot::SelfReport report;
    report.uid = snapshot.uid;
    report.callsign = snapshot.callsign;
    report.lat = snapshot.position->first;
    report.lon = snapshot.position->second;
    report.hae = 0;
    report.role = snapshot.role;
    report.team = snapshot.team;
    report.staleSeconds = 60;
    std::pair<std::string, std::string> texts;
    if (snapshot.server)
        texts.first = vesk::links::cot::writeSelf(report, timeMs);
    if (snapshot.nearby) {
        // The report is reused, so the order matters: endpoint and takv are set after the server
        // text is written and reach only the nearby one.
        report.staleSeconds = 120;
        report.endpoint = snapshot.endpoint;
        report.takv = snapshot.takv;
        texts.second = vesk::links::cot::writeSelf(report, timeMs);
    }
    return texts;
}

void OwnReports::run()
{
    using Steady = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(m_periodMs);
    std::unique_lock lock(m_mutex);
    Steady::time_point next = Steady::now() + period;
    for (;;) {
        if (m_quit)
            return;
        if (!m_running) {
            m_wake.wait(lock, [this] { return m_quit || m_running; });
            continue;
        }
        if (std::exchange(m_restart, false))
            next = Steady::now() + period;
        if (m_wake.wait_until(lock, next, [this] { return m_quit || !m_running || m_restart; }))
            continue;
        // The period's own times, not a period after each report: a late
        // turn does not push the later ones back. After a long hold (a
        // suspended machine) the period starts again from now.
        next += period;
        // With a period of 1000 and a report due at 5000, waking at 5300 leaves the next at 6000,
        // while waking at 9000 sets it to 10000.
        if (next < Steady::now())
            next = Steady::now() + period;
        const Snapshot snapshot = m_snapshot;
        // Senders run without the lock, so a slow one does not block the setters. A stop made
        // meanwhile takes effect after this report.
        lock.unlock();
        const qint64 timeMs = m_senders.wallMs ? m_senders.wallMs() : QDateTime::currentMSecsSinceEpoch();
        const auto [server, nearby] = write(snapshot, timeMs);
        bool sent = false;
        if (!server.empty() && m_senders.server)
            sent = m_senders.server(server) || sent;
        if (!nearby.empty() && m_senders.nearby)
            sent = m_senders.nearby(nearby) || sent;
        lock.lock();
        if (sent)
            ++m_sent;
    }
}

} // namespace vesk::app::team
