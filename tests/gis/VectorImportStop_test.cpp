// An import asked to stop: every reader path (a table read line by line, a
// GeoPackage read in bands by several readers) ends at its next feature,
// drops what it read and fails with the one sentence for a stopped read,
// which is not taken for a refusal by size.
#include "gis/VectorExport.h"
#include "gis/VectorImport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/gis/GisTestTools.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis;
namespace fs = std::filesystem;

namespace {

constexpr int kFeatures = 300'000;

struct Source {
    const char *name;
    fs::path path;
};

class VectorImportStop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        vesk::test::gis::useSystemGdalData();
        folder = new fs::path(vesk::test::makeTempDir("import_stop"));
        {
            std::ofstream csv(*folder / "points.csv");
            csv << "lon,lat,name\n";
            for (int i = 0; i < kFeatures; ++i)
                csv << (i % 1000) * 0.001 << ',' << 45 + (i / 1000) * 0.001 << ",p" << i << '\n';
        }
        FeatureSet set;
        set.name = "points";
        set.kind = GeometryKind::Point;
        set.fields = {{"name", FieldType::Text}};
        set.features.reserve(kFeatures);
        for (int i = 0; i < kFeatures; ++i)
            set.features.push_back({i + 1, makePoint((i % 1000) * 0.001, 45 + (i / 1000) * 0.001), {"p" + std::to_string(i)}});
        ASSERT_FALSE(exportFeatureSet((*folder / "points.gpkg").string(), set).failed());
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(*folder, ignored);
        delete folder;
    }

    static std::vector<Source> sources()
    {
        return {{"table", *folder / "points.csv"}, {"GeoPackage in bands", *folder / "points.gpkg"}};
    }

    static fs::path *folder;
};

fs::path *VectorImportStop::folder = nullptr;

std::size_t featureCount(const ImportResult &result)
{
    std::size_t count = 0;
    for (const FeatureSet &set : result.valueOrDefault())
        count += set.features.size();
    return count;
}

} // namespace

TEST_F(VectorImportStop, AStopBeforeTheReadEndsItAtOnceAndWithoutItTheFileIsWhole)
{
    for (const Source &source : sources()) {
        SCOPED_TRACE(source.name);
        const std::atomic<bool> stop{true};
        ImportLimits limits;
        limits.stop = &stop;
        const ImportResult stopped = openDataFile(source.path.string(), limits);
        EXPECT_TRUE(stopped.failed());
        EXPECT_EQ(stopped.error(), kImportStopped);
        EXPECT_EQ(featureCount(stopped), 0u);
        EXPECT_FALSE(refusedForSize(stopped));

        const std::atomic<bool> go{false};
        limits.stop = &go;
        const ImportResult whole = openDataFile(source.path.string(), limits);
        ASSERT_FALSE(whole.failed()) << whole.error();
        EXPECT_EQ(featureCount(whole), std::size_t(kFeatures));
    }
}

TEST_F(VectorImportStop, AStopDuringTheReadEndsItWithinAFewFeatures)
{
    for (const Source &source : sources()) {
        SCOPED_TRACE(source.name);
        // How long the whole read takes here, to stop it well inside.
        const auto wholeStart = std::chrono::steady_clock::now();
        ASSERT_EQ(featureCount(openDataFile(source.path.string())), std::size_t(kFeatures));
        const auto whole = std::chrono::steady_clock::now() - wholeStart;

        std::atomic<bool> stop{false};
        ImportLimits limits;
        limits.stop = &stop;
        std::chrono::steady_clock::time_point askedAt;
        std::thread stopper([&] {
            std::this_thread::sleep_for(whole / 4);
            askedAt = std::chrono::steady_clock::now();
            stop = true;
        });
        const ImportResult stopped = openDataFile(source.path.string(), limits);
        const auto endedAt = std::chrono::steady_clock::now();
        stopper.join();
        EXPECT_EQ(stopped.error(), kImportStopped);
        EXPECT_EQ(featureCount(stopped), 0u);
        // The rest of the read would take three quarters of `whole`; a stop
        // looked at before every feature ends it far sooner.
        EXPECT_LT(endedAt - askedAt, std::max<std::chrono::steady_clock::duration>(whole / 4, std::chrono::milliseconds(100)));
    }
}
