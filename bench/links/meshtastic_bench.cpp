// Radio frames decoded per second by the frame reader, with the ratio
// against @bufbuild/protobuf's fromBinary on the same payloads (node, the
// published Meshtastic definitions), and nearby-TAK stream splitting over a
// 4 MiB buffer.
#include "bench/BenchMain.h"
#include "bench/style/ReferenceRun.h"
#include "links/TakMesh.h"
#include "links/meshtastic/FrameReader.h"
#include "links/meshtastic/ToRadio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace vesk::links::meshtastic;

namespace {

// Two hex digits make one byte, so "2249" gives 0x22, 0x49. The loop bound i + 1 leaves out an
// unpaired last digit, and an empty string gives no bytes. std::stoi throws when a pair doesn't
// start with a number.
Bytes fromHex(const std::string &hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// FromRadio payloads made with the published definitions: node info, text,
// position, user, TAK position report, TAK chat, config complete.
const std::vector<Bytes> &payloads()
{
    // Built on the first call and shared from then on, so the stream fed to the reader and the
    // corpus written for node hold the same bytes.
    static const std::vector<Bytes> out = [] {
        std::vector<Bytes> p;
        for (const char *hex :
             {"224908b424121e0a09213030303031323334120b4261736563616d7020c3841a02424328091a1a0d0008d0eb1548b5205a18f4ff"
              "ffffffffffffff012500f15365250000b0402d63000000",
              "12280dd4c3b2a115ffffffff1802220e0801120a68656c6c6f206d657368354d000000450000a03f4803",
              "122d0d0500000022210803121d0d0778161c15eb8713b718fa01258087ec65780c8001c0a8a5049801093506000000",
              "12210d09000000221a080412160a09213030303030303039120552656c61791a02524c",
              "12460d42000000223f0848123b12130a05427261766f120a414e44524f49442d37371a0408021008220208512a1a0d074be51a15c0"
              "fbfbb618fbffffffffffffffff012003288f02",
              "12470d4300000022400848123c121d0a07436861726c69651212414e44524f49442d37387c6d73672d317c78321b0a096f6e206d"
              "7920776179120e416c6c204368617420526f6f6d73",
              "38feffffff0f"})
            p.push_back(fromHex(hex));
        return p;
    }();
    return out;
}

// Every payload framed, 100 times over, as one stream.
const Bytes &stream()
{
    static const Bytes out = [] {
        Bytes s;
        for (int i = 0; i < 100; ++i)
            for (const Bytes &p : payloads()) {
                // Each payload gets its own frame, so the stream holds 7 x 100 = 700 frames back
                // to back.
                const Bytes f = frameToRadio(p);
                s.insert(s.end(), f.begin(), f.end());
            }
        return s;
    }();
    return out;
}

size_t feedOnce()
{
    // A new reader for each pass, so no half-read frame or untaken event carries over into the
    // next count.
    FrameReader reader;
    // Chunks of 64 bytes, as a serial line delivers them.
    const Bytes &s = stream();
    size_t events = 0;
    for (size_t at = 0; at < s.size(); at += 64) {
        // The cuts ignore frame boundaries, so the reader has to join frames split across calls.
        // The minimum keeps the last, shorter chunk inside the stream.
        reader.feed(s.data() + at, std::min<size_t>(64, s.size() - at));
        events += reader.takeEvents().size();
    }
    return events;
}

void BM_FrameReader(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(feedOnce());
    // The 100 must match the repeat count in stream(); items are the payloads fed in, not the
    // events that came out.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(100 * payloads().size()));
}
BENCHMARK(BM_FrameReader);

QByteArray fourMiB(bool xml)
{
    QByteArray out;
    const QByteArray event = R"(<event version="2.0" uid="ANDROID-1" type="a-f-G-U-C"><point lat="1" lon="2"/>)"
                             R"(<detail><contact callsign="A" endpoint="10.0.0.1:4242:tcp"/></detail></event>)";
    QByteArray frame;
    // A frame is 0xBF, the event's length as a varint, then the event. The length is written as
    // exactly two bytes, low seven bits first, which suits sizes from 128 to 16383. This event has
    // 155 bytes: 155 & 0x7F is 27, with the continuation bit 0x9B, and 155 >> 7 is 1.
    frame.append(static_cast<char>(0xBF));
    frame.append(static_cast<char>((event.size() & 0x7F) | 0x80));
    frame.append(static_cast<char>(event.size() >> 7));
    frame += event;
    // Only whole events are appended, so the buffer ends on an event boundary and may run slightly
    // past 4 MiB; the benchmarks therefore count bytes from its real size.
    while (out.size() < 4 * 1024 * 1024)
        out += xml ? event + "\n" : frame;
    return out;
}

void BM_SplitStreamXml(benchmark::State &state)
{
    const QByteArray buffer = fourMiB(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::links::TakMesh::splitStream(buffer));
    state.SetBytesProcessed(state.iterations() * buffer.size());
}
BENCHMARK(BM_SplitStreamXml)->Unit(benchmark::kMillisecond);

void BM_SplitStreamFrames(benchmark::State &state)
{
    const QByteArray buffer = fourMiB(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::links::TakMesh::splitStream(buffer));
    state.SetBytesProcessed(state.iterations() * buffer.size());
}
BENCHMARK(BM_SplitStreamFrames)->Unit(benchmark::kMillisecond);

// Frames per second of the reader, measured for 2 s like the node side.
double rate()
{
    size_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    // The clock is read only after a whole pass, so the loop overruns 2 s a little; dividing by
    // the measured time keeps the rate right.
    while (seconds < 2.0) {
        count += feedOnce();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return static_cast<double>(count) / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    // A non-zero status ends the program here, before the scratch folder is requested.
    if (const int status = vesk::bench::runBenchmarks(argc, argv))
        return status;

    const std::filesystem::path dir = vesk::bench::scratchDir("meshtastic");
    const std::filesystem::path corpus = dir / "payloads.txt";
    {
        // The enclosing block closes the file, which flushes it, before node is given its path.
        std::ofstream file(corpus);
        static const char *d = "0123456789abcdef";
        for (const Bytes &p : payloads()) {
            for (uint8_t b : p)
                file << d[b >> 4] << d[b & 15];
            file << '\n';
        }
    }
    const auto script = std::filesystem::path(VESK_SOURCE_DIR) / "tests/reference/meshtastic/bench-frames.mjs";
    // Without a result from node the comparison is left out, and the program still returns 0.
    if (const auto reference = vesk::bench::runNode(script.string(), vesk::bench::shellQuoted(corpus.string()))) {
        std::istringstream lines(*reference);
        std::string word;
        double node = 0;
        // The output is read as a word followed by a number. If that fails, node is 0 and the
        // ratio prints as 0.0 instead of dividing by zero.
        lines >> word >> node;
        const double ours = rate();
        std::printf("frames/s same payloads (%zu kinds): ours %.0f fromBinary %.0f ratio %.1f\n", payloads().size(), ours, node,
                    node > 0 ? ours / node : 0.0);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
