#pragma once

// How large an answer from outside may grow, per kind of fetch: the one
// place these limits are set. Every fetcher caps its replies while they
// arrive (a Content-Length above the cap is refused before the body is
// read, a body that grows past it stops the transfer), so memory stays near
// the cap whatever a server sends. Streamed fetches write to disk as the
// bytes arrive; their cap bounds the file, not the memory.

#include <cstdint>

namespace vesk::base {

enum class FetchKind {
    Tile,            // engine content: 3D tile contents, tileset documents
    Imagery,         // one raster map tile
    Terrain,         // one terrain-RGB height tile
    VectorTile,      // one vector tile
    Service,         // a web service's answer: features, capabilities, styles
    TileJson,        // a TileJSON document
    ProviderCheck,   // a map provider's answer to a key check or session
    Weather,         // a forecast or tide answer
    Search,          // a place search answer
    UpdateList,      // the update manifest and checksum list
    UpdatePackage,   // an update package (streamed)
    StartLocation,   // the start location service's answer
    Server,          // a team server's answer
    ServerFile,      // a file from the team server (streamed)
    Catalogue,       // a region or imagery catalogue index
    AreaTile,        // one tile of an area download
    Package,         // a region package archive (streamed)
    Report,          // a feedback or error-report service's answer to a report
    PluginFetch,     // an answer to a plugin's net.fetch (its own time-out governs)
    PluginCatalogue, // the plugin catalogue document
    PluginPackage,   // a plugin package from the catalogue
};

struct FetchCap {
    std::int64_t maxBytes = 0;
    bool streamed = false; // written out as it arrives, never held whole
    // The longest a whole transfer may take, however steadily its bytes
    // trickle in (an idle time-out alone never ends a server that sends one
    // byte a second); 0 for none.
    int deadlineMs = 0;
};

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr std::int64_t kGiB = 1024 * kMiB;

constexpr FetchCap fetchCap(FetchKind kind)
{
    switch (kind) {
    case FetchKind::Tile: return {64 * kMiB, false, 120'000};
    case FetchKind::Imagery: return {16 * kMiB, false, 60'000};
    case FetchKind::Terrain: return {8 * kMiB, false, 60'000};
    case FetchKind::VectorTile: return {16 * kMiB, false, 60'000};
    case FetchKind::Service: return {64 * kMiB, false, 180'000};
    case FetchKind::TileJson: return {1 * kMiB, false, 60'000};
    case FetchKind::ProviderCheck: return {1 * kMiB, false, 60'000};
    case FetchKind::Weather: return {4 * kMiB, false, 60'000};
    case FetchKind::Search: return {8 * kMiB, false, 60'000};
    case FetchKind::UpdateList: return {1 * kMiB, false, 60'000};
    case FetchKind::UpdatePackage: return {2 * kGiB, true, 0};
    case FetchKind::StartLocation: return {64 * kKiB, false, 60'000};
    case FetchKind::Server: return {16 * kMiB, false, 300'000};
    case FetchKind::ServerFile: return {64 * kGiB, true, 0};
    case FetchKind::Catalogue: return {4 * kMiB, false, 120'000};
    case FetchKind::AreaTile: return {16 * kMiB, false, 120'000};
    case FetchKind::Package: return {64 * kGiB, true, 0};
    case FetchKind::Report: return {64 * kKiB, false, 60'000};
    case FetchKind::PluginFetch: return {32 * kMiB, false, 0};
    case FetchKind::PluginCatalogue: return {8 * kMiB, false, 60'000};
    case FetchKind::PluginPackage: return {64 * kMiB, false, 180'000};
    }
    return {1 * kMiB, false, 60'000};
}

constexpr std::int64_t fetchCapBytes(FetchKind kind) { return fetchCap(kind).maxBytes; }

// The deadline to apply: the cap's own, or VESK_FETCH_DEADLINE_MS when that
// is set to a positive number (tests use it instead of waiting minutes);
// 0 stays 0 (no deadline).
int effectiveDeadlineMs(const FetchCap &cap);

} // namespace vesk::base
