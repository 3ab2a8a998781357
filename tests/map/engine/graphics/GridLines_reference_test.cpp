// The UTM grid against GeographicLib's GeoConvert: every sampled point of a
// labelled grid line lies on the easting or northing its label names, and
// zone boundaries are drawn exactly where GeoConvert changes zone (the
// Norway and Svalbard exceptions included), for a table of views.
#include "map/engine/graphics/GridLines.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace vesk::map::engine;
using vesk::geo::test::fixedText;
using vesk::geo::test::parseDouble;
using vesk::geo::test::runWithInput;
using vesk::geo::test::words;

namespace {

class GridAgainstGeoConvert : public ::testing::Test {
protected:
    void SetUp() override { VESK_REQUIRE_PROGRAM("GeoConvert", "geographiclib-tools"); }
};

// Metres in the label: "500kmE" -> 500,000; "4512N" -> 4,512,000.
double labelMetres(const std::string &label)
{
    std::string digits;
    for (char c : label)
        if ((c >= '0' && c <= '9') || c == '-')
            digits += c;
    return parseDouble(digits) * 1000.0;
}

TEST_F(GridAgainstGeoConvert, GridLinesLieOnTheirLabelledEastingOrNorthing)
{
    struct View {
        double lat, lon, range;
    };
    // Zone edges, Norway, Svalbard, both hemispheres, near the northern
    // band limit, and the 10 km and 1 km grids.
    const View views[] = {{45.5, 7.3, 4'000},    {47, 6.0, 40'000},   {60, 4, 30'000},    {78, 15, 300'000},
                          {-33.9, 151.2, 4'000}, {-45, -69, 400'000}, {83.5, 20, 40'000}, {0.2, 3, 40'000}};
    for (const View &v : views) {
        const bool northern = v.lat >= 0;
        // Lines grouped by zone (a piece lies within one zone's band).
        std::map<int, std::vector<const GridLine *>> byZone;
        const auto lines = utmGridLines(v.lat, v.lon, v.range);
        for (const GridLine &line : lines) {
            if (line.label.empty())
                continue;
            const auto &mid = line.points[line.points.size() / 2];
            byZone[int(std::floor((mid.first + 180.0) / 6.0)) + 1].push_back(&line);
        }
        ASSERT_FALSE(byZone.empty()) << v.lat << " " << v.lon;
        for (const auto &[zone, zoneLines] : byZone) {
            std::vector<std::string> input;
            std::vector<std::pair<const GridLine *, size_t>> owner;
            for (const GridLine *line : zoneLines)
                for (size_t i = 0; i < line->points.size(); i += std::max<size_t>(1, line->points.size() / 5)) {
                    input.push_back(fixedText(line->points[i].second, 10) + " " + fixedText(line->points[i].first, 10));
                    owner.emplace_back(line, i);
                }
            const auto out = runWithInput("GeoConvert -u -p 3 -z " + std::to_string(zone) + (northern ? "n" : "s"), input);
            ASSERT_TRUE(out.has_value());
            ASSERT_EQ(out->size(), input.size());
            for (size_t k = 0; k < input.size(); ++k) {
                const auto w = words((*out)[k]);
                ASSERT_EQ(w.size(), 3u) << (*out)[k];
                const GridLine &line = *owner[k].first;
                const double expected = labelMetres(line.label);
                const double got = parseDouble(line.vertical ? w[1] : w[2]);
                EXPECT_NEAR(got, expected, 0.01)
                    << line.label << " zone " << zone << " at " << input[k] << " view " << v.lat << "," << v.lon;
            }
        }
    }
}

TEST_F(GridAgainstGeoConvert, ZoneBoundariesAreWhereTheZoneChanges)
{
    // Every 3 degrees from 0 to 42 east, at a latitude inside a band: a
    // boundary is drawn there exactly when GeoConvert's zone differs just
    // west and east of it.
    for (const double lat : {-20.0, 45.0, 60.0, 70.0, 78.0, 83.0}) {
        ViewExtent extent{-2, 44, lat - 0.2, lat + 0.2, false};
        std::set<long> drawn;
        for (const GridLine &line : utmZoneLines(extent))
            if (line.points.front().first == line.points.back().first && line.points.front().second <= lat &&
                line.points.back().second >= lat)
                drawn.insert(std::lround(line.points.front().first));
        std::vector<std::string> input;
        for (int lon = 3; lon <= 39; lon += 3) {
            input.push_back(fixedText(lat, 6) + " " + fixedText(lon - 0.01, 6));
            input.push_back(fixedText(lat, 6) + " " + fixedText(lon + 0.01, 6));
        }
        const auto out = runWithInput("GeoConvert -u", input);
        ASSERT_TRUE(out.has_value());
        ASSERT_EQ(out->size(), input.size());
        for (int i = 0, lon = 3; lon <= 39; ++i, lon += 3) {
            const std::string west = words((*out)[size_t(2 * i)])[0];
            const std::string east = words((*out)[size_t(2 * i + 1)])[0];
            EXPECT_EQ(west != east, drawn.count(lon) == 1) << "lat " << lat << " lon " << lon << ": " << west << " / " << east;
        }
    }
}

TEST_F(GridAgainstGeoConvert, BeyondTheBandsThereIsNoUtmGrid)
{
    // Where GeoConvert switches to the polar stereographic system the grid
    // draws nothing.
    for (const double lat : {84.5, 86.0, 89.9}) {
        const auto out = runWithInput("GeoConvert -u", {fixedText(lat, 6) + " 10"});
        ASSERT_TRUE(out.has_value());
        ASSERT_FALSE(out->empty());
        EXPECT_EQ(words(out->front())[0], "n") << "GeoConvert uses UPS at " << lat;
        EXPECT_TRUE(utmGridLines(lat, 10, 4'000).empty()) << lat;
    }
}

} // namespace
