#pragma once

// How the engine treats tile hosts that fail. A tile that failed for a
// passing reason (no answer, HTTP 429 or 5xx) is asked again later, at most
// kMaxTileAttempts times in all, with waits that grow fourfold from
// kFirstRetryDelay; after that it counts as missing. A host (a host name
// and port) whose last
// kFailuresBeforePause answers all failed is paused: its requests fail at
// once, without the network, for kFirstPause, doubled on every pause in a
// row up to kLongestPause; the first pause of a host is said once in the
// status line (until the host answers again). Failures in a row are also
// handed out as problems (takeProblems), the first and every 25th, so that
// a view can tell which of its sources keeps failing. Thread-safe; the clock is
// injectable so tests step through minutes at once.

#include "map/tiles/assets/IAssetAccessor.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::map::engine {

class HostHealth {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    static constexpr int kMaxTileAttempts = 4;
    static constexpr std::chrono::milliseconds kFirstRetryDelay{2000};
    static constexpr int kFailuresBeforePause = 8;
    static constexpr std::chrono::seconds kFirstPause{30};
    static constexpr std::chrono::seconds kLongestPause{600};

    // The steady clock when `clock` is empty.
    explicit HostHealth(Clock clock = {});

    TimePoint now() const;

    // Empty when a request to `url` may go out now; otherwise the sentence
    // that fails it (its host is paused).
    std::optional<std::string> refusal(const std::string &url);
    // An answer came from the host (any status but 429 and 5xx).
    void succeeded(const std::string &url);
    // The request failed; `reason` says how (for the status sentence).
    void failed(const std::string &url, const std::string &reason);
    // The request got no answer at all (no name, refused, timed out, no
    // trusted connection): the host is paused at once, so that a machine
    // without network does not wait out a time-out for every tile and
    // every coarser stand-in of it.
    void unreachable(const std::string &url, const std::string &reason);

    // The sentences for the status line, oldest first, each once; the list
    // is emptied.
    std::vector<std::string> takeNotices();

    // A host that keeps failing: its first failed answer after a good one
    // (or ever), and every kProblemEvery-th failure in a row after that.
    struct Problem {
        std::string host; // as the host key: "tiles.example.org", "127.0.0.1:8080"
        std::string reason;
        int failures = 0; // failed answers in a row, this one included
    };
    static constexpr int kProblemEvery = 25;
    // At most this many problems wait to be taken; older ones are dropped.
    static constexpr std::size_t kMaxProblems = 64;
    // The problems since the last call, oldest first; the list is emptied.
    std::vector<Problem> takeProblems();
    // The host key of a URL, as problems name their host.
    static std::string hostOf(const std::string &url);

    // The wait after a tile's `failures`-th failure before it is asked again.
    static std::chrono::milliseconds retryDelay(int failures);

private:
    void fail(const std::string &url, const std::string &reason, bool pauseNow);

    struct Host {
        int failuresInRow = 0;
        TimePoint pausedUntil{};
        std::chrono::seconds nextPause = kFirstPause;
        bool announced = false;
        int failuresSinceAnswer = 0; // not reset by a pause
    };

    Clock m_clock;
    std::mutex m_mutex;
    std::map<std::string, Host> m_hosts;
    std::vector<std::string> m_notices;
    std::vector<Problem> m_problems;
};

// Whether a status text is one of HostHealth's pause sentences (from
// takeNotices), so that a window can treat it apart from other messages.
bool isHostPauseNotice(std::string_view text);

// An accessor over `inner` that fails requests to a paused host at once
// (rejected with the pause sentence) and reports every answer to `health`:
// a request that got no answer pauses its host at once; an HTTP 429 or 5xx
// answer and a refused answer (over its cap, past its transfer time, a
// redirect refused for the request's credentials or leading off the web:
// tiles::isAnswerFailure) are failures; any other answer is a success.
std::shared_ptr<vesk::map::tiles::IAssetAccessor> makeHostHealthAccessor(std::shared_ptr<vesk::map::tiles::IAssetAccessor> inner,
                                                                         std::shared_ptr<HostHealth> health);

} // namespace vesk::map::engine
