// One NMEA log read by gpsd (played by gpsfake, watched with gpspipe) and by
// the receiver link on a pseudo-terminal: position, altitudes, track and
// speed agree fix by fix, matched by receiver time. Policy differences not
// compared: gpsd drops the first epochs while it identifies the device and
// reports some fixes without a time; it rounds speeds to 1 mm/s.
#include "gnss/GnssLink.h"
#include "tests/gnss/NmeaSentences.h"
#include "tests/gnss/PseudoTerminals.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <unistd.h>

using vesk::gnss::GnssLink;
using namespace vesk::gnss::test;

namespace {

// One decimal, zero-padded to `width`, whatever the C locale says.
std::string fixed1(double x, size_t width = 0)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 1).ptr;
    std::string s(text, end);
    return std::string(width > s.size() ? width - s.size() : 0, '0') + s;
}

// Twenty epochs of a receiver moving north, climbing and turning.
std::vector<std::string> epochs()
{
    std::vector<std::string> out;
    for (int i = 0; i < 20; ++i) {
        char time[16], lat[16];
        std::snprintf(time, sizeof time, "1235%02d", 10 + i);
        std::snprintf(lat, sizeof lat, "4807.%03d", 38 + i * 10);
        std::string e;
        e += sentenceLine(std::string("GPRMC,") + time + ",A," + lat + ",N,01131.000,E," + fixed1(10.0 + i, 5) + "," +
                          fixed1(80.0 + i, 5) + ",010324,,");
        e += sentenceLine(std::string("GPGGA,") + time + "," + lat + ",N,01131.000,E,1,08,0.9," + fixed1(545.4 + i) +
                          ",M,46.9,M,,");
        e += sentenceLine("GPGSA,A,3,01,02,03,04,,,,,,,,,1.8,0.9,1.5");
        out.push_back(e);
    }
    return out;
}

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

TEST(GnssLinkReference, AgreesWithGpsdFixByFix)
{
    VESK_REQUIRE_PROGRAM("gpsfake", "gpsd-clients");
    VESK_REQUIRE_PROGRAM("gpspipe", "gpsd-clients");
    VESK_REQUIRE_PROGRAM("gpsd", "gpsd");
    VESK_REQUIRE_PROGRAM("socat", "socat");
    const auto dir = vesk::test::makeTempDir("gpsd");
    std::string log;
    for (const auto &e : epochs())
        log += e;
    vesk::test::writeFile(dir / "log.nmea", log);

    // gpsd's reading.
    const int port = freePort();
    QProcess fake;
    fake.setProcessChannelMode(QProcess::MergedChannels);
    // In a process group of its own, so that its gpsd goes with it.
    fake.start("setsid", {"gpsfake", "-1", "-q", "-c", "0.05", "-P", QString::number(port),
                          QString::fromStdString((dir / "log.nmea").string())});
    ASSERT_TRUE(fake.waitForStarted(5000));
    struct GroupStop {
        QProcess &process;
        ~GroupStop()
        {
            if (process.state() != QProcess::NotRunning && process.processId() > 0) {
                ::kill(-static_cast<pid_t>(process.processId()), SIGTERM);
                if (!process.waitForFinished(3000))
                    ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
                process.waitForFinished(3000);
            }
        }
    } stopFake{fake};
    QProcess pipe;
    for (int attempt = 0; attempt < 100; ++attempt) {
        QTest::qWait(100);
        pipe.start("gpspipe", {"-w", QStringLiteral("127.0.0.1:%1").arg(port)});
        ASSERT_TRUE(pipe.waitForStarted(5000));
        if (!pipe.waitForFinished(300))
            break; // connected and watching
    }
    // Until the last epoch comes through; gpsfake ends once its client left.
    QByteArray watched;
    for (int waited = 0; waited < 60000 && !watched.contains("12:35:29"); waited += 100) {
        pipe.waitForReadyRead(100);
        watched += pipe.readAllStandardOutput();
    }
    pipe.terminate();
    pipe.waitForFinished(3000);
    watched += pipe.readAllStandardOutput();
    std::map<qint64, nlohmann::json> gpsd;
    std::istringstream lines(watched.toStdString());
    for (std::string line; std::getline(lines, line);) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("class", "") == "TPV" && j.contains("time")) {
            const auto t = QDateTime::fromString(QString::fromStdString(j["time"].get<std::string>()), Qt::ISODateWithMs);
            gpsd[t.toMSecsSinceEpoch()] = j;
        }
    }
    ASSERT_GE(gpsd.size(), 5u) << "gpsd reported too few timed fixes:\n"
                               << watched.left(2000).toStdString() << "\ngpsfake: " << fake.readAll().left(2000).toStdString();

    // Ours, over a pty, one epoch at a time.
    SocatPair pair;
    ASSERT_TRUE(pair.start(QString::fromStdString(dir.string())));
    GnssLink link;
    std::vector<vesk::gnss::Fix> fixes;
    QObject::connect(&link, &GnssLink::positionChanged, [&] { fixes.push_back(*link.fix()); });
    link.connectPort(pair.b, 4800);
    const int fd = ::open(pair.a.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(fd, 0);
    for (const auto &e : epochs()) {
        ASSERT_EQ(::write(fd, e.data(), e.size()), static_cast<ssize_t>(e.size()));
        QTest::qWait(60);
    }
    ASSERT_TRUE(waitUntil([&] { return !fixes.empty() && fixes.back().latitude > 48.1203; }, 30000));
    ::close(fd);

    int compared = 0;
    for (const auto &fix : fixes) {
        const auto it = gpsd.find(fix.timeMs);
        if (it == gpsd.end())
            continue;
        const auto &t = it->second;
        ++compared;
        EXPECT_NEAR(fix.latitude, t["lat"].get<double>(), 1e-8);
        EXPECT_NEAR(fix.longitude, t["lon"].get<double>(), 1e-8);
        EXPECT_NEAR(*fix.heightAboveEllipsoid, t["altHAE"].get<double>(), 1e-3);
        EXPECT_NEAR(*fix.altitudeMsl, t["altMSL"].get<double>(), 1e-3);
        EXPECT_NEAR(*fix.course, t["track"].get<double>(), 1e-3);
        EXPECT_NEAR(*fix.speed, t["speed"].get<double>(), 1e-3);
    }
    EXPECT_GE(compared, 5) << "too few fixes in common";
}
