// Makes the offline label archive: a PMTiles file of gzip-compressed vector
// tiles with two point layers, "ocean" (the hand-made table of waters) and
// "place" (the cities of the GeoNames table that Debian's libgeonames
// carries, about 15,000 people and up). Each feature has "name", "cls" and
// "mz" (the smallest view zoom at which the label shows); places also "pop".
// A tile of zoom z holds the features whose "mz" is at most z + 1, the
// deepest zoom every feature. The same inputs always give the same bytes.
//
//   vesk_make_labels WATERS.tsv OUTPUT.pmtiles

#include "data/VectorTileBytes.h"
#include "style/pmtiles/PmTilesWriter.h"

#include <geonames.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using vesk::data::bytesField;
using vesk::data::gzip;
using vesk::data::varint;
using vesk::data::varintField;
using vesk::data::zigzag;

// At this zoom main lifts its mz filter, so labels with an mz up to 22 still reach a tile.
constexpr int kMaxZoom = 7;
// Positions in a tile run from 0 to 4095. encodeLayer both scales by this and writes it into the
// layer, so the two agree.
constexpr int kExtent = 4096;
constexpr double kPi = 3.14159265358979323846;

// Both readers fill this by position in braces, so the order of the fields matters.
struct Label {
    std::string layer; // "ocean" or "place"
    std::string name;
    std::string cls;
    double lat = 0, lon = 0;
    unsigned mz = 0;
    std::uint64_t pop = 0; // places only
    // Tells a place with population 0, which still gets a "pop" tag, from a water, which gets
    // none.
    bool hasPop = false;
};

// The smallest view zoom of a place by its population.
unsigned placeMinZoom(std::uint64_t pop)
{
    // The least population shown from each zoom, largest first.
    static constexpr std::pair<std::uint64_t, unsigned> kZooms[] = {{5000000, 2}, {1000000, 3}, {500000, 4},
                                                                    {200000, 5},  {100000, 6},  {50000, 7}};
    // The first match wins, so the table must stay in falling order: 250000 fails the first three
    // rows and gets zoom 5.
    for (const auto &[least, zoom] : kZooms) {
        if (pop >= least)
            return zoom;
    }
    // Below 50000 people the label is left out of zooms 0 to 6 and is only in the zoom 7 tiles.
    return 8;
}

// The whole text must be one number: empty text, a leading space or trailing characters fail.
// from_chars also accepts "inf" and "nan", which the isfinite test turns away.
bool parseNumber(const std::string &text, double &out)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(out);
}

// Stops at the first bad line and returns false; labels from the lines before it stay in the
// vector.
bool readWaters(const char *path, std::vector<Label> &labels)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Empty fields are kept, so "a", two tabs and "b" give three fields and a missing class
        // does not shift the numbers after it.
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        double lat = 0, lon = 0, mz = 0;
        // The field count is tested first because the later tests index the fields. A name is
        // required but the class may be empty. The latitude limit stays inside the Web Mercator
        // square, which ends near 85.05.
        if (fields.size() != 5 || fields[0].empty() || !parseNumber(fields[2], lat) || !parseNumber(fields[3], lon) ||
            !parseNumber(fields[4], mz) || std::abs(lat) > 85.0 || std::abs(lon) > 180.0 || mz < 0 || mz > 22) {
            std::fprintf(stderr, "%s:%d: expected name, class, latitude, longitude, zoom\n", path, number);
            return false;
        }
        // The zoom loses its fraction here: 3.7 becomes 3.
        labels.push_back({"ocean", fields[0], fields[1], lat, lon, unsigned(mz), 0, false});
    }
    return true;
}

void readPlaces(std::vector<Label> &labels)
{
    const int count = geonames_get_n_cities();
    for (int i = 0; i < count; ++i) {
        GeonamesCity *city = geonames_get_city(i);
        if (!city)
            continue;
        const char *name = geonames_city_get_name(city);
        const double lat = geonames_city_get_latitude(city);
        const double lon = geonames_city_get_longitude(city);
        const std::uint64_t pop = geonames_city_get_population(city);
        // Unlike a bad line in the waters table, an unusable city is passed over without an error.
        if (name && *name && std::abs(lat) <= 85.0 && std::abs(lon) <= 180.0) {
            labels.push_back({"place", name, pop >= 100000 ? "city" : "town", lat, lon, placeMinZoom(pop), pop, true});
        }
        // Freed only after the label has its own copy of the name.
        geonames_city_free(city);
    }
}

// One layer of a tile (z, x, y) holding `labels` as points.
std::string encodeLayer(const std::string &name, const std::vector<const Label *> &labels, int z, int x, int y)
{
    std::string layer;
    varintField(layer, 15, 2);
    bytesField(layer, 1, name);
    // The tags below name these keys by position, 0 to 3, so a change of order here must be made
    // there too.
    std::vector<std::string> keys = {"name", "cls", "mz", "pop"};
    std::vector<std::string> values; // encoded Value messages
    std::map<std::string, std::uint32_t> valueIndex;
    // Gives equal values one shared entry: two labels with mz 5 point to the same index. The
    // encoded bytes begin with the field number, so a text and a number never share an entry.
    const auto valueOf = [&](const std::string &encoded) {
        const auto [it, added] = valueIndex.emplace(encoded, std::uint32_t(values.size()));
        if (added)
            values.push_back(encoded);
        return it->second;
    };
    const double n = std::ldexp(1.0, z);
    for (const Label *label : labels) {
        std::string tags;
        std::string text;
        bytesField(text, 1, label->name);
        varint(tags, 0);
        varint(tags, valueOf(text));
        if (!label->cls.empty()) {
            std::string cls;
            bytesField(cls, 1, label->cls);
            varint(tags, 1);
            varint(tags, valueOf(cls));
        }
        std::string mz;
        varintField(mz, 5, label->mz);
        varint(tags, 2);
        varint(tags, valueOf(mz));
        if (label->hasPop) {
            std::string pop;
            varintField(pop, 5, label->pop);
            varint(tags, 3);
            varint(tags, valueOf(pop));
        }
        const double fx = (label->lon + 180.0) / 360.0 * n;
        const double r = label->lat * kPi / 180.0;
        // Web Mercator row, counted in tiles from the north: the equator gives n / 2. tileRow uses
        // the same formula; if they differed, points would be clamped to the edge of a wrong tile.
        const double fy = (1.0 - std::asinh(std::tan(r)) / kPi) / 2.0 * n;
        // Rounding can reach the far edge: a share of 0.99995 gives 4095.8, rounds to 4096 and is
        // pulled back to 4095. Longitude 180 ends there too.
        const std::int64_t px = std::clamp<std::int64_t>(std::llround((fx - x) * kExtent), 0, kExtent - 1);
        const std::int64_t py = std::clamp<std::int64_t>(std::llround((fy - y) * kExtent), 0, kExtent - 1);
        std::string geometry;
        // One MoveTo command. The cursor starts at 0, 0 in each feature, so the offsets that
        // follow are the position itself.
        varint(geometry, (1u << 3) | 1u);
        varint(geometry, zigzag(px));
        varint(geometry, zigzag(py));
        std::string feature;
        bytesField(feature, 2, tags);
        varintField(feature, 3, 1);
        bytesField(feature, 4, geometry);
        bytesField(layer, 2, feature);
    }
    for (const std::string &k : keys)
        bytesField(layer, 3, k);
    for (const std::string &v : values)
        bytesField(layer, 4, v);
    varintField(layer, 5, kExtent);
    return layer;
}

// Longitude 10 at zoom 2 gives 190 / 360 * 4 = 2.11, so column 2. Longitude 180 would give column
// n, which the clamp brings back to the last one.
int tileColumn(double lon, int z)
{
    const int n = 1 << z;
    return std::clamp(int(std::floor((lon + 180.0) / 360.0 * n)), 0, n - 1);
}

int tileRow(double lat, int z)
{
    const int n = 1 << z;
    const double r = lat * kPi / 180.0;
    return std::clamp(int(std::floor((1.0 - std::asinh(std::tan(r)) / kPi) / 2.0 * n)), 0, n - 1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WATERS.tsv OUTPUT.pmtiles\n", argv[0]);
        return 2;
    }
    std::vector<Label> labels;
    if (!readWaters(argv[1], labels))
        return 1;
    readPlaces(labels);
    // Larger places and earlier zooms first within a tile; then by name and
    // position so that equal entries keep one order.
    std::stable_sort(labels.begin(), labels.end(), [](const Label &a, const Label &b) {
        // The populations are swapped between the sides to sort them downwards while the rest
        // sorts upwards. Entries equal in all five keep their reading order.
        return std::tie(a.mz, b.pop, a.name, a.lat, a.lon) < std::tie(b.mz, a.pop, b.name, b.lat, b.lon);
    });

    vesk::style::PmTilesWriter::Options options;
    options.tileType = 1;        // vector tiles
    options.tileCompression = 2; // gzip
    options.minZoom = 0;
    options.maxZoom = kMaxZoom;
    options.south = -85.0511287798;
    options.west = -180.0;
    options.north = 85.0511287798;
    options.east = 180.0;
    options.name = "VESKGIS place and ocean labels";
    options.attribution = "Places: GeoNames (CC BY 4.0)";
    vesk::style::PmTilesWriter writer;
    const std::string output = argv[2];
    // Written under a temporary name and renamed at the end, so a failed run does not leave a
    // half-written archive under the output name.
    const std::string partial = output + ".part";
    if (const vesk::base::Status opened = writer.open(partial, options); opened.failed()) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    std::size_t features = 0;
    for (int z = 0; z <= kMaxZoom; ++z) {
        // Waters come first in the pair, places second. The ordered map fixes the order of the
        // tiles, and the pointers need labels to stay unchanged during the loop.
        std::map<std::tuple<int, int, int>, std::pair<std::vector<const Label *>, std::vector<const Label *>>> tiles;
        for (const Label &label : labels) {
            // Zoom 3 takes labels with mz up to 4, one zoom ahead of the tile's own.
            if (z < kMaxZoom && label.mz > unsigned(z + 1))
                continue;
            auto &tile = tiles[{z, tileColumn(label.lon, z), tileRow(label.lat, z)}];
            (label.layer == "ocean" ? tile.first : tile.second).push_back(&label);
        }
        // Only tiles with at least one label exist in the map, so empty ones are not written.
        for (const auto &[at, layers] : tiles) {
            const auto [tz, tx, ty] = at;
            std::string bytes;
            if (!layers.first.empty())
                bytesField(bytes, 3, encodeLayer("ocean", layers.first, tz, tx, ty));
            if (!layers.second.empty())
                bytesField(bytes, 3, encodeLayer("place", layers.second, tz, tx, ty));
            std::string packed;
            if (!gzip(bytes, packed) || !writer.addTile(tz, tx, ty, packed)) {
                std::fprintf(stderr, "could not write tile %d/%d/%d\n", tz, tx, ty);
                writer.discard();
                return 1;
            }
            // A label counts once for each zoom that holds it: one with mz 2 is in zooms 1 to 7
            // and adds seven.
            features += layers.first.size() + layers.second.size();
        }
    }
    if (const auto finished = writer.finish(); finished.failed()) {
        std::fprintf(stderr, "%s\n", finished.error().c_str());
        return 1;
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
        std::perror(output.c_str());
        return 1;
    }
    std::printf("%zu labels, %zu features in tiles of zooms 0 to %d\n", labels.size(), features, kMaxZoom);
    return 0;
}
