// How far the UAS pane's map layers trail a moving aircraft: an aircraft
// flying north at 10 m/s reports its position four times a second (as an
// ArduPilot streams it) over UDP loopback from a thread of its own, its
// camera straight down, so the sensor point lies under the position it was
// worked out from. Sixty times a second the aircraft icon and the sensor
// point the pane last handed to the map are read back to the moment the
// aircraft was there; the lag includes the telemetry period. The terrain
// answers on a worker after `sample_ms`, the window's thread is busy
// `busy_ms` of every 50 ms (drawing the map, other panes). Counters: the
// median, 90th percentile and longest lag of each, in milliseconds.
#include "bench/BenchMain.h"
#include "uas/MavlinkFrame.h"
#include "uas/ui/UasPane.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kLat0 = 47.0, kLon0 = 8.0;
constexpr double kMetresPerSecond = 10.0;
constexpr double kDegreesPerMetre = 1.0 / 111195.0;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void put(std::vector<uint8_t> &p, std::size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[at + std::size_t(i)] = uint8_t(v >> (8 * i));
}

// The aircraft: a heartbeat a second and its position four times a second,
// where it is at the moment of sending.
class Aircraft {
public:
    Aircraft(quint16 port, Clock::time_point start) : m_start(start)
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(port);
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_thread = std::thread([this] { run(); });
    }
    ~Aircraft()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }

private:
    void send(uint32_t id, const std::vector<uint8_t> &payload)
    {
        const auto frame = vesk::uas::mavlinkEncodeV2(m_sender, id, payload);
        ::sendto(m_socket, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr *>(&m_to), sizeof m_to);
    }
    void run()
    {
        int tick = 0;
        auto next = Clock::now();
        while (!m_stop) {
            if (tick % 4 == 0) {
                std::vector<uint8_t> hb(9, 0);
                put(hb, 0, 3, 4); // Loiter
                hb[4] = 2;        // quadrotor
                hb[5] = 3;        // ArduPilot
                hb[6] = 0x81;
                hb[7] = 4;
                hb[8] = 3;
                send(0, hb);
            }
            const double t = msSince(m_start) / 1000.0;
            std::vector<uint8_t> pos(28, 0);
            put(pos, 0, uint32_t(t * 1000), 4);
            put(pos, 4, uint32_t(int32_t(std::lround((kLat0 + t * kMetresPerSecond * kDegreesPerMetre) * 1e7))), 4);
            put(pos, 8, uint32_t(int32_t(std::lround(kLon0 * 1e7))), 4);
            put(pos, 12, 130000, 4);
            put(pos, 16, 100000, 4);
            put(pos, 20, uint32_t(int16_t(kMetresPerSecond * 100)), 2);
            put(pos, 26, 0, 2); // heading north
            send(33, pos);
            ++tick;
            next += std::chrono::milliseconds(250);
            std::this_thread::sleep_until(next);
        }
    }

    Clock::time_point m_start;
    int m_socket = -1;
    sockaddr_in m_to{};
    vesk::uas::MavlinkSender m_sender{1, 1, 0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The moment the aircraft was at `lat`, in ms after the start.
double momentAt(double lat) { return (lat - kLat0) / (kMetresPerSecond * kDegreesPerMetre) * 1000.0; }

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

void BM_FootprintLag(benchmark::State &state)
{
    const int sampleMs = int(state.range(0));
    const int busyMs = int(state.range(1));
    QSettings().setValue(QStringLiteral("uas/tilt"), -90.0);
    QThreadPool terrain;
    std::vector<double> iconLag, pointLag;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::optional<double> iconLat, pointLat;
        vesk::uas::ui::UasHooks hooks;
        hooks.setLivePoints = [&](const QString &layer, const std::vector<vesk::gis::document::LivePoint> &points) {
            if (layer != QLatin1String("UAS"))
                return;
            iconLat.reset();
            pointLat.reset();
            for (const auto &p : points) {
                if (p.label.endsWith(QLatin1String(" SPI")))
                    pointLat = p.lat;
                else if (p.symbol.startsWith(QLatin1String("uas:")))
                    iconLat = p.lat;
            }
        };
        hooks.setLiveLines = [](const QString &, const std::vector<vesk::gis::document::LiveLine> &, const QColor &, double) {};
        // Delivered on the window's thread later, as the globe's sampler does,
        // while the pane lives.
        QPointer<QObject> guard;
        hooks.elevationAlong = [&terrain, &guard, sampleMs](std::vector<std::pair<double, double>> points, double,
                                                            std::function<void(std::vector<double>)> done) {
            QPointer<QObject> g = guard;
            terrain.start([g, n = points.size(), sampleMs, done = std::move(done)] {
                std::this_thread::sleep_for(std::chrono::milliseconds(sampleMs));
                std::vector<double> heights(n, 30.0);
                QMetaObject::invokeMethod(
                    qApp,
                    [g, heights = std::move(heights), done] {
                        if (g)
                            done(heights);
                    },
                    Qt::QueuedConnection);
            });
        };
        auto pane = std::make_unique<vesk::uas::ui::UasPane>(hooks);
        guard = pane.get();
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        const quint16 port = probe.localPort();
        probe.close();
        if (!pane->connectLink(QStringLiteral("udp:%1").arg(port))) {
            state.SkipWithError("could not listen on UDP loopback");
            return;
        }
        Aircraft aircraft(port, start);
        QTimer busy;
        busy.setInterval(50);
        QObject::connect(&busy, &QTimer::timeout, [busyMs] { std::this_thread::sleep_for(std::chrono::milliseconds(busyMs)); });
        if (busyMs > 0)
            busy.start();
        QTimer frame;
        frame.setInterval(16);
        QObject::connect(&frame, &QTimer::timeout, [&] {
            const double now = msSince(start);
            if (now < 3000) // settled: connected, the first footprint drawn
                return;
            if (iconLat)
                iconLag.push_back(now - momentAt(*iconLat));
            if (pointLat)
                pointLag.push_back(now - momentAt(*pointLat));
        });
        frame.start();
        QEventLoop flight;
        QTimer::singleShot(15000, &flight, &QEventLoop::quit);
        flight.exec();
        frame.stop();
        busy.stop();
        pane.reset();
        terrain.waitForDone();
        QCoreApplication::processEvents();
    }
    if (iconLag.empty() || pointLag.empty()) {
        state.SkipWithError("the pane drew no aircraft or no sensor point");
        return;
    }
    state.counters["icon_p50_ms"] = percentile(iconLag, 0.5);
    state.counters["icon_p90_ms"] = percentile(iconLag, 0.9);
    state.counters["icon_max_ms"] = percentile(iconLag, 1.0);
    state.counters["point_p50_ms"] = percentile(pointLag, 0.5);
    state.counters["point_p90_ms"] = percentile(pointLag, 0.9);
    state.counters["point_max_ms"] = percentile(pointLag, 1.0);
    state.counters["point_over_1s_pct"] =
        100.0 * double(std::count_if(pointLag.begin(), pointLag.end(), [](double l) { return l > 1000; })) /
        double(pointLag.size());
}
BENCHMARK(BM_FootprintLag)
    ->ArgNames({"sample_ms", "busy_ms"})
    ->Args({20, 0})
    ->Args({150, 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("uas-footprint-lag"));
    return vesk::bench::runBenchmarks(argc, argv);
}
