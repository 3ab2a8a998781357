#pragma once

// Fixtures for the elevation tests: a small PNG encoder for terrain-RGB
// tiles, the two height encodings, and an in-memory tile archive that counts
// its reads.

#include "map/engine/archives/TileArchive.h"
#include "base/WebMercator.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>
#include <zlib.h>

namespace vesk::test::terrain {

// PNG colour types: 0 grey, 2 RGB, 6 RGBA. `samples` holds the rows top
// down, big-endian samples when the depth is 16.
inline std::string encodePng(int width, int height, int colourType, int bitDepth, const std::vector<uint8_t> &samples)
{
    const int channels = colourType == 0 ? 1 : colourType == 2 ? 3 : colourType == 4 ? 2 : 4;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * (bitDepth / 8);
    if (samples.size() != rowBytes * static_cast<std::size_t>(height))
        throw std::invalid_argument("sample count does not match the image");
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char *>(samples.data()) + rowBytes * y, rowBytes);
    }
    std::string compressed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf length = static_cast<uLongf>(compressed.size());
    compress2(reinterpret_cast<Bytef *>(compressed.data()), &length, reinterpret_cast<const Bytef *>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    compressed.resize(length);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    const auto chunk = [&png](const char *type, const std::string &data) {
        const auto be32 = [](std::uint32_t v) {
            return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                               static_cast<char>(v)};
        };
        const std::string body = std::string(type, 4) + data;
        png += be32(static_cast<std::uint32_t>(data.size())) + body +
               be32(static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string header;
    for (const std::uint32_t v : {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
        header +=
            std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    header += static_cast<char>(bitDepth);
    header += static_cast<char>(colourType);
    header += std::string(3, '\0');
    chunk("IHDR", header);
    chunk("IDAT", compressed);
    chunk("IEND", "");
    return png;
}

// An RGB(A) image whose every pixel has the same bytes.
inline std::string solidPng(int size, std::vector<uint8_t> pixel)
{
    std::vector<uint8_t> samples;
    for (int i = 0; i < size * size; ++i)
        samples.insert(samples.end(), pixel.begin(), pixel.end());
    return encodePng(size, size, pixel.size() == 4 ? 6 : 2, 8, samples);
}

// `png` with the width and height its header states changed (the header's
// checksum made again), the pixels left as they are.
inline std::string withStatedSize(std::string png, uint32_t width, uint32_t height)
{
    const auto put = [&png](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            png[at + size_t(i)] = char((value >> (24 - 8 * i)) & 0xff);
    };
    put(16, width);
    put(20, height);
    uint32_t crc = 0xffffffffu;
    for (size_t i = 12; i < 29; ++i) {
        crc ^= uint8_t(png[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    put(29, ~crc);
    return png;
}

inline std::vector<uint8_t> terrariumPixel(double height)
{
    const double v = height + 32768.0;
    const int r = static_cast<int>(std::floor(v / 256.0));
    const int g = static_cast<int>(std::floor(v - r * 256.0));
    const int b = static_cast<int>(std::lround((v - r * 256.0 - g) * 256.0));
    return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(std::min(b, 255))};
}

inline std::vector<uint8_t> mapboxPixel(double height)
{
    const auto v = static_cast<std::uint32_t>(std::lround((height + 10000.0) * 10.0));
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The sloping test terrain: a plane over Web Mercator position, so bilinear
// sampling of any tile gives it back exactly (up to the encoding's step).
inline double planeHeight(double mercatorX, double mercatorY)
{
    return 100.0 + 2000.0 * mercatorX + 1000.0 * mercatorY; // mercator X, Y in [0, 1]
}

// A terrarium tile of the plane, sampled at pixel centres.
inline std::string planeTile(int z, std::int64_t x, std::int64_t y, int size)
{
    std::vector<uint8_t> samples;
    const double tiles = std::exp2(z);
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            const double mx = (static_cast<double>(x) + (column + 0.5) / size) / tiles;
            const double my = (static_cast<double>(y) + (row + 0.5) / size) / tiles;
            const auto p = terrariumPixel(planeHeight(mx, my));
            samples.insert(samples.end(), p.begin(), p.end());
        }
    }
    return encodePng(size, size, 2, 8, samples);
}

// An archive held in memory: tiles by (z, x, y) or made by a function; every
// read is counted per tile.
class FakeArchive final : public vesk::map::engine::TileArchive {
public:
    using Key = std::tuple<int, std::uint32_t, std::uint32_t>;
    std::function<std::optional<std::string>(int, std::uint32_t, std::uint32_t)> maker;
    std::map<Key, std::string> tiles;

    std::optional<std::vector<uint8_t>> getTile(int32_t z, uint32_t x, uint32_t y) override
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_reads[{z, x, y}];
        }
        ++totalReads;
        std::optional<std::string> bytes;
        if (maker)
            bytes = maker(z, x, y);
        else if (const auto it = tiles.find({z, x, y}); it != tiles.end())
            bytes = it->second;
        if (!bytes)
            return std::nullopt;
        return std::vector<uint8_t>(bytes->begin(), bytes->end());
    }

    int readsOf(int z, std::uint32_t x, std::uint32_t y)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_reads.find({z, x, y});
        return it == m_reads.end() ? 0 : it->second;
    }

    std::atomic<int> totalReads{0};

private:
    std::mutex m_mutex;
    std::map<Key, int> m_reads;
};

} // namespace vesk::test::terrain
