#pragma once

#include "map/tiles/assets/IAssetAccessor.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vesk::tiles {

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
    // An answer whose body grows past this many bytes fails the transfer.
    size_t maximumBodyBytes = size_t(512) << 20;
};

// HTTP and HTTPS through libcurl. Each transfer runs as one worker task of
// the asynchronous system given to `get` or `request`, so the system's task
// processor bounds how many run at once. Redirects are followed (to http
// and https only). Network failures and time-outs reject the future with
// curl's description; HTTP error statuses complete it. Failure texts name
// the address with the values of key and token parameters hidden.
class CurlAssetAccessor final : public IAssetAccessor {
public:
    explicit CurlAssetAccessor(CurlAssetAccessorOptions options = {});
    ~CurlAssetAccessor() override;

    Future<std::shared_ptr<IAssetRequest>> get(const AsyncSystem &asyncSystem, const std::string &url,
                                               const std::vector<THeader> &headers = {}) override;
    Future<std::shared_ptr<IAssetRequest>> request(const AsyncSystem &asyncSystem, const std::string &verb, const std::string &url,
                                                   const std::vector<THeader> &headers = {},
                                                   std::span<const std::byte> body = {}) override;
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

} // namespace vesk::tiles
