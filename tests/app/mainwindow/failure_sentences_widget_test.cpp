// Failures a user can meet, each provoked for real, and the sentence each
// gives: it names the cause in words (and the file or host where there is
// one), says what to try, and carries no transfer library's own text.
#include "app/account/Account.h"
#include "app/server/ServerSession.h"
#include "gis/VectorImport.h"
#include "map/engine/archives/TileArchive.h"
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/app/server/ServerTestSupport.h"
#include "tests/map/tiles/TestTaskProcessor.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TlsFixtures.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using vesk::test::LoopbackHttpServer;

// A port on 127.0.0.1 that nothing listens on.
int closedPort()
{
    // Listening without naming a port makes the system pick a free one, and closing the probe
    // leaves that number unused. Should the probe fail to listen, port 9 stands in.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 9;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// A GeoTIFF elevation grid of 512 x 512 float heights, uncompressed, in
// strips, so a copy cut short loses its last rows.
bool writeDem(const fs::path &path)
{
    // The driver must be registered before the lookup by name, which otherwise gives null.
    GDALAllRegister();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (driver == nullptr)
        return false;
    GDALDataset *dem = driver->Create(path.c_str(), 512, 512, 1, GDT_Float32, nullptr);
    if (dem == nullptr)
        return false;
    // The grid's corner is 7.0 east, 46.5 north, with steps of 0.001 degree. The negative last
    // value makes rows run south, so 512 rows end at 46.5 - 0.512 = 45.988.
    double transform[6] = {7.0, 0.001, 0.0, 46.5, 0.0, -0.001};
    dem->SetGeoTransform(transform);
    // One row buffer is refilled for each line. Heights run from 1000 at the first pixel to 1000 +
    // 511 + 511 = 2022 at the last, and the first failed write ends the loop.
    std::vector<float> row(512);
    bool ok = true;
    for (int y = 0; y < 512 && ok; ++y) {
        for (int x = 0; x < 512; ++x)
            row[std::size_t(x)] = float(1000 + x + y);
        ok = dem->GetRasterBand(1)->RasterIO(GF_Write, 0, y, 512, 1, row.data(), 512, 1, GDT_Float32, 0, 0, nullptr) == CE_None;
    }
    // Closing flushes what GDAL still holds in memory, so the caller may copy the file only after
    // this. It runs after a failed write too, which releases the dataset.
    GDALClose(dem);
    return ok;
}

// The error of opening `path` as vector data in a child that runs as an
// ordinary user (the tests may run as root, whom no permission stops).
std::string importErrorAsOtherUser(const fs::path &path)
{
    if (::geteuid() != 0)
        return vesk::gis::openDataFile(path.string()).error();
    // A process that gives up root cannot take it back, so a forked child does the opening and the
    // pipe carries its error text to the parent.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        // This text reaches the parent if either identity call fails, so a failed switch shows up
        // as a wrong sentence and not as an empty one.
        std::string error = "could not become another user";
        // The group changes first: once the user id is no longer root's, the process may not
        // change its group.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0)
            error = vesk::gis::openDataFile(path.string()).error();
        (void)!::write(pipeEnds[1], error.data(), error.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    // The parent has closed its own write end by now. If it kept it open, the read loop would
    // never see the end of the pipe after the child exits.
    std::string error;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        error.append(buffer, std::size_t(n));
    ::close(pipeEnds[0]);
    // The child is reaped only after the pipe is drained, so a long message cannot block it while
    // the parent waits. Reaping also leaves no zombie behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    return error;
}

// Fetches one URL and blocks until it ends. A failure comes out of wait() as an exception whose
// text is returned; a fetch that succeeds gives an empty string.
std::string tileFailure(const std::string &url)
{
    auto pool = std::make_shared<vesk::tiles::test::TestTaskProcessor>(2);
    vesk::map::tiles::AsyncSystem system{pool};
    vesk::map::tiles::CurlAssetAccessorOptions options;
    // Bounds the connection attempt to two seconds, so a host that stays silent cannot hold the
    // test for long.
    options.connectTimeout = std::chrono::milliseconds(2000);
    vesk::map::tiles::CurlAssetAccessor accessor{options};
    try {
        accessor.get(system, url).wait();
    } catch (const std::exception &e) {
        return e.what();
    }
    return {};
}

// Settings are cleared before the test body, because one case below stores a server address that
// would otherwise leak into whatever runs next.
class FailureSentences : public ::testing::Test {
protected:
    void SetUp() override { vesk::test::clearSettings(); }
};

// Builds the damaged files and the two local servers first, then a table of cases, then runs them
// in order. The lambdas capture these locals by reference and run only in the last loop, so
// everything they use must stay alive until then.
TEST_F(FailureSentences, EachFailureNamesItsCauseAndWhatToTry)
{
    // The directory is opened to other users so that the child can enter it. The refusal then
    // comes from the file's own mode and not from the folder's.
    const fs::path dir = vesk::test::makeTempDir("failure-sentences");
    ::chmod(dir.c_str(), 0755);
    const int deadPort = closedPort();
    const QString deadHost = QStringLiteral("127.0.0.1:%1").arg(deadPort);

    // The files the cases open.
    const fs::path secret = dir / "patrols.geojson";
    // The content is valid GeoJSON, so the file mode set next, owner only, is the one obstacle to
    // opening it.
    vesk::test::writeFile(secret, R"({"type":"FeatureCollection","features":[]})");
    ::chmod(secret.c_str(), 0600);
    const fs::path dem = dir / "valley.tif";
    ASSERT_TRUE(writeDem(dem));
    const fs::path cutDem = dir / "valley-cut.tif";
    // The pixels alone take 512 x 512 x 4 = 1,048,576 bytes, so half the file keeps the start that
    // identifies a GeoTIFF but loses many of the rows.
    vesk::test::writeFile(cutDem, vesk::test::readFile(dem).substr(0, fs::file_size(dem) / 2));
    const fs::path archive = dir / "area.pmtiles";
    {
        vesk::style::PmTilesWriter writer;
        vesk::style::PmTilesWriter::Options options;
        options.tileType = 2;
        ASSERT_TRUE(writer.open(archive, options).ok());
        ASSERT_TRUE(writer.addTile(0, 0, 0, "\x89PNG\r\n\x1a\n" + std::string(100, 'p')));
        ASSERT_TRUE(writer.finish().value());
    }
    const fs::path cutArchive = dir / "cut.pmtiles";
    // A PMTiles header takes 127 bytes, so 300 bytes keep it whole, with the full length it names,
    // while the tile data is lost. The expected sentence quotes this 300.
    vesk::test::writeFile(cutArchive, vesk::test::readFile(archive).substr(0, 300));

    // A TLS service whose certificate this computer does not trust, and a
    // team server that answers with an error page.
    const vesk::test::TlsFixtures &tls = vesk::test::TlsFixtures::get();
    ASSERT_TRUE(tls.ok) << tls.error;
    // This server presents the fixture's leaf certificate. The client is expected to give up
    // during the TLS handshake, so the empty response is not what the case tests.
    LoopbackHttpServer untrusted([](const LoopbackHttpServer::Request &) { return LoopbackHttpServer::Response{}; },
                                 {"127.0.0.1", tls.leaf.certFile.string(), tls.leaf.keyFile.string()});
    const std::string errorPage = "<html><body><h1>Not Found</h1><p>nginx lost /api/me</p></body></html>";
    // The handler answers any path with the same page and holds it by reference, so errorPage has
    // to be declared before the server and outlive it.
    LoopbackHttpServer teamServer([&](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.status = 404;
        response.headers = {{"Content-Type", "text/html"}};
        response.body = errorPage;
        return response;
    });

    // An empty sentence skips the exact comparison and leaves the case to its parts. The default
    // on the last field lets a row leave it out.
    struct Case {
        const char *cause;
        std::function<QString()> provoke;
        QString sentence;         // the whole sentence, or
        QStringList parts;        // parts it must hold
        QStringList neverParts{}; // and what it must not
    };
    const QString archiveName = QStringLiteral("\"%1\"").arg(QString::fromStdString(cutArchive.string()));
    // The expected sentences are computed here, before the first case is provoked, so the sizes
    // and ports they quote must already be final.
    const Case cases[] = {
        {"a file the user may not read",
         [&] { return QString::fromStdString(importErrorAsOtherUser(secret)); },
         QStringLiteral("VESK Dididovevov may not read this file (permission denied); ask its owner for read access, or "
                        "copy it to a folder of your own and open the copy"),
         {}},
        {"a raster given to vector Open",
         [&] { return QString::fromStdString(vesk::gis::openDataFile(dem.string()).error()); },
         QString::fromUtf8("this is a GeoTIFF raster (elevation or imagery), not vector data; Add Data opens vector "
                           "files, and VESK Dididovevov shows rasters from map and terrain archives (.pmtiles, "
                           ".mbtiles) with Open Offline Map… and Open Terrain Archive…"),
         {}},
        {"a raster cut short",
         [&] { return QString::fromStdString(vesk::gis::openDataFile(cutDem.string()).error()); },
         QStringLiteral("the file is damaged: it begins as a GeoTIFF raster, but its pixels cannot be read where it "
                        "says they are; it was probably cut short while it was copied or downloaded, so copy it again"),
         {}},
        {"a map archive cut short",
         [&] { return QString::fromStdString(vesk::map::engine::openCheckedTileArchive(cutArchive.string()).error()); },
         archiveName + QStringLiteral(" is damaged: the file ends after 300 of the %1 bytes its header names, and no "
                                      "tile in it is whole. Copy or download it again.")
                           .arg(QLocale(QLocale::English).toString(qlonglong(fs::file_size(archive)))),
         {}},
        {"the account service's certificate is not trusted",
         [&] {
             vesk::app::account::AccountServices services;
             services.apiBase = [&] { return QString::fromStdString(untrusted.url("/api/")); };
             vesk::app::account::Account account(services, nullptr);
             // The optional tells "no answer yet" apart from an answer with empty text. If 15
             // seconds pass without one, "no answer" is compared and the failure explains itself.
             std::optional<QString> message;
             account.login(QStringLiteral("ana@example.org"), QStringLiteral("correct horse battery"), false,
                           [&](bool, const QString &text) { message = text; });
             QTest::qWaitFor([&] { return message.has_value(); }, 15000);
             return message.value_or(QStringLiteral("no answer"));
         },
         QStringLiteral("The certificate of 127.0.0.1 is not trusted by this computer, so VESK Dididovevov sent nothing "
                        "there. Check the computer's date and time; on a network that inspects secure connections, ask "
                        "its administrator."),
         {}},
        {"a tile host that refuses the connection",
         [&] { return QString::fromStdString(tileFailure("http://" + deadHost.toStdString() + "/10/500/300.webp")); },
         QStringLiteral("The connection to %1 was refused or could not be made: check the address and that the server "
                        "is running, or use an offline map (http://%1/10/500/300.webp)")
             .arg(deadHost),
         {},
         {QStringLiteral("Couldn't"), QStringLiteral("Failed to connect")}},
        {"a team server that refuses the sign-in's connection",
         [&] {
             vesk::app::server::ServerSession session;
             session.signIn(QStringLiteral("https://%1").arg(deadHost), QStringLiteral("ana"), QStringLiteral("pw"));
             // Signing in returns before the outcome is known, so the wait runs the event loop
             // until an error appears. A time-out leaves the text empty and fails the comparison.
             QTest::qWaitFor([&] { return !session.lastError().isEmpty(); }, 15000);
             return session.lastError();
         },
         QStringLiteral("Could not reach 127.0.0.1: it refused the connection. Check the address and its port (the "
                        "dashboard uses 8446 unless the administrator changed it) and that the server is running."),
         {}},
        {"a team server's error status",
         [&] {
             // The address is stored before the session exists, since nothing below passes one to
             // it.
             QSettings().setValue(QStringLiteral("server/address"), QString::fromStdString(teamServer.url("")));
             vesk::app::server::ServerSession session;
             session.resume();
             // Attached after resume() and before the request, so the count covers the request's
             // log lines and not those of resuming.
             QSignalSpy logged(&session, &vesk::app::server::ServerSession::logLine);
             const vesk::app::server::ServerReply reply = vesk::test::awaitReply(
                 [&](auto done) { session.request(QStringLiteral("GET"), QStringLiteral("/api/me"), QJsonValue(), done); });
             // The page itself goes to the log, once, and only there.
             EXPECT_EQ(logged.count(), 1);
             // A failed EXPECT does not stop the test, and taking the first entry of an empty spy
             // would crash it.
             if (!logged.isEmpty())
                 EXPECT_EQ(
                     logged.first().first().toString(),
                     QStringLiteral("127.0.0.1 answered HTTP 404 to GET /api/me: %1").arg(QString::fromStdString(errorPage)));
             return vesk::app::server::ServerSession::errorText(reply);
         },
         QStringLiteral("The server answered HTTP 404 (not found)."),
         {}},
    };
    for (const Case &c : cases) {
        // Puts the cause beside any failure in this round. The checks are EXPECTs, so one wrong
        // sentence does not hide the cases after it.
        SCOPED_TRACE(c.cause);
        const QString said = c.provoke();
        if (!c.sentence.isEmpty())
            EXPECT_EQ(said.toStdString(), c.sentence.toStdString());
        for (const QString &part : c.parts)
            EXPECT_TRUE(said.contains(part)) << said.toStdString();
        for (const QString &part : c.neverParts)
            EXPECT_FALSE(said.contains(part)) << said.toStdString();
    }
}

} // namespace
