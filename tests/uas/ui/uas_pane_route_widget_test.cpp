#include "tests/uas/ui/UasPaneFixture.h"

#include "tests/geo/MeanSphere.h"
#include "uas/SurveyLines.h"

#include <QAction>

#include <cmath>
#include <limits>

using namespace vesk::uas;
using namespace vesk::geo::test;
using namespace vesk::uas::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMetresPerDegree = 111195.0802335329;

using Points = std::vector<std::pair<double, double>>;

// An axis-aligned rectangle `north` by `east` metres in the layout's local metres.
Points rectangle(double lat0, double lon0, double north, double east)
{
    const double dLat = north / 2 / kMetresPerDegree;
    const double dLon = east / 2 / (kMetresPerDegree * std::cos(lat0 * M_PI / 180));
    return {{lat0 - dLat, lon0 - dLon}, {lat0 + dLat, lon0 - dLon}, {lat0 + dLat, lon0 + dLon}, {lat0 - dLat, lon0 + dLon}};
}

// A line of three points `total` metres long, northward from (lat, lon).
Points northLine(double lat, double lon, double total)
{
    return {{lat, lon}, destinationPoint(lat, lon, 0, total / 2), destinationPoint(lat, lon, 0, total)};
}

std::vector<double> waypointAltitudes(ScriptedVehicle &vehicle)
{
    std::vector<double> out;
    for (const auto &item : vehicle.receivedWithId(73))
        if (item["fields"]["command"] == 16 && item["fields"]["seq"] != 0) // item 0 is the home
            out.push_back(item["fields"]["z"].get<double>());
    return out;
}

} // namespace

TEST_F(UasPaneTest, SurveyOfASquareGivesTheTwoLinesOfTheLayout)
{
    makePane();
    child<QSpinBox>("lineAngle")->setValue(0);
    pane->surveyArea();
    ASSERT_TRUE(record->pendingDraw);
    EXPECT_TRUE(record->drawArea);
    const Points square = rectangle(-33.86, 151.21, 100, 100);
    record->pendingDraw(square);
    const auto &route = pane->routePoints();
    ASSERT_EQ(route.size(), 4u);
    EXPECT_EQ(route, surveyLines(square, surveyLineSpacing(60, 66, 0.3), 0));
    // West line south to north, then the east line north to south.
    EXPECT_LT(route[0].first, route[1].first);
    EXPECT_GT(route[2].first, route[3].first);
    EXPECT_LT(route[0].second, route[2].second);
    EXPECT_EQ(text("routeStatus"), QStringLiteral("Search lines 55 m apart. Send Route loads them into the aircraft."));
    const auto &lines = record->lines[QStringLiteral("UAS Route")];
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].label, QStringLiteral("UAS search lines"));
    EXPECT_EQ(lines[0].paths[0].front(), std::make_pair(route[0].second, route[0].first));
    EXPECT_EQ(lines[1].label, QStringLiteral("UAS search area"));
    EXPECT_EQ(lines[1].paths[0].size(), 5u);
    EXPECT_EQ(lines[1].paths[0].front(), lines[1].paths[0].back());
    ASSERT_EQ(record->points[QStringLiteral("UAS Route Points")].size(), 4u);
    EXPECT_EQ(record->points[QStringLiteral("UAS Route Points")][3].label, QStringLiteral("4"));
    EXPECT_EQ(record->points[QStringLiteral("UAS Route Points")][3].colour, QStringLiteral("#facc15"));
    // Settings of the route are kept, and a change lays the lines out again.
    child<QSpinBox>("overlap")->setValue(0);
    EXPECT_EQ(QSettings().value(QStringLiteral("uas/overlap")).toInt(), 0);
    EXPECT_EQ(pane->routePoints(), surveyLines(square, surveyLineSpacing(60, 66, 0), 0));
    // Clear empties route, area and layers.
    pane->findChild<QPushButton *>(QStringLiteral("clearRouteButton"))->click();
    EXPECT_TRUE(pane->routePoints().empty());
    EXPECT_TRUE(record->lines[QStringLiteral("UAS Route")].empty());
    EXPECT_EQ(text("routeSummary"), QStringLiteral("No route."));
}

TEST_F(UasPaneTest, SurveyLinesFollowTheLongestSideAndNumberOnlySmallSurveys)
{
    makePane();
    // A rectangle 400 m east-west by 100 m north-south, drawn from its
    // south-west corner northward first: its first long side runs east.
    const Points area = {rectangle(0, 0, 100, 400)[0], rectangle(0, 0, 100, 400)[1], rectangle(0, 0, 100, 400)[2],
                         rectangle(0, 0, 100, 400)[3]};
    pane->surveyArea();
    record->pendingDraw(area);
    const auto &route = pane->routePoints();
    ASSERT_GE(route.size(), 2u);
    EXPECT_NEAR(std::fmod(bearingDegrees(route[0].first, route[0].second, route[1].first, route[1].second), 180.0), 90, 0.01);

    const double spacing = surveyLineSpacing(60, 66, 0.3);
    const struct {
        double lines;
        size_t markers;
    } cases[] = {{19.9, 40}, {20.9, 0}};
    for (const auto &c : cases) {
        child<QSpinBox>("lineAngle")->setValue(0);
        pane->surveyArea();
        record->pendingDraw(rectangle(10, 10, 300, c.lines * spacing));
        EXPECT_EQ(pane->routePoints().size(), size_t(std::ceil(c.lines - 0.05)) * 2);
        EXPECT_EQ(record->points[QStringLiteral("UAS Route Points")].size(), c.markers) << c.lines;
    }
    // An area that gives no line keeps the area and says so.
    pane->surveyArea();
    record->pendingDraw(rectangle(10, 10, 1, 2001 * 1000.0));
    EXPECT_TRUE(pane->routePoints().empty());
    EXPECT_EQ(text("routeStatus"), QStringLiteral("That area is too small or too large for search lines."));
    EXPECT_EQ(record->lines[QStringLiteral("UAS Route")].size(), 1u);
    // Fewer than three vertices are no area.
    pane->surveyArea();
    record->pendingDraw({{0, 0}, {1, 1}});
    EXPECT_TRUE(pane->routePoints().empty());
}

TEST_F(UasPaneTest, DrawnRouteSummaryGivesPointsLengthAndTime)
{
    makePane();
    const struct {
        double metres;
        const char *summary;
    } cases[] = {
        {1200, "3 points \u00b7 1.20 km \u00b7 about 3 min at 8.0 m/s"},
        {30, "3 points \u00b7 30 m \u00b7 about 1 min at 8.0 m/s"},
    };
    for (const auto &c : cases) {
        pane->drawRoute();
        ASSERT_TRUE(record->pendingDraw);
        EXPECT_FALSE(record->drawArea);
        record->pendingDraw(northLine(47, 8, c.metres));
        EXPECT_EQ(text("routeSummary"), QString::fromUtf8(c.summary));
        EXPECT_EQ(text("routeStatus"), QStringLiteral("Route drawn. Send Route loads it into the aircraft."));
    }
    EXPECT_EQ(record->lines[QStringLiteral("UAS Route")][0].label, QStringLiteral("UAS route"));
    EXPECT_EQ(record->points[QStringLiteral("UAS Route Points")].size(), 3u);
    // Not connected: Send Route stays off and does nothing.
    EXPECT_FALSE(pane->actions16()[10]->isEnabled());
    pane->sendRoute();
    EXPECT_TRUE(record->heightQueries.empty());
    // A drawing finished after the pane is gone is dropped.
    pane->drawRoute();
    auto late = record->pendingDraw;
    pane.reset();
    late(northLine(47, 8, 100));
}

TEST_F(UasPaneTest, HeightsAboveGroundAreReadForThatVeryRoute)
{
    VESK_REQUIRE_UAS_REFERENCE();
    makePane();
    ASSERT_TRUE(connectVehicle());
    ASSERT_TRUE(waitUntil([&] { return pane->link()->vehicle().home.has_value(); }, 10000));
    child<QComboBox>("routeReference")->setCurrentIndex(1);
    EXPECT_EQ(QSettings().value(QStringLiteral("uas/routeRef")).toString(), QStringLiteral("ground"));
    pane->drawRoute();
    record->pendingDraw(northLine(47.3977, 8.5456, 300));

    // Unknown ground under point 2: nothing is sent.
    record->terrain = [](const Points &p) {
        std::vector<double> h(p.size(), 120.0);
        h[1] = kNaN;
        return h;
    };
    pane->sendRoute();
    ASSERT_EQ(record->heightQueries.size(), 1u);
    EXPECT_EQ(record->heightQueries[0].size(), 4u); // three points and the launch point
    EXPECT_EQ(record->heightQueries[0].back(), std::make_pair(47.3977, 8.5456));
    EXPECT_EQ(record->heightResolutions[0], 10.0);
    EXPECT_EQ(text("routeStatus"), QStringLiteral("No elevation under point 2. Load terrain there, or measure above launch."));

    // The ground drops under the first point to the launch height minus the
    // route altitude: the take-off target would be the launch point itself.
    record->terrain = [](const Points &p) {
        std::vector<double> h(p.size(), 130.0);
        h[0] = 40;
        h.back() = 100;
        return h;
    };
    pane->sendRoute();
    EXPECT_TRUE(text("routeStatus").startsWith(QLatin1String("The first point is not above the launch point")))
        << text("routeStatus").toStdString();

    // Heights that arrive after the route was drawn again, even with as many
    // points, are not used.
    record->terrain = nullptr;
    pane->sendRoute();
    ASSERT_EQ(record->pendingHeights.size(), 1u);
    EXPECT_EQ(text("routeStatus"), QStringLiteral("Reading the ground under the route\u2026"));
    pane->drawRoute();
    record->pendingDraw(northLine(47.3980, 8.5456, 300));
    record->pendingHeights[0]({130, 130, 130, 100});
    EXPECT_EQ(text("routeStatus"), QStringLiteral("The route changed while the ground was read. Send it again."));
    // A list of the wrong length is refused the same way.
    pane->sendRoute();
    record->pendingHeights[1]({130, 130});
    EXPECT_EQ(text("routeStatus"), QStringLiteral("The route changed while the ground was read. Send it again."));
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(vehicle.receivedWithId(44).empty()) << "no upload may start from refused heights";

    // Ground 130 m under every point, launch at 100 m, 60 m above ground:
    // every point 90 m above launch.
    record->terrain = [](const Points &p) {
        std::vector<double> h(p.size(), 130.0);
        h.back() = 100;
        return h;
    };
    pane->sendRoute();
    ASSERT_TRUE(waitUntil(
        [&] { return text("routeStatus") == QLatin1String("The aircraft has the route. Start Route flies it."); }, 10000))
        << text("routeStatus").toStdString();
    EXPECT_EQ(waypointAltitudes(vehicle), (std::vector<double>{90, 90, 90}));
    EXPECT_EQ(record->statuses.back(), QStringLiteral("UAS route sent"));

    // The launch point's own height unknown: the home altitude the aircraft
    // reported (476 m) stands in.
    record->terrain = [](const Points &p) {
        std::vector<double> h(p.size(), 536.0);
        h.back() = kNaN;
        return h;
    };
    const size_t before = waypointAltitudes(vehicle).size();
    pane->sendRoute();
    ASSERT_TRUE(waitUntil([&] { return waypointAltitudes(vehicle).size() == before + 3; }, 10000));
    const auto all = waypointAltitudes(vehicle);
    EXPECT_EQ(std::vector<double>(all.end() - 3, all.end()), (std::vector<double>{120, 120, 120}));
}

TEST_F(UasPaneTest, RouteAboveLaunchAndTheMissingLaunchPoint)
{
    VESK_REQUIRE_UAS_REFERENCE();
    vesk::uas::ui::UasHooks hooks = recordingHooks(record);
    hooks.elevationAlong = nullptr;
    pane = std::make_unique<vesk::uas::ui::UasPane>(hooks);
    pane->link()->setTimings(MavLinkTimings{}.scaled(0.1));
    pane->setQuestion([this](QWidget *, const QString &title, const QString &text) {
        questions.emplace_back(title, text);
        return answer;
    });
    ASSERT_TRUE(connectVehicle());
    pane->drawRoute();
    record->pendingDraw(northLine(47.3977, 8.5456, 300));
    EXPECT_TRUE(pane->actions16()[10]->isEnabled());
    child<QComboBox>("routeReference")->setCurrentIndex(1);
    pane->sendRoute();
    EXPECT_EQ(text("routeStatus"),
              QStringLiteral("The aircraft has no launch point yet, so heights above ground cannot be worked out."));
    child<QComboBox>("routeReference")->setCurrentIndex(0);
    pane->sendRoute();
    ASSERT_TRUE(waitUntil(
        [&] { return text("routeStatus") == QLatin1String("The aircraft has the route. Start Route flies it."); }, 10000))
        << text("routeStatus").toStdString();
    EXPECT_EQ(waypointAltitudes(vehicle), (std::vector<double>{60, 60, 60}));
    // The take-off climbs to the lower of the first point and Takeoff to.
    bool takeoffSeen = false;
    for (const auto &item : vehicle.receivedWithId(73))
        if (item["fields"]["command"] == 22) {
            takeoffSeen = true;
            EXPECT_EQ(item["fields"]["z"].get<double>(), 30);
        }
    EXPECT_TRUE(takeoffSeen);

    answer = false;
    pane->startRoute();
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.back(),
              std::make_pair(QStringLiteral("Start Route"),
                             QStringLiteral("Arm and fly the route loaded in the aircraft? It takes off by itself.")));
}

TEST_F(UasPaneTest, HeightsArrivingAfterThePaneIsGoneAreDropped)
{
    makePane();
    // Straight to the sensor query, which needs no connection to be asked.
    pane->drawRoute();
    record->pendingDraw(northLine(47, 8, 100));
    pane->lookHere();
    ASSERT_TRUE(record->pendingPick);
    record->pendingPick(47, 8);
    ASSERT_EQ(record->pendingHeights.size(), 1u);
    auto late = record->pendingHeights[0];
    pane.reset();
    late({100});
    late({});
}
