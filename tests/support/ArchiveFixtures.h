#pragma once

// Pieces for writing small tile archives in tests and benchmarks: a picture
// as PNG bytes and the options of a whole-world PMTiles archive. Inline, so
// benchmark programs use them without the test support library.

#include "style/pmtiles/PmTilesWriter.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include "tests/support/ResultReading.h"

namespace vesk::test {

// `image` encoded as PNG; empty when Qt cannot encode it.
inline std::string pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A square tile of `side` pixels in one opaque colour, as PNG.
inline std::string solidPngTile(QRgb colour, int side = 256)
{
    QImage tile(side, side, QImage::Format_RGB32);
    tile.fill(colour);
    return pngBytes(tile);
}

// Options of an archive of `tileType` tiles (1 vector, 2 PNG) over zooms
// `minZoom` to `maxZoom`, covering every longitude between -`latitude` and
// `latitude`.
inline vesk::style::PmTilesWriter::Options worldArchiveOptions(std::uint8_t tileType, int minZoom, int maxZoom,
                                                               double latitude = 85.05)
{
    vesk::style::PmTilesWriter::Options options;
    options.tileType = tileType;
    options.minZoom = minZoom;
    options.maxZoom = maxZoom;
    options.south = -latitude;
    options.west = -180;
    options.north = latitude;
    options.east = 180;
    return options;
}

// Writes a whole-world archive (to 85°) of one zoom-0 tile of `tileType`
// holding a PNG of one colour (as terrarium heights: red × 256 + green +
// blue / 256 − 32768 metres). Empty on success, else what went wrong.
inline std::string writeOneTileArchive(const std::filesystem::path &path, std::uint8_t tileType, QRgb colour)
{
    vesk::style::PmTilesWriter writer;
    std::string error;
    if (!vesk::test::succeeded(writer.open(path, worldArchiveOptions(tileType, 0, 0, 85)), error))
        return error.empty() ? "the archive could not be opened" : error;
    if (!writer.addTile(0, 0, 0, solidPngTile(colour)))
        return "the tile could not be added";
    if (!vesk::test::optionalOf(writer.finish(), error))
        return error.empty() ? "the archive could not be finished" : error;
    return {};
}

// Writes a PMTiles archive of terrarium-encoded PNG tiles (red × 256 +
// green + blue / 256 − 32768 metres) over zooms `minZoom` to `maxZoom`
// (at most 14) for every tile touching the box south, west, north, east in
// degrees; `height`(lat, lon) gives the metres at each pixel's centre.
// Empty on success, else what went wrong.
inline std::string writeTerrariumArchive(const std::filesystem::path &path, double south, double west, double north, double east,
                                         int minZoom, int maxZoom, const std::function<double(double lat, double lon)> &height)
{
    vesk::style::PmTilesWriter::Options options;
    options.tileType = 2;
    options.minZoom = minZoom;
    options.maxZoom = maxZoom;
    options.south = south;
    options.west = west;
    options.north = north;
    options.east = east;
    vesk::style::PmTilesWriter writer;
    std::string error;
    if (!vesk::test::succeeded(writer.open(path, options), error))
        return error.empty() ? "the archive could not be opened" : error;
    const auto column = [](double lon, int z) { return int(std::floor((lon + 180.0) / 360.0 * double(1 << z))); };
    const auto row = [](double lat, int z) {
        const double r = lat * std::numbers::pi / 180.0;
        return int(std::floor((1.0 - std::asinh(std::tan(r)) / std::numbers::pi) / 2.0 * double(1 << z)));
    };
    for (int z = minZoom; z <= maxZoom; ++z) {
        const double n = double(1 << z);
        for (int x = column(west, z); x <= column(east, z); ++x)
            for (int y = row(north, z); y <= row(south, z); ++y) {
                QImage tile(256, 256, QImage::Format_RGB32);
                for (int py = 0; py < 256; ++py) {
                    const double my = (double(y) + (py + 0.5) / 256.0) / n;
                    const double lat = std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * my))) * 180.0 / std::numbers::pi;
                    for (int px = 0; px < 256; ++px) {
                        const double lon = (double(x) + (px + 0.5) / 256.0) / n * 360.0 - 180.0;
                        const double v = std::clamp(height(lat, lon) + 32768.0, 0.0, 65535.99);
                        const int whole = int(v);
                        tile.setPixel(px, py, qRgb(whole / 256, whole % 256, int((v - whole) * 256.0)));
                    }
                }
                if (!writer.addTile(z, x, y, pngBytes(tile)))
                    return "a tile could not be added";
            }
    }
    if (!vesk::test::optionalOf(writer.finish(), error))
        return error.empty() ? "the archive could not be finished" : error;
    return {};
}

} // namespace vesk::test
