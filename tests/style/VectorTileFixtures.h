/*
 * Builds vector tile messages from the inside out: each feature and value is a writer of its own,
 * a layer embeds them as nested messages, and decode turns the finished tile into bytes for the
 * decoder. onlyFeature then unwraps a result that should hold exactly one feature.
 */
#pragma once

// Hand-made vector tiles for the decoder's tests: features, values and
// layers written field by field, and a tile decoded the nested way.

#include "style/VectorTileDecoder.h"
#include "tests/style/ProtobufWriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk::offline::tiletest {

using style::test::ProtobufWriter;

inline ProtobufWriter feature(std::uint64_t type, const std::vector<std::uint32_t> &geometry,
                              const std::vector<std::uint32_t> &tags = {})
{
    ProtobufWriter f;
    f.varint(1, 99);
    // An empty tag list leaves field 2 out of the message altogether.
    if (!tags.empty())
        f.packed(2, tags);
    f.varint(3, type);
    f.packed(4, geometry);
    return f;
}

inline ProtobufWriter stringValue(const std::string &text)
{
    ProtobufWriter v;
    v.bytes(1, text);
    return v;
}

inline ProtobufWriter layer(const std::string &name, const std::vector<ProtobufWriter> &features,
                            const std::vector<std::string> &keys = {}, const std::vector<ProtobufWriter> &values = {},
                            std::optional<std::uint64_t> extent = std::nullopt)
{
    ProtobufWriter l;
    l.varint(15, 2);
    l.bytes(1, name);
    for (const ProtobufWriter &f : features)
        l.message(2, f);
    for (const std::string &k : keys)
        l.bytes(3, k);
    for (const ProtobufWriter &v : values)
        l.message(4, v);
    // Without an extent the field is absent, so a test can see what the decoder does when the
    // layer states none.
    if (extent)
        l.varint(5, *extent);
    return l;
}

inline std::optional<vesk::style::TileLayers> decode(const ProtobufWriter &tile, int z = 0, int x = 0, int y = 0,
                                                     const std::set<std::string> *wanted = nullptr)
{
    const std::vector<std::uint8_t> bytes = tile.toBytes();
    return vesk::style::decodeVectorTile(bytes, z, x, y, wanted);
}

inline vesk::style::TileFeature onlyFeature(const std::optional<vesk::style::TileLayers> &layers, const std::string &name = "l")
{
    // No result, no such layer and a feature count other than one all record a failure without
    // stopping the test; the caller then gets a default feature.
    if (!layers || !layers->count(name) || layers->at(name).size() != 1) {
        ADD_FAILURE() << "expected one feature in layer " << name;
        return vesk::style::TileFeature();
    }
    return layers->at(name).front();
}

} // namespace vesk::offline::tiletest
