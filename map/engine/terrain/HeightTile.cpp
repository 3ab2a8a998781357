/*
 * Turns terrain-RGB images into grids of heights and reads single heights out of them. Decoding
 * checks the image's shape before it touches a pixel and marks pixels without data as NaN;
 * sampling relies on those marks to leave such pixels out of its blend. Neither function keeps
 * state.
 */
#include "map/engine/terrain/HeightTile.h"

#include "base/WebMercator.h"
#include "map/tiles/image/ImageDecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::map::engine {

using base::latToTileRow;
using base::lonToTileColumn;

std::optional<ElevationEncoding> parseElevationEncoding(std::string_view text)
{
    if (text == "terrarium")
        return kTerrariumEncoding;
    if (text == "mapbox")
        return kMapboxEncoding;
    return std::nullopt;
}

std::optional<std::shared_ptr<HeightTile>> decodeHeightTile(std::span<const std::byte> bytes, const HeightTileId &id,
                                                            ElevationEncoding encoding, std::string *refusal)
{
    // `refusal` is left untouched here, so the caller can tell a tile without data from one that
    // was refused.
    if (bytes.empty())
        return std::nullopt;
    const auto refuse = [refusal](std::string why) -> std::optional<std::shared_ptr<HeightTile>> {
        if (refusal)
            *refusal = std::move(why);
        return std::nullopt;
    };
    vesk::map::tiles::ImageDecodeLimits limits;
    limits.maximumWidth = kMaxHeightTileSize;
    limits.maximumHeight = kMaxHeightTileSize;
    limits.maximumPixels = int64_t{kMaxHeightTileSize} * kMaxHeightTileSize;
    const auto decoded = vesk::map::tiles::readImage(bytes, limits);
    if (!decoded.image)
        return refuse(decoded.errors.empty() ? "It is not an image." : decoded.errors.front());
    const vesk::map::tiles::ImageAsset &image = *decoded.image;

    // What the encoded image held decides: colour with 8 bits a channel.
    const int channels = image.sourceChannels;
    if (image.width <= 0 || image.width != image.height)
        return refuse("The image is not square.");
    // The test looks at the channels of the encoded image, because a grey image also arrives here
    // as four channels but its colours hold no height.
    if (channels < 3 || image.sourceBitDepth > 8)
        return refuse("The image does not hold colour with 8 bits a channel.");
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    // Guards the loop below, which reads four bytes for every pixel.
    if (image.channels != 4 || image.bytesPerChannel != 1 || image.pixelData.size() < pixels * 4)
        return refuse("The image was not decoded to colour.");

    auto tile = std::make_shared<HeightTile>();
    tile->id = id;
    tile->size = image.width;
    tile->heights.resize(pixels);
    // An image encoded with three channels has no alpha of its own, so its fourth byte is not
    // consulted.
    const bool alphaMarksNoData = channels == 4;
    const auto *rgba = reinterpret_cast<const unsigned char *>(image.pixelData.data());
    for (std::size_t i = 0; i < pixels; ++i) {
        const double r = rgba[4 * i];
        const double g = rgba[4 * i + 1];
        const double b = rgba[4 * i + 2];
        if (alphaMarksNoData && rgba[4 * i + 3] == 0) {
            tile->heights[i] = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        // Terrarium (128, 100, 128) gives 32,768 + 100 + 0.5 − 32,768 = 100.5 m. Mapbox (1, 134,
        // 160) gives 100,000 × 0.1 − 10,000 = 0 m.
        const double height =
            encoding == kTerrariumEncoding ? r * 256.0 + g + b / 256.0 - 32768.0 : (r * 65536.0 + g * 256.0 + b) * 0.1 - 10000.0;
        tile->heights[i] = static_cast<float>(height);
    }
    return tile;
}

double sampleHeightTile(const HeightTile &tile, double lat, double lon)
{
    const int size = tile.size;
    if (size <= 0 || tile.heights.size() < static_cast<std::size_t>(size) * static_cast<std::size_t>(size))
        return std::numeric_limits<double>::quiet_NaN();
    const int z = tile.id.z;
    // Pixel centres lie half a pixel in, hence the −0.5: the middle of a 256-pixel tile is 127.5,
    // halfway between pixels 127 and 128.
    double px = (lonToTileColumn(lon, z) - static_cast<double>(tile.id.x)) * size - 0.5;
    double py = (latToTileRow(lat, z) - static_cast<double>(tile.id.y)) * size - 0.5;
    // Places in the outer half pixel, or outside the tile, take the edge pixels.
    px = std::clamp(px, 0.0, static_cast<double>(size - 1));
    py = std::clamp(py, 0.0, static_cast<double>(size - 1));
    // NaN passes through std::clamp and must be caught before the casts to int, which are
    // undefined for it.
    if (std::isnan(px) || std::isnan(py))
        return std::numeric_limits<double>::quiet_NaN();

    const int i0 = static_cast<int>(std::floor(px));
    const int j0 = static_cast<int>(std::floor(py));
    const double fx = px - i0;
    const double fy = py - j0;
    // On the last pixel both corners are the same one, so no read leaves the grid.
    const int i1 = std::min(i0 + 1, size - 1);
    const int j1 = std::min(j0 + 1, size - 1);
    const auto at = [&](int row, int column) -> double {
        return tile.heights[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) + static_cast<std::size_t>(column)];
    };

    // The nearest pixel decides whether there is data, so known heights spread at most half a
    // pixel into a gap.
    if (std::isnan(at(fy < 0.5 ? j0 : j1, fx < 0.5 ? i0 : i1)))
        return std::numeric_limits<double>::quiet_NaN();

    const struct {
        int row, column;
        double weight;
    } corners[] = {
        {j0, i0, (1 - fx) * (1 - fy)},
        {j0, i1, fx * (1 - fy)},
        {j1, i0, (1 - fx) * fy},
        {j1, i1, fx * fy},
    };
    double sum = 0.0;
    double weights = 0.0;
    for (const auto &corner : corners) {
        const double h = at(corner.row, corner.column);
        if (std::isnan(h))
            continue;
        sum += h * corner.weight;
        weights += corner.weight;
    }
    // Dividing by the weights used makes up for corners left out: with weights 0.75 and 0.25 and
    // the second NaN, the result is 0.75h / 0.75 = h.
    return weights > 0.0 ? sum / weights : std::numeric_limits<double>::quiet_NaN();
}

} // namespace vesk::map::engine
