// MAVLink frames cut out of a byte stream, checked and decoded per second,
// with the ratio against node-mavlink (splitter, parser and data classes)
// reading the same capture: node-mavlink's frames of all 25 known message
// ids, MAVLink 2 and 1 mixed, repeated to about 2 MB.
#include "bench/ShellCommands.h"
#include "uas/MavlinkFrame.h"
#include "uas/MavlinkMessages.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds one byte stream from frames a Node script prints, times the reference parser on it, then
// times this parser on the same bytes. These variables carry results between the steps:
// makeCapture fills the stream and its frame count, runReference stores the reference time, and
// the benchmark reads all three. So main must run both steps before the benchmarks. Without a
// capture the program returns 1, while a reference script that exits with an error costs only the
// ratio.
std::vector<char> capture;
size_t captureFrames = 0;
double referenceNsPerFrame = 0;

std::filesystem::path referenceDir() { return std::filesystem::path(VESK_SOURCE_DIR) / "tests/reference/uas"; }

using vesk::bench::shellQuoted;

// Output is returned only when the command exits with 0, so a script that dies midway does not
// pass off partial output as a result. popen hands the string to a shell, which is why callers
// quote their paths.
std::optional<std::string> run(const std::string &command)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

std::vector<char> fromHex(const std::string &hex)
{
    std::vector<char> out;
    // Two digits make one byte, so "fd09" becomes 0xFD and 0x09. A lone last digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

bool makeCapture()
{
    if (!std::filesystem::exists(referenceDir() / "node_modules")) {
        std::cerr << "reference packages missing (run scripts/setup); no capture, no ratio\n";
        return false;
    }
    const auto frames = run("node " + shellQuoted((referenceDir() / "codec.cjs").string()) + " frames");
    if (!frames)
        return false;
    std::vector<std::vector<char>> one;
    std::istringstream lines(*frames);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string id, v2, v1;
        words >> id >> v2 >> v1;
        one.push_back(fromHex(v2));
        if (v1 != "-")
            one.push_back(fromHex(v1));
    }
    // Whole passes are appended, so no frame is cut at the end and captureFrames stays exact. With
    // 3,000 bytes a pass, 667 passes give 2,001,000 bytes.
    while (capture.size() < 2'000'000) {
        for (const auto &f : one) {
            capture.insert(capture.end(), f.begin(), f.end());
            ++captureFrames;
        }
    }
    return true;
}

void runReference()
{
    const auto dir = std::filesystem::temp_directory_path() / ("vesk-bench-uas-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "capture.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before node opens it.
    std::ofstream(file, std::ios::binary).write(capture.data(), static_cast<std::streamsize>(capture.size()));
    const auto out = run("node " + shellQuoted((referenceDir() / "bench-parse.cjs").string()) + " " + shellQuoted(file.string()));
    std::filesystem::remove_all(dir);
    if (!out) {
        std::cerr << "the node-mavlink run failed; no ratio\n";
        return;
    }
    const auto result = nlohmann::json::parse(*out);
    referenceNsPerFrame = result.at("nsPerFrame").get<double>();
    std::cerr << "node-mavlink: " << referenceNsPerFrame << " ns per frame (" << result.at("frames") << " frames)\n";
}

void BM_ParseAndDecodeCapture(benchmark::State &state)
{
    size_t frames = 0;
    size_t decoded = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        vesk::uas::MavlinkParser parser;
        // The slices ignore frame borders, so the parser has to keep a split frame until the next
        // feed.
        for (size_t i = 0; i < capture.size(); i += 4096) {
            parser.feed(capture.data() + i, std::min<size_t>(4096, capture.size() - i));
            for (const auto &frame : parser.takeFrames()) {
                decoded += vesk::uas::decodeMavlinkMessage(frame).has_value();
                ++frames;
            }
        }
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(decoded);
    if (frames != captureFrames * state.iterations())
        state.SkipWithError("frames were lost");
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    const double ourNs = ns / static_cast<double>(frames);
    state.counters["ns_per_frame"] = ourNs;
    // Zero means no reference time was stored. At 2,000 ns against 100 ns the ratio is 20, so
    // above 1 this parser is the faster.
    if (referenceNsPerFrame > 0) {
        state.counters["js_ns_per_frame"] = referenceNsPerFrame;
        state.counters["speedup_vs_js"] = referenceNsPerFrame / ourNs;
    }
}
BENCHMARK(BM_ParseAndDecodeCapture)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (!makeCapture())
        return 1;
    runReference();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
