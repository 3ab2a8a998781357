// The session of the whole program across polite stops, kills, special and
// damaged files, as a user, a supervisor or a hostile file would bring them.
#include "app/shell/StopSignals.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::test::ProgramEnd;
using vesk::test::RunningProgram;

namespace {

// How long a program may take to show its window. A full suite on a loaded
// machine starts programs slowly, and one with a million-point project has
// been seen to need over a minute.
constexpr auto kWindowWait = std::chrono::seconds(180);

// GeoJSON of `count` points named p0, p1, …
std::string pointsGeoJson(int count)
{
    std::string text = R"({"type":"FeatureCollection","features":[)";
    text.reserve(std::size_t(count) * 100 + 64);
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ',';
        text += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)";
        text += std::to_string(-120 + (i % 1000) * 0.01);
        text += ',';
        text += std::to_string(40 + (i / 1000) * 0.001);
        text += R"(]},"properties":{"name":"p)";
        text += std::to_string(i);
        text += R"("}})";
    }
    text += "]}";
    return text;
}

// The text as the body of a JSON string.
std::string jsonStringBody(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// A project beside `folder`: the file layer "Stations" (stations.geojson)
// and the drawn layer "Sketch" holding `drawnPoints` points.
fs::path writeProject(const fs::path &folder, int drawnPoints = 2)
{
    vesk::test::writeFile(folder / "stations.geojson", pointsGeoJson(3));
    std::string project = R"({"quorvaleProject":1,"gis":{"periods":[],"layers":[)"
                          R"({"name":"Stations","source":"stations.geojson","geomType":0},)"
                          R"({"name":"Sketch","editable":true,"geomType":1,"geojson":")" +
                          jsonStringBody(pointsGeoJson(drawnPoints)) + R"("}]}})";
    const fs::path path = folder / "p.veskproj";
    vesk::test::writeFile(path, project);
    return path;
}

QJsonObject readJson(const fs::path &path)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(vesk::test::readFile(path))).object();
}

std::vector<std::string> layerNames(const QJsonObject &session)
{
    std::vector<std::string> names;
    for (const QJsonValue &layer : session.value("gis").toObject().value("layers").toArray())
        names.push_back(layer.toObject().value("name").toString().toStdString());
    return names;
}

fs::path sessionOf(const fs::path &home) { return vesk::test::programDataFolder(home) / "session.veskproj"; }
std::string logOf(const fs::path &home) { return vesk::test::readFile(vesk::test::programDataFolder(home) / "veskgis.log"); }

// Whether the process has a file open below `folder` that is not yet linked
// under its final name (a save in progress).
bool writingBelow(pid_t pid, const fs::path &folder)
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (ec)
            continue;
        const std::string text = target.string();
        if (text.rfind(folder.string(), 0) == 0 && text.find("veskgis.log") == std::string::npos &&
            (text.find("(deleted)") != std::string::npos || text.find("session.veskproj.") != std::string::npos))
            return true;
    }
    return false;
}

} // namespace

// A polite stop (kill, Ctrl+C, a closed terminal) leaves through the window's
// close path: the session holds the project's layers and the layout is saved.
TEST(SessionE2E, StopSignalsSaveLikeAClosedWindow)
{
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        const fs::path home = vesk::test::freshProgramHome();
        const fs::path project = writeProject(home);
        RunningProgram program(home, {"--project", project.string()});
        ASSERT_TRUE(program.waitForWindow(kWindowWait)) << program.output();
        program.sendSignal(signalNumber);
        const ProgramEnd end = program.waitForEnd(30s);
        ASSERT_TRUE(end.ended) << program.output();
        EXPECT_TRUE(end.exited) << "killed by signal " << end.signal;
        EXPECT_EQ(end.exitCode, 0);
        const QJsonObject session = readJson(sessionOf(home));
        EXPECT_EQ(layerNames(session), (std::vector<std::string>{"Stations", "Sketch"})) << program.output();
        EXPECT_EQ(session.value("project").toString().toStdString(), project.string());
        const std::string settings = vesk::test::readFile(home / "config" / "QUORVALE" / "VESKGIS.conf");
        EXPECT_NE(settings.find("[layout]"), std::string::npos) << settings;
        EXPECT_NE(settings.find("geometry="), std::string::npos) << settings;
    }
}

// Tiles still on their way from a server that accepted the connection and
// never answers do not hold the close: the window's close path runs, the
// program ends at once and with the code of a normal close.
TEST(SessionE2E, AStopIsNotHeldByTilesFromASilentServer)
{
    vesk::test::LoopbackHttpServer silent([](const vesk::test::LoopbackHttpServer::Request &) {
        vesk::test::LoopbackHttpServer::Response response;
        response.stall = true;
        return response;
    });
    const fs::path home = vesk::test::freshProgramHome();
    RunningProgram program(home, {}, {{"VESK_TERRAIN_URL", silent.url("/{z}/{x}/{y}.webp")}});
    ASSERT_TRUE(program.waitForWindow(kWindowWait)) << program.output();
    for (int i = 0; i < 300 && silent.requestCount() == 0; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_GT(silent.requestCount(), 0u) << "the globe asked the terrain server for nothing";
    const auto stop = std::chrono::steady_clock::now();
    program.sendSignal(SIGTERM);
    const ProgramEnd end = program.waitForEnd(30s);
    ASSERT_TRUE(end.ended) << program.output();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 8s);
    EXPECT_TRUE(end.exited) << "killed by signal " << end.signal;
    EXPECT_EQ(end.exitCode, 0) << program.output();
    silent.stop();
}

// A second stop while a long final save runs ends the program at once; the
// session on disk is the old one or the new one, whole.
TEST(SessionE2E, SecondStopEndsASlowShutdown)
{
    const fs::path home = vesk::test::freshProgramHome();
    const fs::path project = writeProject(home, 1000000);
    fs::create_directories(vesk::test::programDataFolder(home));
    const std::string old = R"({"quorvaleProject":1,"gis":{"layers":[],"periods":[]},"project":"old"})";
    vesk::test::writeFile(sessionOf(home), old);
    RunningProgram program(home, {"--project", project.string()});
    ASSERT_TRUE(program.waitForWindow(kWindowWait)) << program.output();
    program.sendSignal(SIGTERM);
    // The window took the stop and its final save is under way: the program
    // is held there, so the second stop comes while that save runs however
    // fast this machine saves a million points.
    const auto took = std::chrono::steady_clock::now() + 60s;
    while (program.output().find("stop signal 15 received") == std::string::npos && std::chrono::steady_clock::now() < took &&
           program.running())
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(program.output().find("stop signal 15 received"), std::string::npos) << program.output();
    program.sendSignal(SIGSTOP);
    ASSERT_TRUE(program.running()) << program.output();
    // A repeat within the grace after the first stop counts as that stop;
    // the grace runs on while the program is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(vesk::app::shell::kStopRepeatGraceMs) + 200ms);
    const auto second = std::chrono::steady_clock::now();
    program.sendSignal(SIGTERM);
    program.sendSignal(SIGCONT);
    const ProgramEnd end = program.waitForEnd(5s);
    ASSERT_TRUE(end.ended) << "the second stop did not end the program";
    EXPECT_LT(std::chrono::steady_clock::now() - second, 3s);
    EXPECT_EQ(end.signal, SIGTERM);
    const std::string now = vesk::test::readFile(sessionOf(home));
    if (now != old)
        EXPECT_EQ(layerNames(readJson(sessionOf(home))), (std::vector<std::string>{"Stations", "Sketch"}));
}

// A kill in the middle of writing a large session: the old file or the new
// one, whole, never a mix.
TEST(SessionE2E, KillDuringALargeSaveLeavesTheOldOrTheNewFileWhole)
{
    const fs::path home = vesk::test::freshProgramHome();
    const fs::path project = writeProject(home, 1000000);
    const fs::path data = vesk::test::programDataFolder(home);
    fs::create_directories(data);
    const std::string old = R"({"quorvaleProject":1,"gis":{"layers":[],"periods":[]},"project":"old"})";
    vesk::test::writeFile(sessionOf(home), old);
    RunningProgram program(home, {"--project", project.string()});
    ASSERT_TRUE(program.waitForWindow(kWindowWait)) << program.output();
    program.sendSignal(SIGTERM);
    bool caught = false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (program.running() && std::chrono::steady_clock::now() < until) {
        if (writingBelow(program.pid(), data)) {
            caught = true;
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    program.sendSignal(SIGKILL);
    program.waitForEnd(10s);
    EXPECT_TRUE(caught) << "the kill did not come during the write";
    const std::string now = vesk::test::readFile(sessionOf(home));
    if (now != old) {
        const QJsonObject session = readJson(sessionOf(home));
        ASSERT_EQ(layerNames(session), (std::vector<std::string>{"Stations", "Sketch"})) << now.size();
    }
}

// Special and oversized files as the project and as the session: refused,
// the window shows within seconds, memory stays bounded, the stop is clean.
TEST(SessionE2E, SpecialFilesNeitherHoldTheStartNorExhaustMemory)
{
    enum class Kind { Fifo, DevZero, Folder, Oversized };
    for (const bool asSession : {false, true}) {
        for (const Kind kind : {Kind::Fifo, Kind::DevZero, Kind::Folder, Kind::Oversized}) {
            SCOPED_TRACE(std::string(asSession ? "session " : "project ") + std::to_string(int(kind)));
            const fs::path home = vesk::test::freshProgramHome();
            const fs::path data = vesk::test::programDataFolder(home);
            fs::create_directories(data);
            const fs::path path = asSession ? data / "session.veskproj" : home / "special.veskproj";
            switch (kind) {
            case Kind::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
            case Kind::DevZero: fs::create_symlink("/dev/zero", path); break;
            case Kind::Folder: fs::create_directories(path); break;
            case Kind::Oversized: {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
                ASSERT_EQ(ftruncate(fd, (off_t(1) << 30) + 1), 0);
                ::close(fd);
                break;
            }
            }
            std::vector<std::string> args;
            if (!asSession)
                args = {"--project", path.string()};
            RunningProgram program(home, args);
            ASSERT_TRUE(program.waitForWindow(30s)) << program.output();
            EXPECT_LT(program.peakMemoryKiB(), 1024 * 1024) << "KiB at most";
            // The link to the device is gone from the session's place before
            // any save; the run ends without one all the same, so nothing
            // could ever be written near the device.
            const bool linkToDevice = asSession && kind == Kind::DevZero;
            if (linkToDevice)
                EXPECT_FALSE(fs::is_symlink(path));
            program.sendSignal(linkToDevice ? SIGKILL : SIGTERM);
            const ProgramEnd end = program.waitForEnd(30s);
            ASSERT_TRUE(end.ended);
            if (!linkToDevice)
                EXPECT_EQ(end.exitCode, 0) << program.output();
            EXPECT_TRUE(fs::is_character_file("/dev/zero"));
            if (asSession && kind != Kind::Oversized)
                EXPECT_NE(logOf(home).find("The project could not be opened: session.veskproj is not a regular file"),
                          std::string::npos)
                    << logOf(home);
            if (asSession && kind == Kind::Oversized)
                EXPECT_TRUE(fs::exists(data / "session.veskproj.damaged"));
        }
    }
}

// A damaged session is kept aside byte for byte with one log line and the
// program starts empty; a layer whose file is missing at start comes back
// once the file is restored and the program started again.
TEST(SessionE2E, DamagedSessionKeptAndMissingLayerReturns)
{
    const fs::path home = vesk::test::freshProgramHome();
    const fs::path data = vesk::test::programDataFolder(home);
    fs::create_directories(data);
    const std::string damaged = R"({"quorvaleProject":1,"gis":{"layers":[{"name":"cut off)";
    vesk::test::writeFile(data / "session.veskproj", damaged);
    {
        RunningProgram program(home, {});
        ASSERT_TRUE(program.waitForWindow(kWindowWait)) << program.output();
        program.sendSignal(SIGTERM);
        ASSERT_TRUE(program.waitForEnd(30s).ended);
    }
    EXPECT_EQ(vesk::test::readFile(data / "session.veskproj.damaged"), damaged);
    const std::string log = logOf(home);
    std::size_t mentions = 0;
    for (std::size_t at = log.find("session.veskproj.damaged"); at != std::string::npos;
         at = log.find("session.veskproj.damaged", at + 1))
        ++mentions;
    EXPECT_EQ(mentions, 1u) << log;
    EXPECT_TRUE(layerNames(readJson(data / "session.veskproj")).empty());

    // A session whose file layer lies on a folder that is gone for now.
    const fs::path project = writeProject(home);
    {
        RunningProgram program(home, {"--project", project.string()});
        ASSERT_TRUE(program.waitForWindow(kWindowWait)) << program.output();
        program.sendSignal(SIGTERM);
        ASSERT_TRUE(program.waitForEnd(30s).ended);
    }
    fs::rename(home / "stations.geojson", home / "unmounted.geojson");
    for (int run = 0; run < 2; ++run) {
        RunningProgram program(home, {});
        ASSERT_TRUE(program.waitForWindow(kWindowWait)) << program.output();
        program.sendSignal(SIGTERM);
        ASSERT_TRUE(program.waitForEnd(30s).ended);
        EXPECT_EQ(layerNames(readJson(data / "session.veskproj")), (std::vector<std::string>{"Stations", "Sketch"}))
            << "run " << run;
    }
    fs::rename(home / "unmounted.geojson", home / "stations.geojson");
    {
        RunningProgram program(home, {});
        ASSERT_TRUE(program.waitForWindow(kWindowWait)) << program.output();
        program.sendSignal(SIGTERM);
        ASSERT_TRUE(program.waitForEnd(30s).ended);
    }
    const QJsonArray layers = readJson(data / "session.veskproj").value("gis").toObject().value("layers").toArray();
    ASSERT_EQ(layers.size(), 2);
    EXPECT_EQ(layers.at(0).toObject().value("name").toString(), "Stations");
}

// The help and version texts need no display.
TEST(SessionE2E, HelpAndVersionAnswerWithoutADisplay)
{
    const fs::path home = vesk::test::freshProgramHome();
    const std::string run = "cd " + vesk::test::shellQuote(home.string()) +
                            " && env -u DISPLAY -u WAYLAND_DISPLAY -u "
                            "QT_QPA_PLATFORM HOME=" +
                            vesk::test::shellQuote(home.string()) + " VESK_NO_SUPERVISOR=1 " +
                            vesk::test::shellQuote(VESK_PROGRAM);
    std::string out;
    EXPECT_EQ(vesk::test::runCommand(run + " --version 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "VESKGIS 1.1.17\n");
    EXPECT_EQ(vesk::test::runCommand(run + " --help 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("--shot <file>"), std::string::npos) << out;
    EXPECT_NE(out.find("--project <file>"), std::string::npos) << out;
}
