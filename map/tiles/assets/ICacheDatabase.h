#pragma once

#include "map/tiles/assets/HttpHeaders.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace vesk::map::tiles {

// One stored response.
struct CacheItem {
    std::time_t expiryTime = 0;       // seconds since 1970; fresh while now < expiryTime
    std::time_t lastAccessedTime = 0; // seconds since 1970
    std::string requestMethod;
    std::string requestUrl;
    HttpHeaders requestHeaders;
    uint16_t statusCode = 0;
    HttpHeaders responseHeaders;
    std::vector<std::byte> data;
};

// Persistent store of responses by key.
class ICacheDatabase {
public:
    virtual ~ICacheDatabase() = default;
    // The item (and records the access time), or nothing.
    virtual std::optional<CacheItem> getEntry(const std::string &key, std::time_t now) = 0;
    virtual bool storeEntry(const std::string &key, const CacheItem &item) = 0;
    // Only the expiry and access time change (a revalidated entry).
    virtual bool updateExpiry(const std::string &key, std::time_t expiryTime, std::time_t now) = 0;
    // Removes the least recently used items beyond the size limit.
    virtual bool prune() = 0;
    virtual bool clearAll() = 0;
};

} // namespace vesk::map::tiles
