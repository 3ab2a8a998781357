#include "style/VectorTileDecoder.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string_view>

namespace vesk::offline {

namespace {

using Bytes = std::span<const std::uint8_t>;

enum WireType : std::uint32_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

// A forward reader over one protobuf message's bytes.
class WireReader {
public:
    explicit WireReader(Bytes bytes) : pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    bool atEnd() const { return pos_ >= end_; }

    // At most 10 bytes; the tenth may not continue and gives only bit 63.
    bool readVarint(std::uint64_t &value)
    {
        value = 0;
        for (int i = 0; i < 10; ++i) {
            if (pos_ >= end_)
                return false;
            const std::uint8_t byte = *pos_++;
            if (i == 9) {
                if (byte & 0x80)
                    return false;
                value |= static_cast<std::uint64_t>(byte & 1) << 63;
                return true;
            }
            value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }

    bool readKey(std::uint32_t &field, std::uint32_t &wire)
    {
        std::uint64_t key = 0;
        if (!readVarint(key))
            return false;
        field = static_cast<std::uint32_t>(key >> 3);
        wire = static_cast<std::uint32_t>(key & 7);
        return true;
    }

    bool readLengthDelimited(Bytes &out)
    {
        std::uint64_t length = 0;
        if (!readVarint(length) || length > static_cast<std::uint64_t>(end_ - pos_))
            return false;
        out = Bytes(pos_, static_cast<std::size_t>(length));
        pos_ += length;
        return true;
    }

    bool readFixed(void *out, std::size_t size)
    {
        if (static_cast<std::size_t>(end_ - pos_) < size)
            return false;
        std::memcpy(out, pos_, size);
        pos_ += size;
        return true;
    }

    bool skip(std::uint32_t wire)
    {
        std::uint64_t ignored = 0;
        Bytes bytes;
        switch (wire) {
        case Varint:
            return readVarint(ignored);
        case Fixed64:
            return advance(8);
        case LengthDelimited:
            return readLengthDelimited(bytes);
        case Fixed32:
            return advance(4);
        default:
            return false;
        }
    }

private:
    bool advance(std::size_t count)
    {
        if (static_cast<std::size_t>(end_ - pos_) < count)
            return false;
        pos_ += count;
        return true;
    }

    const std::uint8_t *pos_;
    const std::uint8_t *end_;
};

// Protobuf stores fixed-width numbers little-endian; so does this platform.
static_assert(std::endian::native == std::endian::little);

// A packed run of varints, each cut to 32 bits; a run that ends inside a
// varint keeps the values before it.
void appendPacked(Bytes bytes, std::vector<std::uint32_t> &out)
{
    WireReader reader(bytes);
    std::uint64_t value = 0;
    while (!reader.atEnd() && reader.readVarint(value))
        out.push_back(static_cast<std::uint32_t>(value));
}

std::optional<TileValue> decodeValue(Bytes bytes)
{
    WireReader reader(bytes);
    std::optional<TileValue> value;
    while (!reader.atEnd()) {
        std::uint32_t field = 0, wire = 0;
        if (!reader.readKey(field, wire))
            return std::nullopt;
        std::uint64_t varint = 0;
        if (field == 1 && wire == LengthDelimited) {
            Bytes text;
            if (!reader.readLengthDelimited(text))
                return std::nullopt;
            value = std::string(reinterpret_cast<const char *>(text.data()), text.size());
        } else if (field == 2 && wire == Fixed32) {
            float number = 0;
            if (!reader.readFixed(&number, sizeof number))
                return std::nullopt;
            value = static_cast<double>(number);
        } else if (field == 3 && wire == Fixed64) {
            double number = 0;
            if (!reader.readFixed(&number, sizeof number))
                return std::nullopt;
            value = number;
        } else if (field >= 4 && field <= 7 && wire == Varint) {
            if (!reader.readVarint(varint))
                return std::nullopt;
            switch (field) {
            case 4:
                value = static_cast<double>(static_cast<std::int64_t>(varint));
                break;
            case 5:
                value = static_cast<double>(varint);
                break;
            case 6:
                value = static_cast<double>(static_cast<std::int64_t>(varint >> 1) ^ -static_cast<std::int64_t>(varint & 1));
                break;
            default:
                value = varint != 0;
                break;
            }
        } else if (!reader.skip(wire)) {
            return std::nullopt;
        }
    }
    return value;
}

std::int64_t zigzag(std::uint32_t n)
{
    return static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1);
}

// Latitudes of the rows of one tile, computed once per row and kept for the
// thread's next layers and tiles while they share the tile row, zoom and
// extent. Rows from one extent above the tile to one below are kept.
struct RowLatitudes {
    double extent = 0;
    std::int32_t zoom = -1;
    std::int32_t y = 0;
    std::int64_t first = 0;     // tile units of rows[0]
    std::vector<double> rows;   // NaN until computed

    static constexpr double kMaxExtent = 16384;
};

// Turns tile units into degrees for one tile.
class TileProjection {
public:
    TileProjection(double extent, std::int32_t zoom, std::int32_t x, std::int32_t y)
        : extent_(extent), x_(x), y_(y), scale_(std::ldexp(1.0, zoom))
    {
        thread_local RowLatitudes cache;
        if (extent <= RowLatitudes::kMaxExtent && extent == std::floor(extent)) {
            if (cache.extent != extent || cache.zoom != zoom || cache.y != y) {
                const auto units = static_cast<std::int64_t>(extent);
                cache.extent = extent;
                cache.zoom = zoom;
                cache.y = y;
                cache.first = -units;
                cache.rows.assign(static_cast<std::size_t>(3 * units + 1), std::numeric_limits<double>::quiet_NaN());
            }
            rows_ = &cache;
        }
    }

    std::pair<double, double> toLonLat(std::int64_t cx, std::int64_t cy) const
    {
        const double lon = ((static_cast<double>(cx) / extent_) + x_) / scale_ * 360.0 - 180.0;
        if (rows_) {
            const auto row = static_cast<std::uint64_t>(cy - rows_->first);
            if (row < rows_->rows.size()) {
                double &lat = rows_->rows[row];
                if (std::isnan(lat))
                    lat = latitude(cy);
                return {lon, lat};
            }
        }
        return {lon, latitude(cy)};
    }

private:
    double latitude(std::int64_t cy) const
    {
        const double n = std::numbers::pi * (1.0 - 2.0 * ((static_cast<double>(cy) / extent_) + y_) / scale_);
        return std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
    }

    double extent_;
    double x_;
    double y_;
    double scale_;
    RowLatitudes *rows_ = nullptr;
};

// Walks the commands once without output, giving the size of every part, so
// the parts can be allocated once at their final size.
void partSizes(const std::vector<std::uint32_t> &commands, std::vector<std::size_t> &sizes)
{
    sizes.clear();
    std::size_t i = 0;
    while (i < commands.size()) {
        const std::uint32_t command = commands[i++];
        const std::uint32_t id = command & 7;
        const std::uint32_t count = command >> 3;
        if (id == 1 || id == 2) {
            for (std::uint32_t c = 0; c < count; ++c) {
                if (commands.size() - i < 2)
                    return;
                i += 2;
                if (id == 1 || sizes.empty())
                    sizes.push_back(0);
                ++sizes.back();
            }
        } else if (id == 7) {
            if (!sizes.empty() && sizes.back() > 0)
                ++sizes.back();
        } else {
            return;
        }
    }
    return;
}

void decodeGeometry(const std::vector<std::uint32_t> &commands, const TileProjection &projection,
                    std::vector<std::size_t> &sizes, TileFeature &feature)
{
    partSizes(commands, sizes);
    auto &parts = feature.parts;
    parts.resize(sizes.size());
    for (std::size_t p = 0; p < sizes.size(); ++p)
        parts[p].reserve(sizes[p]);

    std::int64_t cx = 0, cy = 0;
    std::size_t i = 0;
    std::size_t current = 0; // parts started so far
    while (i < commands.size()) {
        const std::uint32_t command = commands[i++];
        const std::uint32_t id = command & 7;
        const std::uint32_t count = command >> 3;
        if (id == 1 || id == 2) {
            for (std::uint32_t c = 0; c < count; ++c) {
                if (commands.size() - i < 2)
                    return;
                cx += zigzag(commands[i]);
                cy += zigzag(commands[i + 1]);
                i += 2;
                if (id == 1 || current == 0)
                    ++current;
                parts[current - 1].push_back(projection.toLonLat(cx, cy));
            }
        } else if (id == 7) {
            if (current > 0 && !parts[current - 1].empty())
                parts[current - 1].push_back(parts[current - 1].front());
        } else {
            return;
        }
    }
}

void mergePointParts(TileFeature &feature)
{
    if (feature.type != 1 || feature.parts.size() <= 1)
        return;
    std::vector<std::pair<double, double>> merged;
    for (const auto &part : feature.parts)
        merged.insert(merged.end(), part.begin(), part.end());
    feature.parts.assign(1, std::move(merged));
}

struct LayerTables {
    std::vector<std::string> keys;
    std::vector<TileValue> values;
};

// Buffers reused from feature to feature.
struct FeatureScratch {
    std::vector<std::uint32_t> tags;
    std::vector<std::uint32_t> geometry;
    std::vector<std::size_t> partSizes;
};

// The text a property copies into a feature: its name, and its value when that is text.
std::size_t propertyTextBytes(const std::string &key, const TileValue &value)
{
    const std::string *text = std::get_if<std::string>(&value);
    return key.size() + (text ? text->size() : 0);
}

// `textBudget` is what the tile may still copy into feature properties; a
// feature that would copy more fails the decode.
bool decodeFeature(Bytes bytes, const LayerTables &tables, const TileProjection &projection, FeatureScratch &scratch,
                   std::size_t &textBudget, TileFeature &feature)
{
    WireReader reader(bytes);
    std::vector<std::uint32_t> &tags = scratch.tags;
    std::vector<std::uint32_t> &geometry = scratch.geometry;
    tags.clear();
    geometry.clear();
    while (!reader.atEnd()) {
        std::uint32_t field = 0, wire = 0;
        if (!reader.readKey(field, wire))
            return false;
        if ((field == 2 || field == 4) && wire == LengthDelimited) {
            Bytes packed;
            if (!reader.readLengthDelimited(packed))
                return false;
            appendPacked(packed, field == 2 ? tags : geometry);
        } else if (field == 3 && wire == Varint) {
            std::uint64_t type = 0;
            if (!reader.readVarint(type))
                return false;
            feature.type = type > 3 ? 0 : static_cast<std::int32_t>(type);
        } else if (!reader.skip(wire)) {
            return false;
        }
    }

    for (std::size_t t = 0; t + 1 < tags.size(); t += 2) {
        const std::uint32_t key = tags[t];
        const std::uint32_t value = tags[t + 1];
        if (key >= tables.keys.size() || value >= tables.values.size())
            continue;
        const std::size_t cost = propertyTextBytes(tables.keys[key], tables.values[value]);
        if (cost > textBudget)
            return false;
        textBudget -= cost;
        feature.properties.insert_or_assign(tables.keys[key], tables.values[value]);
    }
    decodeGeometry(geometry, projection, scratch.partSizes, feature);
    mergePointParts(feature);
    return true;
}

bool decodeLayer(Bytes bytes, std::int32_t zoom, std::int32_t x, std::int32_t y,
                 const std::set<std::string> *wantedLayers, std::size_t &textBudget, TileLayers &result)
{
    WireReader reader(bytes);
    std::string name;
    std::vector<Bytes> features;
    LayerTables tables;
    double extent = 4096.0;
    while (!reader.atEnd()) {
        std::uint32_t field = 0, wire = 0;
        if (!reader.readKey(field, wire))
            return false;
        if (field >= 1 && field <= 4 && wire == LengthDelimited) {
            Bytes span;
            if (!reader.readLengthDelimited(span))
                return false;
            switch (field) {
            case 1:
                name.assign(reinterpret_cast<const char *>(span.data()), span.size());
                break;
            case 2:
                features.push_back(span);
                break;
            case 3:
                tables.keys.emplace_back(reinterpret_cast<const char *>(span.data()), span.size());
                break;
            default: {
                std::optional<TileValue> value = decodeValue(span);
                tables.values.push_back(value ? std::move(*value) : TileValue(std::string()));
                break;
            }
            }
        } else if (field == 5 && wire == Varint) {
            std::uint64_t value = 0;
            if (!reader.readVarint(value))
                return false;
            extent = value == 0 ? 4096.0 : static_cast<double>(value);
        } else if (!reader.skip(wire)) {
            return false;
        }
    }

    if (wantedLayers && wantedLayers->find(name) == wantedLayers->end())
        return true;

    const TileProjection projection(extent, zoom, x, y);
    std::vector<TileFeature> &out = result[name];
    out.reserve(out.size() + features.size());
    FeatureScratch scratch;
    for (const Bytes &featureBytes : features) {
        TileFeature feature;
        if (!decodeFeature(featureBytes, tables, projection, scratch, textBudget, feature))
            return false;
        out.push_back(std::move(feature));
    }
    return true;
}

} // namespace

std::optional<TileLayers> decodeVectorTile(std::span<const std::uint8_t> bytes, std::int32_t zoom, std::int32_t x,
                                           std::int32_t y, const std::set<std::string> *wantedLayers)
{
    TileLayers layers;
    std::size_t textBudget = kMaxFeatureTextBytes;
    WireReader reader(bytes);
    while (!reader.atEnd()) {
        std::uint32_t field = 0, wire = 0;
        if (!reader.readKey(field, wire))
            return std::nullopt;
        if (field == 3 && wire == LengthDelimited) {
            Bytes layer;
            if (!reader.readLengthDelimited(layer) || !decodeLayer(layer, zoom, x, y, wantedLayers, textBudget, layers))
                return std::nullopt;
        } else if (!reader.skip(wire)) {
            return std::nullopt;
        }
    }
    return layers;
}

std::string propertyText(const TileFeature &feature, const std::string &key)
{
    const auto it = feature.properties.find(key);
    if (it == feature.properties.end())
        return std::string();
    if (const auto *text = std::get_if<std::string>(&it->second))
        return *text;
    if (const auto *flag = std::get_if<bool>(&it->second))
        return *flag ? "true" : "false";
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(it->second), std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

} // namespace vesk::offline
