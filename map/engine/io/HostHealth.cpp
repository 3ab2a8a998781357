/*
 * Keeps a record per tile host of failed requests and pauses hosts that keep failing. The accessor
 * asks for a refusal before passing a request on, then reports the outcome, which either clears
 * the host's record or adds a failure. Failures lead to pauses that double up to a limit, and to
 * notices and problems that wait until someone takes them. A mutex guards these records, since
 * outcomes may arrive on different threads.
 */
#include "map/engine/io/HostHealth.h"

#include "map/engine/io/TileUrls.h"
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "map/tiles/assets/IAssetRequest.h"
#include "map/tiles/assets/IAssetResponse.h"

#include <algorithm>
#include <stdexcept>

using namespace vesk::map::tiles;

namespace vesk::map::engine {
namespace {

using RequestFuture = IAssetAccessor::RequestFuture;

// The host and port of a URL ("tiles.example.org", "127.0.0.1:8080"): two
// servers on one machine fail or answer each on its own.
std::string hostKey(const std::string &url)
{
    const std::optional<std::string> host = urlHost(url);
    if (!host)
        return {};
    const size_t scheme = url.find("://");
    const size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos)
        end = url.size();
    std::string authority = url.substr(start, end - start);
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    const size_t colon = authority.find(':');
    return colon == std::string::npos ? *host : *host + authority.substr(colon);
}

// The pause sentence: kNoticeStart, the host, kNoticeMiddle, the reason,
// kNoticeEnd.
constexpr std::string_view kNoticeStart = "The tile host ";
constexpr std::string_view kNoticeMiddle = " is not answering (";
constexpr std::string_view kNoticeEnd = "); its tiles are paused and asked again later.";

// A failure text cut to one readable clause.
std::string shortReason(const std::string &reason)
{
    std::string text = reason;
    // The reason is placed inside parentheses in the middle of a sentence, where a final full stop
    // would be out of place.
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (text.size() > 160) {
        size_t cut = 160;
        // Steps back over UTF-8 continuation bytes so that no character is split. If a three-byte
        // character starts at 158, bytes 160 and 159 are continuations and the cut moves to 158.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text = text.substr(0, cut) + "…";
    }
    return text;
}

class HostHealthAccessor final : public IAssetAccessor {
public:
    HostHealthAccessor(std::shared_ptr<IAssetAccessor> inner, std::shared_ptr<HostHealth> health)
        : m_inner(std::move(inner)), m_health(std::move(health))
    {}

    RequestFuture get(const AsyncSystem &asyncSystem, const std::string &url, const std::vector<THeader> &headers) override
    {
        // A paused host costs no request: the caller gets a failed future at once, and the refusal
        // is not reported as a new failure.
        if (auto refused = m_health->refusal(url))
            return asyncSystem.createRejectedFuture<std::shared_ptr<IAssetRequest>>(std::runtime_error(*refused));
        return watch(asyncSystem, url, m_inner->get(asyncSystem, url, headers));
    }

    RequestFuture request(const AsyncSystem &asyncSystem, const std::string &verb, const std::string &url,
                          const std::vector<THeader> &headers, std::span<const std::byte> body) override
    {
        if (auto refused = m_health->refusal(url))
            return asyncSystem.createRejectedFuture<std::shared_ptr<IAssetRequest>>(std::runtime_error(*refused));
        return watch(asyncSystem, url, m_inner->request(asyncSystem, verb, url, headers, body));
    }

    void tick() noexcept override { m_inner->tick(); }

private:
    // Passes the outcome through unchanged apart from the exception's type, and reports it to the
    // host health on the way. Status 429 and those from 500 up count as failures; a 404 clears the
    // record, because the host did answer. Exceptions that isAnswerFailure recognizes count as
    // ordinary failures, while others pause the host at once.
    RequestFuture watch(const AsyncSystem &asyncSystem, const std::string &url, RequestFuture &&inner)
    {
        auto promise = asyncSystem.createPromise<std::shared_ptr<IAssetRequest>>();
        // The callbacks hold the host health and the URL themselves, so they do not depend on this
        // accessor still existing when the outcome arrives.
        std::move(inner)
            .thenImmediately([promise, health = m_health, url](std::shared_ptr<IAssetRequest> &&request) {
                const vesk::map::tiles::IAssetResponse *response = request ? request->response() : nullptr;
                const int status = response ? response->statusCode() : 0;
                if (status == 429 || status >= 500)
                    health->failed(url, "HTTP " + std::to_string(status));
                else
                    health->succeeded(url);
                // Resolved only after the report, so whatever the caller starts next already sees
                // the host's new state.
                promise.resolve(std::move(request));
            })
            .catchImmediately([promise, health = m_health, url](std::exception &&e) {
                // An answer over its cap or too slow, a redirect not followed
                // for the request's credentials or off the web, came from a
                // host that answers: that one request failed, as with an
                // HTTP error.
                if (vesk::map::tiles::isAnswerFailure(e.what()))
                    health->failed(url, e.what());
                else
                    health->unreachable(url, e.what());
                promise.reject(std::runtime_error(e.what()));
            });
        return promise.getFuture();
    }

    std::shared_ptr<IAssetAccessor> m_inner;
    std::shared_ptr<HostHealth> m_health;
};

} // namespace

HostHealth::HostHealth(Clock clock) : m_clock(std::move(clock)) {}

// An empty clock function means the steady clock, which changes to the system time do not affect.
HostHealth::TimePoint HostHealth::now() const { return m_clock ? m_clock() : std::chrono::steady_clock::now(); }

std::optional<std::string> HostHealth::refusal(const std::string &url)
{
    const std::string key = hostKey(url);
    // Read before the lock is taken, so a supplied clock never runs while the mutex is held.
    const TimePoint at = now();
    std::lock_guard lock(m_mutex);
    const auto it = m_hosts.find(key);
    // A pause is over at exactly pausedUntil. The record stays, so a further failure continues
    // with the longer pause.
    if (it == m_hosts.end() || it->second.pausedUntil <= at)
        return std::nullopt;
    // Rounded up, so 1.2 s left reads as 2 s and a paused host never shows 0 s.
    const auto left = std::chrono::ceil<std::chrono::seconds>(it->second.pausedUntil - at);
    return "The tile host " + key + " is paused for " + std::to_string(left.count()) + " s after failing every request.";
}

void HostHealth::succeeded(const std::string &url)
{
    const std::string key = hostKey(url);
    std::lock_guard lock(m_mutex);
    const auto it = m_hosts.find(key);
    // Erasing resets everything: both counts, the pause length and the announced mark. It also
    // lifts a running pause when an answer to an earlier request arrives late.
    if (it != m_hosts.end())
        m_hosts.erase(it);
}

void HostHealth::failed(const std::string &url, const std::string &reason) { fail(url, reason, false); }

void HostHealth::unreachable(const std::string &url, const std::string &reason) { fail(url, reason, true); }

void HostHealth::fail(const std::string &url, const std::string &reason, bool pauseNow)
{
    const std::string key = hostKey(url);
    const TimePoint at = now();
    std::lock_guard lock(m_mutex);
    // The first failure creates the record.
    Host &host = m_hosts[key];
    if (host.pausedUntil > at)
        return; // refused while paused, or an answer from before the pause
    // This count runs on across pauses until the host answers, unlike failuresInRow, which starts
    // again at each pause.
    const int failures = ++host.failuresSinceAnswer;
    if (failures == 1 || failures % kProblemEvery == 0) {
        // Drops the oldest problem, so the list stays bounded even if nobody takes it.
        if (m_problems.size() >= kMaxProblems)
            m_problems.erase(m_problems.begin());
        m_problems.push_back({key, shortReason(reason), failures});
    }
    // The increment comes first in the condition, so it happens for unreachable hosts too.
    // Ordinary failures must reach kFailuresBeforePause; pauseNow skips that wait.
    if (++host.failuresInRow < kFailuresBeforePause && !pauseNow)
        return;
    host.pausedUntil = at + host.nextPause;
    // One notice per outage: later pauses stay silent until a success has erased the record.
    if (!host.announced) {
        host.announced = true;
        m_notices.push_back(std::string(kNoticeStart) + (key.empty() ? std::string("of a map layer") : key) +
                            std::string(kNoticeMiddle) + shortReason(reason) + std::string(kNoticeEnd));
    }
    // Applies to the next pause, as this one has already been set. A first pause of p is followed
    // by 2p, then 4p, up to kLongestPause.
    host.nextPause = std::min<std::chrono::seconds>(host.nextPause * 2, kLongestPause);
    host.failuresInRow = 0;
}

std::vector<std::string> HostHealth::takeNotices()
{
    std::lock_guard lock(m_mutex);
    // Hands over the list and empties it under one lock, so each notice is given out once.
    return std::exchange(m_notices, {});
}

std::vector<HostHealth::Problem> HostHealth::takeProblems()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_problems, {});
}

std::string HostHealth::hostOf(const std::string &url) { return hostKey(url); }

std::chrono::milliseconds HostHealth::retryDelay(int failures)
{
    // Each further failure multiplies the delay by 4: one failure gives the first delay, two give
    // 4 times it, three 16 times. Growth stops after seven steps, so eight or more failures give
    // 16,384 times the first delay.
    std::chrono::milliseconds delay = kFirstRetryDelay;
    for (int i = 1; i < failures && i < 8; ++i)
        delay *= 4;
    return delay;
}

bool isHostPauseNotice(std::string_view text)
{
    // Recognizes the sentence by the same constants that fail builds it from, so a change of
    // wording there must go through them.
    return text.starts_with(kNoticeStart) && text.ends_with(kNoticeEnd) && text.find(kNoticeMiddle) != std::string_view::npos;
}

std::shared_ptr<IAssetAccessor> makeHostHealthAccessor(std::shared_ptr<IAssetAccessor> inner, std::shared_ptr<HostHealth> health)
{
    return std::make_shared<HostHealthAccessor>(std::move(inner), std::move(health));
}

} // namespace vesk::map::engine
