// Style expression evaluation throughput on a basemap-like workload, with its
// ratio against @maplibre/maplibre-gl-style-spec evaluating the same
// expressions for the same features in node.
#include "bench/style/ReferenceRun.h"
#include "style/Expression.h"
#include "style/ExpressionCompiler.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iostream>
#include <random>

namespace {

using nlohmann::json;
using namespace vesk::style;

constexpr double kZoom = 12.3;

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
    json document;
};

Workload makeWorkload()
{
    Workload workload;
    workload.document = {{"zoom", kZoom}, {"expressions", json::parse(kExpressions)}, {"features", json::array()}};
    for (const json &entry : workload.document.at("expressions"))
        workload.expressions.emplace_back(modeOf(entry.at("mode")), compileExpression(entry.at("expr")));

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
        for (const auto &[key, value] : props.items())
            map.emplace(key, valueFromJson(value));
        workload.keyed.emplace_back(map);
        workload.properties.push_back(std::move(map));
        workload.geometryTypes.push_back(geom);
    }
    return workload;
}

double referenceNsPerEvaluation = 0.0;

void evaluateBasemapExpressions(benchmark::State &state, bool byKeyId)
{
    static const Workload workload = makeWorkload();
    std::size_t evaluations = 0;
    std::size_t truthy = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (std::size_t f = 0; f < workload.properties.size(); ++f) {
            const EvalContext context{kZoom, &workload.properties[f], workload.geometryTypes[f],
                                      byKeyId ? &workload.keyed[f] : nullptr};
            for (const auto &[mode, expression] : workload.expressions) {
                switch (mode) {
                case Mode::Filter:
                    truthy += passesFilter(expression, context);
                    break;
                case Mode::Colour:
                    truthy += evaluateColour(expression, context, Colour{}).alpha > 0;
                    break;
                case Mode::Number:
                    truthy += evaluateNumber(expression, context, 0.0) != 0.0;
                    break;
                case Mode::Value:
                    truthy += isTruthy(expression->evaluate(context));
                    break;
                }
            }
        }
        evaluations += workload.properties.size() * workload.expressions.size();
    }
    const double elapsedNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(truthy);
    state.SetItemsProcessed(static_cast<std::int64_t>(evaluations));
    const double ourNs = elapsedNs / static_cast<double>(evaluations);
    state.counters["ns_per_eval"] = ourNs;
    if (referenceNsPerEvaluation > 0.0) {
        state.counters["js_ns_per_eval"] = referenceNsPerEvaluation;
        state.counters["speedup_vs_js"] = referenceNsPerEvaluation / ourNs;
    }
}
// Properties looked up by name in each feature's PropertyMap.
void BM_EvaluateBasemapExpressions(benchmark::State &state)
{
    evaluateBasemapExpressions(state, false);
}
BENCHMARK(BM_EvaluateBasemapExpressions)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same features with their properties also keyed by interned ids.
void BM_EvaluateBasemapExpressionsKeyedProperties(benchmark::State &state)
{
    evaluateBasemapExpressions(state, true);
}
BENCHMARK(BM_EvaluateBasemapExpressionsKeyedProperties)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
    std::cerr << "reference (maplibre-gl-style-spec): " << referenceNsPerEvaluation << " ns per evaluation\n";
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
