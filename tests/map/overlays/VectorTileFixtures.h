/*
 * Encodes small vector tiles by hand and parses test styles, so that tests can state geometry and
 * properties as plain values. encodeTile builds each message from the inside out: varints form
 * fields, fields form features, features and their tables form a layer, and layers form the tile.
 * tileBytes gives the same bytes in the form the painter takes.
 */
#pragma once

// Hand-made Mapbox Vector Tiles for the painter and vector overlay tests:
// features in tile coordinates (0 .. extent, y down) with text properties.

#include "style/VectorStyle.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include "tests/support/ResultReading.h"

namespace vesk::test::vector {

struct Feature {
    int type = 2; // 1 point, 2 line, 3 polygon
    // One entry per path or ring, in absolute coordinates; the encoder turns them into steps.
    // Empty entries are skipped.
    std::vector<std::vector<std::pair<int, int>>> parts;
    std::vector<std::pair<std::string, std::string>> properties;
};

struct Layer {
    std::string name;
    std::vector<Feature> features;
    int extent = 4096;
};

// Writes seven bits at a time, lowest first, with the top bit set on every byte but the last: 300
// becomes 0xac 0x02, and 0 is one zero byte.
inline void varint(std::string &out, uint64_t v)
{
    while (v >= 0x80) {
        out += char(uint8_t(v) | 0x80);
        v >>= 7;
    }
    out += char(v);
}

inline void key(std::string &out, uint32_t field, uint32_t wire) { varint(out, (uint64_t(field) << 3) | wire); }

inline void bytesField(std::string &out, uint32_t field, const std::string &bytes)
{
    key(out, field, 2);
    varint(out, bytes.size());
    out += bytes;
}

// Maps small negative numbers to small unsigned ones so that varints stay short: 1 becomes 2, -1
// becomes 1, and -64 becomes 127.
inline uint32_t zigzag(int32_t v) { return (uint32_t(v) << 1) ^ uint32_t(v >> 31); }

inline std::string encodeTile(const std::vector<Layer> &layers)
{
    std::string tile;
    for (const Layer &layer : layers) {
        std::string l;
        key(l, 15, 0);
        varint(l, 2);
        bytesField(l, 1, layer.name);
        std::vector<std::string> keys, values;
        // Returns the position of the text in the table, adding it when new, so that features of
        // one layer share entries. Tags are pairs of such positions.
        const auto index = [](std::vector<std::string> &table, const std::string &text) {
            for (size_t i = 0; i < table.size(); ++i)
                if (table[i] == text)
                    return uint32_t(i);
            table.push_back(text);
            return uint32_t(table.size() - 1);
        };
        std::string features;
        for (const Feature &feature : layer.features) {
            std::string f;
            std::vector<uint32_t> tags, geometry;
            for (const auto &[k, v] : feature.properties) {
                tags.push_back(index(keys, k));
                tags.push_back(index(values, v));
            }
            // The cursor runs on from part to part within a feature and starts at 0, 0 again for
            // the next one.
            int cx = 0, cy = 0;
            for (const auto &part : feature.parts) {
                if (part.empty())
                    continue;
                geometry.push_back((1u & 7) | (1u << 3));
                geometry.push_back(zigzag(part[0].first - cx));
                geometry.push_back(zigzag(part[0].second - cy));
                cx = part[0].first;
                cy = part[0].second;
                if (part.size() > 1) {
                    // Command 2 with the number of remaining points above the low three bits: a
                    // five-point ring gives 2 | 4 << 3 = 34.
                    geometry.push_back((2u & 7) | (uint32_t(part.size() - 1) << 3));
                    for (size_t i = 1; i < part.size(); ++i) {
                        geometry.push_back(zigzag(part[i].first - cx));
                        geometry.push_back(zigzag(part[i].second - cy));
                        cx = part[i].first;
                        cy = part[i].second;
                    }
                }
                // Closing a ring takes no coordinates and leaves the cursor where it is.
                if (feature.type == 3)
                    geometry.push_back((7u & 7) | (1u << 3));
            }
            const auto packed = [&](uint32_t field, const std::vector<uint32_t> &values) {
                std::string body;
                for (uint32_t v : values)
                    varint(body, v);
                bytesField(f, field, body);
            };
            if (!tags.empty())
                packed(2, tags);
            key(f, 3, 0);
            varint(f, uint64_t(feature.type));
            packed(4, geometry);
            bytesField(features, 2, f);
        }
        // The tables are complete only after all features are encoded, so they are written behind
        // them.
        l += features;
        for (const std::string &k : keys)
            bytesField(l, 3, k);
        for (const std::string &v : values) {
            std::string value;
            bytesField(value, 1, v);
            bytesField(l, 4, value);
        }
        key(l, 5, 0);
        varint(l, uint64_t(layer.extent));
        bytesField(tile, 3, l);
    }
    return tile;
}

inline std::vector<uint8_t> tileBytes(const std::vector<Layer> &layers)
{
    const std::string t = encodeTile(layers);
    return {t.begin(), t.end()};
}

inline vesk::style::VectorStyle styleOf(const std::string &json)
{
    std::string error;
    std::optional<vesk::style::VectorStyle> style = vesk::test::optionalOf(vesk::style::parseVectorStyle(json), error);
    // Throwing lets the function return a style by value and makes a mistyped test style fail with
    // the parser's message.
    if (!style)
        throw std::runtime_error("test style: " + error);
    return *style;
}

} // namespace vesk::test::vector
