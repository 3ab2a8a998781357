/*
 * Turns the bytes of a vector tile into layers of features in two passes over each layer. The
 * first pass fills the key and value tables and only notes where the feature messages lie; the
 * second decodes those messages, because tag indices and coordinates depend on tables and an
 * extent that may follow them in the bytes. Slots of a DecodedTile and a per-thread scratch keep
 * their buffers between calls, so counters, not container sizes, tell what is current while a
 * layer is read. A failure at any depth fails the whole tile. decodeVectorTile runs the same path
 * and then copies the flat arrays into self-contained features.
 */
#include "style/VectorTileDecoder.h"
#include "style/ProtobufWire.h"
#include "style/VectorTileGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace vesk::style {

namespace {

using namespace wire;
using geometry::decodeGeometry;
using geometry::TileProjection;

// Stores text in a value slot while keeping the slot's string buffer where it can. A slot holding
// a number or boolean has no string to reuse, so a new one is built in it.
void setText(TileValue &slot, const std::uint8_t *bytes, std::size_t size)
{
    const auto *chars = reinterpret_cast<const char *>(bytes);
    auto *existing = std::get_if<std::string>(&slot);
    if (existing == nullptr) {
        // `chars` may be null when `size` is 0, as for the empty text decodeAnyValue stores. That
        // is why the memcpy branch below asks for a size above 0.
        slot.emplace<std::string>(chars, size);
    } else if (size != 0 && size <= existing->size()) {
        // Written over the text the slot holds, which is then cut.
        std::memcpy(existing->data(), chars, size);
        // With "motorway" in the slot and "path" coming in, four bytes are overwritten and the
        // string is cut at 4.
        existing->erase(size);
    } else {
        existing->assign(chars, size);
    }
}

// The number a varint value field (4 int, 5 uint, 6 sint) stands for.
double varintNumber(std::uint32_t field, std::uint64_t varint)
{
    // Field 4 reads the 64 bits as two's complement, so all ones give -1. Field 6 is zigzag: 3
    // gives 1 ^ -1 = -2, and 4 gives 2 ^ 0 = 2. Whole numbers beyond 2^53 are rounded to the
    // nearest double.
    switch (field) {
    case 4: return static_cast<double>(static_cast<std::int64_t>(varint));
    case 5: return static_cast<double>(varint);
    default: return static_cast<double>(static_cast<std::int64_t>(varint >> 1) ^ -static_cast<std::int64_t>(varint & 1));
    }
}

// A value message of exactly one field, as encoders write them, read
// without the general loop. False when the message is anything else.
[[gnu::always_inline]] inline bool decodeSingleFieldValue(Bytes bytes, const std::uint8_t *limit, TileValue &slot)
{
    // The slot is written only once the whole message has matched, so a false return leaves it as
    // it was for decodeAnyValue.
    const std::uint8_t *p = bytes.data();
    const std::size_t size = bytes.size();
    if (size < 2)
        return false;
    // A float or double value: the key, then exactly its little-endian bytes.
    const auto fixedNumber = [&]<typename Number>(Number number) {
        // The size must be exact: 5 bytes for a float, 9 for a double. A longer message has
        // further fields, and a later one could replace this number.
        if (size != 1 + sizeof number)
            return false;
        std::memcpy(&number, p + 1, sizeof number);
        slot = static_cast<double>(number);
        return true;
    };
    // The first byte holds both field number and wire type, so a known field with an unexpected
    // wire type ends in the default case and goes to the general loop.
    switch (p[0]) {
    case (1 << 3) | LengthDelimited:
        // A byte below 0x80 is a complete length, so texts of up to 127 bytes are taken here.
        // "abc" makes a message of 5 bytes: key, length 3 and the text, which matches 2 + 3.
        if (p[1] < 0x80 && size == 2u + p[1]) {
            setText(slot, p + 2, p[1]);
            return true;
        }
        return false;
    case (2 << 3) | Fixed32: return fixedNumber(float{});
    case (3 << 3) | Fixed64: return fixedNumber(double{});
    case (4 << 3) | Varint:
    case (5 << 3) | Varint:
    case (6 << 3) | Varint:
    case (7 << 3) | Varint: {
        WireReader<> reader(bytes.subspan(1), limit);
        std::uint64_t varint = 0;
        // Bytes left after the varint mean another field follows, and the general loop has to
        // decide which one wins.
        if (!reader.readVarint(varint) || !reader.atEnd())
            return false;
        const std::uint32_t field = p[0] >> 3;
        if (field == 7)
            slot = varint != 0;
        else
            slot = varintNumber(field, varint);
        return true;
    }
    default: return false;
    }
}

// Puts one value message into `slot`, reusing the text buffer a slot from an
// earlier tile holds. The last readable field wins; a message that fails to
// read, or holds no value field, gives empty text.
[[gnu::noinline]] void decodeAnyValue(Bytes bytes, const std::uint8_t *limit, TileValue &slot)
{
    // `kind` records which of the three holders below was filled last; the others may keep
    // leftovers of earlier fields and are not looked at.
    enum class Kind { None, Text, Number, Boolean } kind = Kind::None;
    // A view into the message, copied into the slot only after the loop, so a text that a later
    // field replaces costs no copy.
    Bytes text;
    double number = 0;
    bool flag = false;
    WireReader<> reader(bytes, limit);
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
            if (field == 7) {
                flag = varint != 0;
                kind = Kind::Boolean;
            } else {
                number = varintNumber(field, varint);
                kind = Kind::Number;
            }
        } else if (!reader.skip(wire)) {
            failed = true;
            break;
        }
    }
    if (failed || kind == Kind::None || kind == Kind::Text) {
        // A failed read may come after a good text field, so the text is dropped here too. The
        // slot must still be written, or it would show the value of an earlier tile.
        if (failed || kind == Kind::None)
            text = Bytes();
        setText(slot, text.data(), text.size());
    } else if (kind == Kind::Number) {
        slot = number;
    } else {
        slot = flag;
    }
}

// Tries the short path first. Every value message leaves its slot filled, whatever it contains, so
// the indices of later values do not shift.
[[gnu::always_inline]] inline void decodeValue(Bytes bytes, const std::uint8_t *limit, TileValue &slot)
{
    if (!decodeSingleFieldValue(bytes, limit, slot))
        decodeAnyValue(bytes, limit, slot);
}

// Appends one feature's (key, value) index pairs to the layer's tags,
// dropping pairs whose indices lie beyond the tables.
template <typename Values>
[[gnu::always_inline]] inline void decodeTags(Values values, DecodedLayer &layer, DecodedLayer::Feature &feature)
{
    auto &tags = layer.tags;
    // Counted in pairs, not elements: with 6 entries in `tags` the feature's first pair is number
    // 3, and its pair t lies at 2 * (3 + t).
    feature.firstTag = static_cast<std::uint32_t>(tags.size() / 2);
    const std::size_t keyCount = layer.keys.size();
    const std::size_t valueCount = layer.values.size();
    std::uint32_t kept = 0;
    for (std::uint32_t key = 0, value = 0; values.nextPair(key, value);) {
        // Both tables have their final size by now, so readers of the kept tags can index them
        // without a check of their own.
        if (key >= keyCount || value >= valueCount) [[unlikely]]
            continue;
        tags.push_back(key);
        tags.push_back(value);
        ++kept;
    }
    feature.tagCount = kept;
}

// Buffers reused from feature to feature, layer to layer and tile to tile.
struct FeatureScratch {
    // Joined tag values of a feature that repeats the field. Stale until gatherPacked meets a
    // second field, so it may be read only when the field count is above 1.
    std::vector<std::uint32_t> tags;
    std::vector<std::uint32_t> geometry;
    // Views into the tile's bytes, not copies. They outlive the call that filled them, so
    // decodeLayer clears them before use.
    std::vector<Bytes> features;
};

// Tags and geometry a feature repeats, joined; rare enough to stay out of
// the loop over features.
[[gnu::noinline]] void decodeGathered(const FeatureScratch &scratch, bool tags, bool geometry, const TileProjection &projection,
                                      DecodedLayer &layer, DecodedLayer::Feature &feature)
{
    if (tags)
        decodeTags(GatheredValues(scratch.tags), layer, feature);
    if (geometry)
        decodeGeometry<false>(GatheredValues(scratch.geometry), projection, layer, feature);
}

// One packed field of a feature: the first is kept as it stands; a second
// and later ones join the values of all in `gathered`.
inline void gatherPacked(Bytes packed, const std::uint8_t *limit, Bytes &first, int &count, std::vector<std::uint32_t> &gathered)
{
    if (count == 0) {
        first = packed;
    } else {
        // Fields [1,2], [3,4] and [5,6] give 1 to 6: the second call clears the buffer and adds
        // the first two, the third only appends. The usual single field is never copied.
        if (count == 1) {
            gathered.clear();
            appendPacked(first, limit, gathered);
        }
        appendPacked(packed, limit, gathered);
    }
    ++count;
}

template <bool Exact, bool Far>
[[gnu::always_inline]] inline bool decodeFeature(Bytes bytes, const std::uint8_t *limit, const TileProjection &projection,
                                                 FeatureScratch &scratch, DecodedLayer &layer, DecodedLayer::Feature &out)
{
    // `Far` tells the readers whether the bytes end far enough from `limit`, as endsFar found; the
    // caller must pass the matching value.
    WireReader<Far> reader(bytes, limit);
    // Absent fields are empty, at a place within the buffer.
    Bytes geometryField = bytes.first(0), tagField = bytes.first(0);
    int geometryFields = 0, tagFields = 0;
    DecodedLayer::Feature feature;
    // The loop only collects the fields. They are decoded after it, since a later field may repeat
    // one already seen.
    while (!reader.atEnd()) {
        std::uint32_t field = 0, wire = 0;
        if (!reader.readKey(field, wire))
            return false;
        if ((field == 2 || field == 4) && wire == LengthDelimited) {
            Bytes packed;
            if (!reader.readLengthDelimited(packed))
                return false;
            // A repeated field joins the values of all.
            if (field == 2)
                gatherPacked(packed, limit, tagField, tagFields, scratch.tags);
            else
                gatherPacked(packed, limit, geometryField, geometryFields, scratch.geometry);
        } else if (field == 3 && wire == Varint) {
            std::uint64_t type = 0;
            if (!reader.readVarint(type))
                return false;
            // Compared as 64 bits before the cast; otherwise 4294967297 would be cut to 1 and pass
            // for a point.
            feature.type = type > 3 ? 0 : static_cast<std::int32_t>(type);
        } else if (!reader.skip(wire)) {
            return false;
        }
    }

    // Each of tags and geometry is decoded exactly once, either from its single field or from the
    // joined values, also when just one of them is repeated.
    if (tagFields > 1 || geometryFields > 1) [[unlikely]] {
        if (tagFields <= 1)
            decodeTags(PackedBytes<Far>(tagField, limit), layer, feature);
        decodeGathered(scratch, tagFields > 1, geometryFields > 1, projection, layer, feature);
        if (geometryFields <= 1)
            decodeGeometry<Exact>(PackedBytes<Far>(geometryField, limit), projection, layer, feature);
    } else {
        decodeTags(PackedBytes<Far>(tagField, limit), layer, feature);
        decodeGeometry<Exact>(PackedBytes<Far>(geometryField, limit), projection, layer, feature);
    }
    // The points of a multipoint form one part.
    if (feature.type == 1 && feature.partCount > 1) {
        // Keeps the first start and drops the rest, while the points stay. Starts 10, 11 and 12
        // shrink to 10, and the part then runs to the next start in the array. This needs the
        // feature's starts to be the last ones there.
        layer.partStarts.resize(feature.firstPart + 1);
        feature.partCount = 1;
    }
    out = feature;
    return true;
}

// A feature that ends near the buffer's end: rare, so kept out of the loop.
template <bool Exact>
[[gnu::noinline]] bool decodeFeatureNearEnd(Bytes bytes, const std::uint8_t *limit, const TileProjection &projection,
                                            FeatureScratch &scratch, DecodedLayer &layer, DecodedLayer::Feature &out)
{
    return decodeFeature<Exact, false>(bytes, limit, projection, scratch, layer, out);
}

// Every feature of a layer, with the projection a value of the loop's own.
template <bool Exact>
[[gnu::noinline]] bool decodeFeatures(const std::vector<Bytes> &features, const std::uint8_t *limit,
                                      const TileProjection projection, FeatureScratch &scratch, DecodedLayer &layer)
{
    // The caller must have sized `layer.features` to at least `features.size()`, and nothing may
    // resize it during the loop, because `out` points into it.
    DecodedLayer::Feature *out = layer.features.data();
    for (const Bytes &featureBytes : features) {
        const bool decoded = endsFar(featureBytes, limit)
                                 ? decodeFeature<Exact, true>(featureBytes, limit, projection, scratch, layer, *out)
                                 : decodeFeatureNearEnd<Exact>(featureBytes, limit, projection, scratch, layer, *out);
        if (!decoded)
            return false;
        ++out;
    }
    return true;
}

// Failed gives up the whole tile. Skipped leaves the slot to be overwritten by the next layer, and
// only Kept advances the count of layers.
enum class LayerOutcome { Failed, Skipped, Kept };

// Fills one layer slot, which may still hold a layer of an earlier tile or a skipped one of this
// tile.
template <bool Far>
LayerOutcome decodeLayer(Bytes bytes, const std::uint8_t *limit, std::int32_t zoom, std::int32_t x, std::int32_t y,
                         const std::set<std::string> *wantedLayers, FeatureScratch &scratch, DecodedLayer &layer)
{
    WireReader<Far> reader(bytes, limit);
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
            case 1: layer.name.assign(reinterpret_cast<const char *>(span.data()), span.size()); break;
            // Only noted, since keys, values and the extent may still follow.
            case 2: features.push_back(span); break;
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
                decodeValue(span, limit, layer.values[valueCount++]);
                break;
            }
        } else if (field == 5 && wire == Varint) {
            std::uint64_t value = 0;
            if (!reader.readVarint(value))
                return LayerOutcome::Failed;
            // An extent of 0 is treated like an absent one, because the projection divides by it.
            extent = value == 0 ? 4096.0 : static_cast<double>(value);
        } else if (!reader.skip(wire)) {
            layer.keys.resize(keyCount);
            layer.values.resize(valueCount);
            return LayerOutcome::Failed;
        }
    }
    layer.keys.resize(keyCount);
    layer.values.resize(valueCount);

    // Tested after the loop, as the name may stand anywhere in the message, but before the
    // features, so an unwanted layer costs no geometry work.
    if (wantedLayers && wantedLayers->find(layer.name) == wantedLayers->end())
        return LayerOutcome::Skipped;

    // Constructing it may clear the thread's kept row latitudes when the extent, zoom or row
    // differs, so it is done only for layers that are kept.
    const TileProjection projection(extent, zoom, x, y);
    // One feature for each message (a message that fails fails the layer).
    layer.features.resize(features.size());
    if (!(projection.exact() ? decodeFeatures<true>(features, limit, projection, scratch, layer)
                             : decodeFeatures<false>(features, limit, projection, scratch, layer)))
        return LayerOutcome::Failed;
    // The closing entry that DecodedLayer::part reads as the end of the last part. Starts 0 and 4
    // with 9 points become 0, 4, 9, so the last part has 5 points.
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

// Searches the feature's tags from the last to the first, so a repeated key gives the same value
// as the overwriting insert in decodeVectorTile. The pointer leads into the layer's table and
// holds until the layer is decoded into again.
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
    // `out.layers` keeps its size so that its buffers can be reused; entries from `layerCount` on
    // are leftovers.
    out.layerCount = 0;
    thread_local FeatureScratch scratch;
    const std::uint8_t *limit = bytes.data() + bytes.size();
    WireReader<> reader(bytes, limit);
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
                endsFar(layerBytes, limit)
                    ? decodeLayer<true>(layerBytes, limit, zoom, x, y, wantedLayers, scratch, out.layers[out.layerCount])
                    : decodeLayer<false>(layerBytes, limit, zoom, x, y, wantedLayers, scratch, out.layers[out.layerCount]);
            if (outcome == LayerOutcome::Failed) {
                // Also gives up the layers already decoded from this tile, so a caller never sees
                // half a tile.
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

std::optional<TileLayers> decodeVectorTile(std::span<const std::uint8_t> bytes, std::int32_t zoom, std::int32_t x, std::int32_t y,
                                           const std::set<std::string> *wantedLayers)
{
    DecodedTile tile;
    if (!decodeVectorTileInto(bytes, zoom, x, y, tile, wantedLayers))
        return std::nullopt;
    TileLayers layers;
    std::size_t textBudget = kMaxFeatureTextBytes;
    for (std::size_t l = 0; l < tile.layerCount; ++l) {
        const DecodedLayer &layer = tile.layers[l];
        // Layers of the same name share one entry, and their features follow each other in the
        // tile's order.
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
                // Compared before the subtraction, so the unsigned budget cannot wrap. A key
                // "name" with the text "Oslo" costs 8 bytes at each feature using it, while a
                // number or boolean costs only its key.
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

// Renders the stored alternative as text; std::get<double> below is reached only when the value is
// neither text nor boolean, so it cannot throw.
std::string propertyText(const TileFeature &feature, const std::string &key)
{
    const auto it = feature.properties.find(key);
    if (it == feature.properties.end())
        return std::string();
    if (const auto *text = std::get_if<std::string>(&it->second))
        return *text;
    if (const auto *flag = std::get_if<bool>(&it->second))
        return *flag ? "true" : "false";
    // Six significant digits fit easily: 1234567 becomes "1.23457e+06", and even a three-digit
    // exponent with signs needs only 13 characters. The result's error code therefore needs no
    // test.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(it->second), std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

} // namespace vesk::style
