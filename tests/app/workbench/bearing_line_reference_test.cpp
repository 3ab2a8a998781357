// The end points of the bearing-and-distance line against two outside
// oracles on the same sphere of radius 6,371,008.8 m: PROJ's geod and
// @turf/destination (pinned under tests/reference/geoprocessing).
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QSettings>

#include <cmath>
#include <sstream>

#include "WorkbenchFixture.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis::document;
using vesk::test::workbench::WorkbenchTest;

namespace {

// One bearing line: a start with latitude first, an azimuth in degrees and a distance in the named
// unit. The units text does double duty: SetUp picks the combo entry by it and metres() looks up
// the factor by it, so a new unit must match the dialog's wording and be added to metres().
struct Case {
    double lat, lon, bearing, distance;
    const char *units;
};

// Starts near the poles, across the antimeridian and at long distances.
const Case kCases[] = {
    {46.948, 7.4474, 2.5, 1000, "Meters"}, {-33.86, 151.21, 135.0, 250, "Kilometers"},
    {64.1, -21.9, 270.0, 5280, "Feet"},    {0.0, 179.9, 90.0, 50, "Nautical miles"},
    {89.5, 0.0, 180.0, 100, "Miles"},      {-60.0, -179.95, 225.0, 3000, "Kilometers"},
};

// Both oracles are fed metres, so the dialog's unit is converted here independently of the
// application: 5280 feet become 5280 * 0.3048 = 1609.344 m. A name without its own branch counts
// as metres.
double metres(const Case &c)
{
    const QString u = c.units;
    return c.distance * (u == "Kilometers"       ? 1000.0
                         : u == "Feet"           ? 0.3048
                         : u == "Miles"          ? 1609.344
                         : u == "Nautical miles" ? 1852.0
                                                 : 1.0);
}

// The longitude difference on the circle.
double lonDelta(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

// Drives every case through the real dialog and collects the end points. The tests pair ends[i]
// with kCases[i], so each case must leave exactly one line, in case order.
struct BearingReference : WorkbenchTest {
    std::vector<vesk::gis::Coord> ends;
    void SetUp() override
    {
        WorkbenchTest::SetUp();
        // Keeps choices stored by earlier tests from leaking into the dialog.
        QSettings().clear();
        for (const Case &c : kCases) {
            // The handler outlives its loop pass, but the reference stays valid because kCases has
            // static storage.
            dialogs->onDialog = [&c](QDialog &dialog) {
                dialog.findChild<QDoubleSpinBox *>("bearing")->setValue(c.bearing);
                // The oracles measure bearings from true north, so the first entry has to mean
                // that too.
                dialog.findChild<QComboBox *>("reference")->setCurrentIndex(0);
                dialog.findChild<QDoubleSpinBox *>("distance")->setValue(c.distance);
                dialog.findChild<QComboBox *>("units")->setCurrentText(c.units);
                return int(QDialog::Accepted);
            };
            // Coord takes the longitude first, the reverse of Case.
            bench->bearingAndDistance(vesk::gis::Coord{c.lon, c.lat});
        }
        for (const GisLayer *layer : doc().layers())
            for (const auto &feature : layer->features.features)
                ends.push_back(feature.geometry.parts.at(0).at(1));
    }
    void TearDown() override { QSettings().clear(); }
};

} // namespace

TEST_F(BearingReference, EndPointsMatchGeodOnTheSphere)
{
    // The start and distance go in as "lat lon azimuth metres", the order geod expects for the
    // forward problem.
    VESK_REQUIRE_PROGRAM("geod", "proj-bin");
    ASSERT_EQ(ends.size(), std::size(kCases));
    std::string input;
    for (const Case &c : kCases)
        input += QStringLiteral("%1 %2 %3 %4\n")
                     .arg(c.lat, 0, 'f', 9)
                     .arg(c.lon, 0, 'f', 9)
                     .arg(c.bearing, 0, 'f', 9)
                     .arg(metres(c), 0, 'f', 6)
                     .toStdString();
    const auto dir = vesk::test::makeTempDir("geod");
    vesk::test::writeFile(dir / "in.txt", input);
    std::string out;
    // The C locale fixes the decimal point, and the -f format makes geod print decimal degrees
    // instead of degrees, minutes and seconds.
    ASSERT_EQ(vesk::test::runCommand("LC_ALL=C geod +ellps=sphere +R=6371008.8 -f %.10f < " +
                                         vesk::test::shellQuote((dir / "in.txt").string()),
                                     &out),
              0);
    std::istringstream lines(out);
    for (std::size_t i = 0; i < ends.size(); ++i) {
        SCOPED_TRACE(i);
        // geod also prints the back azimuth. It is read only so that the next pass starts at the
        // next record.
        double lat = 0, lon = 0, back = 0;
        ASSERT_TRUE(lines >> lat >> lon >> back);
        // On this sphere 1e-7 degrees is about 11 mm.
        EXPECT_NEAR(ends[i].lat, lat, 1e-7);
        EXPECT_LT(lonDelta(ends[i].lon, lon), 1e-7);
        // lonDelta treats 180.73 and -179.27 as equal, so wrapping needs its own check. The 50
        // nautical mile case starts at 179.9 and crosses the antimeridian.
        EXPECT_LE(std::fabs(ends[i].lon), 180.0) << "wrapped";
    }
}

TEST_F(BearingReference, EndPointsMatchTurfDestination)
{
    const auto folder = vesk::test::sourceDir() / "tests" / "reference" / "geoprocessing";
    if (!vesk::test::haveProgram("node") ||
        !std::filesystem::exists(folder / "node_modules" / "@turf" / "destination" / "package.json")) {
        VESK_MISSING_TOOL() << "node or @turf/destination (scripts/setup installs them)";
    }
    ASSERT_EQ(ends.size(), std::size(kCases));
    // Finds the function whether the package exports it by name, as the default or as the module
    // itself.
    std::string script = "const m=require('@turf/destination');const d=m.destination||m.default||m;";
    for (const Case &c : kCases)
        script += QStringLiteral("console.log(d([%1,%2],%3,%4,{units:'meters'}).geometry.coordinates.join(' '));")
                      .arg(c.lon, 0, 'f', 9)
                      .arg(c.lat, 0, 'f', 9)
                      .arg(metres(c), 0, 'f', 6)
                      .arg(c.bearing, 0, 'f', 9)
                      .toStdString();
    const auto dir = vesk::test::makeTempDir("turf");
    // The .cjs ending makes node treat the script as CommonJS, which require() needs.
    vesk::test::writeFile(dir / "run.cjs", script);
    std::string out;
    // The script runs from a temporary folder, so NODE_PATH tells require() where the package is.
    ASSERT_EQ(vesk::test::runCommand("NODE_PATH=" + vesk::test::shellQuote((folder / "node_modules").string()) + " node " +
                                         vesk::test::shellQuote((dir / "run.cjs").string()),
                                     &out),
              0);
    std::istringstream lines(out);
    for (std::size_t i = 0; i < ends.size(); ++i) {
        SCOPED_TRACE(i);
        // GeoJSON order, longitude first, unlike geod's output.
        double lon = 0, lat = 0;
        ASSERT_TRUE(lines >> lon >> lat);
        EXPECT_NEAR(ends[i].lat, lat, 1e-7);
        EXPECT_LT(lonDelta(ends[i].lon, lon), 1e-7);
    }
}
