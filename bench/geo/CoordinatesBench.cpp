// Coordinate parsing and formatting throughput.
#include "geo/CoordinateFormat.h"
#include "geo/CoordinateParser.h"
#include "geo/ShareLink.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

using namespace vesk::geo;

namespace {

// Measures how fast coordinate texts are parsed, positions are formatted and share links are
// encoded and parsed back. The parsing benchmarks pass their list of texts to parseEach, while the
// formatters and the share link walk the same table from positions(). Both tables are built once,
// on first use. One iteration handles one entry, so items per second means conversions per second,
// averaged over the mix of inputs.
const std::vector<std::string> &coordinateTexts()
{
    // The degree sign is written as its two UTF-8 bytes, and the literal is cut after it because a
    // hex escape takes in every hex digit that follows: \xB0 directly before 30 would be read as
    // one longer escape. The last text is there for the cost of a refusal.
    static const std::vector<std::string> texts = {
        "45.5, -122.3",
        "lat: 45.5, lon: -122.3",
        "45.5N 122.3W",
        "-122.3, 45.5",
        "18SUJ2337106519",
        "18S UJ 23371 06519",
        "10T 500000mE 4983000mN",
        "33 S 500000 4983000",
        "45\xC2\xB0"
        "30'15\"N 122\xC2\xB0"
        "10'5\"W",
        "45 30 15 N, 122 10 5 W",
        "45:30:15 -122:10:05",
        "not a coordinate at all",
    };
    return texts;
}

struct Position {
    double lat;
    double lon;
};

const std::vector<Position> &positions()
{
    static const std::vector<Position> points = [] {
        // A fixed seed repeats the same positions in each run of a build. The latitudes keep
        // within 80° south to 84° north, the range UTM and MGRS zones cover, so those formatters
        // have a zone to write.
        std::mt19937_64 rng(1);
        std::uniform_real_distribution<double> lat(-79.9, 83.9);
        std::uniform_real_distribution<double> lon(-180, 180);
        std::vector<Position> p(1024);
        for (auto &x : p)
            x = {lat(rng), lon(rng)};
        return p;
    }();
    return points;
}

void parseEach(benchmark::State &state, const std::vector<std::string> &texts)
{
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseCoordinate(texts[i]));
        // Wraps round to the first text, so a list must hold at least one.
        i = (i + 1) % texts.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseCoordinateMixed(benchmark::State &state) { parseEach(state, coordinateTexts()); }
BENCHMARK(BM_ParseCoordinateMixed);

void BM_ParseCoordinateDecimal(benchmark::State &state) { parseEach(state, {"45.5, -122.3", "-33.8568 151.2153", "(12.5; 7)"}); }
BENCHMARK(BM_ParseCoordinateDecimal);

void BM_ParseCoordinateMgrs(benchmark::State &state)
{
    parseEach(state, {"18SUJ2337106519", "32VKM 76980 58157", "56hlh3490152289"});
}
BENCHMARK(BM_ParseCoordinateMgrs);

void BM_ParseCoordinateDms(benchmark::State &state)
{
    // Seconds, decimal minutes and colons in turn. No cut is needed after the degree signs here,
    // since a space ends the escape.
    parseEach(state, {"45 30 15 N, 122 10 5 W", "45\xC2\xB0 30.5' N, 122\xC2\xB0 15.2' W", "45:30:15 -122:10:05"});
}
BENCHMARK(BM_ParseCoordinateDms);

// The formatter is a template argument, so each instance calls a function known at compile time.
// They all walk the same positions in the same order, which makes their figures comparable.
template <std::string (*Format)(double, double)>
void BM_Format(benchmark::State &state)
{
    const auto &p = positions();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Format(p[i].lat, p[i].lon));
        i = (i + 1) % p.size();
    }
    state.SetItemsProcessed(state.iterations());
}
// Name replaces the template spelling in the report with a plain name for each formatter.
BENCHMARK_TEMPLATE(BM_Format, formatDecimalDegrees)->Name("BM_FormatDecimalDegrees");
BENCHMARK_TEMPLATE(BM_Format, formatDegreesMinutesSeconds)->Name("BM_FormatDegreesMinutesSeconds");
BENCHMARK_TEMPLATE(BM_Format, formatUtm)->Name("BM_FormatUtm");
BENCHMARK_TEMPLATE(BM_Format, formatMgrs)->Name("BM_FormatMgrs");

void BM_ShareLinkRoundTrip(benchmark::State &state)
{
    const auto &p = positions();
    size_t i = 0;
    for (auto _ : state) {
        // Filling the payload is part of the measured time, along with encoding and parsing.
        SharePayload payload;
        payload.kind = SharePayload::Kind::Point;
        payload.lat = p[i].lat;
        payload.lon = p[i].lon;
        payload.name = "Camp 2";
        payload.zoom = 14;
        // When encoding gives no link, the parser gets an empty text and the loop goes on.
        benchmark::DoNotOptimize(parseShareLink(encodeShareLink(payload).value_or("")));
        i = (i + 1) % p.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShareLinkRoundTrip);

} // namespace

BENCHMARK_MAIN();
