// UTM and MGRS against GeographicLib's GeoConvert: one run of the tool per
// table of positions.
#include "geo/CoordinateFormat.h"
#include "geo/CoordinateParser.h"
#include "geo/Utm.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace vesk::geo;
using namespace vesk::geo::test;

namespace {

// Positions inside the UTM bands: random ones, the Norway and Svalbard
// zone exceptions and their edges, zone and band edges, both hemispheres.
// None lies within metres of the antimeridian, where a cell's south-west
// corner can fall beyond -180 degrees and is refused rather than wrapped.
std::vector<LatLon> samplePositions(int count)
{
    std::vector<LatLon> points = {
        {45.5, -122.3},
        {-33.8568, 151.2153},
        {60, 5},
        {78, 15},
        {0, 0},
        {57, 2.9},
        {57, 3},
        {63.99, 11.99},
        {72, 8.99},
        {72, 9},
        {83.9, 41.9},
        {83.99, -179.99},
        {-80, -179.999},
        {-79.999, 179.999},
        {0.000001, 0.000001},
        {-0.00002, 3},
        {8, -6},
        {-8, 6},
        {55.99, 10},
        {56, 10},
        {71.99, 20},
        {38.889801, -77.036543},
    };
    std::mt19937_64 rng(4242);
    std::uniform_real_distribution<double> lat(-80, 84);
    std::uniform_real_distribution<double> lon(-180, 180);
    std::uniform_real_distribution<double> high(56, 84);
    std::uniform_real_distribution<double> nordic(0, 42);
    while (static_cast<int>(points.size()) < count) {
        if (points.size() % 5 == 0)
            points.push_back({high(rng), nordic(rng)});
        else
            points.push_back({lat(rng), lon(rng)});
        if (points.back().lat >= 84)
            points.back().lat = 83.9;
    }
    return points;
}

std::string positionLine(const LatLon &p) { return fixedText(p.lat, 12) + " " + fixedText(p.lon, 12); }

struct GeoConvertUtm {
    int zone = 0;
    bool northern = true;
    double easting = 0;
    double northing = 0;
};

std::optional<GeoConvertUtm> readUtm(const std::string &line)
{
    const auto w = words(line);
    if (w.size() != 3 || w[0].size() < 2)
        return std::nullopt;
    GeoConvertUtm u;
    u.zone = std::stoi(w[0].substr(0, w[0].size() - 1));
    u.northern = w[0].back() == 'n';
    u.easting = parseDouble(w[1]);
    u.northing = parseDouble(w[2]);
    return u;
}

// Metres between two positions, near enough for tolerances of a metre.
double roughMetres(double lat1, double lon1, double lat2, double lon2)
{
    const double dy = (lat2 - lat1) * 111320.0;
    const double dx = (lon2 - lon1) * 111320.0 * std::cos(lat1 * 3.141592653589793 / 180);
    return std::hypot(dx, dy);
}

class AgainstGeoConvert : public ::testing::Test {
protected:
    void SetUp() override { VESK_REQUIRE_PROGRAM("GeoConvert", "geographiclib-tools"); }

    std::vector<std::string> run(const std::string &options, const std::vector<std::string> &lines)
    {
        auto out = runWithInput("GeoConvert " + options, lines);
        EXPECT_TRUE(out.has_value());
        if (!out)
            return std::vector<std::string>(lines.size());
        EXPECT_EQ(out->size(), lines.size());
        out->resize(lines.size());
        return *out;
    }

    std::vector<LatLon> points = samplePositions(4000);
};

} // namespace

TEST_F(AgainstGeoConvert, ForwardSeriesMatchesToTheMillimetre)
{
    std::vector<std::string> lines;
    for (const auto &p : points)
        lines.push_back(positionLine(p));
    const auto answers = run("-u -p 4", lines);
    for (size_t i = 0; i < points.size(); ++i) {
        const auto reference = readUtm(answers[i]);
        ASSERT_TRUE(reference) << answers[i];
        const auto &p = points[i];
        const int zone = utmZone(p.lat, p.lon);
        EXPECT_EQ(zone, reference->zone) << positionLine(p);
        EXPECT_EQ(p.lat >= 0, reference->northern) << positionLine(p);
        const UtmMetres ours = latLonToUtm(p.lat, p.lon, zone);
        EXPECT_NEAR(ours.easting, reference->easting, 0.005) << positionLine(p);
        EXPECT_NEAR(ours.northing, reference->northing, 0.005) << positionLine(p);
    }
}

TEST_F(AgainstGeoConvert, InverseSeriesMatchesWithinCentimetres)
{
    // The inverse series stops at the sin 6mu term; far from the central
    // meridian at high latitude it is a few centimetres off the exact
    // transformation.
    // UTM positions of the sample, given back to both converters.
    std::vector<std::string> lines;
    std::vector<GeoConvertUtm> grid;
    for (const auto &p : points) {
        const UtmPosition u = toUtm(p.lat, p.lon);
        grid.push_back({u.zone, p.lat >= 0, static_cast<double>(u.easting), static_cast<double>(u.northing)});
        lines.push_back(std::to_string(u.zone) + (p.lat >= 0 ? "n " : "s ") + std::to_string(u.easting) + " " +
                        std::to_string(u.northing));
    }
    const auto answers = run("-g -p 9", lines);
    for (size_t i = 0; i < grid.size(); ++i) {
        const auto w = words(answers[i]);
        ASSERT_EQ(w.size(), 2u) << lines[i] << " -> " << answers[i];
        const LatLon ours = utmToLatLon(grid[i].zone, grid[i].northern, grid[i].easting, grid[i].northing);
        EXPECT_LE(roughMetres(ours.lat, wrapLongitude(ours.lon), parseDouble(w[0]), parseDouble(w[1])), 0.1) << lines[i];
    }
}

TEST_F(AgainstGeoConvert, MgrsTextNamesTheSameMetre)
{
    // Our MGRS text, read by GeoConvert, lands within the metre cell of the
    // position (GeoConvert reads the cell's centre; we round to the metre).
    std::vector<std::string> ours;
    std::vector<std::string> positions;
    for (const auto &p : points) {
        std::string text = formatMgrs(p.lat, p.lon);
        std::erase(text, ' ');
        ours.push_back(text);
        positions.push_back(positionLine(p));
    }
    const auto decoded = run("-u -p 4", ours);
    const auto direct = run("-u -p 4", positions);
    for (size_t i = 0; i < points.size(); ++i) {
        const auto a = readUtm(decoded[i]);
        const auto b = readUtm(direct[i]);
        ASSERT_TRUE(a && b) << ours[i] << " -> " << decoded[i];
        EXPECT_EQ(a->zone, b->zone) << ours[i];
        EXPECT_EQ(a->northern, b->northern) << ours[i];
        EXPECT_LE(std::fabs(a->easting - b->easting), 1.0) << ours[i] << " for " << positions[i];
        EXPECT_LE(std::fabs(a->northing - b->northing), 1.0) << ours[i] << " for " << positions[i];
    }
}

TEST_F(AgainstGeoConvert, ReadsGeoConvertMgrsAndUtmText)
{
    std::vector<std::string> positions;
    for (const auto &p : points)
        positions.push_back(positionLine(p));
    const auto mgrs = run("-m -p 0", positions);
    const auto utm = run("-u -p 0", positions);
    const auto mgrsCentres = run("-g -p 9", mgrs);
    const auto utmPoints = run("-g -p 9", utm);
    for (size_t i = 0; i < points.size(); ++i) {
        // MGRS: we read the cell's south-west corner, GeoConvert its centre.
        const auto parsed = parseCoordinate(mgrs[i]);
        ASSERT_TRUE(parsed) << mgrs[i];
        EXPECT_EQ(parsed->format, CoordFormat::MGRS);
        const auto centre = words(mgrsCentres[i]);
        ASSERT_EQ(centre.size(), 2u);
        EXPECT_LE(roughMetres(parsed->lat, parsed->lon, parseDouble(centre[0]), parseDouble(centre[1])), 0.85) << mgrs[i];

        // UTM: zone with the band letter of the MGRS text, then both numbers.
        const auto u = words(utm[i]);
        ASSERT_EQ(u.size(), 3u);
        const std::string zone = u[0].substr(0, u[0].size() - 1);
        const char band = mgrs[i][zone.size()];
        std::string northing = u[2];
        if (northing.size() < 3) // the notation wants at least three digits
            northing.insert(0, 3 - northing.size(), '0');
        const std::string text = zone + band + " " + u[1] + " " + northing;
        const auto fromUtm = parseCoordinate(text);
        ASSERT_TRUE(fromUtm) << text;
        EXPECT_EQ(fromUtm->format, CoordFormat::UTM);
        const auto expected = words(utmPoints[i]);
        ASSERT_EQ(expected.size(), 2u);
        EXPECT_LE(roughMetres(fromUtm->lat, fromUtm->lon, parseDouble(expected[0]), parseDouble(expected[1])), 0.1) << text;
    }
}
