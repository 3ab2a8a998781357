#pragma once

#include "base/FetchCaps.h"
#include "map/tiles/assets/IAssetAccessor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::map::tiles {

struct CurlAssetAccessorOptions {
    std::string userAgent;
    // Sent with every request, before the request's own headers.
    std::vector<THeader> requestHeaders;
    std::string certificatePath; // folder of CA certificates; empty: curl's default
    std::string certificateFile; // CA bundle file; empty: curl's default
    bool doGlobalInit = true;    // initialise libcurl for all features on construction
    // A server that does not accept the connection within this time, or that
    // sends less than one byte per second for `lowSpeedTime`, fails the
    // transfer, so no transfer can hold its thread for ever.
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::seconds lowSpeedTime{60};
    long maximumRedirects = 10;
    // An answer whose body grows past this many bytes fails the transfer (a
    // Content-Length above it fails it before the body is read), and one
    // still arriving after `maximumTransferTime` is stopped. A request may
    // set tighter limits for itself through the two headers below.
    size_t maximumBodyBytes = size_t(base::fetchCapBytes(base::FetchKind::Tile));
    std::chrono::milliseconds maximumTransferTime{base::effectiveDeadlineMs(base::fetchCap(base::FetchKind::Tile))};
    // Asked on the transfer's own task just before it goes out: a sentence
    // fails the request at once, without the network. Requests wait their
    // turn in the task processor, so a host found unreachable meanwhile
    // (each transfer to it waiting out the connection time-out) must not
    // be asked again by every request queued before that was known.
    std::function<std::optional<std::string>(const std::string &url)> admission;
};

// Request headers the accessor reads as that transfer's limits and never
// sends: the body cap in bytes and the whole transfer's time in
// milliseconds (decimal; 0 or an unreadable value keeps the option's).
inline constexpr const char *kBodyCapHeader = "X-Vesk-Body-Cap";
inline constexpr const char *kTransferTimeHeader = "X-Vesk-Transfer-Ms";

// The two headers for a kind of fetch (base::fetchCap).
std::vector<THeader> fetchLimitHeaders(base::FetchKind kind);

// Whether a failure's text is the one of an answer over its body cap (the
// text survives the hand-overs between accessors; the type does not).
bool isOverCapFailure(std::string_view message);
// Whether a failure's text is one of an answer that came and was refused:
// over its cap, a body too slow for its transfer time after the status
// line came, sent on to another origin with credentials, or sent on to an
// address neither http nor https. Such a host answers; a failure of any
// other text (no name, refused, silent, no trusted connection) got none.
bool isAnswerFailure(std::string_view message);
// Whether a failure's text is the one of a redirect to another origin that
// a request with credentials did not follow.
bool isRefusedRedirectFailure(std::string_view message);

// HTTP and HTTPS through libcurl. Each transfer runs as one worker task of
// the asynchronous system given to `get` or `request`, so the system's task
// processor bounds how many run at once. Redirects are followed (to http
// and https only); a request carrying a password, a token or a cookie
// (an Authorization or Cookie header) follows them only within its own
// scheme, host and port. Network failures and time-outs reject the future with
// curl's description; HTTP error statuses complete it. Failure texts name
// the address with the values of key and token parameters hidden.
class CurlAssetAccessor final : public IAssetAccessor {
public:
    explicit CurlAssetAccessor(CurlAssetAccessorOptions options = {});
    ~CurlAssetAccessor() override;

    RequestFuture get(const AsyncSystem &asyncSystem, const std::string &url, const std::vector<THeader> &headers = {}) override;
    RequestFuture request(const AsyncSystem &asyncSystem, const std::string &verb, const std::string &url,
                          const std::vector<THeader> &headers = {}, std::span<const std::byte> body = {}) override;
    void tick() noexcept override;

    // Ends every transfer of this accessor for good: those running stop
    // within a moment (a name lookup still waiting is left behind), those
    // not yet started and every later one fail at once. For the program's
    // close, so that no window waits on a network that does not answer.
    void abortTransfers() noexcept;
    bool transfersAborted() const noexcept;

    const CurlAssetAccessorOptions &options() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace vesk::map::tiles
