#include "gis/TileMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::gis {

namespace {

// Zoom levels beyond 0..30 do not fit the 32-bit tile numbers.
constexpr int kMinZoom = 0;
constexpr int kMaxZoom = 30;

double tilesAcross(int z)
{
    return std::ldexp(1.0, z);
}

// floor() as an int; values beyond the int range (the poles) are held at its
// ends and NaN gives 0.
int floorToInt(double v)
{
    const double f = std::floor(v);
    if (std::isnan(f))
        return 0;
    if (f <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (f >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(f);
}

void replaceFirst(std::string &text, const std::string &token, const std::string &replacement)
{
    const std::size_t at = text.find(token);
    if (at != std::string::npos)
        text.replace(at, token.size(), replacement);
}

const char *const kSubdomains[3] = {"a", "b", "c"};

} // namespace

int lonToTileX(double lon, int z)
{
    return floorToInt((lon + 180.0) / 360.0 * tilesAcross(z));
}

int latToTileY(double lat, int z)
{
    const double s = std::sin(lat * 3.141592653589793 / 180.0);
    const double t = std::log((s + 1.0) / (1.0 - s)) / 12.566370614359172;
    return floorToInt(tilesAcross(z) * (0.5 - t));
}

int64_t countTiles(const TileBox &box, int minZoom, int maxZoom)
{
    if (maxZoom < minZoom)
        return 0;
    int64_t count = 0;
    for (int z = std::max(minZoom, kMinZoom); z <= std::min(maxZoom, kMaxZoom); ++z) {
        const int64_t n = int64_t{1} << z;
        const int64_t cols
            = std::min<int64_t>(int64_t{lonToTileX(box.east, z)} - lonToTileX(box.west, z) + 1, n);
        const int64_t rows
            = std::min<int64_t>(int64_t{latToTileY(box.south, z)} - latToTileY(box.north, z) + 1, n);
        count += std::max<int64_t>(cols, 1) * std::max<int64_t>(rows, 1);
    }
    return count;
}

std::vector<TileRequest> tileRequests(
    const TileBox &box, int minZoom, int maxZoom, const std::string &urlTemplate)
{
    std::vector<TileRequest> requests;
    if (maxZoom < minZoom)
        return requests;
    for (int z = std::max(minZoom, kMinZoom); z <= std::min(maxZoom, kMaxZoom); ++z) {
        const int last = (static_cast<int32_t>(1) << z) - 1;
        auto limit = [last](int v) { return std::max(std::min(v, last), 0); };
        const int x0 = limit(lonToTileX(box.west, z));
        const int x1 = limit(lonToTileX(box.east, z));
        const int y0 = limit(latToTileY(box.north, z));
        const int y1 = limit(latToTileY(box.south, z));
        for (int x = x0; x <= x1; ++x) {
            for (int y = y0; y <= y1; ++y) {
                std::string url = urlTemplate;
                replaceFirst(url, "{z}", std::to_string(z));
                replaceFirst(url, "{x}", std::to_string(x));
                replaceFirst(url, "{y}", std::to_string(y));
                replaceFirst(url, "{s}", kSubdomains[(x + y) % 3]);
                replaceFirst(url, "{r}", "");
                requests.push_back(TileRequest{z, x, y, std::move(url)});
            }
        }
    }
    return requests;
}

} // namespace vesk::gis
