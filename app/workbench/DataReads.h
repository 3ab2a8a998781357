#pragma once

// Reads of data for the workbench (files added, downloaded bodies) on a
// worker thread, so the window keeps painting and answering while GDAL
// reads. One read runs at a time; reads start in the order they were asked
// for, and each result is handed to the window's thread in that order. At
// most kMaxWaiting reads wait behind the running one (a path or a
// downloaded body each); a further one is refused. The next read starts
// only once the window's thread has taken the last result, so the limits of
// one import (ImportLimits, 1 GB in all) bound what every read of the
// workbench holds together. Destroying the reads, or stop(), asks the
// running read to stop (the importer looks before every feature) and waits
// for its thread; the waiting reads are dropped, their results never come.
// Everything but the read itself runs on the window's thread.

#include <QObject>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include "gis/ImportResult.h"
#include "gis/VectorImport.h"

namespace vesk::app::workbench {

class DataReads final : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxWaiting = 256;

    // Runs on the worker, with the limits (and the stop flag) to read under.
    using Read = std::function<vesk::gis::ImportResult(const vesk::gis::ImportLimits &)>;
    // Runs on the window's thread: when the read starts, and with its result.
    using Started = std::function<void()>;
    using Done = std::function<void(vesk::gis::ImportResult &&)>;

    DataReads() = default;
    ~DataReads() override;
    DataReads(const DataReads &) = delete;
    DataReads &operator=(const DataReads &) = delete;

    // Queues a read; false, doing nothing, when kMaxWaiting already wait.
    bool add(Started started, Read read, Done done);
    // A read runs or waits, or a result has not been handed over yet.
    bool busy() const { return m_running.has_value() || !m_waiting.empty(); }
    void stop();

signals:
    // After the last waiting read's result was handed over.
    void idle();

private:
    struct Job {
        Started started;
        Read read;
        Done done;
    };
    void startNext();
    void finished(unsigned long long run);

    std::deque<Job> m_waiting;
    std::optional<Job> m_running;
    std::thread m_worker;
    std::atomic<bool> m_stop{false};
    unsigned long long m_runs = 0; // reads started, so a stopped one's word is known
    // Written by the worker before it says it is done; read after the join.
    vesk::gis::ImportResult m_result;
};

} // namespace vesk::app::workbench
