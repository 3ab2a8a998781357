// Style expression evaluation throughput on a basemap-like workload, with its
// ratio against @maplibre/maplibre-gl-style-spec evaluating the same
// expressions for the same features in node.
#include "bench/style/ReferenceRun.h"
#include "style/Expression.h"
#include "style/ExpressionCompiler.h"
#include "style/TileLayerProperties.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <random>

namespace {

using nlohmann::json;
using namespace vesk::style;

constexpr double kZoom = 12.3;
// The least time of one timed sample of passes, in nanoseconds; the same on
// the reference side (bench-expressions.cjs).
constexpr double kSampleNs = 50e6;

const char *kExpressions = R"json([
  {"mode": "filter", "expr": ["all", ["==", ["geometry-type"], "LineString"],
                              ["in", ["get", "class"], ["literal", ["primary", "secondary", "tertiary"]]]]},
  {"mode": "filter", "expr": ["all", ["==", "$type", "Polygon"], ["in", "class", "park", "wood", "grass"]]},
  {"mode": "filter", "expr": ["!=", "brunnel", "tunnel"]},
  {"mode": "filter", "expr": ["any", [">=", ["get", "admin_level"], 4], ["==", ["get", "maritime"], true]]},
  {"mode": "colour", "expr": ["match", ["get", "class"], "primary", "#fc8", "secondary", "#ffa", "#ffffff"]},
  {"mode": "colour", "expr": ["interpolate", ["linear"], ["zoom"], 10, "#e0e0e0", 16, "#c0c0c0"]},
  {"mode": "colour", "expr": ["interpolate", ["linear"], ["get", "rank"], 0, "rgba(255, 0, 0, 1)", 10, "hsl(200, 50%, 40%)"]},
  {"mode": "number", "expr": ["interpolate", ["exponential", 1.2], ["zoom"], 5, 0.4, 6, 0.7, 7, 1.75, 20, 22]},
  {"mode": "number", "expr": ["step", ["zoom"], 1, 10, 2, 14, 4]},
  {"mode": "number", "expr": {"base": 1.4, "stops": [[10, 1], [20, 8]]}},
  {"mode": "number", "expr": ["interpolate", ["linear"], ["zoom"], 0, 0, 14, 1]},
  {"mode": "value", "expr": ["case", ["has", "name"], ["get", "name"], ["coalesce", ["get", "ref"], ""]]}
])json";

enum class Mode { Filter, Colour, Number, Value };

Mode modeOf(const std::string &name)
{
    if (name == "filter")
        return Mode::Filter;
    if (name == "colour")
        return Mode::Colour;
    return name == "number" ? Mode::Number : Mode::Value;
}

struct Workload {
    std::vector<std::pair<Mode, ExpressionPtr>> expressions;
    std::vector<PropertyMap> properties;
    // The same properties keyed by interned ids, as a tile reader that
    // interns its layer key table once would hand them over.
    std::vector<KeyedProperties> keyed;
    std::vector<int> geometryTypes;
    // The same features as one decoded tile layer: shared key and value
    // tables (each distinct value once, as tile encoders write them) and
    // per-feature tag pairs, as decodeVectorTileInto hands them over.
    vesk::style::DecodedLayer layer;
    json document;
};

// Adds `value` to the layer's value table unless an equal one is there.
std::uint32_t tileValueIndex(vesk::style::DecodedLayer &layer, std::map<std::string, std::uint32_t> &seen, const json &value)
{
    vesk::style::TileValue tileValue;
    if (value.is_string())
        tileValue = value.get<std::string>();
    else if (value.is_boolean())
        tileValue = value.get<bool>();
    else
        tileValue = value.get<double>();
    const auto [it, added] = seen.try_emplace(value.dump(), static_cast<std::uint32_t>(layer.values.size()));
    if (added)
        layer.values.push_back(std::move(tileValue));
    return it->second;
}

Workload makeWorkload()
{
    Workload workload;
    workload.document = {{"zoom", kZoom}, {"expressions", json::parse(kExpressions)}, {"features", json::array()}};
    for (const json &entry : workload.document.at("expressions"))
        workload.expressions.emplace_back(modeOf(entry.at("mode")), compileExpression(entry.at("expr")));

    std::map<std::string, std::uint32_t> keyIndex, valueIndex;
    std::mt19937 random(7);
    const char *classes[] = {"primary", "secondary", "tertiary", "residential", "park", "wood", "grass", "water"};
    for (int i = 0; i < 2000; ++i) {
        json props = json::object();
        props["class"] = classes[random() % 8];
        if (random() % 3)
            props["name"] = "Street " + std::to_string(i);
        props["ref"] = "R" + std::to_string(random() % 100);
        props["admin_level"] = static_cast<int>(random() % 10);
        props["maritime"] = random() % 5 == 0;
        props["rank"] = static_cast<double>(random() % 1000) / 100.0;
        props["brunnel"] = (random() % 4 == 0) ? "tunnel" : "none";
        const int geom = 1 + static_cast<int>(random() % 3);
        workload.document["features"].push_back({{"props", props}, {"geom", geom}});
        PropertyMap map;
        vesk::style::DecodedLayer::Feature tileFeature;
        tileFeature.type = geom;
        tileFeature.firstTag = static_cast<std::uint32_t>(workload.layer.tags.size() / 2);
        for (const auto &[key, value] : props.items()) {
            map.emplace(key, valueFromJson(value));
            const auto [k, added] = keyIndex.try_emplace(key, static_cast<std::uint32_t>(workload.layer.keys.size()));
            if (added)
                workload.layer.keys.push_back(key);
            workload.layer.tags.push_back(k->second);
            workload.layer.tags.push_back(tileValueIndex(workload.layer, valueIndex, value));
            ++tileFeature.tagCount;
        }
        workload.layer.features.push_back(tileFeature);
        workload.keyed.emplace_back(map);
        workload.properties.push_back(std::move(map));
        workload.geometryTypes.push_back(geom);
    }
    return workload;
}

double referenceNsPerEvaluation = 0.0;

enum class Source { Names, KeyIds, TileLayer };

std::size_t evaluateAll(const Workload &workload, const EvalContext &context)
{
    std::size_t truthy = 0;
    for (const auto &[mode, expression] : workload.expressions) {
        switch (mode) {
        case Mode::Filter: truthy += passesFilter(expression, context); break;
        case Mode::Colour: truthy += evaluateColour(expression, context, Colour{}).alpha > 0; break;
        case Mode::Number: truthy += evaluateNumber(expression, context, 0.0) != 0.0; break;
        case Mode::Value: truthy += isTruthy(expression->evaluate(context)); break;
        }
    }
    return truthy;
}

void evaluateBasemapExpressions(benchmark::State &state, Source source)
{
    static const Workload workload = makeWorkload();
    std::size_t truthy = 0;
    TileLayerProperties layerProperties;
    // Passes are timed in samples of at least kSampleNs each, and the sample
    // with the fastest passes counts, as on the reference side: long enough
    // to hold its share of a garbage collector's work, short enough that a
    // moment of load on a shared machine weighs on neither side alone.
    double fastestPassNs = 0.0;
    double sampleNs = 0.0;
    std::size_t samplePasses = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (source == Source::TileLayer) {
            // Once per layer of every decoded tile: keys interned, values
            // converted; then every feature is evaluated through indices.
            layerProperties.assign(workload.layer);
            for (const vesk::style::DecodedLayer::Feature &feature : workload.layer.features) {
                const IndexedProperties properties = layerProperties.feature(feature);
                truthy += evaluateAll(workload, EvalContext{kZoom, nullptr, feature.type, nullptr, &properties});
            }
        } else {
            for (std::size_t f = 0; f < workload.properties.size(); ++f)
                truthy += evaluateAll(workload, EvalContext{kZoom, &workload.properties[f], workload.geometryTypes[f],
                                                            source == Source::KeyIds ? &workload.keyed[f] : nullptr});
        }
        const double passNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        sampleNs += passNs;
        ++samplePasses;
        if (sampleNs >= kSampleNs) {
            const double perPass = sampleNs / static_cast<double>(samplePasses);
            fastestPassNs = fastestPassNs > 0.0 ? std::min(fastestPassNs, perPass) : perPass;
            sampleNs = 0.0;
            samplePasses = 0;
        }
    }
    if (fastestPassNs == 0.0 && samplePasses > 0) // too few passes for one whole sample
        fastestPassNs = sampleNs / static_cast<double>(samplePasses);
    benchmark::DoNotOptimize(truthy);
    const std::size_t evaluationsPerPass = workload.properties.size() * workload.expressions.size();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * evaluationsPerPass));
    const double ourNs = fastestPassNs / static_cast<double>(evaluationsPerPass);
    state.counters["ns_per_eval"] = ourNs;
    if (referenceNsPerEvaluation > 0.0) {
        state.counters["js_ns_per_eval"] = referenceNsPerEvaluation;
        state.counters["speedup_vs_js"] = referenceNsPerEvaluation / ourNs;
    }
}
// Properties looked up by name in each feature's PropertyMap.
void BM_EvaluateBasemapExpressions(benchmark::State &state) { evaluateBasemapExpressions(state, Source::Names); }
BENCHMARK(BM_EvaluateBasemapExpressions)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same features with their properties also keyed by interned ids.
void BM_EvaluateBasemapExpressionsKeyedProperties(benchmark::State &state) { evaluateBasemapExpressions(state, Source::KeyIds); }
BENCHMARK(BM_EvaluateBasemapExpressionsKeyedProperties)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The path a vector tile painter takes: the features of a decoded tile layer
// (decodeVectorTileInto), their properties read through the layer's tables
// (TileLayerProperties), the tables made ready once per pass as once per tile.
void BM_EvaluateOnTileLayerFeatures(benchmark::State &state) { evaluateBasemapExpressions(state, Source::TileLayer); }
BENCHMARK(BM_EvaluateOnTileLayerFeatures)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void runReference()
{
    const std::filesystem::path dir = vesk::bench::scratchDir("expressions");
    const std::filesystem::path file = dir / "workload.json";
    std::ofstream(file) << makeWorkload().document.dump();
    const std::optional<std::string> output =
        vesk::bench::runNode("bench-expressions.cjs", vesk::bench::shellQuoted(file.string()));
    std::filesystem::remove_all(dir);
    if (!output)
        return;
    referenceNsPerEvaluation = json::parse(*output).at("nsPerEvaluation").get<double>();
    std::cerr << "reference (maplibre-gl-style-spec): " << referenceNsPerEvaluation
              << " ns per evaluation in its fastest sample\n";
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    runReference();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
