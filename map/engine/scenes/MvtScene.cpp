#include "map/engine/scenes/MvtScene.h"

#include "base/WebMercator.h"
#include "map/engine/io/Gunzip.h"
#include "map/engine/scenes/Triangulator.h"

#include <bit>
#include <cstdint>

namespace vesk::map::engine {

namespace {

class ProtoReader {
public:
    explicit ProtoReader(std::span<const std::byte> data) : m_data(data) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_position >= m_data.size(); }

    // Reads the next field's number and wire type; false at the end of the
    // message or once reading has failed.
    bool nextKey(uint64_t &field, uint32_t &wire)
    {
        if (!m_ok || atEnd())
            return false;
        const uint64_t key = varint();
        if (!m_ok)
            return false;
        field = key >> 3;
        wire = static_cast<uint32_t>(key & 7);
        return true;
    }

    uint64_t varint()
    {
        if (!m_ok)
            return 0;
        uint64_t value = 0;
        for (int i = 0; i < 10; ++i) {
            if (m_position >= m_data.size())
                return fail();
            const auto b = static_cast<uint8_t>(m_data[m_position++]);
            value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80))
                return value;
        }
        return fail();
    }

    uint64_t fixed(size_t bytes)
    {
        if (!m_ok || m_data.size() - m_position < bytes)
            return fail();
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value |= static_cast<uint64_t>(static_cast<uint8_t>(m_data[m_position + i])) << (8 * i);
        m_position += bytes;
        return value;
    }

    std::span<const std::byte> bytes()
    {
        const uint64_t length = varint();
        if (!m_ok || length > m_data.size() - m_position) {
            fail();
            return {};
        }
        auto out = m_data.subspan(m_position, static_cast<size_t>(length));
        m_position += static_cast<size_t>(length);
        return out;
    }

    void skip(uint32_t wireType)
    {
        switch (wireType) {
        case 0:
            varint();
            break;
        case 1:
            fixed(8);
            break;
        case 2:
            bytes();
            break;
        case 5:
            fixed(4);
            break;
        default:
            fail();
        }
    }

    std::vector<uint32_t> packed()
    {
        std::vector<uint32_t> out;
        ProtoReader inner(bytes());
        while (m_ok && !inner.atEnd()) {
            const uint64_t v = inner.varint();
            if (!inner.ok()) {
                out.push_back(0);
                break;
            }
            out.push_back(static_cast<uint32_t>(v));
        }
        return out;
    }

private:
    uint64_t fail()
    {
        m_ok = false;
        return 0;
    }

    std::span<const std::byte> m_data;
    size_t m_position = 0;
    bool m_ok = true;
};

int64_t zigzag(uint64_t n)
{
    return static_cast<int64_t>(n >> 1) ^ -static_cast<int64_t>(n & 1);
}

std::string text(std::span<const std::byte> b)
{
    return std::string(reinterpret_cast<const char *>(b.data()), b.size());
}

struct RawFeature {
    std::vector<uint32_t> tags;
    int32_t type = 0;
    std::vector<uint32_t> geometry;
};

RawFeature readFeature(std::span<const std::byte> data)
{
    RawFeature f;
    ProtoReader r(data);
    uint64_t field = 0;
    uint32_t wire = 0;
    while (r.nextKey(field, wire)) {
        if (field == 2 && wire == 2)
            f.tags = r.packed();
        else if (field == 3 && wire == 0)
            f.type = static_cast<int32_t>(r.varint());
        else if (field == 4 && wire == 2)
            f.geometry = r.packed();
        else
            r.skip(wire);
    }
    return f;
}

SceneValue readValue(std::span<const std::byte> data)
{
    SceneValue value = std::string();
    ProtoReader r(data);
    uint64_t field = 0;
    uint32_t wire = 0;
    while (r.nextKey(field, wire)) {
        switch (field) {
        case 1: {
            const auto b = r.bytes();
            if (r.ok())
                value = text(b);
            break;
        }
        case 2: {
            const auto v = static_cast<uint32_t>(r.fixed(4));
            if (r.ok())
                value = static_cast<double>(std::bit_cast<float>(v));
            break;
        }
        case 3: {
            const uint64_t v = r.fixed(8);
            if (r.ok())
                value = std::bit_cast<double>(v);
            break;
        }
        case 4: {
            const uint64_t v = r.varint();
            if (r.ok())
                value = static_cast<double>(static_cast<int64_t>(v));
            break;
        }
        case 5: {
            const uint64_t v = r.varint();
            if (r.ok())
                value = static_cast<double>(v);
            break;
        }
        case 6: {
            const uint64_t v = r.varint();
            if (r.ok())
                value = static_cast<double>(zigzag(v));
            break;
        }
        case 7: {
            const uint64_t v = r.varint();
            if (r.ok())
                value = v != 0;
            break;
        }
        default:
            r.skip(wire);
        }
    }
    return value;
}

using TileRing = Triangulator::Ring;

std::vector<TileRing> decodeGeometry(const std::vector<uint32_t> &g)
{
    std::vector<TileRing> rings;
    TileRing current;
    int64_t cx = 0, cy = 0;
    size_t i = 0;
    auto finish = [&] {
        if (current.size() >= 3)
            rings.push_back(std::move(current));
        current.clear();
    };
    while (i < g.size()) {
        const uint32_t c = g[i++];
        const uint32_t id = c & 7, count = c >> 3;
        if (id == 1 || id == 2) {
            bool ended = false;
            for (uint32_t k = 0; k < count; ++k) {
                if (g.size() - i < 2) {
                    ended = true;
                    break;
                }
                cx += zigzag(g[i]);
                cy += zigzag(g[i + 1]);
                i += 2;
                if (id == 1)
                    finish();
                current.push_back({static_cast<double>(cx), static_cast<double>(cy)});
            }
            if (ended)
                break;
        } else if (id == 7) {
            finish();
        } else {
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
    double extent = 4096.0;
    ProtoReader r(data);
    uint64_t field = 0;
    uint32_t wire = 0;
    while (r.nextKey(field, wire)) {
        if (field == 1 && wire == 2) {
            const auto b = r.bytes();
            if (r.ok())
                name = text(b);
        } else if (field == 2 && wire == 2) {
            const auto b = r.bytes();
            if (r.ok())
                features.push_back(readFeature(b));
        } else if (field == 3 && wire == 2) {
            const auto b = r.bytes();
            if (r.ok())
                keys.push_back(text(b));
        } else if (field == 4 && wire == 2) {
            const auto b = r.bytes();
            if (r.ok())
                values.push_back(readValue(b));
        } else if (field == 5 && wire == 0) {
            const uint64_t v = r.varint();
            if (r.ok())
                extent = static_cast<double>(v);
        } else {
            r.skip(wire);
        }
    }
    if (name != layerName || !(extent > 0.0))
        return;
    const double fx = static_cast<double>(tileX), fy = static_cast<double>(tileY);
    for (const RawFeature &raw : features) {
        if (raw.type != 3)
            continue;
        SceneProperties properties;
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
            for (const auto &p : ring)
                converted.push_back({vesk::base::tileColumnToLon(p[0] / extent + fx, zoom),
                                     vesk::base::tileRowToLat(p[1] / extent + fy, zoom)});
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

std::optional<std::vector<SceneFeature>> decodeMvtScene(std::span<const std::byte> bytes, const std::string &layerName,
                                                        int zoom, int64_t tileX, int64_t tileY)
{
    std::optional<std::vector<std::byte>> inflated;
    if (bytes.size() >= 2 && bytes[0] == std::byte{0x1F} && bytes[1] == std::byte{0x8B}) {
        inflated = gunzipBytes(bytes);
        if (!inflated)
            return std::nullopt;
        bytes = *inflated;
    }
    std::vector<SceneFeature> out;
    ProtoReader r(bytes);
    uint64_t field = 0;
    uint32_t wire = 0;
    while (r.nextKey(field, wire)) {
        if (field == 3 && wire == 2) {
            const auto layer = r.bytes();
            if (r.ok())
                readLayer(layer, layerName, zoom, tileX, tileY, out);
        } else {
            r.skip(wire);
        }
    }
    if (!r.ok())
        return std::nullopt;
    return out;
}

} // namespace vesk::map::engine
