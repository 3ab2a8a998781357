// Number text throughput, and the same inputs timed in Node: after the
// Google Benchmark runs, the program writes its inputs to a file, runs
// js_number_bench.js on them with node and prints both figures per
// function with their ratio. Both sides are timed by the wall clock, five
// times each, and the fastest time of each side counts, so that the load of
// a shared machine weighs on neither alone.
#include "base/JsNumber.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

using namespace vesk::base;

namespace {

struct Inputs {
    std::vector<double> doubles;
    std::vector<int> digits;
    std::vector<std::string> texts;
};

// Values as the program meets them: coordinates, distances, areas and
// attribute values, a few very large or small ones. Every value is
// distinct and each pass converts all of them, so neither side can answer
// from a cache of recent conversions (Node keeps one for String(x)).
constexpr std::size_t kInputCount = std::size_t{1} << 20;

const Inputs &inputs()
{
    static const Inputs in = [] {
        Inputs r;
        std::mt19937_64 rng(2025);
        std::uniform_real_distribution<double> coordinate(-180, 180);
        std::uniform_real_distribution<double> exponent(-8, 12);
        std::uniform_int_distribution<int> digits(0, 6);
        std::unordered_set<uint64_t> seen;
        for (std::size_t i = 0; r.doubles.size() < kInputCount; ++i) {
            double x = (i % 4 == 0) ? std::pow(10.0, exponent(rng)) : coordinate(rng);
            if (i % 7 == 0)
                x = std::round(x * 1000) / 1000;
            if (!seen.insert(std::bit_cast<uint64_t>(x)).second)
                continue;
            r.doubles.push_back(x);
            r.digits.push_back(digits(rng));
            r.texts.push_back(jsNumberToString(x));
        }
        return r;
    }();
    return in;
}

void BM_jsNumberToString(benchmark::State &state)
{
    const auto &in = inputs();
    for (auto _ : state) {
        for (double x : in.doubles)
            benchmark::DoNotOptimize(jsNumberToString(x));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.doubles.size()));
}
BENCHMARK(BM_jsNumberToString)->UseRealTime()->Repetitions(5);

void BM_jsToFixed(benchmark::State &state)
{
    const auto &in = inputs();
    for (auto _ : state) {
        for (size_t i = 0; i < in.doubles.size(); ++i)
            benchmark::DoNotOptimize(jsToFixed(in.doubles[i], in.digits[i]));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.doubles.size()));
}
BENCHMARK(BM_jsToFixed)->UseRealTime()->Repetitions(5);

void BM_jsRound(benchmark::State &state)
{
    const auto &in = inputs();
    for (auto _ : state) {
        for (double x : in.doubles)
            benchmark::DoNotOptimize(jsRound(x));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.doubles.size()));
}
BENCHMARK(BM_jsRound)->UseRealTime()->Repetitions(5);

void BM_jsStringToNumber(benchmark::State &state)
{
    const auto &in = inputs();
    for (auto _ : state) {
        for (const auto &t : in.texts)
            benchmark::DoNotOptimize(jsStringToNumber(t));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.texts.size()));
}
BENCHMARK(BM_jsStringToNumber)->UseRealTime()->Repetitions(5);

void BM_jsParseNumber(benchmark::State &state)
{
    const auto &in = inputs();
    for (auto _ : state) {
        for (const auto &t : in.texts)
            benchmark::DoNotOptimize(jsParseNumber(t));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.texts.size()));
}
BENCHMARK(BM_jsParseNumber)->UseRealTime()->Repetitions(5);

// Keeps each benchmark's fastest time per input (nanoseconds) for the comparison.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerItem;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end() && items->second.value > 0 && run.run_type == Run::RT_Iteration) {
                // "BM_name/repeats:5/real_time": the function's name alone;
                // the fastest repetition, as on Node's side.
                const std::string name = run.benchmark_name().substr(3);
                const double ns = 1e9 / items->second.value;
                const auto [it, added] = nsPerItem.try_emplace(name.substr(0, name.find('/')), ns);
                if (!added && ns < it->second)
                    it->second = ns;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string jsonText(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Runs the Node timing script on the same inputs; its JSON line, or empty.
std::string timeNode()
{
    if (std::system("command -v node > /dev/null 2>&1") != 0)
        return {};
    const auto file = std::filesystem::temp_directory_path() / ("vesk-geo-bench-" + std::to_string(getpid()) + ".txt");
    {
        std::ofstream out(file);
        const auto &in = inputs();
        for (size_t i = 0; i < in.doubles.size(); ++i) {
            char bits[17];
            std::snprintf(bits, sizeof bits, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(in.doubles[i])));
            out << "d " << bits << " " << in.digits[i] << "\n";
        }
        for (const auto &t : in.texts)
            out << "t " << jsonText(t) << "\n";
    }
    std::string result;
    const std::string command = std::string("node '") + VESK_NODE_BENCH_SCRIPT + "' '" + file.string() + "'";
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, pipe))
            result += buffer;
        pclose(pipe);
    }
    std::filesystem::remove(file);
    return result;
}

// The number after "name": in a flat JSON object of numbers.
double jsonNumber(const std::string &json, const std::string &name)
{
    const size_t at = json.find("\"" + name + "\":");
    if (at == std::string::npos)
        return NAN;
    return std::strtod(json.c_str() + at + name.size() + 3, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::string node = timeNode();
    if (node.empty()) {
        std::printf("\nnode is not available: no comparison\n");
        return 0;
    }
    const char *peers[][2] = {{"jsNumberToString", "String(x)"},
                              {"jsToFixed", "x.toFixed(n)"},
                              {"jsRound", "Math.round(x)"},
                              {"jsStringToNumber", "Number(text)"},
                              {"jsParseNumber", "parseFloat(text)"}};
    std::printf("\n%-18s %12s   %-18s %12s   %s\n", "function", "ours ns/op", "node peer", "node ns/op", "node / ours");
    for (const auto &peer : peers) {
        const auto ours = reporter.nsPerItem.find(peer[0]);
        if (ours == reporter.nsPerItem.end())
            continue;
        const double theirs = jsonNumber(node, peer[0]);
        std::printf("%-18s %12.1f   %-18s %12.1f   %.2f\n", peer[0], ours->second, peer[1], theirs, theirs / ours->second);
    }
    return 0;
}
