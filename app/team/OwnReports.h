#pragma once

// The own position report over the TAK server and nearby TAK, every period
// from a thread of its own, so that it goes out on time whatever the window
// is doing: the thread reads the last snapshot of the user's identity and
// position that the owner gave it, writes the report (stale 60 s for the
// server; 120 s, the contact endpoint and the device for nearby TAK) and
// hands the text to each joined link's any-thread send.
//
// The period runs while `setRunning(true)`; a snapshot without a position
// sends nothing. The owner refreshes the snapshot whenever what it holds
// may have changed; a report always carries the last one.
//
// Thread-safe: every member may be called from any thread. The senders and
// the clock are called on the report thread.

#include <QtGlobal>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/NonCopyable.h"
#include "links/cot/CotWriter.h"

namespace vesk::app::team {

class OwnReports : private vesk::base::NonCopyable {
public:
    struct Snapshot {
        std::string uid;
        std::string callsign;
        std::string role;
        std::string team;
        // (latitude, longitude) in degrees.
        std::optional<std::pair<double, double>> position;
        bool server = false;
        bool nearby = false;
        std::string endpoint;
        vesk::links::cot::Takv takv;
    };
    // Called on the report thread; each must be safe there. False when the
    // link did not take the text.
    struct Senders {
        std::function<bool(const std::string &xml)> server;
        std::function<bool(const std::string &xml)> nearby;
        // Milliseconds since 1970 for the report's time.
        std::function<qint64()> wallMs;
    };

    OwnReports(Senders senders, int periodMs);
    ~OwnReports();

    void setSnapshot(Snapshot snapshot);
    // Starts the period (the first report one period from now) or stops it.
    // Starting a running period changes nothing.
    void setRunning(bool running);
    bool running() const;
    // Reports written by the thread so far (one for each period that had a
    // position and a joined link).
    std::uint64_t reportsSent() const;

    // The texts of one report from `snapshot` at `timeMs`: the server's and
    // nearby TAK's (each empty when that link is not joined or there is no
    // position).
    static std::pair<std::string, std::string> write(const Snapshot &snapshot, qint64 timeMs);

private:
    void run();

    Senders m_senders;
    const int m_periodMs;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Snapshot m_snapshot;
    bool m_running = false;
    bool m_restart = false;
    bool m_quit = false;
    std::uint64_t m_sent = 0;
    std::thread m_thread;
};

} // namespace vesk::app::team
