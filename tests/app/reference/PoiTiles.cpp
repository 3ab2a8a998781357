/*
 * Encodes features as Mapbox Vector Tile protobuf and packs the tiles into a PMTiles archive.
 * tileLayer() projects the points with local() and writes them as geometry commands, with
 * properties as indices into tables that belong to the layer; tileBytes() joins layers into a
 * tile, and writeTileArchive() compresses the tiles if asked and passes them to PmTilesWriter. A
 * failure to open or finish the archive is thrown as std::runtime_error.
 */
#include "tests/support/ResultReading.h"
#include "tests/app/reference/PoiTiles.h"

#include "base/WebMercator.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"

#include <cmath>
#include <stdexcept>

namespace vesk::test::reference {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Folds the sign into the lowest bit so small negative steps stay short as varints: 0, -1, 1, -2
// become 0, 1, 2, 3.
std::uint32_t zigzag(std::int64_t v) { return std::uint32_t((v << 1) ^ (v >> 63)); }

// Position in 4096ths of the tile, from its top left corner. Points outside are not clipped: (0,
// 0) seen from tile 1/0/0 gives (4096, 4096), the far corner.
std::pair<std::int64_t, std::int64_t> local(double lon, double lat, int z, int x, int y)
{
    const double n = std::ldexp(1.0, z);
    const double fx = (lon + 180.0) / 360.0 * n;
    const double r = lat * kPi / 180.0;
    const double fy = (1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / kPi) / 2.0 * n;
    return {std::llround((fx - x) * 4096.0), std::llround((fy - y) * 4096.0)};
}

} // namespace

std::pair<int, int> tileOf(double lon, double lat, int z) { return {base::lonToTileX(lon, z), base::latToTileY(lat, z)}; }

style::test::ProtobufWriter tileLayer(const std::string &name, const std::vector<TileFeatureSpec> &features, int z, int x, int y)
{
    style::test::ProtobufWriter layer;
    layer.varint(15, 2);
    layer.bytes(1, name);
    std::vector<std::string> keys;
    std::vector<style::test::ProtobufWriter> values;
    // Each key is stored once per layer and found again by its index. Values are simply appended,
    // one per property, even when equal.
    const auto keyIndex = [&](const std::string &k) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == k)
                return std::uint32_t(i);
        keys.push_back(k);
        return std::uint32_t(keys.size() - 1);
    };
    for (const TileFeatureSpec &spec : features) {
        std::vector<std::uint32_t> tags, geometry;
        for (const auto &[k, v] : spec.properties) {
            tags.push_back(keyIndex(k));
            style::test::ProtobufWriter value;
            if (const auto *t = std::get_if<std::string>(&v))
                value.bytes(1, *t);
            else
                value.fixed64(3, std::get<double>(v));
            values.push_back(value);
            tags.push_back(std::uint32_t(values.size() - 1));
        }
        // The cursor: each point is written as the step from the one before, the first as the step
        // from (0, 0). It starts afresh for each feature.
        std::int64_t cx = 0, cy = 0;
        for (std::size_t i = 0; i < spec.lonLat.size(); ++i) {
            // A command is its repeat count shifted left by 3, plus its id. Three separate points
            // make one MoveTo of 3 (25); a line of three points makes MoveTo 1 (9), then LineTo 2
            // (18).
            if (i == 0)
                geometry.push_back(spec.type == 1 ? (std::uint32_t(spec.lonLat.size()) << 3) | 1 : (1u << 3) | 1);
            if (i == 1 && spec.type != 1)
                geometry.push_back((std::uint32_t(spec.lonLat.size() - 1) << 3) | 2);
            const auto [px, py] = local(spec.lonLat[i].first, spec.lonLat[i].second, z, x, y);
            geometry.push_back(zigzag(px - cx));
            geometry.push_back(zigzag(py - cy));
            cx = px;
            cy = py;
        }
        if (spec.type == 3 && !spec.lonLat.empty())
            geometry.push_back((1u << 3) | 7); // the ring closes on its first point
        style::test::ProtobufWriter f;
        if (!tags.empty())
            f.packed(2, tags);
        f.varint(3, std::uint64_t(spec.type));
        f.packed(4, geometry);
        layer.message(2, f);
    }
    // The tables are complete only once all features are encoded. Protobuf lets fields come in
    // another order, so they can follow the features that refer to them.
    for (const std::string &k : keys)
        layer.bytes(3, k);
    for (const auto &v : values)
        layer.message(4, v);
    // Must equal the factor used in local(), or the points would be read at the wrong scale.
    layer.varint(5, 4096);
    return layer;
}

std::string tileBytes(const std::vector<style::test::ProtobufWriter> &layers)
{
    style::test::ProtobufWriter tile;
    for (const auto &l : layers)
        tile.message(3, l);
    return tile.data();
}

void writeTileArchive(const std::filesystem::path &path, const std::map<std::tuple<int, int, int>, std::string> &tiles,
                      int minZoom, int maxZoom, bool gzip)
{
    vesk::style::PmTilesWriter writer;
    vesk::style::PmTilesWriter::Options options;
    options.tileType = 1;
    // The code has to agree with the bytes passed to addTile() below: 2 for gzip, 1 for none.
    options.tileCompression = gzip ? 2 : 1;
    options.minZoom = minZoom;
    options.maxZoom = maxZoom;
    options.south = -85;
    options.west = -180;
    options.north = 85;
    options.east = 180;
    std::string error;
    if (!vesk::test::succeeded(writer.open(path, options), error))
        throw std::runtime_error(error);
    for (const auto &[key, bytes] : tiles)
        writer.addTile(std::get<0>(key), std::get<1>(key), std::get<2>(key), gzip ? pmtiles::gzipBytes(bytes) : bytes);
    if (!vesk::test::optionalOf(writer.finish(), error))
        throw std::runtime_error(error);
}

} // namespace vesk::test::reference
