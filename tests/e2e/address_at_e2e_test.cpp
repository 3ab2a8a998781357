// Picture mode with the address points switched on against a loopback
// object store: the address nearest the --address-at coordinate is written
// beside the picture; and an area's address points saved by the command
// line's area download answer the next run without a connection.
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ResultReading.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// Builds small PMTiles archives of address points by hand, serves them over loopback HTTP and
// checks the text the program writes for them. varint and field are the protobuf primitives from
// which addressTile assembles a tile; a PmTilesWriter packs the tiles, and the finished archive is
// read into memory for the server's handler, which answers byte ranges through rangeOf. The
// handler locks the test's mutex before it touches the counters. In the second test the order
// matters: the saving run fills the program home that the offline run then reads.
constexpr double kPi = 3.14159265358979323846;

// Protobuf's variable-length integer: seven bits a byte, lowest group first, the high bit set on
// all but the last byte. 300 gives 0xAC 0x02; 0 skips the loop and still gives one zero byte.
std::string varint(std::uint64_t v)
{
    std::string out;
    while (v >= 0x80) {
        out += char((v & 0x7f) | 0x80);
        v >>= 7;
    }
    return out + char(v);
}

// Writes only length-delimited fields (wire type 2): key, byte count, bytes. Number 4 gives the
// key 4 << 3 | 2 = 34. Integer fields are written out in addressTile with wire type 0, which is
// why their keys are a bare shift.
std::string field(int number, const std::string &bytes)
{
    return varint(std::uint64_t(number) << 3 | 2) + varint(bytes.size()) + bytes;
}

// A vector tile (z, x, y) whose layer "address" holds one point at (lat, lon)
// with the given text properties.
std::string addressTile(int z, int x, int y, double lat, double lon,
                        const std::vector<std::pair<std::string, std::string>> &properties)
{
    const double n = std::ldexp(1.0, z);
    const double r = lat * kPi / 180.0;
    // Web Mercator position within the tile, in 4096ths of its side. At zoom 14, longitude
    // -122.4148 lies at column 2620.766, so in tile 2620 px is 3139. Nothing is clamped: a point
    // outside tile (x, y) gets a coordinate outside 0 to 4096.
    const auto px = std::int64_t(std::llround(((lon + 180.0) / 360.0 * n - x) * 4096.0));
    const auto py = std::int64_t(std::llround(((1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / kPi) / 2.0 * n - y) * 4096.0));
    // Zigzag keeps small negative numbers short as varints: 0, -1, 1, -2 become 0, 1, 2, 3.
    const auto zigzag = [](std::int64_t v) { return std::uint64_t((v << 1) ^ (v >> 63)); };
    std::string tags, keys, values;
    for (std::size_t i = 0; i < properties.size(); ++i) {
        // A tag is a pair of indexes, into the layer's keys and into its values. Both are i
        // because each property appends one key and one value in the same order; repeated texts
        // are not merged.
        tags += varint(i) + varint(i);
        keys += field(3, properties[i].first);
        values += field(4, field(1, properties[i].second));
    }
    // 9 is one MoveTo (command 1, count 1 << 3). Its parameters are offsets from the cursor, which
    // starts at 0, 0, so they are the point's own position.
    const std::string geometry = varint(9) + varint(zigzag(px)) + varint(zigzag(py));
    // Field 3 is the geometry type, and 1 means a point.
    const std::string feature = field(2, tags) + varint(3 << 3) + varint(1) + field(4, geometry);
    // Version 2 first and extent 4096 last; the extent must equal the factor used for px and py,
    // or the point would decode to another place.
    const std::string layer =
        varint(15 << 3) + varint(2) + field(1, "address") + field(2, feature) + keys + values + varint(5 << 3) + varint(4096);
    return field(3, layer);
}

// Answers a "bytes=first-last" header with status 206 and that slice. Both ends must be given:
// "bytes=0-" leaves the second number unread and gets 416, as does a start at or past the
// archive's end.
vesk::test::LoopbackHttpServer::Response rangeOf(const std::string &archive, const std::string &range)
{
    vesk::test::LoopbackHttpServer::Response response;
    std::uint64_t first = 0, last = 0;
    const char *p = range.data() + 6, *end = range.data() + range.size();
    const auto a = std::from_chars(p, end, first);
    const auto b = std::from_chars(a.ptr + 1, end, last);
    if (range.rfind("bytes=", 0) != 0 || a.ec != std::errc() || b.ec != std::errc() || first >= archive.size()) {
        response.status = 416;
        return response;
    }
    // The last byte is inclusive, hence the + 1 below, and is cut to the archive: "bytes=0-16383"
    // of a 5000-byte archive returns 5000 bytes. The check above has ruled out an empty archive,
    // so size() - 1 cannot wrap.
    last = std::min<std::uint64_t>(last, archive.size() - 1);
    response.status = 206;
    response.body = archive.substr(first, last - first + 1);
    return response;
}

TEST(AddressAtE2E, PictureModeWritesTheNearestAddressPoint)
{
    const double lat = 37.7585, lon = -122.4148;
    const int z = 14;
    // 16384 is 2 to the 14th, the number of tiles along a side at zoom 14, so it has to change
    // together with z.
    const int x = int(std::floor((lon + 180.0) / 360.0 * 16384.0));
    const double r = lat * kPi / 180.0;
    const int y = int(std::floor((1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / kPi) / 2.0 * 16384.0));
    const auto home = vesk::test::freshProgramHome();
    const fs::path archivePath = home / "addresses.pmtiles";
    {
        vesk::style::PmTilesWriter writer;
        vesk::style::PmTilesWriter::Options options;
        options.tileType = 1;
        // 1 declares the tiles uncompressed, matching the raw bytes addressTile returns.
        options.tileCompression = 1;
        options.minZoom = z;
        options.maxZoom = z;
        std::string error;
        ASSERT_TRUE(vesk::test::succeeded(writer.open(archivePath, options), error)) << error;
        // The point sits 0.00005 degrees, some 5.5 m, north of the coordinate asked for, so the
        // answer has to come from a nearest search and not an exact match.
        writer.addTile(z, x, y,
                       addressTile(z, x, y, lat + 0.00005, lon,
                                   {{"number", "12"},
                                    {"street", "Main St"},
                                    {"postal_city", "San Francisco"},
                                    {"postcode", "94110"},
                                    {"country", "US"}}));
        ASSERT_TRUE(vesk::test::optionalOf(writer.finish(), error)) << error;
    }
    const std::string archive = vesk::test::readFile(archivePath);
    std::mutex mutex;
    int listings = 0, ranges = 0;
    vesk::test::LoopbackHttpServer store([&](const vesk::test::LoopbackHttpServer::Request &request) {
        std::lock_guard lock(mutex);
        vesk::test::LoopbackHttpServer::Response response;
        if (request.path == "/") {
            ++listings;
            // The release name in this listing is also part of the archive path checked below;
            // change both together.
            response.body = "<ListBucketResult><CommonPrefixes><Prefix>tiles/2025-06-25.1/</Prefix></CommonPrefixes>"
                            "</ListBucketResult>";
            return response;
        }
        const auto range = request.headers.find("range");
        // A request for the whole archive without a Range header gets 404 too, so the test passes
        // only if the program reads by ranges.
        if (request.path != "/tiles/2025-06-25.1/addresses.pmtiles" || range == request.headers.end()) {
            response.status = 404;
            return response;
        }
        ++ranges;
        return rangeOf(archive, range->second);
    });
    std::string base = store.url("/");
    // Drops the slash that url("/") was asked for, so the store's address has no trailing one.
    base.pop_back();
    const vesk::test::ProgramRun run = vesk::test::runProgramToEnd(
        home,
        {"--shot", "out/a.png", "--shot-size", "800x600", "--shot-delay", "0", "--goto", "37.7585, -122.4148", "--range", "150",
         "--pitch", "-90", "--overlay", "addresses", "--address-at", "37.7585, -122.4148"},
        std::string(vesk::test::kOfflineProgramEnv) + " VESK_ADDRESS_STORE=" + vesk::test::shellQuote(base));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The five properties come out as three lines: number and street, city and postcode, country.
    EXPECT_EQ(vesk::test::readFile(home / "out" / "a.png.address.txt"), "12 Main St\nSan Francisco, 94110\nUS") << run.output;
    std::lock_guard lock(mutex);
    EXPECT_EQ(listings, 1);
    EXPECT_GE(ranges, 2) << "the head, then the tile";
}

TEST(AddressAtE2E, AddressPointsSavedForAnAreaAnswerWithoutAConnection)
{
    const double lat = 37.7585, lon = -122.4148;
    const int z = 14;
    const auto column = [](double l) { return int(std::floor((l + 180.0) / 360.0 * 16384.0)); };
    const auto row = [](double l) {
        const double r = l * kPi / 180.0;
        return int(std::floor((1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / kPi) / 2.0 * 16384.0));
    };
    // The area: about three columns and two rows of zoom-14 tiles.
    const double south = lat - 0.01, west = lon - 0.025, north = lat + 0.01, east = lon + 0.025;
    // Rows count from the north, so the north edge gives the smaller row. Here the columns are
    // 2619 to 2621 and the rows 6333 to 6334, six tiles, with the centre at 2620, 6333.
    const int x0 = column(west), x1 = column(east), y0 = row(north), y1 = row(south);
    const int x = column(lon), y = row(lat);
    const auto home = vesk::test::freshProgramHome();
    const fs::path archivePath = home / "addresses.pmtiles";
    {
        vesk::style::PmTilesWriter writer;
        vesk::style::PmTilesWriter::Options options;
        options.tileType = 1;
        options.tileCompression = 2; // gzip, as the store's archives are
        options.minZoom = z;
        options.maxZoom = z;
        std::string error;
        ASSERT_TRUE(vesk::test::succeeded(writer.open(archivePath, options), error)) << error;
        // Every tile of the area but its north-west corner holds a point.
        for (int tx = x0; tx <= x1; ++tx)
            for (int ty = y0; ty <= y1; ++ty) {
                // Leaves one tile out of the archive, so that the saving run also meets a tile the
                // store does not have; its ".none" file is checked below.
                if (tx == x0 && ty == y0)
                    continue;
                const bool centre = tx == x && ty == y;
                // Away from the centre tile the point goes to the tile's middle: the inverse
                // Mercator of row ty + 0.5, and likewise for the column.
                const double plat =
                    centre ? lat + 0.00005 : std::atan(std::sinh(kPi * (1.0 - 2.0 * (ty + 0.5) / 16384.0))) * 180.0 / kPi;
                const double plon = centre ? lon : (tx + 0.5) / 16384.0 * 360.0 - 180.0;
                writer.addTile(z, tx, ty,
                               vesk::test::pmtiles::gzipBytes(addressTile(z, tx, ty, plat, plon,
                                                                          {{"number", centre ? "12" : std::to_string(tx)},
                                                                           {"street", "Main St"},
                                                                           {"postal_city", "San Francisco"}})));
            }
        ASSERT_TRUE(vesk::test::optionalOf(writer.finish(), error)) << error;
    }
    const std::string archive = vesk::test::readFile(archivePath);
    std::mutex mutex;
    int ranges = 0;
    vesk::test::LoopbackHttpServer store([&](const vesk::test::LoopbackHttpServer::Request &request) {
        std::lock_guard lock(mutex);
        vesk::test::LoopbackHttpServer::Response response;
        if (request.path == "/") {
            response.body = "<ListBucketResult><CommonPrefixes><Prefix>tiles/2025-06-25.1/</Prefix></CommonPrefixes>"
                            "</ListBucketResult>";
            return response;
        }
        const auto range = request.headers.find("range");
        if (request.path != "/tiles/2025-06-25.1/addresses.pmtiles" || range == request.headers.end()) {
            response.status = 404;
            return response;
        }
        ++ranges;
        return rangeOf(archive, range->second);
    });
    std::string base = store.url("/");
    base.pop_back();
    std::string box;
    for (const double edge : {south, west, north, east}) {
        char text[32];
        // to_chars writes no terminating zero, so the string is built from the pointer range. The
        // box reads south, west, north, east: "37.748500,-122.439800,37.768500,-122.389800".
        const auto written = std::to_chars(text, text + sizeof text, edge, std::chars_format::fixed, 6);
        box += (box.empty() ? "" : ",") + std::string(text, written.ptr);
    }
    const vesk::test::ProgramRun saving = vesk::test::runProgramToEnd(
        home,
        {"--shot", "out/save.png", "--shot-size", "640x480", "--shot-delay", "0", "--download-area", box, "--download-basemap",
         "none", "--download-terrain", "off", "--download-addresses", "on", "--download-to", (home / "saved").string()},
        std::string(vesk::test::kOfflineProgramEnv) + " VESK_ADDRESS_STORE=" + vesk::test::shellQuote(base));
    ASSERT_EQ(saving.exitCode, 0) << saving.output;
    const int tiles = (x1 - x0 + 1) * (y1 - y0 + 1);
    // Guards the loop below against an area too small to hold both the absent corner and tiles
    // with points.
    ASSERT_GE(tiles, 4);
    const fs::path release = vesk::test::programDataFolder(home) / "address-cache" / "2025-06-25.1";
    // rangeOf shortens a range that runs past the end, so the full 16384 bytes also need an
    // archive at least that long.
    EXPECT_EQ(fs::file_size(release / "head.bin"), 16384u);
    for (int tx = x0; tx <= x1; ++tx)
        for (int ty = y0; ty <= y1; ++ty) {
            // The suffix is added as text to the row number: each tile must have exactly one of
            // ".mvt" or ".none".
            const fs::path tile = release / "tiles" / std::to_string(tx) / std::to_string(ty);
            const bool absent = tx == x0 && ty == y0;
            EXPECT_EQ(fs::exists(tile.string() + ".mvt"), !absent) << tx << "," << ty;
            EXPECT_EQ(fs::exists(tile.string() + ".none"), absent) << tx << "," << ty;
        }

    // The next run has no store at all (the offline words point it at a
    // closed port): the saved tiles answer.
    store.stop();
    // Uses the same home as the saving run, since the saved tiles lie in its data folder, and
    // leaves out VESK_ADDRESS_STORE.
    const vesk::test::ProgramRun offline = vesk::test::runProgramToEnd(
        home,
        {"--shot", "out/a.png", "--shot-size", "800x600", "--shot-delay", "0", "--goto", "37.7585, -122.4148", "--range", "150",
         "--pitch", "-90", "--overlay", "addresses", "--address-at", "37.7585, -122.4148"},
        vesk::test::kOfflineProgramEnv);
    ASSERT_EQ(offline.exitCode, 0) << offline.output;
    // Two lines only, because these tiles carry no postcode or country.
    EXPECT_EQ(vesk::test::readFile(home / "out" / "a.png.address.txt"), "12 Main St\nSan Francisco") << offline.output;
}

} // namespace
