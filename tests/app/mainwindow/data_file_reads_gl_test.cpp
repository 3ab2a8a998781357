// The whole window while data files are read: it keeps painting and
// answering during a long read, closes within 2 s while one runs (saving the
// session with the layers already in), and a file refused at a start without
// network keeps its sentence on the status line when the offline word comes
// after it.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchProjectFiles.h"
#include "gis/document/GisDocument.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/support/DataFileWait.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/HoldMeter.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

using namespace vesk::app::mainwindow;

namespace {

// Counts the paint events of every widget while it lives.
class PaintCounter : public QObject {
public:
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

std::string writeRoads(const std::filesystem::path &folder)
{
    const std::filesystem::path file = folder / "roads.geojson";
    vesk::test::writeFile(file, R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"A1"},"geometry":{"type":"LineString","coordinates":[[10,50],[11,51]]}}]})");
    return file.string();
}

TEST_F(MainWindowTest, TheWindowAnswersWhileAFileIsReadAndClosesWithinTwoSecondsSavingTheSession)
{
    const auto folder = vesk::test::makeTempDir("data-reads");
    // Millions of points: a read of seconds, stopped long before its end.
    const std::filesystem::path big = folder / "many.csv";
    {
        std::ofstream out(big);
        out << "lon,lat\n";
        for (int i = 0; i < 5'000'000; ++i)
            out << "5.5,45.5\n";
    }
    const QString session = vesk::app::workbench::WorkbenchProjectFiles::sessionPath();
    QFile::remove(session);

    auto window = std::make_unique<MainWindow>(vesk::test::engineServicesWithOverlays());
    window->resize(900, 640);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(vesk::test::addDataFileAndWait(*window->workbench(), QString::fromStdString(writeRoads(folder))));
    // The first frames of a software renderer take their own turns.
    vesk::test::waitUntil([&] { return window->isMapSettled(); }, 20000);

    vesk::test::HoldMeter meter;
    meter.start();
    PaintCounter paints;
    window->commands().openData(QString::fromStdString(big.string()));
    int paintsWhileReading = 0;
    QElapsedTimer reading;
    reading.start();
    while (reading.elapsed() < 1000 && window->workbench()->readingData()) {
        window->update();
        QTest::qWait(20);
        if (window->workbench()->readingData())
            paintsWhileReading = paints.count;
    }
    ASSERT_TRUE(window->workbench()->readingData()) << "the read ended before the window was looked at";
    const qint64 longestHold = meter.stop();
    // A read on the window's thread would hold it for the whole read, seconds.
    EXPECT_LT(longestHold, 500) << "the window stopped answering while the file was read";
    std::printf("longest hold while reading: %lld ms\n", static_cast<long long>(longestHold));
    EXPECT_GT(paintsWhileReading, 0) << "nothing was painted while the file was read";
    EXPECT_TRUE(window->statusBarOwner()->statusText().startsWith(QStringLiteral("Reading many.csv")));
    EXPECT_FALSE(window->isMapSettled()) << "a file still being read has layers to come";

    QElapsedTimer closing;
    closing.start();
    window->close();
    window.reset();
    EXPECT_LT(closing.elapsed(), 2000) << "closing waited for the read";

    QFile saved(session);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << "no session was saved";
    const QJsonObject root = QJsonDocument::fromJson(saved.readAll()).object();
    ASSERT_FALSE(root.isEmpty()) << "the session file is not whole";
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);
    EXPECT_TRUE(text.contains("\"roads\"")) << "the layer added before the close is not in the session";
    EXPECT_FALSE(text.contains("many.csv")) << "a layer of the stopped read was saved";
}

// The vector tiles' description host hangs up after a while without an
// answer, so the word that the network cannot be reached comes after the
// file's refusal; every other host meets a proxy that refuses.
TEST_F(MainWindowTest, AFileRefusedAtAnOfflineStartKeepsItsSentenceOnTheStatusLine)
{
    vesk::test::LoopbackHttpServer hangs([](const vesk::test::LoopbackHttpServer::Request &) {
        vesk::test::LoopbackHttpServer::Response response;
        response.delay = std::chrono::milliseconds(1500);
        response.hangUp = true;
        return response;
    });
    ::setenv("VESK_OPENFREEMAP_URL", hangs.url("/planet").c_str(), 1);
    ::setenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp", 1);
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::setenv(name, "http://127.0.0.1:9", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    const auto folder = vesk::test::makeTempDir("offline-refusal");
    vesk::test::writeFile(folder / "broken.geojson", R"({"type":"FeatureCollection","features":[)");

    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.keepSettings = false;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.commands().openData(QString::fromStdString((folder / "broken.geojson").string()));

    StatusBarOwner &status = *window.statusBarOwner();
    const auto logged = [&](const QString &start) {
        for (const QString &line : status.logLines())
            if (line.mid(line.indexOf(QStringLiteral("  ")) + 2).startsWith(start))
                return true;
        return false;
    };
    const QString refusal = QStringLiteral("broken.geojson: ");
    ASSERT_TRUE(vesk::test::waitUntil([&] { return logged(refusal); }, 20000));
    const QString sentence = status.statusText();
    EXPECT_TRUE(sentence.startsWith(refusal)) << sentence.toStdString();
    const QString offline = QStringLiteral("The network cannot be reached; ");
    ASSERT_TRUE(vesk::test::waitUntil([&] { return logged(offline); }, 20000))
        << status.logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(status.statusText(), sentence) << "the offline word pushed the refusal off the status line";
    // Once the refusal has had its time, the offline word is on the line.
    EXPECT_TRUE(vesk::test::waitUntil([&] { return status.statusText().startsWith(offline); }, 12000))
        << status.statusText().toStdString();
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "no_proxy",
                             "NO_PROXY", "VESK_OPENFREEMAP_URL", "VESK_TERRAIN_URL"})
        ::unsetenv(name);
}

} // namespace
