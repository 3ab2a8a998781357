/*
 * Builds place-label archives and runs LabelOverlays against a view the test sets. One route sorts
 * features into tiles with tilesOf() and writes them through PmTilesWriter with archiveOf(); the
 * other assembles the bytes with headerBytes() and chainedArchive() and saves them with fileOf(),
 * which leaves header fields open to change. Overlay answers the hooks from its own members and
 * keeps the latest hand-over of each layer, and because the hooks capture its address it must not
 * be moved.
 */
#pragma once

// Small place-label archives written by the label overlay and archive tests,
// PMTiles headers and leaf chains made by hand, and an overlay over hooks
// that record what it hands to the workbench.

#include "app/reference/LabelOverlays.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "style/pmtiles/TileId.h"
#include "tests/app/reference/PoiTiles.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace vesk::test::labeloverlays {

using vesk::app::reference::oceanLabelColour;
using vesk::app::reference::oceanLabelSymbol;
using vesk::app::reference::OverlayHooks;

using vesk::app::reference::declutterLabels;
using vesk::app::reference::LabelCandidate;
using vesk::app::reference::LabelOverlays;
using vesk::app::reference::OverlayArchive;
using vesk::gis::document::LivePoint;
using vesk::style::DirectoryEntry;
using vesk::style::PmTilesWriter;
using namespace vesk::test::reference;
using TileKey = OverlayArchive::TileKey;

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kMetresPerDegree = 111320.0;

inline double mppAtZoom(double lat, double zoom) { return std::cos(lat * kPi / 180.0) * 156543.03392 / std::pow(2.0, zoom); }

// The last hand-over for one layer name; a later one replaces it whole.
struct LiveLayer {
    std::vector<LivePoint> points;
    bool listed = true;
    double size = 0;
    int labelSize = 0;
    bool halo = false;
};

// An overlay over hooks that record what it hands to the workbench.
struct Overlay {
    double lat = 10.0, lon = 10.0, mpp = 0.0, halfSpan = 5.0;
    bool hasBox = true;
    std::map<QString, LiveLayer> layers;
    std::vector<QString> removed;
    int handOvers = 0;
    // Last member, hence destroyed first: a hook that runs during its destruction still finds the
    // maps above.
    std::unique_ptr<LabelOverlays> labels;

    explicit Overlay(const std::filesystem::path &archive)
    {
        OverlayHooks hooks;
        hooks.metresPerPixel = [this] { return mpp; };
        hooks.target = [this] { return std::pair{lat, lon}; };
        hooks.groundBox = [this]() -> std::optional<vesk::base::GeoBox> {
            if (!hasBox)
                return std::nullopt;
            return vesk::base::GeoBox{lat - halfSpan, lon - halfSpan, lat + halfSpan, lon + halfSpan};
        };
        hooks.setLivePoints = [this](const QString &name, const std::vector<LivePoint> &points, bool listed, double size,
                                     int labelSize, bool halo) {
            // Counts each hand-over, even of unchanged points, so a test can tell a repeated one
            // from none at all.
            ++handOvers;
            layers[name] = LiveLayer{points, listed, size, labelSize, halo};
        };
        hooks.removeLiveLayer = [this](const QString &name) {
            // Recorded even when no such layer is held, in which case the erase does nothing.
            removed.push_back(name);
            layers.erase(name);
        };
        labels = std::make_unique<LabelOverlays>(hooks, QString::fromStdString(archive.string()), nullptr);
    }
    // The zoom changes only the scale. The ground box keeps its halfSpan, so a test that needs a
    // smaller box sets that as well.
    void at(double atLat, double atLon, double zoom)
    {
        lat = atLat;
        lon = atLon;
        mpp = mppAtZoom(atLat, zoom);
    }
    std::vector<QString> names(const char *layer)
    {
        std::vector<QString> out;
        // operator[] adds an empty layer for an unknown name, so asking for names changes what a
        // later look at `layers` finds.
        for (const LivePoint &p : layers[layer].points)
            out.push_back(p.label);
        return out;
    }
};

using Props = std::map<std::string, std::variant<std::string, double>>;

inline TileFeatureSpec point(double lon, double lat, Props props) { return TileFeatureSpec{1, {{lon, lat}}, std::move(props)}; }

// Layers of features placed into the tiles of zoom z that hold them.
inline std::map<std::tuple<int, int, int>, std::string>
tilesOf(int z, const std::vector<std::pair<std::string, std::vector<TileFeatureSpec>>> &layers)
{
    // Grouped by tile first, then by layer name: layers given twice under one name merge, and each
    // tile encodes its layers in name order rather than in the order given.
    std::map<std::tuple<int, int, int>, std::map<std::string, std::vector<TileFeatureSpec>>> byTile;
    for (const auto &[name, features] : layers)
        for (const TileFeatureSpec &f : features) {
            // The first point alone picks the tile. A line that runs on into a neighbour stays
            // whole in this one, with coordinates beyond its edge.
            const auto [x, y] = tileOf(f.lonLat.front().first, f.lonLat.front().second, z);
            byTile[{z, x, y}][name].push_back(f);
        }
    std::map<std::tuple<int, int, int>, std::string> tiles;
    for (const auto &[key, named] : byTile) {
        std::vector<vesk::style::test::ProtobufWriter> encoded;
        for (const auto &[name, features] : named)
            encoded.push_back(tileLayer(name, features, std::get<0>(key), std::get<1>(key), std::get<2>(key)));
        tiles[key] = tileBytes(encoded);
    }
    return tiles;
}

inline std::filesystem::path archiveOf(const std::map<std::tuple<int, int, int>, std::string> &tiles, int minZoom, int maxZoom,
                                       bool gzip = true)
{
    const auto path = vesk::test::makeTempDir("labels") / "labels.pmtiles";
    writeTileArchive(path, tiles, minZoom, maxZoom, gzip);
    return path;
}

inline LabelCandidate candidate(double priority, double lat, double lon, const char *label)
{
    LabelCandidate c;
    c.priority = priority;
    c.point.lat = lat;
    c.point.lon = lon;
    c.point.label = QString::fromUtf8(label);
    return c;
}

inline std::vector<QString> labelsOf(const std::vector<LivePoint> &points)
{
    std::vector<QString> out;
    for (const LivePoint &p : points)
        out.push_back(p.label);
    return out;
}

// Lowest byte first: 300 at width 2 becomes 44, 1. The string must already reach at + width, since
// operator[] does not grow it, and bits above the width are dropped.
inline void putLittleEndian(std::string &bytes, std::size_t at, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + std::size_t(i)] = char((value >> (8 * i)) & 0xff);
}

// A PMTiles header by hand, for archives the writer would never make.
struct HandHeader {
    // The root follows the 127 header bytes directly. chainedArchive() overwrites rootLength,
    // leafLength, tileOffset and tileLength; the other fields reach the file as the test set them.
    std::uint64_t rootOffset = 127, rootLength = 0, leafOffset = 16384, leafLength = 0, tileOffset = 16384, tileLength = 0;
    std::uint8_t internal = 1, tile = 1;
    int minZoom = 0, maxZoom = 4;
    std::string magic = "PMTiles";
    int version = 3;
};

inline std::string headerBytes(const HandHeader &h)
{
    // Starts as zeros, so fields not written below, such as the tile counts, read as 0.
    std::string bytes(127, '\0');
    // Copies seven bytes at most; a shorter magic leaves zeros behind it, and the version always
    // sits at byte 7.
    std::memcpy(bytes.data(), h.magic.data(), std::min<std::size_t>(7, h.magic.size()));
    bytes[7] = char(h.version);
    putLittleEndian(bytes, 8, h.rootOffset, 8);
    putLittleEndian(bytes, 16, h.rootLength, 8);
    // Metadata offset and length: this archive has no metadata section.
    putLittleEndian(bytes, 24, 0, 8);
    putLittleEndian(bytes, 32, 0, 8);
    putLittleEndian(bytes, 40, h.leafOffset, 8);
    putLittleEndian(bytes, 48, h.leafLength, 8);
    putLittleEndian(bytes, 56, h.tileOffset, 8);
    putLittleEndian(bytes, 64, h.tileLength, 8);
    bytes[97] = char(h.internal);
    bytes[98] = char(h.tile);
    bytes[99] = 1;
    bytes[100] = char(h.minZoom);
    bytes[101] = char(h.maxZoom);
    return bytes;
}

// An archive whose one tile (z, x, y) sits below a chain of `leaves` leaf
// directories (0: in the root), with the given stored tile bytes.
inline std::string chainedArchive(int leaves, int z, int x, int y, const std::string &tile, HandHeader h = {})
{
    const std::uint64_t id = vesk::style::zxyToTileId(z, x, y);
    // The entry's offset counts from the start of the tile data, hence 0 for the only tile. A run
    // length of 1 marks a tile; the pointers below use 0, which marks a leaf directory.
    const std::string deepest = PmTilesWriter::encodeDirectory({DirectoryEntry{id, 1, 0, tile.size()}});
    // The leaves lie one after another in chain order, each but the last
    // pointing at the next; entry sizes depend on offsets, so the layout is
    // repeated until it holds still.
    std::vector<std::string> chain(static_cast<std::size_t>(leaves));
    if (leaves > 0)
        chain.back() = deepest;
    // With two leaves, the first pass sees an empty first leaf and points it at offset 0. The
    // second knows that leaf's size and points it at the real start of the next, and later passes
    // absorb any change of size this causes.
    for (int pass = 0; pass < 4; ++pass) {
        std::vector<std::uint64_t> offsets;
        std::uint64_t offset = 0;
        for (const std::string &leaf : chain) {
            offsets.push_back(offset);
            offset += leaf.size();
        }
        // The last leaf is left out because it holds the tile entry and must not become a pointer.
        for (int level = 0; level + 1 < leaves; ++level)
            chain[std::size_t(level)] = PmTilesWriter::encodeDirectory(
                {DirectoryEntry{0, 0, offsets[std::size_t(level) + 1], chain[std::size_t(level) + 1].size()}});
    }
    std::string section;
    for (const std::string &leaf : chain)
        section += leaf;
    // Pointers carry tile id 0: a lookup takes the last entry whose id is not above the wanted
    // one, so each tile id is led down the chain.
    const std::string root =
        leaves == 0 ? deepest : PmTilesWriter::encodeDirectory({DirectoryEntry{0, 0, 0, chain.front().size()}});
    h.rootLength = root.size();
    h.leafLength = section.size();
    // Counted from the header's leafOffset, while the bytes below always put the leaves at 16,384.
    // A test that passes another leafOffset gets a header that disagrees with the layout.
    h.tileOffset = h.leafOffset + section.size();
    h.tileLength = tile.size();
    std::string bytes = headerBytes(h) + root;
    // Pads up to the leaf section. Header and root together must fit in 16,384 bytes, as resize()
    // would cut off the rest.
    bytes.resize(16384, '\0');
    bytes += section;
    bytes += tile;
    return bytes;
}

inline std::filesystem::path fileOf(const std::string &bytes)
{
    const auto path = vesk::test::makeTempDir("archive") / "labels.pmtiles";
    vesk::test::writeFile(path, bytes);
    return path;
}

// Puts the place at the tile's centre by inverting the Mercator projection: tile 1/0/0 gives
// longitude -90 and latitude about 66.5. The bytes are not compressed, which matches HandHeader's
// default tile code of 1.
inline std::string placeTile(int z, int x, int y, const char *name)
{
    const double lon = (x + 0.5) / std::pow(2.0, z) * 360.0 - 180.0;
    const double lat = std::atan(std::sinh(kPi * (1 - 2 * (y + 0.5) / std::pow(2.0, z)))) * 180.0 / kPi;
    return tileBytes({tileLayer("place", {point(lon, lat, {{"name", std::string(name)}})}, z, x, y)});
}
} // namespace vesk::test::labeloverlays
