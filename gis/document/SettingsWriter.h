#pragma once

// Writes large settings values (the map-item ledger, the account's item
// record) on a worker thread, so that neither their encoding nor the
// rewrite of the settings file holds the window. A write names its key and
// a function that makes the bytes from copies the caller took; the worker
// runs the functions and puts every value of one batch into the settings
// with one sync (the settings file is replaced whole, under a temporary
// name, as QSettings always does).
//
// A write that has not started yet is replaced by a later one of the same
// key, which carries newer copies: the queue holds at most one write per
// key, so it stays as small as the number of keys in use.
//
// Every write queued before the application object goes is in the
// settings before it goes (a post routine waits for the queue).
//
// Calls from the GUI thread only; the functions run on the worker and must
// touch nothing but what they captured.

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::gis::document {

class SettingsWriter {
public:
    SettingsWriter();
    ~SettingsWriter();
    SettingsWriter(const SettingsWriter &) = delete;
    SettingsWriter &operator=(const SettingsWriter &) = delete;

    // Queues the value of `key`, made by `make` on the worker.
    void write(const QString &key, std::function<QByteArray()> make);
    // Runs `done` on the GUI thread, from the event loop, once every write
    // queued so far is in the settings; never when `context` is destroyed
    // first.
    void whenWritten(QObject *context, std::function<void()> done);
    // Waits until every write queued so far is in the settings.
    void flush();
    // Nothing queued or being written.
    bool idle() const;

private:
    struct Job {
        QString key;
        std::function<QByteArray()> make;
        uint64_t first = 0; // the number of the oldest write this job stands for
    };
    struct Waiter {
        QPointer<QObject> context;
        std::function<void()> done;
        uint64_t last = 0; // written once every number up to this one is
    };

    void run();
    // The number of the oldest write not yet in the settings; past the last
    // number given when there is none. Called with the mutex held.
    uint64_t oldestPendingLocked() const;
    void deliver();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::deque<Job> m_queue;
    uint64_t m_next = 1;
    uint64_t m_inFlight = 0; // the oldest number of the batch being written, 0 when none
    bool m_stop = false;
    std::vector<Waiter> m_waiters; // GUI thread only
    QObject *m_relay = nullptr;    // lives on the GUI thread; runs deliver()
    std::thread m_worker;
};

// The process-wide writer.
SettingsWriter &settingsWriter();

} // namespace vesk::gis::document
