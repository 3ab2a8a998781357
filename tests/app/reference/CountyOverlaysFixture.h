/*
 * Lets a test drive CountyOverlays without a workbench: Overlay answers the hooks from a View that
 * the test changes and logs each live-layer call in order. Boundary text is built from the inside
 * out, ring() into feature() into collection() into fileWith(), and that path goes to the Overlay
 * constructor. switchOn() has to come before checks that need the file's contents. The hooks
 * capture the fixture's own address, so an Overlay must stay where it was built.
 */
#pragma once

// An overlay of county lines over hooks that record the live layers it
// sets and removes, a view the tests move, and GeoJSON boundary files
// written from rings.

#include "app/reference/CountyOverlays.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::test::counties {

using vesk::app::reference::OverlayHooks;

using vesk::app::reference::CountyOverlays;
using vesk::app::reference::CountyShape;
using vesk::base::GeoBox;
using vesk::gis::document::LiveLine;
using Point = std::pair<double, double>;
using Polyline = std::vector<Point>;

inline constexpr double kPi = 3.14159265358979;

struct Call {
    std::string what; // "set" or "remove"
    QString name;
    std::vector<LiveLine> lines;
    QColor colour;
    double width = 0;
    bool listed = true;
};

// What the hooks report. The scale stays 0 until Overlay::at() sets it, halfSpan is in degrees on
// both axes, and haveBox = false makes the ground box come back empty.
struct View {
    double lat = 40.0, lon = -105.0, mpp = 0.0;
    double halfSpan = 0.5;
    bool haveBox = true;
};

// Metres per pixel shrink with the cosine of the latitude and halve with each zoom: at zoom 1 the
// equator gives about 78,272 and latitude 60 half of that.
inline double mppAtZoom(double lat, double zoom) { return std::cos(lat * kPi / 180.0) * 156543.03392 / std::pow(2.0, zoom); }

struct Overlay {
    std::vector<Call> calls;
    View view;
    int scaleReads = 0;
    // Declared last so that it is destroyed first, while the log and the view its hooks refer to
    // still exist.
    std::unique_ptr<CountyOverlays> counties;

    explicit Overlay(const std::filesystem::path &file)
    {
        OverlayHooks hooks;
        hooks.metresPerPixel = [this] {
            ++scaleReads;
            return view.mpp;
        };
        hooks.target = [this] { return std::pair{view.lat, view.lon}; };
        hooks.groundBox = [this]() -> std::optional<GeoBox> {
            if (!view.haveBox)
                return std::nullopt;
            return GeoBox{view.lat - view.halfSpan, view.lon - view.halfSpan, view.lat + view.halfSpan, view.lon + view.halfSpan};
        };
        // Doubles as a check: a call here fails the running test.
        hooks.setLivePoints = [](const QString &, const std::vector<vesk::gis::document::LivePoint> &, bool, double, int, bool) {
            ADD_FAILURE() << "county lines make no points";
        };
        hooks.setLiveLines = [this](const QString &name, const std::vector<LiveLine> &lines, const QColor &colour, double width,
                                    bool listed) {
            calls.push_back({"set", name, lines, colour, width, listed});
        };
        hooks.removeLiveLayer = [this](const QString &name) { calls.push_back({"remove", name, {}, {}, 0, false}); };
        counties = std::make_unique<CountyOverlays>(hooks, QString::fromStdString(file.string()), nullptr);
    }
    void at(double lat, double lon, double zoom)
    {
        view.lat = lat;
        view.lon = lon;
        view.mpp = mppAtZoom(lat, zoom);
    }
    // Goes through the meta-object by name, so renaming refresh() still compiles and fails only
    // here, at run time.
    void refresh() { ASSERT_TRUE(QMetaObject::invokeMethod(counties.get(), "refresh")); }
    // Switches on and waits until the file has been read.
    void switchOn()
    {
        counties->setEnabled(true);
        // ASSERT_TRUE returns from this helper only; after a 20 s timeout the calling test is
        // marked failed but carries on.
        ASSERT_TRUE(vesk::test::waitUntil([this] { return !counties->isLoading(); }, 20000));
    }
};

inline std::filesystem::path fileWith(const std::string &text)
{
    const auto path = vesk::test::makeTempDir("counties") / "boundaries.geojson";
    vesk::test::writeFile(path, text);
    return path;
}

inline std::string number(double v)
{
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double
    // (0.1 as "0.1"), whatever the locale.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

// Writes the points as given and does not close the ring, so the caller repeats the first point as
// square() does.
inline std::string ring(const Polyline &points)
{
    std::string out = "[";
    for (std::size_t i = 0; i < points.size(); ++i) {
        out += (i ? "," : "") + std::string("[") + number(points[i].first) + "," + number(points[i].second) + "]";
    }
    return out + "]";
}

// Both strings go in unescaped. A Polygon's coordinates are a list of rings, so ring() output
// needs one more pair of brackets around it.
inline std::string feature(const std::string &name, const std::string &type, const std::string &coordinates)
{
    return R"({"type":"Feature","properties":{"County":")" + name + R"("},"geometry":{"type":")" + type + R"(","coordinates":)" +
           coordinates + "}}";
}

inline std::string collection(const std::vector<std::string> &features)
{
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (std::size_t i = 0; i < features.size(); ++i)
        out += (i ? "," : "") + features[i];
    return out + "]}";
}

// A square of side `size` degrees at (lon, lat), corners only.
inline Polyline square(double lon, double lat, double size)
{
    return {{lon, lat}, {lon + size, lat}, {lon + size, lat + size}, {lon, lat + size}, {lon, lat}};
}

// Flat-earth distance that scales longitude at the mean latitude; 0.01745… turns degrees into
// radians. One degree of longitude at latitude 60 gives 55,660 m. It does not wrap at the
// antimeridian.
inline double metres(const Point &p, const Point &q)
{
    return std::hypot(std::cos((p.second + q.second) * 0.5 * 0.017453292519943278) * 111320.0 * (q.first - p.first),
                      111320.0 * (q.second - p.second));
}

inline double pathMetres(const Polyline &path)
{
    double total = 0;
    for (std::size_t i = 1; i < path.size(); ++i)
        total += metres(path[i - 1], path[i]);
    return total;
}

inline const GeoBox kWorld{-90, -180, 90, 180};

} // namespace vesk::test::counties
