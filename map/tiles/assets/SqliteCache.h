#pragma once

#include "map/tiles/assets/ICacheDatabase.h"

#include <memory>
#include <mutex>
#include <string>

namespace spdlog {
class logger;
}

namespace vesk::map::tiles {

// Responses in one SQLite file, at most `maxItems` after each prune. A file
// that is not a usable cache database is replaced by a new, empty one. The
// constructor throws std::runtime_error when no database can be opened.
class SqliteCache final : public ICacheDatabase {
public:
    SqliteCache(std::shared_ptr<spdlog::logger> logger, const std::string &databaseName, uint64_t maxItems);
    ~SqliteCache() override;

    std::optional<CacheItem> getEntry(const std::string &key, std::time_t now) override;
    bool storeEntry(const std::string &key, const CacheItem &item) override;
    bool updateExpiry(const std::string &key, std::time_t expiryTime, std::time_t now) override;
    bool prune() override;
    bool clearAll() override;

    // Number of stored items.
    uint64_t itemCount();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vesk::map::tiles
