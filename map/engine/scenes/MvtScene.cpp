/*
 * Decodes the polygons of one named layer of a vector tile into longitude and latitude.
 * decodeMvtScene unpacks gzip if needed and hands each layer message to readLayer, which first
 * collects raw features, keys and values and only then resolves them. The geometry commands become
 * rings in tile units, and the sign of a ring's area decides whether it opens a polygon or cuts a
 * hole in the latest one. The inner readers ignore the result of forEachField and keep what was
 * read before a fault; only the tile level reports one.
 */
#include "map/engine/scenes/MvtScene.h"

#include "base/ProtoReader.h"
#include "base/WebMercator.h"
#include "map/engine/io/Gunzip.h"
#include "map/engine/scenes/Triangulator.h"

#include <bit>
#include <cstdint>

namespace vesk::map::engine {

namespace {

using base::ProtoField;
using base::ProtoReader;

// Adapts byte spans to the base reader. The result tells whether the message was read through, and
// only decodeMvtScene acts on it.
bool forEachField(std::span<const std::byte> data, const auto &handler)
{
    return base::forEachField(reinterpret_cast<const uint8_t *>(data.data()), data.size(), handler);
}

// The varints of a packed field, each cut to 32 bits; one cut short ends
// the run as a 0.
std::vector<uint32_t> packedValues(const ProtoField &field)
{
    std::vector<uint32_t> out;
    ProtoReader inner(field.data, static_cast<size_t>(field.size));
    uint64_t value = 0;
    while (inner.pos < inner.end) {
        if (!inner.readVarint(value)) {
            out.push_back(0);
            break;
        }
        out.push_back(static_cast<uint32_t>(value));
    }
    return out;
}

// Maps unsigned codes to signed numbers with small magnitudes first: 0, 1, 2, 3, 4 become 0, -1,
// 1, -2, 2. For 3, the shifted value 1 is combined by XOR with -1, giving -2.
int64_t zigzag(uint64_t n) { return static_cast<int64_t>(n >> 1) ^ -static_cast<int64_t>(n & 1); }

// A feature as stored, with tags still being indexes into the layer's key and value tables. They
// cannot be resolved while reading, since those tables may come after the feature in the message.
struct RawFeature {
    std::vector<uint32_t> tags;
    int32_t type = 0;
    std::vector<uint32_t> geometry;
};

RawFeature readFeature(std::span<const std::byte> data)
{
    RawFeature f;
    forEachField(data, [&](const ProtoField &field) {
        if (field.number == 2 && field.wireType == 2)
            f.tags = packedValues(field);
        else if (field.number == 3 && field.wireType == 0)
            f.type = static_cast<int32_t>(field.value);
        else if (field.number == 4 && field.wireType == 2)
            f.geometry = packedValues(field);
    });
    return f;
}

// A value message: the last value field read wins; text when none is read.
SceneValue readValue(std::span<const std::byte> data)
{
    SceneValue value = std::string();
    forEachField(data, [&](const ProtoField &field) {
        const uint64_t v = field.value;
        // By the field's key: its number and wire type.
        switch (uint64_t{field.number} * 8 + field.wireType) {
        case 1 * 8 + 2: value = base::fieldString(field); break;
        case 2 * 8 + 5: value = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(v))); break;
        case 3 * 8 + 1: value = std::bit_cast<double>(v); break;
        // Integers of all kinds end up as doubles, so magnitudes above 2^53 may be rounded.
        case 4 * 8 + 0: value = static_cast<double>(static_cast<int64_t>(v)); break;
        case 5 * 8 + 0: value = static_cast<double>(v); break;
        case 6 * 8 + 0: value = static_cast<double>(zigzag(v)); break;
        case 7 * 8 + 0: value = v != 0; break;
        default: break;
        }
    });
    return value;
}

using TileRing = Triangulator::Ring;

// Runs the command stream with one cursor for the whole geometry: each pair is an offset from the
// previous point, even across rings. The stream 9, 50, 34 reads as command 1 with count 1, then a
// move by (25, 17). Rings of fewer than 3 points are dropped, and the closing point is not
// repeated.
std::vector<TileRing> decodeGeometry(const std::vector<uint32_t> &g)
{
    std::vector<TileRing> rings;
    TileRing current;
    int64_t cx = 0, cy = 0;
    size_t i = 0;
    auto finish = [&] {
        if (current.size() >= 3)
            rings.push_back(std::move(current));
        // Leaves the ring empty in both cases, after a move as well as after a rejected short
        // ring.
        current.clear();
    };
    while (i < g.size()) {
        const uint32_t c = g[i++];
        // The low three bits are the command and the rest the repeat count: 26 is 3 * 8 + 2, a
        // line through three points.
        const uint32_t id = c & 7, count = c >> 3;
        if (id == 1 || id == 2) {
            bool ended = false;
            for (uint32_t k = 0; k < count; ++k) {
                // A count larger than the data left stops decoding here; it is never used to
                // reserve memory. The points read so far still go through the final finish().
                if (g.size() - i < 2) {
                    ended = true;
                    break;
                }
                cx += zigzag(g[i]);
                cy += zigzag(g[i + 1]);
                i += 2;
                // A move starts a new ring, so the previous one is stored before the new point is
                // added.
                if (id == 1)
                    finish();
                current.push_back({static_cast<double>(cx), static_cast<double>(cy)});
            }
            if (ended)
                break;
        } else if (id == 7) {
            // Closing stores the ring but leaves the cursor where it was, as the next move is
            // relative to it.
            finish();
        } else {
            // The length of an unknown command's parameters is not known, so nothing after it
            // could be read in step.
            break;
        }
    }
    finish();
    return rings;
}

void readLayer(std::span<const std::byte> data, const std::string &layerName, int zoom, int64_t tileX, int64_t tileY,
               std::vector<SceneFeature> &out)
{
    std::string name;
    std::vector<RawFeature> features;
    std::vector<std::string> keys;
    std::vector<SceneValue> values;
    // The extent the format defines for layers that do not state one.
    double extent = 4096.0;
    forEachField(data, [&](const ProtoField &field) {
        const std::span<const std::byte> bytes(reinterpret_cast<const std::byte *>(field.data), field.size);
        if (field.number == 1 && field.wireType == 2)
            name = base::fieldString(field);
        else if (field.number == 2 && field.wireType == 2)
            features.push_back(readFeature(bytes));
        else if (field.number == 3 && field.wireType == 2)
            keys.push_back(base::fieldString(field));
        else if (field.number == 4 && field.wireType == 2)
            values.push_back(readValue(bytes));
        else if (field.number == 5 && field.wireType == 0)
            extent = static_cast<double>(field.value);
    });
    // Tested only after the whole layer is read, because the name may stand anywhere in the
    // message.
    if (name != layerName || !(extent > 0.0))
        return;
    const double fx = static_cast<double>(tileX), fy = static_cast<double>(tileY);
    for (const RawFeature &raw : features) {
        // Type 3 is a polygon; points and lines are not wanted here.
        if (raw.type != 3)
            continue;
        SceneProperties properties;
        // Tags are pairs of key index and value index. An odd last entry is ignored, and a pair
        // that points outside either table is skipped.
        for (size_t t = 0; t + 1 < raw.tags.size(); t += 2) {
            const uint32_t k = raw.tags[t], v = raw.tags[t + 1];
            if (k < keys.size() && v < values.size())
                properties[keys[k]] = values[v];
        }
        size_t current = SIZE_MAX; // index into `out`, which may grow
        for (const TileRing &ring : decodeGeometry(raw.geometry)) {
            const double area = Triangulator::signedArea(ring);
            if (area == 0.0)
                continue;
            std::vector<std::array<double, 2>> converted;
            converted.reserve(ring.size());
            // Tile units become fractional tile columns and rows: x 2048 of extent 4096 in tile
            // column 5 is column 5.5.
            for (const auto &p : ring)
                converted.push_back(
                    {vesk::base::tileColumnToLon(p[0] / extent + fx, zoom), vesk::base::tileRowToLat(p[1] / extent + fy, zoom)});
            // A positive area opens a polygon with its own copy of the properties. A negative one
            // is a hole of the latest polygon, except that the first usable ring of a feature
            // always opens one, so holes never attach to the feature before.
            if (area > 0.0 || current == SIZE_MAX) {
                current = out.size();
                out.push_back(SceneFeature{{std::move(converted)}, properties});
            } else {
                out[current].rings.push_back(std::move(converted));
            }
        }
    }
}

} // namespace

std::optional<std::vector<SceneFeature>> decodeMvtScene(std::span<const std::byte> bytes, const std::string &layerName, int zoom,
                                                        int64_t tileX, int64_t tileY)
{
    // Declared outside the block because `bytes` is pointed at its contents and must stay valid
    // until the layers are read.
    std::optional<std::vector<std::byte>> inflated;
    // The two bytes every gzip stream begins with; other input is taken as a plain tile.
    if (bytes.size() >= 2 && bytes[0] == std::byte{0x1F} && bytes[1] == std::byte{0x8B}) {
        inflated = gunzipBytes(bytes);
        if (!inflated)
            return std::nullopt;
        bytes = *inflated;
    }
    std::vector<SceneFeature> out;
    const bool read = forEachField(bytes, [&](const ProtoField &field) {
        // Layers are handled one by one, so several with the wanted name all add to the same list.
        if (field.number == 3 && field.wireType == 2)
            readLayer({reinterpret_cast<const std::byte *>(field.data), static_cast<size_t>(field.size)}, layerName, zoom, tileX,
                      tileY, out);
    });
    if (!read)
        return std::nullopt;
    return out;
}

} // namespace vesk::map::engine
