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

// Puts one value message into `slot`, reusing the text buffer a slot from an
// earlier tile holds. The last readable field wins; a message that fails to
// read, or holds no value field, gives empty text.
void decodeValue(Bytes bytes, TileValue &slot)
{
    enum class Kind { None, Text, Number, Boolean } kind = Kind::None;
    Bytes text;
    double number = 0;
    bool flag = false;
    WireReader reader(bytes);
    bool failed = false;
    while (!reader.atEnd()) {
        std::uint32_t field = 0, wire = 0;
        if (!reader.readKey(field, wire)) {
            failed = true;
            break;
        }
        std::uint64_t varint = 0;
        if (field == 1 && wire == LengthDelimited) {
            if (!reader.readLengthDelimited(text)) {
                failed = true;
                break;
            }
            kind = Kind::Text;
        } else if (field == 2 && wire == Fixed32) {
            float single = 0;
            if (!reader.readFixed(&single, sizeof single)) {
                failed = true;
                break;
            }
            number = static_cast<double>(single);
            kind = Kind::Number;
        } else if (field == 3 && wire == Fixed64) {
            if (!reader.readFixed(&number, sizeof number)) {
                failed = true;
                break;
            }
            kind = Kind::Number;
        } else if (field >= 4 && field <= 7 && wire == Varint) {
            if (!reader.readVarint(varint)) {
                failed = true;
                break;
            }
            kind = Kind::Number;
            switch (field) {
            case 4:
                number = static_cast<double>(static_cast<std::int64_t>(varint));
                break;
            case 5:
                number = static_cast<double>(varint);
                break;
            case 6:
                number = static_cast<double>(static_cast<std::int64_t>(varint >> 1) ^ -static_cast<std::int64_t>(varint & 1));
                break;
            default:
                flag = varint != 0;
                kind = Kind::Boolean;
                break;
            }
        } else if (!reader.skip(wire)) {
            failed = true;
            break;
        }
    }
    if (failed || kind == Kind::None || kind == Kind::Text) {
        if (failed || kind == Kind::None)
            text = Bytes();
        const auto *chars = reinterpret_cast<const char *>(text.data());
        if (auto *existing = std::get_if<std::string>(&slot))
            existing->assign(chars, text.size());
        else
            slot.emplace<std::string>(chars, text.size());
    } else if (kind == Kind::Number) {
        slot = number;
    } else {
        slot = flag;
    }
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

// Turns tile units into degrees for one tile. Division by a power of two is
// multiplication by its exact reciprocal, so tiles whose extent is one (as
// nearly all are) skip both divisions with the same results.
class TileProjection {
public:
    TileProjection(double extent, std::int32_t zoom, std::int32_t x, std::int32_t y)
        : extent_(extent), x_(x), y_(y), scale_(std::ldexp(1.0, zoom)), inverseScale_(1.0 / scale_)
    {
        int exponent = 0;
        exactInverseExtent_ = std::frexp(extent, &exponent) == 0.5 && std::isfinite(1.0 / extent);
        inverseExtent_ = 1.0 / extent;
        exactInverseScale_ = std::isfinite(inverseScale_) && inverseScale_ != 0 && std::ldexp(inverseScale_, zoom) == 1.0;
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
        const double lon = tileFraction(cx, x_) * 360.0 - 180.0;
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
    // ((c / extent) + tile) / scale, rounded as written.
    double tileFraction(std::int64_t c, double tile) const
    {
        const double within = exactInverseExtent_ ? static_cast<double>(c) * inverseExtent_
                                                  : static_cast<double>(c) / extent_;
        return exactInverseScale_ ? (within + tile) * inverseScale_ : (within + tile) / scale_;
    }

    // The Web Mercator latitude of a row: atan(sinh(n)), written as
    // 2 atan(e^n) - pi/2, which needs one exponential in place of sinh's
    // and agrees to a few units in the last place.
    double latitude(std::int64_t cy) const
    {
        const double n = std::numbers::pi * (1.0 - 2.0 * tileFraction(cy, y_));
        return std::atan(std::exp(n)) * (360.0 / std::numbers::pi) - 90.0;
    }

    double extent_;
    double x_;
    double y_;
    double scale_;
    double inverseScale_;
    double inverseExtent_ = 0;
    bool exactInverseExtent_ = false;
    bool exactInverseScale_ = false;
    RowLatitudes *rows_ = nullptr;
};

// A packed field's values, each cut to 32 bits: read straight from the one
// field most features have, or from the values gathered when a feature
// repeats the field.
class PackedValues {
public:
    explicit PackedValues(Bytes packed) : reader_(packed) {}
    explicit PackedValues(const std::vector<std::uint32_t> &gathered) : gathered_(&gathered) {}

    // False at the end, and at a varint cut short (values before it count).
    bool next(std::uint32_t &value)
    {
        if (gathered_) {
            if (at_ >= gathered_->size())
                return false;
            value = (*gathered_)[at_++];
            return true;
        }
        std::uint64_t wide = 0;
        if (reader_.atEnd() || !reader_.readVarint(wide))
            return false;
        value = static_cast<std::uint32_t>(wide);
        return true;
    }

private:
    WireReader reader_{Bytes()};
    const std::vector<std::uint32_t> *gathered_ = nullptr;
    std::size_t at_ = 0;
};

// Appends one feature's geometry to the layer's flat arrays: a part starts
// at every MoveTo (and at a LineTo that comes first); ClosePath repeats the
// part's first point. Commands cut short keep what was read before them.
void decodeGeometry(PackedValues commands, const TileProjection &projection, DecodedLayer &layer,
                    DecodedLayer::Feature &feature)
{
    auto &starts = layer.partStarts;
    auto &points = layer.points;
    feature.firstPart = static_cast<std::uint32_t>(starts.size());
    std::uint32_t started = 0;
    std::int64_t cx = 0, cy = 0;
    std::uint32_t command = 0;
    while (commands.next(command)) {
        const std::uint32_t id = command & 7;
        const std::uint32_t count = command >> 3;
        if (id == 1 || id == 2) {
            for (std::uint32_t c = 0; c < count; ++c) {
                std::uint32_t dx = 0, dy = 0;
                if (!commands.next(dx) || !commands.next(dy)) {
                    feature.partCount = started;
                    return;
                }
                cx += zigzag(dx);
                cy += zigzag(dy);
                if (id == 1 || started == 0) {
                    starts.push_back(static_cast<std::uint32_t>(points.size()));
                    ++started;
                }
                points.push_back(projection.toLonLat(cx, cy));
            }
        } else if (id == 7) {
            if (started > 0)
                points.push_back(points[starts.back()]);
        } else {
            break;
        }
    }
    feature.partCount = started;
}

// Buffers reused from feature to feature and layer to layer.
struct FeatureScratch {
    std::vector<std::uint32_t> tags;
    std::vector<std::uint32_t> geometry;
    std::vector<Bytes> features;
};

bool decodeFeature(Bytes bytes, const TileProjection &projection, FeatureScratch &scratch, DecodedLayer &layer)
{
    WireReader reader(bytes);
    std::vector<std::uint32_t> &tags = scratch.tags;
    std::vector<std::uint32_t> &geometry = scratch.geometry;
    tags.clear();
    geometry.clear();
    Bytes geometryField, tagField;
    int geometryFields = 0, tagFields = 0;
    DecodedLayer::Feature feature;
    while (!reader.atEnd()) {
        std::uint32_t field = 0, wire = 0;
        if (!reader.readKey(field, wire))
            return false;
        if ((field == 2 || field == 4) && wire == LengthDelimited) {
            Bytes packed;
            if (!reader.readLengthDelimited(packed))
                return false;
            if (field == 2) {
                if (tagFields == 1)
                    appendPacked(tagField, tags);
                if (++tagFields > 1)
                    appendPacked(packed, tags);
                tagField = packed;
            } else {
                // Kept as bytes; a repeated field joins the values of all.
                if (geometryFields == 1)
                    appendPacked(geometryField, geometry);
                if (++geometryFields > 1)
                    appendPacked(packed, geometry);
                geometryField = packed;
            }
        } else if (field == 3 && wire == Varint) {
            std::uint64_t type = 0;
            if (!reader.readVarint(type))
                return false;
            feature.type = type > 3 ? 0 : static_cast<std::int32_t>(type);
        } else if (!reader.skip(wire)) {
            return false;
        }
    }

    feature.firstTag = static_cast<std::uint32_t>(layer.tags.size() / 2);
    PackedValues tagValues = tagFields > 1 ? PackedValues(tags) : PackedValues(tagField);
    for (std::uint32_t key = 0, value = 0; tagValues.next(key) && tagValues.next(value);) {
        if (key >= layer.keys.size() || value >= layer.values.size())
            continue;
        layer.tags.push_back(key);
        layer.tags.push_back(value);
        ++feature.tagCount;
    }
    decodeGeometry(geometryFields > 1 ? PackedValues(geometry) : PackedValues(geometryField), projection, layer,
                   feature);
    // The points of a multipoint form one part.
    if (feature.type == 1 && feature.partCount > 1) {
        layer.partStarts.resize(feature.firstPart + 1);
        feature.partCount = 1;
    }
    layer.features.push_back(feature);
    return true;
}

enum class LayerOutcome { Failed, Skipped, Kept };

LayerOutcome decodeLayer(Bytes bytes, std::int32_t zoom, std::int32_t x, std::int32_t y,
                         const std::set<std::string> *wantedLayers, FeatureScratch &scratch, DecodedLayer &layer)
{
    WireReader reader(bytes);
    layer.name.clear();
    // Keys and values overwrite the slots an earlier tile left, keeping
    // their text buffers; the tables are cut to this layer's counts below.
    std::size_t keyCount = 0, valueCount = 0;
    layer.features.clear();
    layer.partStarts.clear();
    layer.points.clear();
    layer.tags.clear();
    std::vector<Bytes> &features = scratch.features;
    features.clear();
    double extent = 4096.0;
    while (!reader.atEnd()) {
        std::uint32_t field = 0, wire = 0;
        if (!reader.readKey(field, wire))
            return LayerOutcome::Failed;
        if (field >= 1 && field <= 4 && wire == LengthDelimited) {
            Bytes span;
            if (!reader.readLengthDelimited(span))
                return LayerOutcome::Failed;
            switch (field) {
            case 1:
                layer.name.assign(reinterpret_cast<const char *>(span.data()), span.size());
                break;
            case 2:
                features.push_back(span);
                break;
            case 3:
                if (keyCount < layer.keys.size())
                    layer.keys[keyCount].assign(reinterpret_cast<const char *>(span.data()), span.size());
                else
                    layer.keys.emplace_back(reinterpret_cast<const char *>(span.data()), span.size());
                ++keyCount;
                break;
            default:
                if (valueCount == layer.values.size())
                    layer.values.emplace_back();
                decodeValue(span, layer.values[valueCount++]);
                break;
            }
        } else if (field == 5 && wire == Varint) {
            std::uint64_t value = 0;
            if (!reader.readVarint(value))
                return LayerOutcome::Failed;
            extent = value == 0 ? 4096.0 : static_cast<double>(value);
        } else if (!reader.skip(wire)) {
            layer.keys.resize(keyCount);
            layer.values.resize(valueCount);
            return LayerOutcome::Failed;
        }
    }
    layer.keys.resize(keyCount);
    layer.values.resize(valueCount);

    if (wantedLayers && wantedLayers->find(layer.name) == wantedLayers->end())
        return LayerOutcome::Skipped;

    const TileProjection projection(extent, zoom, x, y);
    layer.features.reserve(features.size());
    for (const Bytes &featureBytes : features) {
        if (!decodeFeature(featureBytes, projection, scratch, layer))
            return LayerOutcome::Failed;
    }
    layer.partStarts.push_back(static_cast<std::uint32_t>(layer.points.size()));
    return LayerOutcome::Kept;
}

// The text a property copies into a feature: its name, and its value when that is text.
std::size_t propertyTextBytes(const std::string &key, const TileValue &value)
{
    const std::string *text = std::get_if<std::string>(&value);
    return key.size() + (text ? text->size() : 0);
}

} // namespace

const TileValue *DecodedLayer::property(const Feature &feature, std::string_view key) const
{
    for (std::uint32_t t = feature.tagCount; t-- > 0;) {
        const std::uint32_t at = 2 * (feature.firstTag + t);
        if (keys[tags[at]] == key)
            return &values[tags[at + 1]];
    }
    return nullptr;
}

bool decodeVectorTileInto(std::span<const std::uint8_t> bytes, std::int32_t zoom, std::int32_t x, std::int32_t y,
                          DecodedTile &out, const std::set<std::string> *wantedLayers)
{
    out.layerCount = 0;
    FeatureScratch scratch;
    WireReader reader(bytes);
    while (!reader.atEnd()) {
        std::uint32_t field = 0, wire = 0;
        if (!reader.readKey(field, wire)) {
            out.layerCount = 0;
            return false;
        }
        if (field == 3 && wire == LengthDelimited) {
            Bytes layerBytes;
            if (!reader.readLengthDelimited(layerBytes)) {
                out.layerCount = 0;
                return false;
            }
            if (out.layers.size() <= out.layerCount)
                out.layers.emplace_back();
            const LayerOutcome outcome =
                decodeLayer(layerBytes, zoom, x, y, wantedLayers, scratch, out.layers[out.layerCount]);
            if (outcome == LayerOutcome::Failed) {
                out.layerCount = 0;
                return false;
            }
            if (outcome == LayerOutcome::Kept)
                ++out.layerCount;
        } else if (!reader.skip(wire)) {
            out.layerCount = 0;
            return false;
        }
    }
    return true;
}

std::optional<TileLayers> decodeVectorTile(std::span<const std::uint8_t> bytes, std::int32_t zoom, std::int32_t x,
                                           std::int32_t y, const std::set<std::string> *wantedLayers)
{
    DecodedTile tile;
    if (!decodeVectorTileInto(bytes, zoom, x, y, tile, wantedLayers))
        return std::nullopt;
    TileLayers layers;
    std::size_t textBudget = kMaxFeatureTextBytes;
    for (std::size_t l = 0; l < tile.layerCount; ++l) {
        const DecodedLayer &layer = tile.layers[l];
        std::vector<TileFeature> &out = layers[layer.name];
        out.reserve(out.size() + layer.features.size());
        for (const DecodedLayer::Feature &decoded : layer.features) {
            TileFeature feature;
            feature.type = decoded.type;
            for (std::uint32_t t = 0; t < decoded.tagCount; ++t) {
                const std::uint32_t at = 2 * (decoded.firstTag + t);
                const std::string &key = layer.keys[layer.tags[at]];
                const TileValue &value = layer.values[layer.tags[at + 1]];
                const std::size_t cost = propertyTextBytes(key, value);
                if (cost > textBudget)
                    return std::nullopt;
                textBudget -= cost;
                feature.properties.insert_or_assign(key, value);
            }
            feature.parts.resize(decoded.partCount);
            for (std::uint32_t p = 0; p < decoded.partCount; ++p) {
                const auto points = layer.part(decoded, p);
                feature.parts[p].assign(points.begin(), points.end());
            }
            out.push_back(std::move(feature));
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
