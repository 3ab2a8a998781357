// Distances, areas, destination points, circles, centres of mass and
// simplification against @turf/turf; natural breaks and quantiles against
// simple-statistics (npm packages pinned under tests/reference).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "gis/measures/FieldStatistics.h"
#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/Simplify.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis;
using nlohmann::json;

namespace {

std::filesystem::path referenceFolder() { return vesk::test::sourceDir() / "tests" / "reference" / "geoprocessing"; }

// Looks only for each package's package.json under node_modules, so a damaged install passes here
// and shows up later as a failed ask().
bool haveReference()
{
    const auto modules = referenceFolder() / "node_modules";
    return vesk::test::haveProgram("node") && std::filesystem::exists(modules / "@turf" / "turf" / "package.json") &&
           std::filesystem::exists(modules / "simple-statistics" / "package.json");
}

// One answer per request, in order; nothing when the script failed.
std::optional<std::vector<json>> ask(const std::vector<json> &requests)
{
    // The script reads its requests from a file on standard input: the shell does the redirection,
    // so both paths are quoted for it.
    const auto dir = vesk::test::makeTempDir("turf");
    std::string text;
    // dump() without an indent writes a value on a single line and escapes line breaks inside
    // strings, so each request takes exactly one line of the file.
    for (const json &r : requests)
        text += r.dump() + "\n";
    vesk::test::writeFile(dir / "in.jsonl", text);
    std::string out;
    const std::string command = "node " + vesk::test::shellQuote((referenceFolder() / "measures.cjs").string()) + " < " +
                                vesk::test::shellQuote((dir / "in.jsonl").string());
    if (vesk::test::runCommand(command, &out) != 0)
        return std::nullopt;
    std::vector<json> answers;
    std::istringstream lines(out);
    std::string line;
    // parse() throws on a line that is not JSON, which ends the test with an exception rather than
    // with the empty result.
    while (std::getline(lines, line))
        answers.push_back(json::parse(line));
    // Callers pair answers with requests by index alone, so a missing or extra line would shift
    // every later comparison; a wrong count is treated like a failed run.
    if (answers.size() != requests.size())
        return std::nullopt;
    return answers;
}

// Longitude comes first, as GeoJSON orders a position.
json pos(const Coord &c) { return json::array({c.lon, c.lat}); }

// Rings in these tests leave out the closing vertex, while a GeoJSON ring repeats its first one:
// four corners become five positions. The ring must not be empty, since front() is taken from it.
json closedRing(const std::vector<Coord> &ring)
{
    json out = json::array();
    for (const Coord &c : ring)
        out.push_back(pos(c));
    out.push_back(pos(ring.front()));
    return out;
}

// A macro, so that VESK_MISSING_TOOL() expands in the test body itself and not in a helper. It
// expands to an unbraced if that the semicolon at the place of use completes, so keep it as a
// statement of its own.
#define REQUIRE_REFERENCE()                                                                                                      \
    if (!haveReference())                                                                                                        \
    VESK_MISSING_TOOL() << "node or the pinned reference packages are missing (scripts/setup installs them)"

} // namespace

TEST(TurfReference, DistancesAndDestinationsIncludingTheDateLine)
{
    REQUIRE_REFERENCE();
    // Besides plain cases these hold a pair one degree apart across the date line, a pair of
    // identical points, whose distance is zero, and two antipodes, half a great circle apart: 180
    // × 111195.08 m, about 20015 km.
    const std::vector<std::pair<Coord, Coord>> pairs = {{{0, 0}, {0, 1}},
                                                        {{0, 60}, {1, 60}},
                                                        {{179.5, 10}, {-179.5, 10}},
                                                        {{-70, -45}, {150, 80}},
                                                        {{12.5, 47.25}, {12.5, 47.25}},
                                                        {{0, 0}, {180, 0}}};
    struct Trip {
        Coord from;
        double bearing, metres;
    };
    // 111195.08 m is one degree of arc on the mean sphere, so the second trip runs from 179.5 to
    // 180.5, which is -179.5 once wrapped. The third crosses the date line westwards, and the
    // fourth covers about 1.8° from latitude 89.5 and so passes beyond the pole.
    const std::vector<Trip> trips = {{{0, 0}, 90, 111195.08023353292},
                                     {{179.5, 0}, 90, 111195.08023353292},
                                     {{-179.9, 30}, 270, 50000},
                                     {{10, 89.5}, 10, 200000},
                                     {{-45, -60}, 225.5, 1234567}};
    std::vector<json> requests;
    for (const auto &[a, b] : pairs)
        requests.push_back({{"op", "distance"}, {"a", pos(a)}, {"b", pos(b)}});
    // Trips follow the pairs in the same list, so the answer to trip i stands at pairs.size() + i
    // below.
    for (const Trip &t : trips)
        requests.push_back({{"op", "destination"}, {"from", pos(t.from)}, {"bearing", t.bearing}, {"metres", t.metres}});
    const auto answers = ask(requests);
    ASSERT_TRUE(answers) << "the reference script failed";
    for (std::size_t i = 0; i < pairs.size(); ++i)
        EXPECT_NEAR(vesk::gis::measures::haversineDistance(pairs[i].first, pairs[i].second), (*answers)[i].get<double>(), 1e-6)
            << i;
    for (std::size_t i = 0; i < trips.size(); ++i) {
        const Coord ours =
            vesk::gis::measures::destinationPoint(trips[i].from.lon, trips[i].from.lat, trips[i].bearing, trips[i].metres);
        const json &theirs = (*answers)[pairs.size() + i];
        EXPECT_NEAR(ours.lat, theirs[1].get<double>(), 1e-9) << i;
        // turf leaves longitudes beyond ±180 unwrapped; compare on the circle.
        EXPECT_NEAR(std::remainder(ours.lon - theirs[0].get<double>(), 360.0), 0.0, 1e-9) << i;
        // The comparison on the circle would accept 180.5 for -179.5, so the wrapping of our own
        // longitudes is checked separately.
        EXPECT_LE(std::fabs(ours.lon), 180.0);
    }
}

TEST(TurfReference, AreasCirclesAndCentresOfMass)
{
    REQUIRE_REFERENCE();
    const std::vector<std::vector<Coord>> rings = {
        {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
        {{10, 50}, {10.5, 50.1}, {10.2, 50.6}, {9.8, 50.4}},
        {{179.5, -10}, {180, -10}, {180, -9}, {179.5, -9}},      // up to the date line
        {{-20, 60}, {-10, 60}, {-10, 65}, {-15, 62}, {-20, 65}}, // concave
        {{0, 0}, {0, 1}, {1, 1}, {1, 0}},                        // clockwise
    };
    // The answers come in three blocks: areas at 0 to n - 1, centres at n to 2n - 1 and the circle
    // at 2n, which is index 10 for the five rings here.
    std::vector<json> requests;
    for (const auto &ring : rings)
        requests.push_back({{"op", "area"}, {"rings", json::array({closedRing(ring)})}});
    for (const auto &ring : rings)
        requests.push_back({{"op", "centerOfMass"}, {"rings", json::array({closedRing(ring)})}});
    const Coord centre{-3.7, 40.4};
    requests.push_back({{"op", "circle"}, {"centre", pos(centre)}, {"metres", 2500}, {"steps", 64}});
    const auto answers = ask(requests);
    ASSERT_TRUE(answers) << "the reference script failed";
    const std::size_t n = rings.size();
    for (std::size_t i = 0; i < n; ++i) {
        Geometry g = makePolygon(rings[i]);
        // turf measures areas on the mean sphere, ours on the equatorial one.
        const double scale = (6371008.8 / 6378137.0) * (6371008.8 / 6378137.0);
        // The scale is about 0.99777, a difference of 0.22 % that the tolerance would not absorb.
        // That tolerance is relative: for a square degree at the equator, about 1.24e10 m², it
        // allows some 12 m².
        EXPECT_NEAR(vesk::gis::measures::polygonArea(g) * scale, (*answers)[i].get<double>(), 1e-9 * (*answers)[i].get<double>())
            << i;
        const auto ours = vesk::gis::measures::centroidOf(g);
        ASSERT_TRUE(ours);
        EXPECT_NEAR(ours->lon, (*answers)[n + i][0].get<double>(), 1e-9) << i;
        EXPECT_NEAR(ours->lat, (*answers)[n + i][1].get<double>(), 1e-9) << i;
    }
    // turf walks its circle counter-clockwise; ours runs clockwise from north.
    const json &theirs = (*answers)[2 * n];
    const auto ours = vesk::gis::measures::circle(centre.lon, centre.lat, 2500, 64);
    // 64 steps give 64 vertices plus the repeated first one that closes the ring.
    ASSERT_EQ(theirs.size(), 65u);
    for (std::size_t i = 0; i < 64; ++i) {
        // Reverses the walk while keeping the shared start in the north: i = 0 gives 64 % 64 = 0,
        // i = 1 gives 63 and i = 63 gives 1.
        const json &t = theirs[(64 - i) % 64];
        EXPECT_NEAR(ours[i].lon, t[0].get<double>(), 1e-9) << i;
        EXPECT_NEAR(ours[i].lat, t[1].get<double>(), 1e-9) << i;
    }
}

TEST(TurfReference, SimplifyAtTheEquatorMatchesDouglasPeucker)
{
    REQUIRE_REFERENCE();
    // At the equator the local frame is degrees × 111195.08 in both axes,
    // so a tolerance in metres is that tolerance / 111195.08 in degrees.
    std::vector<Coord> wiggle;
    // 400 vertices over about 0.2° of longitude. The waves reach about 222 m and 78 m and the
    // sawtooth adds up to 7 m in steps of 1.1 m, so the tolerances below run from less than the
    // smallest step to more than all three together.
    for (int i = 0; i < 400; ++i) {
        const double x = i * 0.0005;
        wiggle.push_back({x, 0.002 * std::sin(i * 0.37) + 0.0007 * std::sin(i * 1.9) + 0.00001 * (i % 7)});
    }
    const std::vector<double> tolerances = {0.5, 5, 30, 120, 400};
    std::vector<json> requests;
    for (double t : tolerances) {
        json coords = json::array();
        for (const Coord &c : wiggle)
            coords.push_back(pos(c));
        requests.push_back({{"op", "simplify"}, {"coords", coords}, {"tolerance", t / vesk::gis::measures::metresPerDegree}});
    }
    const auto answers = ask(requests);
    ASSERT_TRUE(answers) << "the reference script failed";
    for (std::size_t k = 0; k < tolerances.size(); ++k) {
        const auto ours = vesk::geoprocessing::simplifyCoords(wiggle, tolerances[k], 2);
        const json &theirs = (*answers)[k];
        ASSERT_EQ(ours.size(), theirs.size()) << tolerances[k];
        // Exact equality works because simplification keeps input vertices unchanged and doubles
        // survive the JSON round trip. Longitude grows with every vertex, so it alone tells which
        // vertices were kept.
        for (std::size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(ours[i].lon, theirs[i][0].get<double>()) << tolerances[k] << " at " << i;
    }
}

TEST(SimpleStatisticsReference, NaturalBreaksAndQuantiles)
{
    REQUIRE_REFERENCE();
    std::vector<std::vector<double>> sets = {{1, 2, 3, 10, 11, 12, 20, 21, 22}, {4, 4, 4, 5, 9, 9, 30, 31, 31, 90}};
    std::vector<double> spread;
    // Skewed values from 0.8 to 1064.8 at most, rounded to one decimal.
    for (int i = 0; i < 700; ++i)
        spread.push_back(std::round(1000 * std::pow(std::sin(i * 0.731) + 1.2, 3)) / 10);
    sets.push_back(spread);
    const std::vector<int> classes = {2, 3, 5, 7};
    std::vector<json> requests;
    for (auto &values : sets) {
        // Sorts the set in place, not a copy: the rank lookup at the end of the test indexes the
        // same values and needs them in ascending order.
        std::sort(values.begin(), values.end());
        for (int k : classes)
            requests.push_back({{"op", "jenks"}, {"values", values}, {"classes", k}});
        // Quantiles agree where n × i / k is not whole (simple-statistics
        // averages two neighbours there).
        requests.push_back({{"op", "quantile"}, {"values", values}, {"p", {1.0 / 7, 2.0 / 7, 3.0 / 7, 6.0 / 7}}});
    }
    const auto answers = ask(requests);
    ASSERT_TRUE(answers) << "the reference script failed";
    // Walks the answers in the order the requests were pushed: four jenks answers and then one
    // quantile answer for each set.
    std::size_t next = 0;
    for (const auto &values : sets) {
        for (int k : classes) {
            // The counter moves before the size check, so a skipped class count still uses up its
            // answer.
            const json &theirs = (*answers)[next++];
            if (std::size_t(k) >= values.size())
                continue;
            // simple-statistics lists each class's lowest value after the
            // minimum, ours each class's highest: the same classes when no
            // value lies between our break and the next class's lowest.
            const std::vector<double> ours = vesk::gis::measures::jenksBreaks(values, k);
            // Three classes of 1, 2, 3, 10, 11, 12, 20, 21, 22 give 3, 12, 22 on our side and 1,
            // 10, 20, 22 on theirs: one entry more, and the same maximum at the end.
            ASSERT_EQ(ours.size() + 1, theirs.size());
            EXPECT_EQ(ours.back(), theirs.back().get<double>());
            for (std::size_t i = 0; i + 1 < ours.size(); ++i) {
                // In that example our 3 is held against their 10, and no value lies strictly
                // between them. Equality is accepted because copies of one value may stand on both
                // sides of a break.
                const double next = theirs[i + 1].get<double>();
                EXPECT_LE(ours[i], next) << values.size() << " values, " << k << " classes";
                EXPECT_EQ(std::count_if(values.begin(), values.end(), [&](double v) { return v > ours[i] && v < next; }), 0);
            }
        }
        const json &quantiles = (*answers)[next++];
        const std::vector<double> ours = vesk::gis::measures::classBreaks(values, 7, vesk::gis::measures::ClassMethod::Quantile);
        const std::size_t n = values.size();
        int j = 0;
        // These numerators must follow the order of p in the request. j is advanced before the
        // whole-number check, so skipping one keeps the two in step.
        for (int i : {1, 2, 3, 6}) {
            const double theirs = quantiles[j++].get<double>();
            // With 700 values n × i / 7 is whole for each i, so only the sets of 9 and 10 values
            // are compared.
            if (double(n) * i / 7 == std::floor(double(n) * i / 7))
                continue;
            // Tests membership, not position: in the set of ten both 1/7 and 2/7 give 4, and this
            // holds whether our breaks list it once or twice.
            EXPECT_NE(std::find(ours.begin(), ours.end(), theirs), ours.end()) << "quantile " << i << "/7";
            // The quantile is the value of rank ceil(n × i / 7), counted from one: for n = 9 and i
            // = 3, 27 / 7 = 3.86 rounds up to 4, and the fourth value is 10.
            EXPECT_EQ(values[std::size_t(std::ceil(double(n) * i / 7)) - 1], theirs);
        }
    }
}
