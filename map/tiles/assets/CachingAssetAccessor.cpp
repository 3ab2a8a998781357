/*
 * Puts an HTTP cache in front of another asset accessor. A GET is looked up by URL on a worker
 * thread: a fresh entry is answered from the cache, a stale one with a validator is checked with a
 * conditional request, and the rest is fetched and stored if its headers allow. Freshness is
 * decided when an answer arrives and kept as an expiry time, which later lookups compare with the
 * clock. Exceptions from the cache database become log warnings, so the request carries on without
 * it. Queued work shares ownership of the state and can outlive the accessor.
 */
#include "map/tiles/assets/CachingAssetAccessor.h"

#include "map/tiles/assets/SimpleAssetRequest.h"
#include "base/AsciiText.h"

#include <algorithm>
#include <charconv>
#include <curl/curl.h>
#include <spdlog/logger.h>

namespace vesk::map::tiles {
namespace {

constexpr std::time_t kHeuristicLimit = 24 * 60 * 60;

// The pointer refers into `headers` and lasts no longer than that entry; null means absent, which
// callers can tell from an empty value.
const std::string *findHeader(const HttpHeaders &headers, const char *name)
{
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
}

// An HTTP date; empty when it cannot be read.
std::optional<std::time_t> httpDate(const std::string *text)
{
    if (!text || text->empty() || text->size() > 200)
        return std::nullopt;
    const time_t t = curl_getdate(text->c_str(), nullptr);
    if (t == -1)
        return std::nullopt;
    return std::time_t(t);
}

// An absent `maxAge` differs from zero: absent lets expiryOf go on to Expires, while zero means
// stale at once.
struct CacheControl {
    bool noStore = false;
    bool noCache = false;
    std::optional<std::time_t> maxAge;
};

CacheControl parseCacheControl(const HttpHeaders &headers)
{
    CacheControl control;
    const std::string *value = findHeader(headers, "Cache-Control");
    if (!value)
        return control;
    std::string_view rest(*value);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string directive = base::lowerAscii(base::trimAscii(rest.substr(0, comma)));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (directive == "no-store") {
            control.noStore = true;
        } else if (directive == "no-cache" || directive.starts_with("no-cache=")) {
            control.noCache = true;
        } else if (directive.starts_with("max-age=")) {
            // The number may be quoted, and all of it must be digits: max-age="60" gives 60, while
            // max-age=60s is ignored as if absent. Counts too large for the integer type are cut
            // to ten years, which keeps the later addition to the current time in range.
            std::string_view number = std::string_view(directive).substr(8);
            if (number.size() >= 2 && number.front() == '"' && number.back() == '"')
                number = number.substr(1, number.size() - 2);
            long long seconds = 0;
            const auto result = std::from_chars(number.data(), number.data() + number.size(), seconds);
            if (result.ec == std::errc() && result.ptr == number.data() + number.size() && seconds >= 0)
                control.maxAge = std::time_t(std::min<long long>(seconds, 10LL * 365 * 24 * 3600));
            else if (result.ec == std::errc::result_out_of_range)
                control.maxAge = std::time_t(10LL * 365 * 24 * 3600);
        }
    }
    return control;
}

bool hasValidator(const HttpHeaders &headers) { return findHeader(headers, "ETag") || findHeader(headers, "Last-Modified"); }

// When a response stops being fresh; empty when it must not be stored.
std::optional<std::time_t> expiryOf(const HttpHeaders &headers, std::time_t now)
{
    const CacheControl control = parseCacheControl(headers);
    if (control.noStore)
        return std::nullopt;
    if (const std::string *vary = findHeader(headers, "Vary"); vary && base::trimAscii(*vary) == "*")
        return std::nullopt;
    // Storing with an expiry of now makes the entry stale from the start, so each later use has to
    // revalidate it. Without a validator that could not be done, so nothing is stored.
    if (control.noCache)
        return hasValidator(headers) ? std::optional<std::time_t>(now) : std::nullopt;
    if (control.maxAge)
        return now + *control.maxAge;
    if (const std::string *expires = findHeader(headers, "Expires")) {
        const std::optional<std::time_t> at = httpDate(expires);
        if (!at)
            return now; // an unreadable Expires means already expired
        // Expires is measured against the server's own Date, which cancels clock differences: Date
        // 12:00 and Expires 13:00 give one hour of freshness even if the local clock reads 12:20.
        // Without a readable Date the absolute time is used.
        const std::optional<std::time_t> date = httpDate(findHeader(headers, "Date"));
        return date ? now + std::max<std::time_t>(0, *at - *date) : *at;
    }
    if (const std::optional<std::time_t> modified = httpDate(findHeader(headers, "Last-Modified"))) {
        const std::time_t reference = httpDate(findHeader(headers, "Date")).value_or(now);
        // With no stated lifetime, a tenth of the document's age is assumed: changed 5 days ago
        // gives 12 hours, changed 30 days ago gives 3 days, cut to 24 hours. A Last-Modified in
        // the future gives 0.
        return now + std::clamp<std::time_t>((reference - *modified) / 10, 0, kHeuristicLimit);
    }
    if (findHeader(headers, "ETag"))
        return now;
    return std::nullopt;
}

// Requests that carry credentials or ask for a byte range bypass the
// cache, so no secret is written to it and no partial body is served whole.
bool bypassesCache(const std::vector<THeader> &headers)
{
    // Names here must be lower case, as the request's names are lowered before comparing. A caller
    // that sends its own conditional headers is asking about its own copy, so its request goes
    // straight through.
    static const char *const kNames[] = {"authorization", "cookie",        "proxy-authorization",
                                         "range",         "if-none-match", "if-modified-since"};
    for (const auto &[name, value] : headers)
        for (const char *bypass : kNames)
            if (base::lowerAscii(name) == bypass)
                return true;
    return false;
}

HttpHeaders toHeaders(const std::vector<THeader> &headers)
{
    HttpHeaders out;
    for (const auto &[name, value] : headers)
        out[name] = value;
    return out;
}

// Consumes the item. The content type is copied out first because the headers are moved into the
// response after it. `headers` are the caller's own, so validators added for revalidation do not
// show in the result.
std::shared_ptr<IAssetRequest> requestFromItem(const std::string &url, const std::vector<THeader> &headers, CacheItem &&item)
{
    std::string contentType;
    if (const std::string *type = findHeader(item.responseHeaders, "Content-Type"))
        contentType = *type;
    SimpleAssetResponse response(item.statusCode, std::move(contentType), std::move(item.responseHeaders), std::move(item.data));
    return std::make_shared<SimpleAssetRequest>("GET", url, toHeaders(headers), std::move(response));
}

} // namespace

// Held by shared pointer and captured by the queued lambdas. The counter is atomic so that
// concurrent calls to get each count once.
struct CachingAssetAccessor::Impl {
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<IAssetAccessor> inner;
    std::shared_ptr<ICacheDatabase> cache;
    int32_t requestsPerCachePrune = 10000;
    Clock clock;
    std::atomic<int64_t> requestCount{0};

    std::time_t now() const { return std::chrono::system_clock::to_time_t(clock()); }

    void warn(const char *what, const std::exception &e) const
    {
        if (logger)
            logger->warn("The tile cache could not {}: {}", what, e.what());
    }

    // A failed read counts as a miss, which sends the request on to the inner accessor.
    std::optional<CacheItem> lookup(const std::string &url, std::time_t at)
    {
        try {
            return cache->getEntry(url, at);
        } catch (const std::exception &e) {
            warn("read an item", e);
            return std::nullopt;
        }
    }

    // Stores a cacheable 200 answer to a GET.
    void store(const std::string &url, const IAssetRequest &request)
    {
        const IAssetResponse *response = request.response();
        if (!response || response->statusCode() != 200)
            return;
        const std::time_t at = now();
        const std::optional<std::time_t> expiry = expiryOf(response->headers(), at);
        // Nothing to gain from an entry that is stale at once and cannot be revalidated.
        if (!expiry || (*expiry <= at && !hasValidator(response->headers())))
            return;
        CacheItem item;
        item.expiryTime = *expiry;
        item.lastAccessedTime = at;
        item.requestMethod = "GET";
        item.requestUrl = url;
        item.statusCode = response->statusCode();
        // Headers and body are copied because the same request goes on to the caller; erasing
        // cookies from the copy leaves the caller's response unchanged.
        item.responseHeaders = response->headers();
        // Cookies are the server's secret for this session, no property of the tile.
        item.responseHeaders.erase("Set-Cookie");
        item.responseHeaders.erase("Set-Cookie2");
        const auto data = response->data();
        item.data.assign(data.begin(), data.end());
        try {
            cache->storeEntry(url, item);
        } catch (const std::exception &e) {
            warn("store an item", e);
        }
    }
};

CachingAssetAccessor::CachingAssetAccessor(std::shared_ptr<spdlog::logger> logger, std::shared_ptr<IAssetAccessor> assetAccessor,
                                           std::shared_ptr<ICacheDatabase> cacheDatabase, int32_t requestsPerCachePrune,
                                           Clock clock)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->logger = std::move(logger);
    m_impl->inner = std::move(assetAccessor);
    m_impl->cache = std::move(cacheDatabase);
    // At least 1, since get takes the request count modulo this value and zero would divide by
    // zero.
    m_impl->requestsPerCachePrune = std::max<int32_t>(1, requestsPerCachePrune);
    m_impl->clock = clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); });
}

CachingAssetAccessor::~CachingAssetAccessor() = default;

Future<std::shared_ptr<IAssetRequest>> CachingAssetAccessor::get(const AsyncSystem &asyncSystem, const std::string &url,
                                                                 const std::vector<THeader> &headers)
{
    using Result = Future<std::shared_ptr<IAssetRequest>>;
    auto impl = m_impl;
    // With the value 10000, calls 10000, 20000 and so on start a prune. Requests that bypass the
    // cache count too, and get does not wait for the prune to end.
    if (++impl->requestCount % impl->requestsPerCachePrune == 0) {
        asyncSystem.runInWorkerThread([impl] {
            try {
                impl->cache->prune();
            } catch (const std::exception &e) {
                impl->warn("prune", e);
            }
        });
    }
    if (bypassesCache(headers))
        return impl->inner->get(asyncSystem, url, headers);

    return asyncSystem.runInWorkerThread([impl, asyncSystem, url, headers]() -> Result {
        const std::time_t at = impl->now();
        std::optional<CacheItem> item = impl->lookup(url, at);
        // Strictly before: an expiry equal to the current time is already stale, which is what
        // expiryOf relies on when it returns `now`.
        if (item && at < item->expiryTime)
            return asyncSystem.createResolvedFuture(requestFromItem(url, headers, std::move(*item)));

        // A stale entry without a validator is worth no more than a miss, so the whole body is
        // fetched again.
        if (!item || !hasValidator(item->responseHeaders)) {
            return impl->inner->get(asyncSystem, url, headers)
                .thenInWorkerThread([impl, url](std::shared_ptr<IAssetRequest> &&request) {
                    impl->store(url, *request);
                    return std::move(request);
                });
        }

        // Stale with a validator: ask whether it is still current.
        std::vector<THeader> conditional = headers;
        if (const std::string *etag = findHeader(item->responseHeaders, "ETag"))
            conditional.emplace_back("If-None-Match", *etag);
        if (const std::string *modified = findHeader(item->responseHeaders, "Last-Modified"))
            conditional.emplace_back("If-Modified-Since", *modified);
        // Must come after the validators are read, since `etag` and `modified` point into the item
        // that is moved here. The continuation then owns the stored body without copying it.
        auto stale = std::make_shared<CacheItem>(std::move(*item));
        return impl->inner->get(asyncSystem, url, conditional)
            .thenInWorkerThread(
                [impl, url, headers, stale](std::shared_ptr<IAssetRequest> &&request) -> std::shared_ptr<IAssetRequest> {
                    const IAssetResponse *response = request->response();
                    if (response && response->statusCode() == 304) {
                        HttpHeaders merged = stale->responseHeaders;
                        for (const auto &[name, value] : response->headers())
                            merged[name] = value;
                        const std::time_t renewedAt = impl->now();
                        // Headers of the 304 replace stored ones of the same name, so a new
                        // max-age sets the new lifetime. If the merged headers forbid storing, the
                        // entry expires at once. The clock is read again because the round trip
                        // took time.
                        const std::time_t expiry = expiryOf(merged, renewedAt).value_or(renewedAt);
                        try {
                            impl->cache->updateExpiry(url, expiry, renewedAt);
                        } catch (const std::exception &e) {
                            impl->warn("renew an item", e);
                        }
                        // The caller did not ask conditionally, so it gets the stored status,
                        // headers and body instead of the 304. The merged headers serve just to
                        // work out the expiry.
                        return requestFromItem(url, headers, std::move(*stale));
                    }
                    // The server sent something other than a 304: a 200 may be stored, while an
                    // error is passed on as it is and the stale copy is not served in its place.
                    impl->store(url, *request);
                    return std::move(request);
                });
    });
}

Future<std::shared_ptr<IAssetRequest>> CachingAssetAccessor::request(const AsyncSystem &asyncSystem, const std::string &verb,
                                                                     const std::string &url, const std::vector<THeader> &headers,
                                                                     std::span<const std::byte> body)
{
    // The comparison is case-sensitive. Other verbs go straight to the inner accessor and neither
    // read nor change cache entries here.
    if (verb == "GET")
        return get(asyncSystem, url, headers);
    return m_impl->inner->request(asyncSystem, verb, url, headers, body);
}

void CachingAssetAccessor::tick() noexcept { m_impl->inner->tick(); }

} // namespace vesk::map::tiles
