// An area saved by the downloader, read back by the outside `pmtiles`
// reader (npm, pinned in tests/reference/pmtiles).

#include "gis/TileMath.h"
#include "offline/AreaDownloader.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vesk::offline;
using vesk::test::LoopbackHttpServer;
using Response = LoopbackHttpServer::Response;

namespace {

// Writes two lower-case digits per byte, high half first, so 0x89 becomes "89". The test compares
// these strings directly with the script's, so letter case matters.
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The byte has to be unsigned: a signed 0x89 would be negative and index before the start of
    // digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The body depends on the path alone, so the server and the final comparison build the same bytes
// without recording what was sent.
std::string tileBody(const std::string &path)
{
    // Tiles of column 16 share one content; one tile is missing.
    if (path.rfind("/5/16/", 0) == 0)
        return std::string("\x89PNG\r\n\x1a\n", 8) + "shared";
    return std::string("\x89PNG\r\n\x1a\n", 8) + "tile " + path;
}

} // namespace

TEST(AreaDownloaderReference, OutsideReaderReadsTheSavedArea)
{
    const auto referenceDir = vesk::test::sourceDir() / "tests/reference/pmtiles";
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    VESK_REQUIRE_TOOL(std::filesystem::exists(referenceDir / "node_modules/pmtiles"), "npm pmtiles (scripts/setup)");

    LoopbackHttpServer server([](const auto &r) {
        // This tile lies inside the box at zoom 5 (columns 16 to 20, rows 10 to 13), so it is
        // requested and answered with 404.
        if (r.path == "/5/18/12.png")
            return Response{404, "", {}, "gone"};
        return Response{200, "", {}, tileBody(r.path)};
    });
    // South, west, north, east in degrees. The box covers 6 tiles at zoom 4 and 20 at zoom 5, 26
    // in the plan.
    const GroundBox box{30.0, 1.0, 50.0, 50.0};
    const auto dir = vesk::test::makeTempDir("ref");
    DownloadJob job;
    job.name = QStringLiteral("Über Alpen");
    job.urlTemplate = QString::fromStdString(server.url("/{z}/{x}/{y}.png"));
    job.box = box;
    job.minZoom = 4;
    job.maxZoom = 5;
    job.attribution = QStringLiteral("© Test tiles");
    job.path = QString::fromStdString((dir / "area.pmtiles").string());

    AreaDownloader downloader;
    QSignalSpy finished(&downloader, &AreaDownloader::finished);
    QSignalSpy failed(&downloader, &AreaDownloader::failed);
    ASSERT_TRUE(downloader.start(job).ok());
    // Waiting for either signal lets a failed download end the wait at once instead of using up
    // the 20 seconds.
    ASSERT_TRUE(vesk::test::waitUntil([&] { return finished.count() + failed.count() > 0; }, 20000));
    ASSERT_EQ(finished.count(), 1);
    const DownloadSummary outcome = finished.at(0).at(0).value<DownloadOutcome>().valueOrDefault();

    // The same box and zooms give the same plan again. The URL template can be empty because just
    // z, x and y are passed on.
    const auto plan = vesk::gis::tileRequests(box, 4, 5, "");
    nlohmann::json requests = {{"tiles", nlohmann::json::array()}};
    for (const auto &t : plan)
        requests["tiles"].push_back({t.z, t.x, t.y});
    vesk::test::writeFile(dir / "requests.json", requests.dump());
    std::string out;
    const int status = vesk::test::runCommand("cd " + vesk::test::shellQuote(referenceDir.string()) +
                                                  " && node read-archive.mjs " + vesk::test::shellQuote(job.path.toStdString()) +
                                                  " " + vesk::test::shellQuote((dir / "requests.json").string()),
                                              &out);
    ASSERT_EQ(status, 0);
    // With exceptions off, malformed output gives a discarded value, and the next check can print
    // the raw text.
    const auto read = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(read.is_discarded()) << out;

    EXPECT_EQ(read["header"]["tileType"], 2);
    EXPECT_EQ(read["header"]["tileCompression"], 1);
    EXPECT_EQ(read["header"]["minZoom"], 4);
    EXPECT_EQ(read["header"]["maxZoom"], 5);
    // Of 26 planned tiles 25 are stored. The four of column 16 share one content, which leaves 22
    // contents.
    EXPECT_EQ(read["header"]["numAddressedTiles"], outcome.addressedTiles);
    EXPECT_EQ(read["header"]["numTileContents"], outcome.contents);
    EXPECT_EQ(read["header"]["numTileEntries"], outcome.entries);
    EXPECT_NEAR(read["header"]["minLon"].get<double>(), 1.0, 1e-6);
    EXPECT_NEAR(read["header"]["maxLat"].get<double>(), 50.0, 1e-6);
    EXPECT_EQ(read["metadata"]["name"], "Über Alpen");
    EXPECT_EQ(read["metadata"]["attribution"], "© Test tiles");

    ASSERT_EQ(read["tiles"].size(), plan.size());
    int present = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        // The answers are matched to the plan by index, so the script has to keep the order of
        // requests.json.
        const auto &tile = read["tiles"][i];
        const std::string path =
            "/" + std::to_string(plan[i].z) + "/" + std::to_string(plan[i].x) + "/" + std::to_string(plan[i].y) + ".png";
        if (path == "/5/18/12.png") {
            EXPECT_FALSE(tile["present"].get<bool>());
            continue;
        }
        ASSERT_TRUE(tile["present"].get<bool>()) << path;
        EXPECT_EQ(tile["hex"], hex(tileBody(path))) << path;
        ++present;
    }
    // A 404 counts as an empty tile and does not fail the download.
    EXPECT_EQ(present, outcome.addressedTiles);
    EXPECT_EQ(outcome.emptyTiles, 1);
}
