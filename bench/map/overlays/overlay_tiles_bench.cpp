// Tiles per second: a dense vector tile painted at 512 pixels with fills,
// dashed and solid lines and labels, and a tile of many small features with
// many properties under a filtering style; slope tiles of a 256 × 256 terrarium
// DEM, and GDAL's slope (the algorithm gdaldem runs, in process, no files)
// on the same heights for the ratio.
#include "map/engine/facade/MapFacade.h"
#include "map/overlays/vector/VectorTilePainter.h"
#include "map/terrain/TerrainShading.h"
#include "tests/map/overlays/VectorTileFixtures.h"

#include <benchmark/benchmark.h>

#include <gdal_priv.h>
#include <gdal_utils.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace vt = vesk::test::vector;

// 1600 building squares, 300 named streets of 8 vertices, 40 rivers.
std::vector<uint8_t> denseTile()
{
    // The layer names have to match the source-layer strings in kStyle, or the style selects
    // nothing from the tile. In the features below, geometry type 3 is a polygon and 2 a line.
    vt::Layer buildings{"building", {}}, streets{"transportation", {}}, water{"waterway", {}};
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) {
            const int x = 50 + i * 100, y = 50 + j * 100;
            buildings.features.push_back(
                {3, {{{x, y}, {x + 60, y}, {x + 60, y + 45}, {x, y + 45}, {x, y}}}, {{"kind", (i + j) % 3 ? "house" : "shed"}}});
        }
    for (int k = 0; k < 300; ++k) {
        // The {{}} gives the street one empty part, which the loop below needs because it appends
        // to parts[0].
        vt::Feature street{2, {{}}, {{"name", "Street " + std::to_string(k % 60)}, {"class", k % 4 ? "minor" : "primary"}}};
        // Vertices step 500 units to the right and wrap at 4096. For k = 100 the first is at x =
        // 3700 and the next at 4200 % 4096 = 104, so that segment runs back across nearly the
        // whole tile.
        for (int v = 0; v < 8; ++v)
            street.parts[0].push_back({(k * 37 + v * 500) % 4096, (k * 13 + v * (k % 7) * 40) % 4096});
        streets.features.push_back(street);
    }
    // For the last two rivers the middle vertex lies past 4096 (3800 + 300 = 4100 for r = 38).
    for (int r = 0; r < 40; ++r)
        water.features.push_back({2, {{{0, r * 100}, {2000, r * 100 + 300}, {4096, r * 100 + 50}}}, {}});
    return vt::tileBytes({buildings, streets, water});
}

// At zoom 14 the street width interpolates to 1 + 5 * 4 / 6, about 4.3 pixels. Dash lengths count
// in line widths, so [3, 1] on a width of 3 means 9 pixels drawn and 3 skipped.
const char *const kStyle = R"({"sources": {"t": {"type": "vector", "tiles": ["x/{z}/{x}/{y}"]}}, "layers": [
  {"id": "bg", "type": "background", "paint": {"background-color": "#f2efe9"}},
  {"id": "b", "type": "fill", "source": "t", "source-layer": "building",
   "paint": {"fill-color": ["match", ["get", "kind"], "shed", "#c0b0a0", "#d9d0c9"], "fill-outline-color": "#a09080"}},
  {"id": "w", "type": "line", "source": "t", "source-layer": "waterway", "paint": {"line-color": "#a0c8f0", "line-width": 3, "line-dasharray": [3, 1]}},
  {"id": "s", "type": "line", "source": "t", "source-layer": "transportation",
   "paint": {"line-color": ["match", ["get", "class"], "primary", "#f0a030", "#ffffff"], "line-width": ["interpolate", ["linear"], ["zoom"], 10, 1, 16, 6]},
   "layout": {"line-cap": "round", "line-join": "round"}},
  {"id": "n", "type": "symbol", "source": "t", "source-layer": "transportation",
   "layout": {"symbol-placement": "line", "text-field": "{name}", "text-size": 12},
   "paint": {"text-color": "#333333", "text-halo-color": "#ffffff", "text-halo-width": 1}}
]})";

void loadFont()
{
    // The function-local static runs the lambda on the first call only, so the font is read once
    // although both paint benchmarks call this and the framework may enter each of them several
    // times.
    static bool done = [] {
        std::ifstream in(
            std::filesystem::path(VESK_SOURCE_DIR) /
                "resources/node_modules/@expo-google-fonts/atkinson-hyperlegible/400Regular/AtkinsonHyperlegible_400Regular.ttf",
            std::ios::binary);
        vesk::map::engine::setLabelFont(
            std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        return true;
    }();
    (void)done;
}

// Font, tile bytes and parsed style are prepared before the loop, so the time covers
// paintVectorTile alone, which starts from the encoded bytes in every iteration.
void BM_PaintDenseVectorTile(benchmark::State &state)
{
    loadFont();
    const std::vector<uint8_t> bytes = denseTile();
    const vesk::style::VectorStyle style = vt::styleOf(kStyle);
    for (auto _ : state) {
        const vesk::map::overlays::PaintedTile tile =
            vesk::map::overlays::paintVectorTile(bytes, style, 14, 8800, 5370, 512, true, 1.0);
        benchmark::DoNotOptimize(tile.rgba.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

// A tile whose cost is mostly in the style, not in cairo: 4000 short road
// pieces and 2500 small landuse squares, each with a dozen properties as
// common basemap schemas carry them, drawn by eight layers that filter the
// same source layers on their classes, with a labelled layer on top.
std::vector<uint8_t> propertyHeavyTile()
{
    static const char *const kClasses[] = {"motorway", "primary", "secondary", "tertiary", "minor", "service", "track", "path"};
    static const char *const kLanduse[] = {"residential", "industrial", "farmland", "grass", "wood"};
    vt::Layer roads{"transportation", {}}, landuse{"landuse", {}};
    for (int k = 0; k < 4000; ++k) {
        // 97 and 61 share no factor with 4000, so both coordinates take every value from 0 to 3999
        // once and the roads spread over the tile.
        const int x = (k * 97) % 4000, y = (k * 61) % 4000;
        // The properties cycle with different periods, so their combinations vary. A motorway has
        // k % 8 == 0 and is therefore marked oneway, and it is also a bridge when k is a multiple
        // of 88, which makes 46 of the 500 motorway pieces take the bridge colour.
        roads.features.push_back({2,
                                  {{{x, y}, {x + 30, y + 12}, {x + 55, y + 9}}},
                                  {{"class", kClasses[k % 8]},
                                   {"subclass", k % 5 ? "road" : "link"},
                                   {"name", "Road " + std::to_string(k % 90)},
                                   {"name_en", "Road " + std::to_string(k % 90)},
                                   {"name_de", "Strasse " + std::to_string(k % 90)},
                                   {"brunnel", k % 11 ? "none" : "bridge"},
                                   {"layer", std::to_string(k % 3)},
                                   {"oneway", k % 4 ? "0" : "1"},
                                   {"ramp", "0"},
                                   {"service", k % 6 ? "" : "driveway"},
                                   {"surface", k % 3 ? "paved" : "unpaved"},
                                   {"network", "road"}}});
    }
    // k % 50 is the column and k / 50 the row of a 50 × 50 grid. As 50 is a multiple of 5, the
    // class depends on the column alone, and the subclass is the class two entries further on.
    for (int k = 0; k < 2500; ++k) {
        const int x = (k % 50) * 80, y = (k / 50) * 80;
        landuse.features.push_back({3,
                                    {{{x, y}, {x + 60, y}, {x + 60, y + 60}, {x, y + 60}, {x, y}}},
                                    {{"class", kLanduse[k % 5]},
                                     {"name", "Area " + std::to_string(k)},
                                     {"id", std::to_string(k)},
                                     {"source", "survey"},
                                     {"rank", std::to_string(k % 10)},
                                     {"subclass", kLanduse[(k + 2) % 5]}}});
    }
    return vt::tileBytes({landuse, roads});
}

// Filters come in both the older form, ["==", "class", ...], and the expression form, ["==",
// ["get", "class"], ...], so both are evaluated here. The line width for minor roads at zoom 14 is
// 1 + 3 * 4 / 6 = 3.
const char *const kFilteredStyle = R"({"sources": {"t": {"type": "vector", "tiles": ["x/{z}/{x}/{y}"]}}, "layers": [
  {"id": "lu", "type": "fill", "source": "t", "source-layer": "landuse",
   "paint": {"fill-color": ["match", ["get", "class"], "residential", "#e0dfdf", "industrial", "#e0d0d8", "farmland", "#eef0d5", "grass", "#cdebb0", "#add19e"]}},
  {"id": "track", "type": "line", "source": "t", "source-layer": "transportation", "filter": ["in", "class", "track", "path"],
   "paint": {"line-color": "#a08060", "line-width": 1}},
  {"id": "service", "type": "line", "source": "t", "source-layer": "transportation", "filter": ["all", ["==", "class", "service"], ["!=", "brunnel", "bridge"]],
   "paint": {"line-color": "#ffffff", "line-width": 1.5}},
  {"id": "minor", "type": "line", "source": "t", "source-layer": "transportation", "filter": ["==", ["get", "class"], "minor"],
   "paint": {"line-color": "#ffffff", "line-width": ["interpolate", ["linear"], ["zoom"], 10, 1, 16, 4]}},
  {"id": "tertiary", "type": "line", "source": "t", "source-layer": "transportation", "filter": ["==", "class", "tertiary"],
   "paint": {"line-color": "#ffffcc", "line-width": 2}},
  {"id": "secondary", "type": "line", "source": "t", "source-layer": "transportation", "filter": ["==", "class", "secondary"],
   "paint": {"line-color": "#f7fabf", "line-width": 2.5}},
  {"id": "primary", "type": "line", "source": "t", "source-layer": "transportation", "filter": ["==", "class", "primary"],
   "paint": {"line-color": "#fcd6a4", "line-width": 3}},
  {"id": "motorway", "type": "line", "source": "t", "source-layer": "transportation", "filter": ["all", ["==", "class", "motorway"], ["has", "oneway"]],
   "paint": {"line-color": ["case", ["==", ["get", "brunnel"], "bridge"], "#d08070", "#e892a2"], "line-width": 3.5}},
  {"id": "names", "type": "symbol", "source": "t", "source-layer": "transportation", "filter": ["in", "class", "primary", "secondary"],
   "layout": {"symbol-placement": "line", "text-field": "{name_de}", "text-size": 10},
   "paint": {"text-color": "#333333", "text-halo-color": "#ffffff", "text-halo-width": 1}}
]})";

void BM_PaintPropertyHeavyVectorTile(benchmark::State &state)
{
    loadFont();
    const std::vector<uint8_t> bytes = propertyHeavyTile();
    const vesk::style::VectorStyle style = vt::styleOf(kFilteredStyle);
    for (auto _ : state) {
        const vesk::map::overlays::PaintedTile tile =
            vesk::map::overlays::paintVectorTile(bytes, style, 14, 8800, 5370, 512, true, 1.0);
        benchmark::DoNotOptimize(tile.rgba.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

// Both slope benchmarks take these values, which keeps the pixel spacing equal. Row 2900 of the
// 8192 at zoom 13 lies near 46 degrees of latitude, where a pixel covers about 13 metres.
constexpr int kN = 256, kZoom = 13, kRow = 2900;

struct Dem {
    std::vector<uint8_t> rgba;
    std::vector<float> heights;
};

const Dem &dem()
{
    static const Dem d = [] {
        Dem out;
        out.rgba.resize(size_t(kN) * kN * 4);
        for (int r = 0; r < kN; ++r)
            for (int c = 0; c < kN; ++c) {
                const double x = c / 255.0, y = r / 255.0;
                const double h = 1500 + 700 * std::sin(6.1 * x) * std::cos(4.3 * y) + 150 * std::sin(19 * x * y);
                // Rounding to 1/256 metre first keeps the whole and fractional parts consistent.
                // Otherwise a fraction such as 0.999 would round to 256 in the blue byte and wrap
                // to 0, losing a metre. For h = 1500, v is 34268, stored as 133, 220 and 0, since
                // 133 * 256 + 220 = 34268.
                const double v = std::round((h + 32768.0) * 256.0) / 256.0;
                const int whole = int(std::floor(v));
                uint8_t *p = &out.rgba[(size_t(r) * kN + size_t(c)) * 4];
                p[0] = uint8_t(whole / 256);
                p[1] = uint8_t(whole % 256);
                p[2] = uint8_t(std::lround((v - whole) * 256.0));
                p[3] = 255;
            }
        // Decoding the pixels, instead of keeping h, gives GDAL the same rounded heights that the
        // encoded tile holds.
        out.heights = vesk::map::terrain::decodeTerrarium(out.rgba.data(), kN);
        return out;
    }();
    return d;
}

void BM_SlopeTile(benchmark::State &state)
{
    const Dem &d = dem();
    for (auto _ : state) {
        std::vector<uint8_t> tile = vesk::map::terrain::shadeSlopeTile(d.rgba, kN, kZoom, kRow, false, false);
        benchmark::DoNotOptimize(tile.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// GDAL's slope over the same heights: an in-memory dataset in, an
// in-memory dataset out, as gdaldem slope -alg ZevenbergenThorne computes it.
void BM_GdalSlopeTile(benchmark::State &state)
{
    // Drivers have to be registered before the lookup by name below can find MEM.
    GDALAllRegister();
    const Dem &d = dem();
    const double m = vesk::map::terrain::tileRowMetresPerPixel(kRow, kZoom, kN);
    GDALDriver *mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDataset *source = mem->Create("", kN, kN, 1, GDT_Float32, nullptr);
    // Square pixels of m metres, with a negative row step because rows run southward.
    double transform[6] = {0, m, 0, 0, 0, -m};
    source->SetGeoTransform(transform);
    (void)source->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kN, kN, const_cast<float *>(d.heights.data()), kN, kN, GDT_Float32,
                                             0, 0);
    const char *arguments[] = {"-alg", "ZevenbergenThorne", "-of", "MEM", nullptr};
    // Parsed once and reused, so option parsing stays out of the timing; the argument list has to
    // end in nullptr.
    GDALDEMProcessingOptions *options = GDALDEMProcessingOptionsNew(const_cast<char **>(arguments), nullptr);
    for (auto _ : state) {
        int failed = 0;
        GDALDatasetH out = GDALDEMProcessing("", GDALDataset::ToHandle(source), "slope", nullptr, options, &failed);
        // Leaving the loop after SkipWithError still passes the frees below.
        if (!out || failed) {
            state.SkipWithError("GDAL could not compute the slope");
            break;
        }
        // Each iteration creates its own output dataset, so it has to be closed here or memory
        // would grow with the iteration count; the closing is part of the measured time.
        GDALClose(out);
    }
    GDALDEMProcessingOptionsFree(options);
    GDALClose(GDALDataset::ToHandle(source));
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_PaintDenseVectorTile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintPropertyHeavyVectorTile)->Unit(benchmark::kMillisecond);
// Same unit for both slope benchmarks, so their times divide directly into the ratio.
BENCHMARK(BM_SlopeTile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GdalSlopeTile)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
