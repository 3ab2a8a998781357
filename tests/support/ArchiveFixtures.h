#pragma once

// Pieces for writing small tile archives in tests and benchmarks: a picture
// as PNG bytes and the options of a whole-world PMTiles archive. Inline, so
// benchmark programs use them without the test support library.

#include "style/pmtiles/PmTilesWriter.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <string>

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
inline vesk::offline::PmTilesWriter::Options worldArchiveOptions(std::uint8_t tileType, int minZoom, int maxZoom, double latitude = 85.05)
{
    vesk::offline::PmTilesWriter::Options options;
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
    vesk::offline::PmTilesWriter writer;
    std::string error;
    if (!writer.open(path, worldArchiveOptions(tileType, 0, 0, 85), &error))
        return error.empty() ? "the archive could not be opened" : error;
    if (!writer.addTile(0, 0, 0, solidPngTile(colour)))
        return "the tile could not be added";
    if (!writer.finish(&error))
        return error.empty() ? "the archive could not be finished" : error;
    return {};
}

} // namespace vesk::test
