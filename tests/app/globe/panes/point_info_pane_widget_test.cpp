// The point information pane: its texts for a point, the declination in
// words, the elevation answer, the actions, the moon picture, and its
// weather and tide lookups against loopback services that answer, fail,
// hang or send malformed replies.
#include "app/globe/panes/PointInfoPane.h"

#include "geo/MagneticModel.h"
#include "base/FetchCaps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using vesk::app::globe::panes::PointInfoPane;
using vesk::test::LoopbackHttpServer;
using Response = LoopbackHttpServer::Response;

// The pane rounds these figures: -0.4 has to read as 0 and not as -0, and 9.2 as 9. The reply
// carries the same numbers whichever unit was asked for, so a test that changes the setting sees
// only the unit's name change. Weather code 3 reads "Overcast".
const char *kOpenMeteo = R"({"latitude":46.5,"longitude":-121.25,"current":{"time":"2024-05-01T12:00","interval":900,)"
                         R"("temperature_2m":-0.4,"weather_code":3,"wind_speed_10m":9.2}})";
// This reply is in Celsius and metres per second, so the pane has to convert the wind itself: 5
// m/s times 3.6 gives the 18 km/h the tests expect, and 21.6 shows as 22. The symbol clearsky_day
// reads "Clear".
const char *kMetNorway =
    R"({"type":"Feature","properties":{"timeseries":[{"time":"2024-05-01T12:00:00Z","data":{"instant":)"
    R"({"details":{"air_temperature":21.6,"wind_speed":5}},"next_1_hours":{"summary":{"symbol_code":"clearsky_day"}}}}]}})";

// Hourly sea levels around the present moment for the sea cell at (lat, lon).
std::string tideReply(double lat, double lon)
{
    // Rounds down to the full hour and goes back three more. At 14:40 the series starts at 11:00
    // and its twelve samples end at 22:00, so there is data on both sides of the present.
    const long start = long(QDateTime::currentSecsSinceEpoch() / 3600 * 3600) - 3 * 3600;
    // The present falls between the fourth and fifth level, 1 and 0. Still ahead are a low of -1.5
    // three hours after the last full hour and a high of 1.5 seven hours after it, so both next
    // extremes exist.
    const char *levels[] = {"0", "1", "1.5", "1", "0", "-1", "-1.5", "-1", "0", "1", "1.5", "1"};
    std::string times, values;
    for (int i = 0; i < 12; ++i) {
        times += (i ? "," : "") + std::to_string(start + i * 3600);
        // The conversion to std::string is needed here: the separator and the level are both plain
        // char pointers, which cannot be added. The line above gets by without it because
        // std::to_string already yields a string.
        values += std::string(i ? "," : "") + levels[i];
    }
    // QByteArray::number writes at most six significant digits and takes no notice of the locale,
    // so 50.1 stays "50.1" and 10.0 becomes "10".
    return "{\"latitude\":" + QByteArray::number(lat).toStdString() + ",\"longitude\":" + QByteArray::number(lon).toStdString() +
           ",\"hourly\":{\"time\":[" + times + "],\"sea_level_height_msl\":[" + values + "]}}";
}

Response ok(std::string body) { return Response{200, {}, {{"Content-Type", "application/json"}}, std::move(body)}; }
// A reply for a service that hangs: the request is accepted but gets no answer, so only the pane's
// own time-out can end the wait.
Response stall()
{
    Response r;
    r.stall = true;
    return r;
}

// Points all three services at one loopback server for the test's lifetime.
class Services {
public:
    // The tests make this object before their pane, so the addresses are set before the pane asks
    // for anything, and the pane, declared later, is destroyed while the server still runs.
    explicit Services(LoopbackHttpServer::Handler handler) : server(std::move(handler))
    {
        const std::string base = server.url("");
        // All three variables get the same base, so a handler can tell the services apart only by
        // the request's path. The last argument makes setenv replace a value that is already
        // there.
        for (const char *name : {"VESK_OPEN_METEO_URL", "VESK_MET_NORWAY_URL", "VESK_MARINE_URL"})
            setenv(name, base.c_str(), 1);
    }
    ~Services()
    {
        server.stop();
        // The variables are removed, not put back to what they held before the test.
        for (const char *name : {"VESK_OPEN_METEO_URL", "VESK_MET_NORWAY_URL", "VESK_MARINE_URL"})
            unsetenv(name);
    }
    // Counts exact matches of the path; the query is kept apart from it, so requests for different
    // points add up. Each comparison adds 0 or 1.
    size_t count(const std::string &path) const
    {
        size_t n = 0;
        for (const auto &r : server.requests())
            n += r.path == path;
        return n;
    }
    LoopbackHttpServer server;
};

bool isForecast(const LoopbackHttpServer::Request &r) { return r.path == "/v1/forecast"; }
// Searching backwards from position 0 can match only at the very start, which makes this a prefix
// test.
bool isMet(const LoopbackHttpServer::Request &r) { return r.path.rfind("/weatherapi/", 0) == 0; }
bool isMarine(const LoopbackHttpServer::Request &r) { return r.path == "/v1/marine"; }

// Two services hanging one after the other use up 600 and 600, well within the 5000 that the
// weather test waits.
PointInfoPane::Timeouts shortTimeouts() { return {600, 600, 600}; }

TEST(PointInfoPane, EmptyUntilTheFirstPoint)
{
    QAction pick("Point information");
    pick.setToolTip("Click the ground for point information");
    PointInfoPane pane(&pick);
    // A widget in a window that was never shown reports itself as not visible. Without this call
    // the two checks below would pass whatever the pane did.
    pane.show();
    EXPECT_FALSE(pane.centreButton()->isVisible());
    EXPECT_FALSE(pane.copyButton()->isVisible());
    const auto buttons = pane.findChildren<QPushButton *>();
    QPushButton *pickButton = nullptr;
    // The pick button is found by its label, so renaming it in the pane breaks this search and the
    // ASSERT below stops the test before the null pointer is used.
    for (auto *b : buttons)
        if (b->text() == "Pick a Point on the Map")
            pickButton = b;
    ASSERT_TRUE(pickButton);
    EXPECT_EQ(pickButton->toolTip(), "Click the ground for point information");
    int triggered = 0;
    // The click has to arrive at the action handed to the constructor, whose owner decides what
    // picking a point means.
    QObject::connect(&pick, &QAction::triggered, [&] { ++triggered; });
    pickButton->click();
    EXPECT_EQ(triggered, 1);
    QStringList entries;
    // Separators become "-", so one comparison covers the entries, their order and their grouping.
    for (QAction *a : pane.directionsMenu()->actions())
        entries << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(entries, QStringList({"Google Maps", "Apple Maps", "OpenStreetMap", "-", "Copy Coordinates"}));
}

TEST(PointInfoPane, DeclinationReadsWithALetterAndNoMinus)
{
    // The sign of the rounded text is what matters: -0.04 rounds to 0.0 and must not keep a minus,
    // and -179.96 rounds up to 180.0. Zero counts as west, so it carries no plus, while 0.05
    // already rounds to +0.1 east.
    const struct {
        double degrees;
        const char *text;
    } cases[] = {
        {12.34, "+12.3\u00b0 E"}, {-4.5, "4.5\u00b0 W"},      {0.0, "0.0\u00b0 W"},   {-0.04, "0.0\u00b0 W"},
        {0.05, "+0.1\u00b0 E"},   {-179.96, "180.0\u00b0 W"}, {4.56, "+4.6\u00b0 E"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PointInfoPane::declinationText(c.degrees), QString::fromUtf8(c.text)) << c.degrees;
}

TEST(PointInfoPane, PositionTextsAndElevationAnswers)
{
    // Each request gets a 404, so the test stays on the loopback server and no weather arrives to
    // disturb the texts.
    Services services([](const auto &) { return Response{404}; });
    PointInfoPane pane(nullptr);
    pane.show();
    // Before any point an answer changes nothing.
    pane.setElevation(0, 0, 12.0);
    EXPECT_TRUE(pane.texts().elevation.isEmpty());

    // The longitude has fewer decimals than the latitude, which shows that the text is padded to
    // five: -121.5 becomes -121.50000.
    const double lat = 46.12345, lon = -121.5;
    pane.showPoint(lat, lon);
    EXPECT_TRUE(pane.centreButton()->isVisible());
    const auto t = pane.texts();
    EXPECT_EQ(t.dd, QString::fromUtf8("46.12345\u00b0, -121.50000\u00b0"));
    // Compared with the model's own result and not with a fixed number, so the check is about the
    // wiring and the wording, not about the model's value.
    EXPECT_EQ(t.declination, PointInfoPane::declinationText(vesk::geo::magneticDeclination(lat, lon)));
    EXPECT_FALSE(t.declination.contains('-'));
    EXPECT_TRUE(t.declination.endsWith('E') || t.declination.endsWith('W'));
    EXPECT_TRUE(pane.declinationTooltip().contains("World Magnetic Model 2025"));
    EXPECT_FALSE(t.utm.isEmpty());
    EXPECT_FALSE(t.mgrs.isEmpty());
    EXPECT_TRUE(t.moonLit.endsWith("% lit"));
    // The event loop has not been run by the test since showPoint, so both texts must still be the
    // waiting ones.
    EXPECT_EQ(t.elevation, QString::fromUtf8("Reading the ground\u2026"));
    EXPECT_EQ(t.weather, QString::fromUtf8("Loading weather\u2026"));

    // The rows build on each other. The first sets 1000 m (3280.8 ft, shown as 3281); the next two
    // are for a point one representable double away and must leave that text alone, so an answer
    // counts only when both coordinates match exactly. The last shows that a number can replace
    // "Unavailable": -12.4 m is -40.7 ft, shown as -41.
    const struct {
        double lat, lon;
        std::optional<double> metres;
        const char *text;
    } answers[] = {
        {lat, lon, 1000.0, "3281 ft  /  1000 m"},
        {std::nextafter(lat, 90.0), lon, 5.0, "3281 ft  /  1000 m"},
        {lat, std::nextafter(lon, 0.0), 5.0, "3281 ft  /  1000 m"},
        {lat, lon, std::nullopt, "Unavailable \u2014 no elevation covers this point"},
        {lat, lon, -12.4, "-41 ft  /  -12 m"},
    };
    for (const auto &a : answers) {
        pane.setElevation(a.lat, a.lon, a.metres);
        EXPECT_EQ(pane.texts().elevation, QString::fromUtf8(a.text));
    }
}

TEST(PointInfoPane, SunAndMoonByTimeAndPlace)
{
    Services services([](const auto &) { return Response{404}; });
    // The times are built in UTC, so the cases mean the same instant in whatever zone the test
    // runs.
    const auto at = [](int year, int month, int day, int hour) {
        return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC).toMSecsSinceEpoch();
    };
    const struct {
        const char *what;
        int64_t nowMs;
        double lat, lon;
        bool polar;
        const char *daylightLeft; // "" when it must equal the day length
    } cases[] = {
        {"polar night", at(2024, 12, 21, 12), 78.2, 15.6, true, nullptr},
        {"polar day", at(2024, 6, 21, 12), 78.2, 15.6, true, nullptr},
        {"before sunrise", at(2024, 3, 20, 3), 0.0, 0.0, false, ""},
        {"after sunset", at(2024, 3, 20, 21), 0.0, 0.0, false, "After sunset"},
    };
    for (const auto &c : cases) {
        // The pane takes the time from this clock and not from the system, which fixes the sun and
        // moon for each case. It is declared before the pane and so outlives it.
        const vesk::base::ManualClock clock(c.nowMs);
        PointInfoPane pane(nullptr, nullptr, clock);
        pane.showPoint(c.lat, c.lon);
        EXPECT_EQ(pane.polarNoteShown(), c.polar) << c.what;
        const auto t = pane.texts();
        EXPECT_FALSE(t.moonName.isEmpty()) << c.what;
        EXPECT_TRUE(t.moonLit.endsWith("% lit")) << c.what;
        EXPECT_FALSE(t.moonTimes.isEmpty()) << c.what;
        // Without a sunrise the remaining checks have no meaning. Leaving here is also necessary
        // because the polar rows hold a null daylightLeft, which the code further down
        // dereferences.
        if (c.polar) {
            EXPECT_TRUE(t.sunrise.isEmpty()) << c.what;
            continue;
        }
        // About twelve hours of day at the equator at the equinox.
        EXPECT_TRUE(t.dayLength.startsWith("12h")) << c.what << " " << t.dayLength.toStdString();
        // Looks at the first character of the expected text. When it is empty, as before sunrise,
        // the whole day is still to come, so the daylight left must equal the day length.
        EXPECT_EQ(t.daylightLeft, *c.daylightLeft ? QString(c.daylightLeft) : t.dayLength) << c.what;
        EXPECT_EQ(t.sunrise.size(), 5) << c.what;
        // Only lengths are compared: 5 fits one clock time such as 04:17, and 13 fits two of them
        // with three characters between.
        EXPECT_EQ(t.civilTwilight.size(), 13) << c.what;
    }
}

TEST(PointInfoPane, ActionsCopyCentreAndDirections)
{
    Services services([](const auto &) { return Response{404}; });
    QTemporaryDir dir;
    const QString sink = dir.filePath("links.txt");
    // With this variable set, the links of the menu end up as lines in the file, which the test
    // reads back below.
    qputenv("VESK_LINK_SINK", sink.toUtf8());
    PointInfoPane pane(nullptr);
    // A point is shown before the one under test, so an action that kept the first point's
    // coordinates would give 10 and 20 and fail.
    pane.showPoint(10, 20);
    pane.showPoint(46.5, -121.25);
    double centredLat = 0, centredLon = 0;
    QObject::connect(&pane, &PointInfoPane::centreRequested, [&](double a, double b) {
        centredLat = a;
        centredLon = b;
    });
    pane.centreButton()->click();
    EXPECT_EQ(centredLat, 46.5);
    EXPECT_EQ(centredLon, -121.25);

    pane.copyButton()->click();
    const auto t = pane.texts();
    EXPECT_EQ(QApplication::clipboard()->text(), t.dd + "\n" + t.dms + "\n" + t.ddm + "\n" + t.utm + "\n" + t.mgrs);
    // The map entries go first and the copy entry last, in a pass of its own, so the clipboard
    // check below sees the text of that entry and not the five lines from the copy button.
    for (QAction *a : pane.directionsMenu()->actions())
        if (a->text() != "Copy Coordinates")
            a->trigger();
    for (QAction *a : pane.directionsMenu()->actions())
        if (a->text() == "Copy Coordinates")
            a->trigger();
    // This entry writes six fixed decimals, unlike the links, which use the short form 46.5 with
    // the comma encoded as %2C.
    EXPECT_EQ(QApplication::clipboard()->text(), "46.500000, -121.250000");
    QFile file(sink);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // The order is that of the menu, because the loop above triggers the entries from top to
    // bottom.
    EXPECT_EQ(lines, QStringList({"https://www.google.com/maps/dir/?api=1&destination=46.5%2C-121.25",
                                  "https://maps.apple.com/?daddr=46.5%2C-121.25",
                                  "https://www.openstreetmap.org/directions?to=46.5%2C-121.25"}));
    qunsetenv("VESK_LINK_SINK");
}

TEST(PointInfoPane, TideAndEventTexts)
{
    // Feet get one decimal and metres two: 0.5 m is 1.64 ft, shown as 1.6, and -1.234 m is -4.05
    // ft, shown as -4.0.
    EXPECT_EQ(PointInfoPane::formatTideHeight(0.5), "1.6 ft / 0.50 m");
    EXPECT_EQ(PointInfoPane::formatTideHeight(-1.234), "-4.0 ft / -1.23 m");
    // Local time, like the events below, so the expected clock texts hold in any time zone.
    const QDateTime noon(QDate(2024, 5, 7), QTime(12, 0));
    const double now = double(noon.toMSecsSinceEpoch());
    EXPECT_EQ(PointInfoPane::formatEventTime(now, double(QDateTime(QDate(2024, 5, 7), QTime(4, 17)).toMSecsSinceEpoch())),
              "04:17");
    // The weekday appears once the event falls on another calendar day, here Wednesday 8 May. The
    // case above is on the same day as now and stays bare, although it is already past.
    EXPECT_EQ(PointInfoPane::formatEventTime(now, double(QDateTime(QDate(2024, 5, 8), QTime(4, 17)).toMSecsSinceEpoch())),
              "Wed 04:17");
}

TEST(PointInfoPane, MoonPictureByPhaseAndHemisphere)
{
    // Lit (#f2f2f2) or dark (#3a3f47) at the left and right of the disc's middle row.
    const auto sides = [](double phase, bool mirrored) {
        // Size 34 puts the centre at 17, and the samples at 8 and 26 lie nine units to either
        // side. The picture has two pixels per unit, hence the doubled coordinates. The lit colour
        // has a grey value of 242 and the dark one about 62, so 180 separates them clearly.
        const QImage image = PointInfoPane::moonPhasePixmap(phase, mirrored, 34).toImage();
        const auto lit = [&](int x) { return qGray(image.pixel(x * 2, 17 * 2)) > 180; };
        return QString("%1%2").arg(lit(8) ? "L" : "d", lit(26) ? "L" : "d");
    };
    // A quarter phase is lit on the right and three quarters on the left, and mirroring swaps
    // them. At 0.99 the crescent is too thin to reach the sample. Phase 1.5 looks like 0.5, so
    // whole turns are dropped; clamping to 1 would give a dark disc.
    const struct {
        double phase;
        bool mirrored;
        const char *sides;
    } cases[] = {
        {0.5, false, "LL"}, {0.0, false, "dd"},  {0.99, false, "dd"}, {0.25, false, "dL"},
        {0.25, true, "Ld"}, {0.75, false, "Ld"}, {0.75, true, "dL"},  {1.5, false, "LL"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sides(c.phase, c.mirrored), c.sides) << c.phase << " mirrored " << c.mirrored;
}

TEST(PointInfoPane, WeatherFromTheFirstServiceInTheUnitsOfTheSetting)
{
    Services services([](const LoopbackHttpServer::Request &r) {
        if (isForecast(r))
            return ok(kOpenMeteo);
        return Response{404};
    });
    // An absent setting means Fahrenheit and miles per hour. The unit goes into the query, so the
    // service does the conversion.
    const struct {
        std::optional<bool> metric;
        const char *unitQuery, *temperature, *weather;
    } cases[] = {
        {std::nullopt, "temperature_unit=fahrenheit", "0\u00b0F", "Overcast  \u00b7  9 mph"},
        {true, "temperature_unit=celsius", "0\u00b0C", "Overcast  \u00b7  9 km/h"},
    };
    for (const auto &c : cases) {
        QSettings settings;
        // Settings outlast a single pane, so the first case has to remove the key to test the
        // default.
        if (c.metric)
            settings.setValue("display/metric", *c.metric);
        else
            settings.remove("display/metric");
        PointInfoPane pane(nullptr);
        pane.showPoint(46.5, -121.25);
        // The picture appears only with a good reply, which makes it the sign that the lookup has
        // finished.
        ASSERT_TRUE(vesk::test::waitUntil([&] { return pane.weatherPictureShown(); }, 30000));
        EXPECT_EQ(pane.texts().temperature, QString::fromUtf8(c.temperature));
        EXPECT_EQ(pane.texts().weather, QString::fromUtf8(c.weather));
        const auto requests = services.server.requests();
        ASSERT_FALSE(requests.empty());
        // The server serves both cases and keeps their requests, so the search runs from the
        // newest backwards; otherwise the second case would find the Fahrenheit query of the
        // first. The reference stays valid because requests is a local copy.
        const auto &last = [&]() -> const LoopbackHttpServer::Request & {
            for (auto it = requests.rbegin(); it != requests.rend(); ++it)
                if (isForecast(*it))
                    return *it;
            return requests.back();
        }();
        EXPECT_NE(last.query.find(c.unitQuery), std::string::npos) << last.query;
        EXPECT_EQ(last.headers.at("user-agent").rfind("QUORVALE-Desktop (+https", 0), 0u);
    }
    QSettings().remove("display/metric");
    // The first service answered both times, so the second must not have been asked at all.
    EXPECT_EQ(services.count("/weatherapi/locationforecast/2.0/compact"), 0u);
}

TEST(PointInfoPane, WeatherFallbackFailureAndTimeOut)
{
    // The replies are functions, so each request gets a new one. The second service is used after
    // a malformed reply as well as after a time-out, and the sentence about time differs from the
    // plain one used for refusals and malformed replies.
    const struct {
        const char *what;
        std::function<Response()> first, second;
        const char *weather;
        bool picture;
    } cases[] = {
        {"malformed first, second answers", [] { return ok("{\"current\":{\"temperature_2m\":1"); },
         [] { return ok(kMetNorway); }, "Clear  \u00b7  18 km/h", true},
        {"both malformed", [] { return ok("<html>"); }, [] { return ok("{]"); }, "Weather unavailable", false},
        {"both refuse", [] { return Response{503}; }, [] { return Response{500}; }, "Weather unavailable", false},
        {"first hangs, second answers", [] { return stall(); }, [] { return ok(kMetNorway); }, "Clear  \u00b7  18 km/h", true},
        {"both hang", [] { return stall(); }, [] { return stall(); },
         "Weather unavailable \u2014 the service did not answer in time", false},
    };
    QSettings().setValue("display/metric", true);
    for (const auto &c : cases) {
        Services services([&](const LoopbackHttpServer::Request &r) {
            if (isForecast(r))
                return c.first();
            if (isMet(r))
                return c.second();
            return Response{404};
        });
        PointInfoPane pane(nullptr);
        // Set before showPoint, so that the lookups it starts already run with the short limits.
        pane.setTimeouts(shortTimeouts());
        pane.showPoint(59.9, 10.75);
        ASSERT_TRUE(vesk::test::waitUntil([&] { return !pane.texts().weather.startsWith(QString::fromUtf8("Loading")); }, 5000))
            << c.what;
        EXPECT_EQ(pane.texts().weather, QString::fromUtf8(c.weather)) << c.what;
        EXPECT_EQ(pane.weatherPictureShown(), c.picture) << c.what;
        if (c.picture)
            EXPECT_EQ(pane.texts().temperature, QString::fromUtf8("22\u00b0C")) << c.what;
    }
    QSettings().remove("display/metric");
}

TEST(PointInfoPane, TideShownHiddenOrTimedOut)
{
    // The same coordinates go into the reply and into showPoint, so the sea cell matches the point
    // asked for.
    const double lat = 50.1, lon = -5.5;
    const struct {
        const char *what;
        std::function<Response()> reply;
        bool shown;
        bool timedOut;
    } cases[] = {
        {"answers", [&] { return ok(tideReply(lat, lon)); }, true, false},
        {"malformed", [] { return ok("{\"hourly\":{\"time\":[1,2"); }, false, false},
        {"refuses", [] { return Response{502}; }, false, false},
        {"hangs", [] { return stall(); }, true, true},
    };
    for (const auto &c : cases) {
        Services services([&](const LoopbackHttpServer::Request &r) {
            if (isMarine(r))
                return c.reply();
            return Response{404};
        });
        PointInfoPane pane(nullptr);
        pane.setTimeouts(shortTimeouts());
        pane.showPoint(lat, lon);
        // The weather fails over to its second service; by the time it gives up,
        // the tide has had its answer or its time-out.
        ASSERT_TRUE(vesk::test::waitUntil([&] { return services.count("/v1/marine") == 1; }, 30000)) << c.what;
        // The result is ignored on purpose: the cases with no tide use up the whole 1500, and the
        // checks below decide. The wait has to stay longer than the 600 of the tide's time-out, or
        // the hanging case would be judged too early.
        vesk::test::waitUntil([&] { return pane.tideShown(); }, 1500);
        EXPECT_EQ(pane.tideShown(), c.shown) << c.what;
        const auto t = pane.texts();
        // The heights depend on the minute the test runs, so only the form of the texts is
        // checked.
        if (c.shown && !c.timedOut) {
            EXPECT_TRUE(t.tideNow.contains(" ft / ")) << t.tideNow.toStdString();
            EXPECT_TRUE(t.tideNow.contains("Rising") || t.tideNow.contains("Falling")) << t.tideNow.toStdString();
            EXPECT_TRUE(t.tideHigh.contains(" ft / ")) << t.tideHigh.toStdString();
            EXPECT_TRUE(t.tideLow.contains(" ft / ")) << t.tideLow.toStdString();
        }
        // A hanging service keeps the tide section on screen with this sentence, whereas a refusal
        // or a malformed reply hides it.
        if (c.timedOut)
            EXPECT_EQ(t.tideNow, "The tide service did not answer in time");
    }
}

TEST(PointInfoPane, RepliesForAnEarlierPointAreDropped)
{
    // The first point's replies come late (its forecast fails, its tide is
    // good); the second point's come at once (no tide there).
    Services services([](const LoopbackHttpServer::Request &r) {
        // The latitude in the query tells the two points apart; the second one asks for 20 and
        // does not match.
        const bool first = r.query.find("latitude=10.000") != std::string::npos;
        Response response;
        if (isForecast(r))
            response = first ? Response{500} : ok(kOpenMeteo);
        else if (isMarine(r))
            response = first ? ok(tideReply(10.0, 10.0)) : ok("{]");
        else
            response = ok(kMetNorway);
        // Only the first point's replies are held back, so they arrive after those of the second.
        if (first)
            response.delay = std::chrono::milliseconds(400);
        return response;
    });
    QSettings().remove("display/metric");
    PointInfoPane pane(nullptr);
    pane.showPoint(10, 10);
    pane.showPoint(20, 20);
    ASSERT_TRUE(vesk::test::waitUntil(
        [&] {
            // Both the forecast and the tide request of the first point must have reached the
            // server. Otherwise no late reply would exist and the checks below would prove
            // nothing.
            size_t late = 0;
            for (const auto &r : services.server.requests())
                late += r.query.find("latitude=10.000") != std::string::npos;
            return late >= 2;
        },
        3000));
    // Give the late replies time to arrive and be dropped.
    vesk::test::waitUntil([] { return false; }, 800);
    // "Overcast" can come only from the second point's forecast; the fallback reply would read
    // "Clear".
    EXPECT_EQ(pane.texts().weather, QString::fromUtf8("Overcast  \u00b7  9 mph"));
    EXPECT_EQ(services.count("/weatherapi/locationforecast/2.0/compact"), 0u)
        << "a stale failed forecast starts no second request";
    // The second point has no tide; the first point's tide came too late.
    EXPECT_FALSE(pane.tideShown());
}

} // namespace

// The forecast and tide services against hostile answers, in a child whose
// address space could not hold one whole: the weather gives up with its
// sentence, the child lives, and memory stays near the replies' caps.
TEST(PointInfoPane, HostileServicesInAChild)
{
    // The test plays two parts: the parent starts this same test again in a child process, and the
    // child takes this branch and returns before the parent's code.
    if (vesk::test::inChildRun()) {
        const std::string base = std::getenv("VESK_TEST_URL");
        for (const char *name : {"VESK_OPEN_METEO_URL", "VESK_MET_NORWAY_URL", "VESK_MARINE_URL"})
            setenv(name, base.c_str(), 1);
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        {
            PointInfoPane pane(nullptr);
            // Longer than the 2000 ms fetch deadline that the parent sets for the child, so that
            // deadline can end a slow transfer first.
            pane.setTimeouts({3000, 3000, 3000});
            pane.showPoint(36.6, -121.9);
            EXPECT_TRUE(vesk::test::waitUntil([&] { return pane.texts().weather.startsWith("Weather unavailable"); }, 60000))
                << pane.texts().weather.toStdString();
            vesk::test::waitUntil([] { return false; }, 3000); // the tide's answer or time-out
            EXPECT_FALSE(pane.weatherPictureShown());
        }
        // The block above has closed, so the pane is already destroyed when the measurement ends.
        vesk::test::endMeasuredChild();
        return;
    }
    vesk::test::HostileHttpServer hostile;
    std::vector<std::string> bases;
    for (const char *path : {"/huge", "/huge-unannounced", "/huge-error", "/endless", "/to-same", "/slow-body", "/slow-headers",
                             "/to-file", "/to-other", "/to-tls"})
        bases.push_back(hostile.url(path));
    ASSERT_FALSE(hostile.tlsUrl("").empty()) << "no TLS certificates for the untrusted server";
    bases.push_back(hostile.tlsUrl("/huge"));
    for (const std::string &path : bases) {
        // Plain requests and TLS connections are added together, so the check below works for
        // either kind of address.
        const size_t before = hostile.main().requestCount() + hostile.tlsConnections();
        // The name must stay equal to this test's own, or the child would not run the branch
        // above.
        const auto out = vesk::test::runTestInChild("PointInfoPane.HostileServicesInAChild",
                                                    {{"VESK_TEST_URL", path}, {"VESK_FETCH_DEADLINE_MS", "2000"}});
        EXPECT_TRUE(out.exited && out.exitCode == 0) << path << ": " << vesk::test::describe(out);
        EXPECT_GE(hostile.main().requestCount() + hostile.tlsConnections(), before + 2)
            << path << ": both forecast services were asked";
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        // A negative figure would slip under the upper limit below, so it is ruled out first.
        EXPECT_GE(grown, 0) << path;
        EXPECT_LT(grown, 3 * vesk::base::fetchCapBytes(vesk::base::FetchKind::Weather) + 48 * vesk::base::kMiB)
            << path << ": " << vesk::test::describe(out);
    }
}
