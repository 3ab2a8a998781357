/*
 * Serves decoded height tiles for one elevation model, from a URL template or an archive. A
 * request first moves up to the deepest level the source has, then looks in the cache, then loads,
 * and steps to the parent tile while the answer is empty. Requests for a cached or loading tile
 * share one future. The cache is shared with the load continuations, and its mutex guards all its
 * fields but the atomic counter. Passing failures are remembered apart from the tiles, so that a
 * tile is asked again only after a wait.
 */
#include "map/engine/terrain/ElevationSource.h"
#include "map/engine/terrain/ElevationSampling.h"

#include <atomic>
#include <list>
#include <map>
#include <mutex>

#include "map/engine/io/AssetContext.h"
#include "map/engine/io/HostHealth.h"
#include "map/engine/io/TileUrls.h"
#include "map/tiles/assets/CurlAssetAccessor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vesk::map::engine {

// The same ids stand in `tiles` and in `lru`, one list node per entry; an insert or erase that
// touched only one of them would break `trim`, which looks up the last list id in the map.
struct ElevationSource::Cache {
    struct Entry {
        vesk::map::tiles::SharedFuture<std::shared_ptr<const HeightTile>> tile;
        // A list iterator stays valid when its node is spliced, so a hit moves to the front
        // without a search.
        std::list<HeightTileId>::iterator lruPosition;
        uint64_t load = 0;     // which load filled it, so a failed load drops only its own entry
        // Stays 0 while the load runs and for a tile that turned out empty, so such entries count
        // towards the number of tiles only.
        std::size_t bytes = 0; // of its heights, once loaded
    };
    // Tiles whose last load failed for a passing reason: how often, and
    // when they may be asked again.
    struct Failure {
        int count = 0;
        HostHealth::TimePoint retryAt{};
    };
    std::mutex mutex;
    std::map<HeightTileId, Entry> tiles;
    // At most 1,536 (4 × 384) are kept; beyond that `load` drops those that come first in the
    // order of z, x, y.
    std::map<HeightTileId, Failure> failures;
    std::list<HeightTileId> lru;
    std::size_t bytes = 0; // of the loaded tiles' heights
    // Atomic because it is read and changed without the mutex.
    std::atomic<int32_t> pending{0};
    uint64_t loads = 0;
    std::function<void(const std::string &)> refused;

    // The caller holds the mutex. The map entry goes last, because the byte count and the list
    // position are read from it.
    void erase(std::map<HeightTileId, Entry>::iterator entry)
    {
        bytes -= entry->second.bytes;
        lru.erase(entry->second.lruPosition);
        tiles.erase(entry);
    }
    // Lets go of the least recently used tiles beyond the bounds; the
    // caller holds the mutex.
    void trim()
    {
        // Both bounds meet at 256-pixel tiles: 384 × 256 KiB is 96 MiB. With 512-pixel tiles of 1
        // MiB the byte bound acts first, at 96 tiles. One tile is kept in any case, which also
        // ends the loop.
        while ((tiles.size() > kMaxCachedTiles || bytes > kMaxCachedBytes) && tiles.size() > 1)
            erase(tiles.find(lru.back()));
    }
    void tell(const std::string &sentence)
    {
        // The handler is copied under the lock and called after it, so a handler that calls back
        // into the source does not wait for a mutex its own thread holds.
        std::function<void(const std::string &)> handler;
        {
            std::lock_guard lock(mutex);
            handler = refused;
        }
        if (handler)
            handler(sentence);
    }
};

namespace {

using TilePtr = std::shared_ptr<const HeightTile>;

// In degrees, about 0.1 m of latitude: a point on the edge of the bounds still counts as inside
// after rounding.
constexpr double kBoundsSlack = 1e-6;

// A refused tile is told to `tell` in a sentence naming it and `from`,
// what it came from.
TilePtr decodeOrNull(std::span<const std::byte> bytes, const HeightTileId &id, ElevationEncoding encoding, const char *from,
                     const std::function<void(const std::string &)> &tell)
{
    std::string refusal;
    // Empty bytes leave `refusal` empty, so they count as a missing tile without a message.
    auto tile = decodeHeightTile(bytes, id, encoding, &refusal);
    if (!tile) {
        if (!refusal.empty())
            tell("Tile " + std::to_string(id.z) + "/" + std::to_string(id.x) + "/" + std::to_string(id.y) + " of the " + from +
                 " is not used: " + refusal);
        return nullptr;
    }
    return std::move(*tile);
}

} // namespace

// The constructor is public for std::make_shared, but the private Token keeps outside code from
// naming its first argument. The factories set `m_services` right after construction; `services()`
// must not be called before that.
ElevationSource::ElevationSource(Token, std::string urlTemplate, std::shared_ptr<TileArchive> archive, ElevationEncoding encoding,
                                 int32_t minZoom, int32_t maxZoom, std::optional<Bounds> bounds)
    : m_urlTemplate(std::move(urlTemplate)), m_archive(std::move(archive)), m_encoding(encoding), m_minZoom(minZoom),
      m_maxZoom(maxZoom), m_bounds(bounds), m_cache(std::make_shared<Cache>())
{}

std::shared_ptr<ElevationSource> ElevationSource::fromTemplate(const std::string &urlTemplate, int32_t minZoom, int32_t maxZoom,
                                                               ElevationEncoding encoding,
                                                               std::shared_ptr<const EngineServices> services)
{
    if (!services)
        throw std::invalid_argument("an elevation source needs the engine's services");
    // The lower end is settled first, so that the second clamp has an ordered range: a zoom range
    // of 5 to 3 becomes 5 to 5.
    const int32_t low = std::clamp(minZoom, 0, kMaxZoomLevel);
    const int32_t high = std::clamp(maxZoom, low, kMaxZoomLevel);
    auto source =
        std::make_shared<ElevationSource>(Token{}, fileUrlFromPath(urlTemplate), nullptr, encoding, low, high, std::nullopt);
    source->m_services = std::move(services);
    return source;
}

const EngineServices &ElevationSource::services() const { return *m_services; }

std::shared_ptr<ElevationSource> ElevationSource::fromArchive(std::shared_ptr<TileArchive> archive, ElevationEncoding encoding,
                                                              std::shared_ptr<const EngineServices> services)
{
    if (!services)
        throw std::invalid_argument("an elevation source needs the engine's services");
    const ArchiveInfo &info = archive->info;
    const int32_t low = std::clamp(info.minZoom, 0, kMaxZoomLevel);
    const int32_t high = std::clamp(info.maxZoom, low, kMaxZoomLevel);
    // A box without area is left out, and `covers` then answers true everywhere.
    std::optional<Bounds> bounds;
    if (info.bounds.hasArea())
        bounds = info.bounds;
    auto source = std::make_shared<ElevationSource>(Token{}, std::string(), std::move(archive), encoding, low, high, bounds);
    source->m_services = std::move(services);
    return source;
}

bool ElevationSource::covers(double lat, double lon) const
{
    if (!m_bounds)
        return true;
    return m_bounds->west - kBoundsSlack <= lon && lon <= m_bounds->east + kBoundsSlack &&
           m_bounds->south - kBoundsSlack <= lat && lat <= m_bounds->north + kBoundsSlack;
}

int ElevationSource::zoomForResolution(double lat, double metresPerPixel) const
{
    // Written as a negation so that NaN, like 0 and below, asks for the deepest level.
    if (!(metresPerPixel > 0.0))
        return m_maxZoom;
    return std::clamp(zoomForGroundResolution(lat, metresPerPixel), m_minZoom, m_maxZoom);
}

vesk::map::tiles::Future<TilePtr> ElevationSource::fetch(const HeightTileId &requested)
{
    HeightTileId id = requested;
    // Over-zooming: with maxZoom 12, tile 14/8800/5373 becomes 12/2200/1343. The answer carries
    // its own id, which `sampleHeightTile` uses to place a point in it.
    while (id.z > m_maxZoom)
        id = id.parent();
    if (id.z < m_minZoom)
        return services().asyncSystem.createResolvedFuture(TilePtr());
    return fallbackFetch(id);
}

vesk::map::tiles::Future<TilePtr> ElevationSource::fallbackFetch(const HeightTileId &id)
{
    // Keeps the source alive until the chain of parents has ended. Each step goes through the
    // cache, so a known empty tile costs no new load on the way up.
    auto self = shared_from_this();
    return cachedTile(id).thenImmediately([self, id](const TilePtr &tile) -> vesk::map::tiles::Future<TilePtr> {
        if (tile || id.z <= self->m_minZoom)
            return self->services().asyncSystem.createResolvedFuture(TilePtr(tile));
        return self->fallbackFetch(id.parent());
    });
}

vesk::map::tiles::SharedFuture<TilePtr> ElevationSource::cachedTile(const HeightTileId &id)
{
    const vesk::map::tiles::AsyncSystem &asyncSystem = services().asyncSystem;
    std::unique_lock lock(m_cache->mutex);
    // The tiles are looked up before the failures: an entry, even one that holds null, is the
    // answer until it is trimmed or its load drops it.
    if (const auto hit = m_cache->tiles.find(id); hit != m_cache->tiles.end()) {
        m_cache->lru.splice(m_cache->lru.begin(), m_cache->lru, hit->second.lruPosition);
        return hit->second.tile;
    }
    if (const auto failure = m_cache->failures.find(id); failure != m_cache->failures.end() && failure->second.retryAt > now()) {
        // Failed a moment ago: no tile until its retry time.
        lock.unlock();
        return asyncSystem.createResolvedFuture(TilePtr()).share();
    }
    // The entry is in place before the load starts, so a second request for the tile joins this
    // one.
    m_cache->lru.push_front(id);
    auto promise = asyncSystem.createPromise<TilePtr>();
    // An entry can be trimmed and asked for again while its first load still runs; the number
    // tells the two loads apart.
    const uint64_t loadNumber = ++m_cache->loads;
    auto shared = promise.getFuture().share();
    m_cache->tiles.emplace(id, Cache::Entry{shared, m_cache->lru.begin(), loadNumber});
    m_cache->trim();
    // The load starts without the lock, since its continuations take the same mutex and may run at
    // once.
    lock.unlock();

    load(id, loadNumber)
        .thenImmediately([promise, cache = m_cache, id, loadNumber](TilePtr &&tile) {
            if (tile) {
                std::lock_guard lock(cache->mutex);
                // The bytes are counted only on this load's own entry, so that `erase` later
                // subtracts just what was added.
                if (const auto entry = cache->tiles.find(id); entry != cache->tiles.end() && entry->second.load == loadNumber) {
                    entry->second.bytes = tile->heights.size() * sizeof(float);
                    cache->bytes += entry->second.bytes;
                    cache->trim();
                }
            }
            promise.resolve(std::move(tile));
        })
        .catchImmediately([promise](std::exception &&) { promise.resolve(TilePtr()); });
    return shared;
}

vesk::map::tiles::Future<TilePtr> ElevationSource::load(const HeightTileId &id, uint64_t loadNumber)
{
    const EngineServices &context = services();
    auto cache = m_cache;
    const auto tell = [cache](const std::string &sentence) { cache->tell(sentence); };
    // Raised once here and lowered once in `finished`, which stands behind the catch step of
    // either chain and so runs after failures too.
    ++cache->pending;
    const auto finished = [cache](TilePtr &&tile) {
        --cache->pending;
        return std::move(tile);
    };

    if (m_archive) {
        return context.asyncSystem
            .runInWorkerThread([archive = m_archive, tell, id, encoding = m_encoding]() -> TilePtr {
                // The archive takes 32-bit columns and rows; without this test column
                // 4,294,967,296 would wrap to 0 and fetch another tile.
                if (id.x < 0 || id.y < 0 || id.x > UINT32_MAX || id.y > UINT32_MAX)
                    return nullptr;
                try {
                    const auto bytes = archive->getTile(id.z, static_cast<uint32_t>(id.x), static_cast<uint32_t>(id.y));
                    if (!bytes)
                        return nullptr;
                    return decodeOrNull(std::as_bytes(std::span(*bytes)), id, encoding, "terrain archive", tell);
                } catch (const std::exception &) {
                    // An archive that throws gives an empty tile with no retry record; the null
                    // stays cached until trimmed.
                    return nullptr;
                }
            })
            .catchImmediately([](std::exception &&) { return TilePtr(); })
            .thenImmediately(finished);
    }

    const std::string url = expandTileUrl(m_urlTemplate, id.z, id.x, id.y);
    return context.accessor->get(context.asyncSystem, url, vesk::map::tiles::fetchLimitHeaders(vesk::base::FetchKind::Terrain))
        .thenInWorkerThread(
            [cache, tell, id, encoding = m_encoding](std::shared_ptr<vesk::map::tiles::IAssetRequest> &&request) -> TilePtr {
                const vesk::map::tiles::IAssetResponse *response = request ? request->response() : nullptr;
                // Throwing leads to the catch step below, which plans a retry; so do status 429
                // and 500 upwards. Any other status is a final answer.
                if (!response)
                    throw std::runtime_error("no response");
                const int status = response->statusCode();
                if (status == 429 || status >= 500)
                    throw std::runtime_error("server error");
                {
                    // A final answer, even "no such tile", ends the run of failures, so a later
                    // one counts from 1 again.
                    std::lock_guard lock(cache->mutex);
                    cache->failures.erase(id);
                }
                if (status == 0 || (status >= 200 && status <= 299))
                    return decodeOrNull(response->data(), id, encoding, "terrain source", tell);
                return nullptr; // no such tile
            })
        .catchImmediately([self = shared_from_this(), cache, id, loadNumber](std::exception &&) -> TilePtr {
            // A passing failure: the tile is asked again after a wait that
            // grows with each failure, and after the last attempt it counts
            // as missing (its empty entry stays).
            const HostHealth::TimePoint at = self->now();
            std::lock_guard lock(cache->mutex);
            // Creates a record with count 0 on the first failure.
            Cache::Failure &failure = cache->failures[id];
            if (++failure.count >= HostHealth::kMaxTileAttempts) {
                cache->failures.erase(id);
                return nullptr;
            }
            failure.retryAt = at + HostHealth::retryDelay(failure.count);
            // Without this the cached null would answer for good. Until `retryAt`, `cachedTile`
            // finds the failure record and gives null; after it, a new load starts.
            if (const auto entry = cache->tiles.find(id); entry != cache->tiles.end() && entry->second.load == loadNumber)
                cache->erase(entry);
            // Tiles that are never asked again are not remembered for ever.
            while (cache->failures.size() > 4 * kMaxCachedTiles)
                cache->failures.erase(cache->failures.begin());
            return nullptr;
        })
        .thenImmediately(finished);
}

int ElevationStack::pendingLoads() const
{
    // Each count is read at its own moment, so the total is a snapshot.
    int total = 0;
    for (const auto &source : sources)
        total += source->pendingLoads();
    return total;
}

int ElevationSource::pendingLoads() const { return m_cache->pending.load(); }

void ElevationSource::setRefusalHandler(std::function<void(const std::string &)> handler)
{
    // A message whose handler was already copied by `tell` can still reach the old handler after
    // this returns.
    std::lock_guard lock(m_cache->mutex);
    m_cache->refused = std::move(handler);
}

HostHealth::TimePoint ElevationSource::now() const
{
    const EngineServices &context = services();
    // Retry times are set and compared through this one function, so both sides use the same
    // clock.
    return context.hosts ? context.hosts->now() : std::chrono::steady_clock::now();
}

} // namespace vesk::map::engine
