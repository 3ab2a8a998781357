#include "app/workbench/DataReads.h"

#include <QMetaObject>

#include <utility>

namespace vesk::app::workbench {

DataReads::~DataReads() { stop(); }

bool DataReads::add(Started started, Read read, Done done)
{
    if (m_waiting.size() >= kMaxWaiting)
        return false;
    m_waiting.push_back(Job{std::move(started), std::move(read), std::move(done)});
    if (!m_running)
        startNext();
    return true;
}

void DataReads::stop()
{
    m_waiting.clear();
    m_stop.store(true);
    if (m_worker.joinable())
        m_worker.join();
    m_running.reset();
    m_result = {};
    m_stop.store(false);
}

void DataReads::startNext()
{
    if (m_waiting.empty()) {
        emit idle();
        return;
    }
    m_running = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (m_running->started)
        m_running->started();
    vesk::gis::ImportLimits limits;
    limits.stop = &m_stop;
    const unsigned long long run = ++m_runs;
    m_worker = std::thread([this, read = m_running->read, limits, run] {
        m_result = read(limits);
        // Posted to this object: dropped with it when it goes first.
        QMetaObject::invokeMethod(
            this, [this, run] { finished(run); }, Qt::QueuedConnection);
    });
}

void DataReads::finished(unsigned long long run)
{
    if (run != m_runs || !m_running)
        return; // a read stopped after it had said it was done
    m_worker.join();
    Job job = std::move(*m_running);
    m_running.reset();
    vesk::gis::ImportResult result = std::exchange(m_result, {});
    // The result is handed over before the next read starts, so only one
    // import's holdings are alive at a time.
    job.done(std::move(result));
    if (!m_running) // `done` may have started the next read itself
        startNext();
}

} // namespace vesk::app::workbench
