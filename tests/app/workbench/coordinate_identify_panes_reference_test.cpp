// The coordinate pane and the identify pane against outside tools: every
// notation the coordinate pane shows against GeographicLib's GeoConvert, its
// coordinate-system row against PROJ's cs2cs, and the identify pane's
// positions against GeoConvert's decimal degrees. Also the pane's own
// behaviour around them: unreadable text, polar latitudes, the stored
// system, the hooks and the copy buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QTreeWidget>

#include <charconv>
#include <cmath>
#include <random>
#include <sstream>

#include "app/workbench/panes/CoordinatePane.h"
#include "app/workbench/panes/IdentifyPane.h"
#include "gis/document/GisDocument.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::app::workbench::panes;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;

// Readable failure messages for text.
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Degrees, latitude first, as in the lines fed to the tools and typed into the pane.
// vesk::gis::Coord has the longitude first.
struct Position {
    double lat, lon;
};

// std::to_chars ignores the locale, so the decimal separator is a point whatever QApplication has
// set. It writes no terminator, so the returned end pointer bounds the string: fixed(44.428, 9)
// gives "44.428000000".
std::string fixed(double v, int decimals)
{
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals).ptr);
}

// std::from_chars leaves v alone when nothing can be parsed, so unreadable text such as "*" comes
// back as NaN. It stops at the first character that doesn't fit and ignores the rest, so callers
// cut off unit letters for clarity, not to avoid an error.
double number(const std::string &text)
{
    double v = std::nan("");
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// The output lines of a tool fed one line per position.
std::vector<std::string> runTool(const std::string &command, const std::vector<std::string> &lines)
{
    const auto dir = vesk::test::makeTempDir("tool");
    std::string input;
    for (const auto &l : lines)
        input += l + "\n";
    vesk::test::writeFile(dir / "in.txt", input);
    std::string out;
    // A failing tool yields no lines, which the callers notice because they compare the line count
    // with the number of positions. The command goes to the shell as it is, so callers must quote
    // any argument that needs it.
    if (vesk::test::runCommand(command + " < " + vesk::test::shellQuote((dir / "in.txt").string()), &out) != 0)
        return {};
    std::vector<std::string> result;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

std::vector<std::string> words(const std::string &line)
{
    std::istringstream stream(line);
    std::vector<std::string> out;
    for (std::string w; stream >> w;)
        out.push_back(w);
    return out;
}

// Degrees, minutes, seconds and hemisphere of a DMS text, as signed seconds
// of arc; both "44°25'40.8\" N" and GeoConvert's "44d25'40.8\"N" are read.
std::vector<double> dmsSeconds(std::string text)
{
    // These are strings and not characters because the degree sign takes two bytes in UTF-8, and
    // replacing from.size() bytes removes it whole. Each mark becomes a space so that the numbers
    // around it stay separate words.
    for (const std::string from : {"°", "d", "'", "\""}) {
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), " ");
    }
    std::vector<double> out;
    const auto parts = words(text);
    double total = 0;
    int index = 0;
    for (const std::string &w : parts) {
        const char last = w.back();
        const bool hemisphere = last == 'N' || last == 'S' || last == 'E' || last == 'W';
        const std::string digits = hemisphere ? w.substr(0, w.size() - 1) : w;
        if (!digits.empty()) {
            const double scale[] = {3600.0, 60.0, 1.0};
            // The weight follows the position within one coordinate, so minutes with decimals work
            // as well. "44 25 40.8" gives 158400 + 1500 + 40.8 = 159940.8, and "44 25.680" gives
            // 158400 + 1540.8, the same total.
            total += number(digits) * scale[index++ % 3];
        }
        if (hemisphere) {
            // The hemisphere letter closes a coordinate, gives it its sign and resets the sum for
            // the next one. Text without such a letter adds nothing to the result, so the callers'
            // check for two values fails.
            out.push_back(last == 'S' || last == 'W' ? -total : total);
            total = 0;
            index = 0;
        }
    }
    return out;
}

std::vector<Position> positions()
{
    // Chosen by hand for awkward zones: 60, 5 lies in the widened zone 32 off Norway, where the
    // plain six-degree rule would give zone 31, and the last one lies just west of the zone
    // boundary at Greenwich.
    std::vector<Position> out = {{44.428, -110.588}, {-33.8568, 151.2153}, {60.0, 5.0},  {78.0, 15.0},
                                 {0.5, -0.5},        {-79.9, -179.9},      {83.5, 41.5}, {51.47738, -0.00139}};
    // The fixed seed repeats the same sequence on each run, so a failing position can be
    // reproduced. The latitudes stay inside UTM's range of 80 south to 84 north, because the
    // notation test expects a UTM and an MGRS value for each position.
    std::mt19937_64 rng(26);
    std::uniform_real_distribution<double> lat(-79.5, 83.5), lon(-179.5, 179.5);
    while (out.size() < 40)
        out.push_back({lat(rng), lon(rng)});
    return out;
}

struct CoordinateFixture : ::testing::Test {
    // A pane reads its system from this key, so a value left by another test would change what it
    // starts with.
    void SetUp() override { QSettings().remove(QStringLiteral("tools/crs")); }
    // setText() does not emit returnPressed, so the signal is sent by hand to make the pane read
    // the text.
    void type(CoordinatePane &pane, const QString &text)
    {
        pane.inputLine()->setText(text);
        emit pane.inputLine()->returnPressed();
    }
    // As with type(), setting the text alone does not emit editingFinished, which is what makes
    // the pane take up a new system.
    void setSystem(CoordinatePane &pane, const QString &text)
    {
        pane.systemLine()->setText(text);
        emit pane.systemLine()->editingFinished();
    }
};

} // namespace

TEST_F(CoordinateFixture, NotationsMatchGeoConvert)
{
    VESK_REQUIRE_PROGRAM("GeoConvert", "geographiclib-tools");
    const auto points = positions();
    std::vector<std::string> lines;
    for (const Position &p : points)
        lines.push_back(fixed(p.lat, 9) + " " + fixed(p.lon, 9));
    const auto utm = runTool("GeoConvert -u -p 4", lines);
    const auto dms = runTool("GeoConvert -d -p 0", lines);
    ASSERT_EQ(utm.size(), points.size());
    ASSERT_EQ(dms.size(), points.size());

    CoordinatePane pane;
    std::vector<std::string> ourSquares;
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // The pane gets the same nine decimals as GeoConvert, so a difference can't come from the
        // input's rounding.
        type(pane, QString::fromStdString(fixed(points[i].lat, 9) + ", " + fixed(points[i].lon, 9)));
        EXPECT_EQ(pane.statusLabel()->text(), QStringLiteral("Read as DECIMAL"));
        ASSERT_TRUE(pane.current());

        // UTM: "12T 532793E 4919494N" against "12n 532793.3612 4919494.1810".
        const auto ours = words(pane.valueLabel(3)->text().toStdString());
        const auto theirs = words(utm[i]);
        ASSERT_EQ(ours.size(), 3u);
        ASSERT_EQ(theirs.size(), 3u);
        // Only the zone numbers are compared. The pane's letter is the latitude band, such as T,
        // while GeoConvert's is the hemisphere, n or s.
        EXPECT_EQ(number(ours[0].substr(0, ours[0].size() - 1)), number(theirs[0].substr(0, theirs[0].size() - 1)));
        // The pane shows whole metres, so correct rounding is at most half a metre away from
        // GeoConvert's four decimals: 4919494 against 4919494.1810 differs by 0.181.
        EXPECT_LE(std::fabs(number(ours[1].substr(0, ours[1].size() - 1)) - number(theirs[1])), 0.5);
        EXPECT_LE(std::fabs(number(ours[2].substr(0, ours[2].size() - 1)) - number(theirs[2])), 0.5);

        // Without its spaces the reference is a single word that GeoConvert can read back. The
        // squares are collected here and decoded in one run after the loop.
        QString square = pane.valueLabel(4)->text();
        square.remove(QLatin1Char(' '));
        ourSquares.push_back(square.toStdString());

        // DMS to a tenth of a second.
        const auto ourDms = dmsSeconds(pane.valueLabel(1)->text().toStdString());
        const auto theirDms = dmsSeconds(dms[i]);
        ASSERT_EQ(ourDms.size(), 2u);
        ASSERT_EQ(theirDms.size(), 2u);
        // Both texts are rounded to 0.1 second, so two different values are at least 0.1 apart and
        // this tolerance accepts only the same tenth.
        EXPECT_NEAR(ourDms[0], theirDms[0], 0.051);
        EXPECT_NEAR(ourDms[1], theirDms[1], 0.051);

        // DDM to its 0.001 minute.
        const auto ddm = dmsSeconds(pane.valueLabel(2)->text().toStdString());
        ASSERT_EQ(ddm.size(), 2u);
        // A step of 0.001 minute is 0.06 seconds of arc, so rounding may move the value by 0.03;
        // the last 0.001 is slack. This row is checked against the position itself and needs no
        // tool output.
        EXPECT_NEAR(ddm[0], points[i].lat * 3600.0, 0.031);
        EXPECT_NEAR(ddm[1], points[i].lon * 3600.0, 0.031);
    }

    // The MGRS text, read back by GeoConvert, lands within a metre of the position.
    const auto decoded = runTool("GeoConvert -u -p 4", ourSquares);
    ASSERT_EQ(decoded.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(ourSquares[i]);
        const auto a = words(decoded[i]);
        const auto b = words(utm[i]);
        ASSERT_EQ(a.size(), 3u);
        EXPECT_EQ(a[0], b[0]);
        // An MGRS reference names a square one metre wide and not a point, so the decoded position
        // can't be expected to match more closely than that.
        EXPECT_LE(std::fabs(number(a[1]) - number(b[1])), 1.0);
        EXPECT_LE(std::fabs(number(a[2]) - number(b[2])), 1.0);
    }
}

TEST_F(CoordinateFixture, AnyCoordinateSystemMatchesCs2cs)
{
    VESK_REQUIRE_PROGRAM("cs2cs", "proj-bin");
    const auto points = positions();
    // The pane is given the definition and cs2cs the reference. They may be written differently,
    // as in the LAEA case, but must describe the same projection.
    struct System {
        const char *definition;
        const char *name;
        bool northFirst;       // cs2cs writes this system's axes in authority order: north first
        const char *reference; // what cs2cs is given for the same system
    };
    const System systems[] = {
        {"EPSG:3857", "WGS 84 / Pseudo-Mercator", false, "EPSG:3857"},
        {"EPSG:4326", "WGS 84", true, "EPSG:4326"},
        {"+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +ellps=GRS80 +units=m", "", true,
         "EPSG:3035" /* LAEA Europe: the same projection, northing first */},
    };
    CoordinatePane pane;
    for (const System &system : systems) {
        SCOPED_TRACE(system.definition);
        setSystem(pane, QString::fromLatin1(system.definition));
        // The text is stored as typed, not in a normalised form.
        EXPECT_EQ(QSettings().value("tools/crs").toString(), QString::fromLatin1(system.definition));
        // An empty name skips this check, for a definition that has no official name to compare
        // with.
        if (*system.name)
            EXPECT_EQ(pane.systemNameLabel()->text(), QString::fromUtf8(system.name));
        std::vector<std::string> lines;
        for (const Position &p : points)
            lines.push_back(fixed(p.lat, 9) + " " + fixed(p.lon, 9));
        // EPSG:4326 as the source has the latitude first, which is why the input lines are written
        // that way round.
        const auto out = runTool(std::string("cs2cs -f %.6f EPSG:4326 ") + vesk::test::shellQuote(system.reference), lines);
        ASSERT_EQ(out.size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            SCOPED_TRACE(lines[i]);
            type(pane, QString::fromStdString(fixed(points[i].lat, 9) + ", " + fixed(points[i].lon, 9)));
            const auto reference = words(out[i]);
            ASSERT_GE(reference.size(), 2u);
            // The pane writes x (easting, longitude) first whatever the authority's order.
            const double x = number(reference[system.northFirst ? 1 : 0]);
            // For EPSG:4326 cs2cs writes "44.428 -110.588", so x is the second word, -110.588, and
            // y the first.
            const double y = number(reference[system.northFirst ? 0 : 1]);
            const auto ours = words(pane.systemResultLabel()->text().toStdString());
            // Entered as soon as either side gives no result, since cs2cs writes "*" for a failed
            // point and number() turns that into NaN. The two checks inside then demand that both
            // sides refused, so a refusal by just one of them fails the test.
            if (std::isnan(x) || ours.size() != 2) {
                // Outside the area of use: both sides refuse.
                EXPECT_TRUE(std::isnan(x) || reference[0] == "*") << out[i];
                EXPECT_NE(ours.size(), 2u);
                continue;
            }
            // Compares the whole text, including the two spaces between the values and the
            // rounding to three decimals.
            EXPECT_EQ(pane.systemResultLabel()->text(), QString::fromStdString(fixed(x, 3) + "  " + fixed(y, 3)));
        }
    }
}

TEST_F(CoordinateFixture, BadInputKeepsTheLastResultsAndHooksUseThem)
{
    CoordinatePane pane;
    // The default, seen here because the fixture has removed the stored key.
    EXPECT_EQ(pane.systemLine()->text(), QStringLiteral("EPSG:3857"));
    double wentLat = 0, wentLon = 0;
    QString added;
    pane.goTo = [&](double lat, double lon) { wentLat = lat, wentLon = lon; };
    pane.addPoint = [&](double, double, const QString &name) { added = name; };
    QPushButton *go = nullptr, *add = nullptr;
    // Whatever push button isn't "Go To" is taken for the add button, so a third push button in
    // the pane would upset this lookup.
    for (QPushButton *b : pane.findChildren<QPushButton *>())
        (b->text() == QStringLiteral("Go To") ? go : add) = b;
    ASSERT_TRUE(go && add);
    go->click(); // nothing read yet: nothing happens
    EXPECT_EQ(wentLat, 0.0);

    type(pane, QStringLiteral("44.428, -110.588"));
    // Kept to show that the unreadable text below changes only the status, while the values and
    // the position used by the hooks stay at the last good reading.
    const QString dd = pane.valueLabel(0)->text();
    type(pane, QStringLiteral("not a place"));
    EXPECT_EQ(pane.statusLabel()->text(),
              QStringLiteral("<span style='color:#b96a6a'>Not a coordinate VESK Dididovevov can read.</span>"));
    EXPECT_EQ(pane.valueLabel(0)->text(), dd);
    go->click();
    EXPECT_DOUBLE_EQ(wentLat, 44.428);
    EXPECT_DOUBLE_EQ(wentLon, -110.588);
    add->click();
    // The added point is named after the decimal degrees row.
    EXPECT_EQ(added, dd);
    const QString status = pane.statusLabel()->text();
    type(pane, QStringLiteral("   "));
    // Blank input is ignored and does not even touch the status.
    EXPECT_EQ(pane.statusLabel()->text(), status);

    type(pane, QStringLiteral("85, 10"));
    // UTM and MGRS end at 84 north, so latitude 85 leaves these two rows with a message while the
    // decimal row still has a value.
    EXPECT_EQ(pane.valueLabel(3)->text(), QStringLiteral("outside UTM"));
    EXPECT_EQ(pane.valueLabel(4)->text(), QStringLiteral("outside MGRS"));
    EXPECT_NE(pane.valueLabel(0)->text(), QStringLiteral("—"));

    // A longitude-first pair says so.
    type(pane, QStringLiteral("-110.588, 44.428"));
    // -110.588 can't be a latitude, so the pair is read the other way round.
    EXPECT_EQ(pane.statusLabel()->text(), QStringLiteral("Read as DECIMAL (longitude first)"));

    // A definition PROJ cannot read, a file path and a URL name no system; the text is kept for the next start.
    for (const QString &bad :
         {QStringLiteral("EPSG:999999"), QStringLiteral("/etc/passwd"), QStringLiteral("http://127.0.0.1:9/crs.wkt")}) {
        SCOPED_TRACE(bad.toStdString());
        setSystem(pane, bad);
        EXPECT_EQ(pane.systemNameLabel()->text(), QStringLiteral("Unknown coordinate system"));
        EXPECT_FALSE(pane.systemResultLabel()->text().isEmpty());
        // The cell must not look like a result, that is, a pair of words starting with a finite
        // number. The size test comes first so that the index is reached only when there is a word
        // to read.
        EXPECT_EQ(words(pane.systemResultLabel()->text().toStdString()).size() == 2 &&
                      std::isfinite(number(words(pane.systemResultLabel()->text().toStdString())[0])),
                  false);
        // A second pane stands for the next start: it takes its text from the stored setting, not
        // from the first pane.
        CoordinatePane next;
        EXPECT_EQ(next.systemLine()->text(), bad);
    }
}

TEST_F(CoordinateFixture, PickingWritesTheInputAndCopyButtonsCopyWhatIsShown)
{
    CoordinatePane pane;
    QString hint;
    // Stands in for the map and answers at once, so the input is already written when click()
    // returns. The Coord has the longitude first, while the input line must show the latitude
    // first.
    pane.pickPoint = [&](const QString &h, std::function<void(const vesk::gis::Coord &)> done) {
        hint = h;
        done(vesk::gis::Coord{-0.1276, 51.5072});
    };
    QToolButton *pick = nullptr;
    std::vector<QToolButton *> copies;
    // Tool buttons with the "Copy" tooltip are collected and the remaining one is the pick button.
    // The copies keep the order in which findChildren() returns them, and copies[3] below relies
    // on that matching the rows. The void cast gives both arms of the conditional the same type,
    // since push_back returns void.
    for (QToolButton *b : pane.findChildren<QToolButton *>())
        (b->toolTip() == QStringLiteral("Copy") ? copies.push_back(b) : void(pick = b));
    ASSERT_NE(pick, nullptr);
    ASSERT_EQ(copies.size(), 6u);
    copies[0]->click();
    // Before anything is read, the placeholder dash itself is copied.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("—"));
    pick->click();
    EXPECT_EQ(hint, QStringLiteral("Convert Coordinates: click the map"));
    EXPECT_EQ(pane.inputLine()->text(), QStringLiteral("51.507200, -0.127600"));
    copies[3]->click(); // the UTM row
    EXPECT_EQ(QApplication::clipboard()->text(), pane.valueLabel(3)->text());
    // Without this, the comparison above would also pass if both sides were still the dash.
    EXPECT_NE(pane.valueLabel(3)->text(), QStringLiteral("—"));
}

TEST(IdentifyPane, HeadersRowsAndMeasures)
{
    VESK_REQUIRE_PROGRAM("GeoConvert", "geographiclib-tools");
    vesk::gis::document::GisDocument doc;
    vesk::gis::document::GisLayer roads;
    roads.name = QStringLiteral("Roads");
    roads.features.kind = GeometryKind::Line;
    roads.features.fields = {{"NAME", FieldType::Text}, {"lanes", FieldType::Integer}, {"ref", FieldType::Text}};
    // 1,609.344 m and 100 m along a meridian on the mean sphere.
    const double mileDegrees = 1609.344 / 111195.08023353292;
    // The divisor is the length of one degree on the sphere of radius 6,371,008.8 m, pi * R / 180,
    // so 100 m is about 0.000899 degrees.
    const double hundredDegrees = 100.0 / 111195.08023353292;
    // Has two values for three fields: the missing "ref" must show up as <null> and not shorten
    // the list of rows.
    roads.features.features.push_back(
        {7, vesk::gis::makeLine({{10, 0}, {10, mileDegrees}}), {std::string("High St"), int64_t(2)}});
    // The NAME value is null here, so the title has to fall back to the layer's name alone.
    roads.features.features.push_back(
        {8, vesk::gis::makeLine({{10, 0}, {10, hundredDegrees}}), {vesk::gis::Value{}, int64_t(1), std::string("A1")}});
    vesk::gis::document::GisLayer wells;
    wells.name = QStringLiteral("Wells");
    wells.features.kind = GeometryKind::Point;
    wells.features.fields = {{"depth", FieldType::Double}};
    wells.features.features.push_back({3, vesk::gis::makePoint(-110.588, 44.428), {12.5}});
    // The layers are moved into the document, so from here on they are reached only through the
    // returned ids.
    const uint64_t roadsId = doc.addLayer(std::move(roads));
    const uint64_t wellsId = doc.addLayer(std::move(wells));

    IdentifyPane pane(&doc);
    EXPECT_EQ(pane.header()->text(), QStringLiteral("Click a feature with Identify."));
    // Lies 0.0000004 degrees from the well, which disappears at the six decimals shown, so the
    // pane has to round as GeoConvert does with -p 1.
    vesk::map::engine::GeoPoint click{44.4280004, -110.5880004, std::nullopt};
    const auto reference = runTool("GeoConvert -p 1", {"44.4280004 -110.5880004", "44.428 -110.588"});
    ASSERT_EQ(reference.size(), 2u);
    // Only the separator is changed. The numbers stay text, so the count of decimals is compared
    // too.
    const auto expectedPosition = [](const std::string &line) {
        const auto w = words(line);
        return QString::fromStdString(w[0] + ", " + w[1]);
    };

    pane.showHits(click, {}, true);
    EXPECT_EQ(pane.header()->text(), QStringLiteral("Nothing here  ·  ") + expectedPosition(reference[0]));
    EXPECT_EQ(pane.tree()->topLevelItemCount(), 0);

    // A hit is a layer id and an index into the layer's features, not an FID: index 0 in Wells is
    // FID 3. The header counts all four hits, including index 9, which gets no item in the tree.
    pane.showHits(click, {{wellsId, 0}, {roadsId, 0}, {roadsId, 1}, {roadsId, 9}}, false);
    EXPECT_EQ(pane.header()->text(), QStringLiteral("4 found  ·  ") + expectedPosition(reference[0]));
    ASSERT_EQ(pane.tree()->topLevelItemCount(), 3); // the index past the features is skipped
    // Joins each child row into "label=value", so one comparison covers labels, values and order.
    const auto rows = [&](int top) {
        QStringList out;
        QTreeWidgetItem *item = pane.tree()->topLevelItem(top);
        for (int i = 0; i < item->childCount(); ++i)
            out << item->child(i)->text(0) + "=" + item->child(i)->text(1);
        return out;
    };
    EXPECT_EQ(pane.tree()->topLevelItem(0)->text(0), QStringLiteral("Wells"));
    EXPECT_EQ(rows(0), QStringList({"FID=3", "depth=12.5", "Position=" + expectedPosition(reference[1])}));
    EXPECT_EQ(pane.tree()->topLevelItem(1)->text(0), QStringLiteral("High St  ·  Roads"));
    EXPECT_EQ(rows(1), QStringList({"FID=7", "NAME=High St", "lanes=2", "ref=<null>", "Length=1.00 mi"}));
    EXPECT_EQ(pane.tree()->topLevelItem(2)->text(0), QStringLiteral("Roads"));
    // 100 m is 328.08 feet. The short line is given in feet, whereas the first road, at one mile,
    // is given in miles.
    EXPECT_EQ(rows(2).last(), QStringLiteral("Length=328 ft"));

    // The last argument switches to metric units: the same two roads now read 1.61 km for 1609.344
    // m, and 100 m.
    pane.showHits(click, {{roadsId, 0}, {roadsId, 1}}, true);
    EXPECT_EQ(rows(0).last(), QStringLiteral("Length=1.61 km"));
    EXPECT_EQ(rows(1).last(), QStringLiteral("Length=100 m"));

    // Double-clicking any row zooms to its feature; after the layer is gone the owner finds nothing.
    std::vector<std::pair<uint64_t, uint64_t>> zooms;
    pane.onZoomTo = [&](uint64_t layer, uint64_t index) { zooms.emplace_back(layer, index); };
    // A child row is used, so the pane must find the feature from the row's parent. The hook gets
    // the index 1 and not the FID 8.
    emit pane.tree()->itemDoubleClicked(pane.tree()->topLevelItem(1)->child(2), 1);
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_EQ(zooms[0], std::make_pair(roadsId, uint64_t(1)));
}

TEST(IdentifyPane, PolygonsShowAreaThenPerimeter)
{
    vesk::gis::document::GisDocument doc;
    vesk::gis::document::GisLayer fields;
    fields.name = QStringLiteral("Fields");
    fields.features.kind = GeometryKind::Polygon;
    // The layer has no attribute fields, so the item holds just the FID row and the two measures.
    // Their labels and order are checked here, not their values.
    fields.features.features.push_back({1, vesk::gis::makePolygon({{0, 0}, {0.01, 0}, {0.01, 0.01}, {0, 0.01}}), {}});
    const uint64_t id = doc.addLayer(std::move(fields));
    IdentifyPane pane(&doc);
    pane.showHits({0.005, 0.005, std::nullopt}, {{id, 0}}, true);
    QTreeWidgetItem *item = pane.tree()->topLevelItem(0);
    ASSERT_EQ(item->childCount(), 3);
    EXPECT_EQ(item->child(1)->text(0), QStringLiteral("Area"));
    EXPECT_EQ(item->child(2)->text(0), QStringLiteral("Perimeter"));
    // The item is open without a click, so the rows are visible at once.
    EXPECT_TRUE(item->isExpanded());
}
