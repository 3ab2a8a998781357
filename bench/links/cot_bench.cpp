// Cursor-on-Target events parsed per second, as XML and as TAK protocol
// messages, and events written per second; with the ratio against
// @tak-ps/node-cot parsing the same events (from_xml, from_proto) in node.
#include "bench/BenchMain.h"
#include "bench/style/ReferenceRun.h"
#include "links/cot/CotDrawing.h"
#include "links/cot/CotEvent.h"
#include "links/cot/CotWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace vesk::links::cot;

namespace {

// Writing and parsing use this one fixed time instead of the clock, so the corpus is identical in
// every run.
constexpr int64_t kTime = 1714566896789;

// A mixed corpus: position reports, chats, markers, drawings, sensors.
std::vector<std::string> makeCorpus()
{
    // Each of the 50 rounds adds four events, 200 in all, interleaved so that the kinds alternate.
    std::vector<std::string> out;
    for (int i = 0; i < 50; ++i) {
        SelfReport self;
        self.uid = "ANDROID-" + std::to_string(i);
        self.callsign = "Team " + std::to_string(i);
        self.lat = 45 + i * 0.01;
        self.lon = -122 - i * 0.01;
        self.hae = 30;
        self.endpoint = "10.0.0." + std::to_string(i) + ":4242:tcp";
        self.takv = Takv{"Pixel", "ATAK-CIV", "34", "5.1"};
        self.battery = 80;
        self.course = 90;
        self.speed = 1.2;
        out.push_back(writeSelf(self, kTime));

        OutgoingChat chat;
        chat.senderUid = self.uid;
        chat.senderCallsign = self.callsign;
        chat.text = "Sector " + std::to_string(i) + " clear, moving to the next one";
        out.push_back(writeChat(chat, kTime, "m" + std::to_string(i)));

        MarkerReport marker;
        marker.uid = "marker-" + std::to_string(i);
        marker.lat = 44 + i * 0.01;
        marker.lon = -121;
        marker.remarks = "Person Conf: 8" + std::to_string(i % 10) + "%";
        out.push_back(writeMarker(marker, kTime));

        Drawing line;
        line.id = "line-" + std::to_string(i);
        // Odd rounds give polygons and even ones lines, 25 of each.
        line.kind = i % 2 ? DrawingKind::Polygon : DrawingKind::Line;
        // The longitude steps through offsets 0, 0.001 and 0.002 and back, so the points form a
        // zigzag and not a straight line.
        for (int k = 0; k < 20; ++k)
            line.points.push_back({40 + k * 0.001, -120 + (k % 3) * 0.001});
        out.push_back(writeMapItem(line, self.uid, self.callsign, kTime));
    }
    return out;
}

// main writes the corpus to a file before the benchmarks start, so building it never falls into a
// timed loop.
const std::vector<std::string> &corpus()
{
    static const std::vector<std::string> events = makeCorpus();
    return events;
}

// This starts empty and is filled by main before the benchmarks run. It stays empty when the
// conversion script gives no result, and its users have to check for that.
std::vector<std::string> &protoCorpus()
{
    static std::vector<std::string> messages;
    return messages;
}

void BM_ParseXml(benchmark::State &state)
{
    for (auto _ : state) {
        for (const std::string &event : corpus())
            benchmark::DoNotOptimize(parse(event, kTime));
    }
    // One iteration parses the whole corpus, so the item count is iterations times events, and the
    // reported rate is events per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus().size()));
}
BENCHMARK(BM_ParseXml);

void BM_ParseTakProtocol(benchmark::State &state)
{
    // Without messages the loop would time nothing, so the benchmark is reported as skipped with
    // the reason.
    if (protoCorpus().empty()) {
        state.SkipWithError("no TAK protocol corpus (node and @tak-ps/node-cot are needed)");
        return;
    }
    for (auto _ : state) {
        for (const std::string &message : protoCorpus())
            benchmark::DoNotOptimize(parse(message, kTime));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(protoCorpus().size()));
}
BENCHMARK(BM_ParseTakProtocol);

void BM_WriteSelf(benchmark::State &state)
{
    SelfReport self;
    self.uid = "VESK.me";
    self.callsign = "Alpha";
    self.lat = 45.123456;
    self.lon = -122.654321;
    self.endpoint = "10.0.0.1:4242:tcp";
    self.course = 90;
    for (auto _ : state)
        benchmark::DoNotOptimize(writeSelf(self, kTime));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteSelf);

void BM_WriteMapItem(benchmark::State &state)
{
    Drawing polygon;
    polygon.id = "VESK.item.1";
    polygon.kind = DrawingKind::Polygon;
    // 100 vertices, five times as many as in a corpus drawing, give the cost of writing the point
    // list more weight.
    for (int k = 0; k < 100; ++k)
        polygon.points.push_back({40 + k * 0.001, -120 + (k % 3) * 0.001});
    for (auto _ : state)
        benchmark::DoNotOptimize(writeMapItem(polygon, "VESK.me", "Alpha", kTime));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteMapItem);

// Two digits become one byte: "bf01" gives 0xBF and 0x01. A single digit left at the end is
// dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::string fromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Events per second of one pass over `events`, measured for 2 s like the
// node side.
double rate(const std::vector<std::string> &events)
{
    size_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    // The clock is read only after a full pass, so each kind of event counts in its proper share.
    // The last pass may run beyond 2 s, which is why the count is divided by the measured time and
    // not by 2.
    while (seconds < 2.0) {
        for (const std::string &event : events)
            benchmark::DoNotOptimize(parse(event, kTime));
        count += events.size();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return static_cast<double>(count) / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    const std::filesystem::path links = std::filesystem::path(VESK_SOURCE_DIR) / "tests/reference/links";
    // The scratch folder is removed on both ways out of main below.
    const std::filesystem::path dir = vesk::bench::scratchDir("cot");
    const std::filesystem::path corpusFile = dir / "corpus.txt";
    {
        // Events are separated by line breaks alone, so an event must fit on one line. The block
        // closes the file before node reads it.
        std::ofstream file(corpusFile);
        for (const std::string &event : corpus())
            file << event << '\n';
    }
    // This has to come before runBenchmarks, because BM_ParseTakProtocol looks at the messages
    // when it starts.
    if (const auto hex =
            vesk::bench::runNode((links / "to-proto.mjs").string(), "< " + vesk::bench::shellQuoted(corpusFile.string()))) {
        std::istringstream lines(*hex);
        std::string line;
        while (std::getline(lines, line)) {
            // Events the script could not convert are left out, so this corpus can be smaller than
            // the XML one. The three bytes put in front are the TAK protocol header: the version,
            // 1, between two 0xBF marks.
            if (line != "error")
                protoCorpus().push_back(std::string("\xBF\x01\xBF", 3) + fromHex(line));
        }
    }

    // A non-zero status ends the program here, without the slower comparison against node.
    if (const int status = vesk::bench::runBenchmarks(argc, argv)) {
        std::filesystem::remove_all(dir);
        return status;
    }

    const auto reference =
        vesk::bench::runNode((links / "bench-cot.mjs").string(), vesk::bench::shellQuoted(corpusFile.string()));
    if (reference) {
        double nodeXml = 0;
        double nodeProto = 0;
        std::istringstream lines(*reference);
        std::string word;
        double value = 0;
        // The output is read as pairs of a word and a number: "xml 5000" sets nodeXml, and any
        // other word sets nodeProto. Reading stops at the end or at the first value that is not a
        // number, and a rate not seen stays 0.
        while (lines >> word >> value)
            (word == "xml" ? nodeXml : nodeProto) = value;
        const double xml = rate(corpus());
        // An empty corpus would keep rate busy for 2 s only to return 0, so 0 is used directly.
        const double proto = protoCorpus().empty() ? 0 : rate(protoCorpus());
        // The ratio is ours divided by node's, so 100,000 against 20,000 prints 5.0 and higher is
        // better. It prints 0.0 when node gave no rate, which avoids dividing by zero.
        std::printf("events/s same corpus (%zu events): XML ours %.0f node-cot %.0f ratio %.1f; "
                    "TAK protocol ours %.0f node-cot %.0f ratio %.1f\n",
                    corpus().size(), xml, nodeXml, nodeXml > 0 ? xml / nodeXml : 0.0, proto, nodeProto,
                    nodeProto > 0 ? proto / nodeProto : 0.0);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
