#include "style/VectorTileDecoder.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string_view>

namespace vesk::style {

namespace {

using Bytes = std::span<const std::uint8_t>;

enum WireType : std::uint32_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

// The longest varint: ten bytes, the tenth giving only bit 63.
constexpr std::ptrdiff_t kMaxVarintBytes = 10;

// A varint read: the position after it (null when it could not be read)
// and its value. Returned by value, so both stay in registers.
struct VarintRead {
    const std::uint8_t *next;
    std::uint64_t value;
};

// The third and later bytes of a varint whose first two continue, with ten
// bytes readable from `p`.
[[gnu::noinline]] VarintRead readLongVarint(const std::uint8_t *p, std::uint64_t result)
{
    for (int i = 2; i < 9; ++i) {
        const std::uint64_t byte = p[i];
        result |= (byte & 0x7f) << (7 * i);
        if (byte < 0x80)
            return {p + i + 1, result};
    }
    const std::uint64_t byte = p[9];
    if (byte & 0x80)
        return {nullptr, 0};
    return {p + 10, result | ((byte & 1) << 63)};
}

// A varint read a byte at a time up to `end`; no position when it runs past
// `end` or the tenth byte would continue.
[[gnu::noinline]] VarintRead readVarintChecked(const std::uint8_t *p, const std::uint8_t *end)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (p >= end)
            return {nullptr, 0};
        const std::uint8_t byte = *p++;
        if (i == 9) {
            if (byte & 0x80)
                return {nullptr, 0};
            return {p, value | static_cast<std::uint64_t>(byte & 1) << 63};
        }
        value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80))
            return {p, value};
    }
    return {nullptr, 0};
}

// A varint with ten bytes readable from `p`; no position when the tenth
// byte would continue.
[[gnu::always_inline]] inline VarintRead readVarintUnchecked(const std::uint8_t *p)
{
    const std::uint64_t first = p[0];
    if (first < 0x80)
        return {p + 1, first};
    const std::uint64_t second = p[1];
    const std::uint64_t both = (first & 0x7f) | ((second & 0x7f) << 7);
    return second < 0x80 ? VarintRead{p + 2, both} : readLongVarint(p, both);
}

// One varint of the message that ends at `end`, in a buffer that ends at
// `limit`, from `p` no further than `end`. While ten bytes remain before
// `limit` the bytes are read without a check each, and only the varint's
// end is checked against `end`: one that would run past it fails, as it
// does when read a byte at a time. `Far` says that the message ends at
// least kFarBytes before `limit`, so no read in it needs the first test.
constexpr std::ptrdiff_t kFarBytes = 2 * kMaxVarintBytes;

template <bool Far = false>
[[gnu::always_inline]] inline VarintRead readVarintAt(const std::uint8_t *p, const std::uint8_t *end, const std::uint8_t *limit)
{
    VarintRead read = Far || limit - p >= kMaxVarintBytes ? readVarintUnchecked(p) : readVarintChecked(p, end);
    if (read.next > end) [[unlikely]]
        read.next = nullptr;
    return read;
}

// Whether a message ends far enough before the buffer's end (see readVarintAt).
bool endsFar(Bytes bytes, const std::uint8_t *limit)
{
    return bytes.data() != nullptr && limit - (bytes.data() + bytes.size()) >= kFarBytes;
}

// A forward reader over one protobuf message's bytes. `limit` is the end of
// the whole buffer the message lies in (see readVarintAt).
template <bool Far = false>
class WireReader {
public:
    WireReader(Bytes bytes, const std::uint8_t *limit) : m_pos(bytes.data()), m_end(bytes.data() + bytes.size()), m_limit(limit)
    {}

    bool atEnd() const { return m_pos >= m_end; }

    [[gnu::always_inline]] bool readVarint(std::uint64_t &value)
    {
        const VarintRead read = readVarintAt<Far>(m_pos, m_end, m_limit);
        if (read.next == nullptr) [[unlikely]]
            return false;
        m_pos = read.next;
        value = read.value;
        return true;
    }

    [[gnu::always_inline]] bool readKey(std::uint32_t &field, std::uint32_t &wire)
    {
        std::uint64_t key = 0;
        if (!readVarint(key))
            return false;
        field = static_cast<std::uint32_t>(key >> 3);
        wire = static_cast<std::uint32_t>(key & 7);
        return true;
    }

    [[gnu::always_inline]] bool readLengthDelimited(Bytes &out)
    {
        std::uint64_t length = 0;
        if (!readVarint(length) || length > static_cast<std::uint64_t>(m_end - m_pos))
            return false;
        out = Bytes(m_pos, static_cast<std::size_t>(length));
        m_pos += length;
        return true;
    }

    bool readFixed(void *out, std::size_t size)
    {
        if (static_cast<std::size_t>(m_end - m_pos) < size)
            return false;
        std::memcpy(out, m_pos, size);
        m_pos += size;
        return true;
    }

    bool skip(std::uint32_t wire)
    {
        std::uint64_t ignored = 0;
        Bytes bytes;
        switch (wire) {
        case Varint: return readVarint(ignored);
        case Fixed64: return advance(8);
        case LengthDelimited: return readLengthDelimited(bytes);
        case Fixed32: return advance(4);
        default: return false;
        }
    }

private:
    bool advance(std::size_t count)
    {
        if (static_cast<std::size_t>(m_end - m_pos) < count)
            return false;
        m_pos += count;
        return true;
    }

    const std::uint8_t *m_pos;
    const std::uint8_t *m_end;
    const std::uint8_t *m_limit;
};

// Protobuf stores fixed-width numbers little-endian; so does this platform.
static_assert(std::endian::native == std::endian::little);

// A packed run of varints, each cut to 32 bits; a run that ends inside a
// varint keeps the values before it.
void appendPacked(Bytes bytes, const std::uint8_t *limit, std::vector<std::uint32_t> &out)
{
    WireReader<> reader(bytes, limit);
    std::uint64_t value = 0;
    while (!reader.atEnd() && reader.readVarint(value))
        out.push_back(static_cast<std::uint32_t>(value));
}

void setText(TileValue &slot, const std::uint8_t *bytes, std::size_t size)
{
    const auto *chars = reinterpret_cast<const char *>(bytes);
    auto *existing = std::get_if<std::string>(&slot);
    if (existing == nullptr) {
        slot.emplace<std::string>(chars, size);
    } else if (size != 0 && size <= existing->size()) {
        // Written over the text the slot holds, which is then cut.
        std::memcpy(existing->data(), chars, size);
        existing->erase(size);
    } else {
        existing->assign(chars, size);
    }
}

// The number a varint value field (4 int, 5 uint, 6 sint) stands for.
double varintNumber(std::uint32_t field, std::uint64_t varint)
{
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
    const std::uint8_t *p = bytes.data();
    const std::size_t size = bytes.size();
    if (size < 2)
        return false;
    // A float or double value: the key, then exactly its little-endian bytes.
    const auto fixedNumber = [&]<typename Number>(Number number) {
        if (size != 1 + sizeof number)
            return false;
        std::memcpy(&number, p + 1, sizeof number);
        slot = static_cast<double>(number);
        return true;
    };
    switch (p[0]) {
    case (1 << 3) | LengthDelimited:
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
    enum class Kind { None, Text, Number, Boolean } kind = Kind::None;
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
        if (failed || kind == Kind::None)
            text = Bytes();
        setText(slot, text.data(), text.size());
    } else if (kind == Kind::Number) {
        slot = number;
    } else {
        slot = flag;
    }
}

[[gnu::always_inline]] inline void decodeValue(Bytes bytes, const std::uint8_t *limit, TileValue &slot)
{
    if (!decodeSingleFieldValue(bytes, limit, slot))
        decodeAnyValue(bytes, limit, slot);
}

std::int64_t zigzag(std::uint32_t n) { return static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1); }

// Latitudes of the rows of one tile, computed once per row and kept for the
// thread's next layers and tiles while they share the tile row, zoom and
// extent. Rows from one extent above the tile to one below are kept. When
// the tile changes only the rows computed for the last one are cleared.
struct RowLatitudes {
    double extent = 0;
    std::int32_t zoom = -1;
    std::int32_t y = 0;
    std::int64_t first = 0;            // tile units of rows[0]
    std::vector<double> rows;          // NaN until computed
    std::vector<std::uint32_t> filled; // indices of the rows computed

    static constexpr double kMaxExtent = 16384;
};

[[gnu::noinline]] void rememberRow(RowLatitudes &rows, std::uint64_t row)
{
    rows.filled.push_back(static_cast<std::uint32_t>(row));
}

// Turns tile units into degrees for one tile. Division by a power of two is
// multiplication by its exact reciprocal, so tiles whose extent is one (as
// nearly all are) skip both divisions with the same results. Small enough
// to copy: a copy of its own lets the compiler keep it in registers while
// points are written.
class TileProjection {
public:
    TileProjection(double extent, std::int32_t zoom, std::int32_t x, std::int32_t y)
        : m_extent(extent), m_x(x), m_y(y), m_scale(std::ldexp(1.0, zoom)), m_inverseScale(1.0 / m_scale)
    {
        int exponent = 0;
        m_exactInverseExtent = std::frexp(extent, &exponent) == 0.5 && std::isfinite(1.0 / extent);
        m_inverseExtent = 1.0 / extent;
        m_exactInverseScale = std::isfinite(m_inverseScale) && m_inverseScale != 0 && std::ldexp(m_inverseScale, zoom) == 1.0;
        thread_local RowLatitudes cache;
        if (extent <= RowLatitudes::kMaxExtent && extent == std::floor(extent)) {
            if (cache.extent != extent || cache.zoom != zoom || cache.y != y) {
                const auto units = static_cast<std::int64_t>(extent);
                const auto size = static_cast<std::size_t>(3 * units + 1);
                if (cache.rows.size() == size) {
                    for (const std::uint32_t row : cache.filled)
                        cache.rows[row] = std::numeric_limits<double>::quiet_NaN();
                } else {
                    cache.rows.assign(size, std::numeric_limits<double>::quiet_NaN());
                }
                cache.filled.clear();
                cache.extent = extent;
                cache.zoom = zoom;
                cache.y = y;
                cache.first = -units;
            }
            m_rows = &cache;
            m_firstRow = cache.first;
            m_rowData = cache.rows.data();
            m_rowCount = cache.rows.size();
        }
    }

    // Both the extent and the tile count are powers of two (as nearly always).
    bool exact() const { return m_exactInverseExtent && m_exactInverseScale; }

    // `Exact` true only when exact() is: the same results without the tests.
    template <bool Exact>
    [[gnu::always_inline]] std::pair<double, double> toLonLat(std::int64_t cx, std::int64_t cy) const
    {
        const double lon = (Exact ? exactTileFraction(cx, m_x) : tileFraction(cx, m_x)) * 360.0 - 180.0;
        const auto row = static_cast<std::uint64_t>(cy - m_firstRow);
        if (row < m_rowCount) [[likely]] {
            double lat = m_rowData[row];
            if (std::isnan(lat)) [[unlikely]] {
                lat = latitude(cy);
                m_rowData[row] = lat;
                rememberRow(*m_rows, row);
            }
            return {lon, lat};
        }
        return {lon, latitude(cy)};
    }

private:
    double exactTileFraction(std::int64_t c, double tile) const
    {
        return (static_cast<double>(c) * m_inverseExtent + tile) * m_inverseScale;
    }

    // ((c / extent) + tile) / scale, rounded as written.
    double tileFraction(std::int64_t c, double tile) const
    {
        const double within = m_exactInverseExtent ? static_cast<double>(c) * m_inverseExtent : static_cast<double>(c) / m_extent;
        return m_exactInverseScale ? (within + tile) * m_inverseScale : (within + tile) / m_scale;
    }

    // The Web Mercator latitude of a row: atan(sinh(n)), written as
    // 2 atan(e^n) - pi/2, which needs one exponential in place of sinh's
    // and agrees to a few units in the last place.
    double latitude(std::int64_t cy) const
    {
        const double n = std::numbers::pi * (1.0 - 2.0 * tileFraction(cy, m_y));
        return std::atan(std::exp(n)) * (360.0 / std::numbers::pi) - 90.0;
    }

    double m_extent;
    double m_x;
    double m_y;
    double m_scale;
    double m_inverseScale;
    double m_inverseExtent = 0;
    bool m_exactInverseExtent = false;
    bool m_exactInverseScale = false;
    // No rows kept (m_rowCount 0) for extents too large or not whole.
    RowLatitudes *m_rows = nullptr;
    std::int64_t m_firstRow = 0;
    double *m_rowData = nullptr;
    std::size_t m_rowCount = 0;
};

// A packed field's values, each cut to 32 bits, read straight from the one
// field most features have. `Far` as for readVarintAt.
template <bool Far>
class PackedBytes {
public:
    PackedBytes(Bytes packed, const std::uint8_t *limit)
        : m_pos(packed.data()), m_end(packed.data() + packed.size()), m_limit(limit)
    {}

    // False at the end, and at a varint cut short (values before it count).
    [[gnu::always_inline]] bool next(std::uint32_t &value)
    {
        // Far from the buffer's end a read at the field's end runs past it
        // and fails without this test.
        if (!Far && m_pos >= m_end)
            return false;
        const VarintRead read = readVarintAt<Far>(m_pos, m_end, m_limit);
        if (read.next == nullptr) [[unlikely]]
            return false;
        m_pos = read.next;
        value = static_cast<std::uint32_t>(read.value);
        return true;
    }

    // The next two values, as next(first) && next(second) reads them: with
    // room for both before the buffer's end, one check of where they end.
    [[gnu::always_inline]] bool nextPair(std::uint32_t &first, std::uint32_t &second)
    {
        if (!Far) {
            if (m_pos >= m_end)
                return false;
            if (m_limit - m_pos < kFarBytes) [[unlikely]]
                return next(first) && next(second);
        }
        // Both one byte long, as most are: one test for the two.
        std::uint16_t both = 0;
        std::memcpy(&both, m_pos, sizeof both);
        if (!(both & 0x8080)) [[likely]] {
            if (m_pos + 2 > m_end)
                return false;
            m_pos += 2;
            first = both & 0xff;
            second = both >> 8;
            return true;
        }
        const VarintRead a = readVarintUnchecked(m_pos);
        if (a.next == nullptr) [[unlikely]]
            return false;
        const VarintRead b = readVarintUnchecked(a.next);
        if (b.next == nullptr || b.next > m_end) [[unlikely]]
            return false;
        m_pos = b.next;
        first = static_cast<std::uint32_t>(a.value);
        second = static_cast<std::uint32_t>(b.value);
        return true;
    }

private:
    const std::uint8_t *m_pos;
    const std::uint8_t *m_end;
    const std::uint8_t *m_limit;
};

// The values gathered when a feature repeats a packed field.
class GatheredValues {
public:
    explicit GatheredValues(const std::vector<std::uint32_t> &values) : m_values(values) {}

    bool next(std::uint32_t &value)
    {
        if (m_at >= m_values.size())
            return false;
        value = m_values[m_at++];
        return true;
    }

    bool nextPair(std::uint32_t &first, std::uint32_t &second) { return next(first) && next(second); }

private:
    const std::vector<std::uint32_t> &m_values;
    std::size_t m_at = 0;
};

// Appends one feature's geometry to the layer's flat arrays: a part starts
// at every MoveTo (and at a LineTo that comes first); ClosePath repeats the
// part's first point. Commands cut short keep what was read before them.
// `Exact` is the projection's exact().
template <bool Exact, typename Values>
[[gnu::always_inline]] inline void decodeGeometry(Values commands, const TileProjection &projection, DecodedLayer &layer,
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
                if (!commands.nextPair(dx, dy)) {
                    feature.partCount = started;
                    return;
                }
                cx += zigzag(dx);
                cy += zigzag(dy);
                // Every point of a MoveTo starts a part, and so does the
                // first point of a LineTo that comes first.
                if (id == 1 || started == 0) [[unlikely]] {
                    starts.push_back(static_cast<std::uint32_t>(points.size()));
                    ++started;
                }
                points.push_back(projection.toLonLat<Exact>(cx, cy));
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

// Appends one feature's (key, value) index pairs to the layer's tags,
// dropping pairs whose indices lie beyond the tables.
template <typename Values>
[[gnu::always_inline]] inline void decodeTags(Values values, DecodedLayer &layer, DecodedLayer::Feature &feature)
{
    auto &tags = layer.tags;
    feature.firstTag = static_cast<std::uint32_t>(tags.size() / 2);
    const std::size_t keyCount = layer.keys.size();
    const std::size_t valueCount = layer.values.size();
    std::uint32_t kept = 0;
    for (std::uint32_t key = 0, value = 0; values.nextPair(key, value);) {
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
    std::vector<std::uint32_t> tags;
    std::vector<std::uint32_t> geometry;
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
    WireReader<Far> reader(bytes, limit);
    // Absent fields are empty, at a place within the buffer.
    Bytes geometryField = bytes.first(0), tagField = bytes.first(0);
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
            // A repeated field joins the values of all.
            if (field == 2)
                gatherPacked(packed, limit, tagField, tagFields, scratch.tags);
            else
                gatherPacked(packed, limit, geometryField, geometryFields, scratch.geometry);
        } else if (field == 3 && wire == Varint) {
            std::uint64_t type = 0;
            if (!reader.readVarint(type))
                return false;
            feature.type = type > 3 ? 0 : static_cast<std::int32_t>(type);
        } else if (!reader.skip(wire)) {
            return false;
        }
    }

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

enum class LayerOutcome { Failed, Skipped, Kept };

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
    // One feature for each message (a message that fails fails the layer).
    layer.features.resize(features.size());
    if (!(projection.exact() ? decodeFeatures<true>(features, limit, projection, scratch, layer)
                             : decodeFeatures<false>(features, limit, projection, scratch, layer)))
        return LayerOutcome::Failed;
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

} // namespace vesk::style
