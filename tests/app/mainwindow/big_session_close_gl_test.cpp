// The window's close with a session of three million drawn points (about
// 620 MB of session file): the window is gone from the screen within 2 s,
// as the window system sees it from another connection, while the session
// is still being saved; the save then finishes without the window and the
// session file is whole, under its own name, with every point.
#include "app/mainwindow/MainWindow.h"

#include "app/workbench/GisWorkbench.h"
#include "gis/document/GisDocument.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace vesk::app::mainwindow;

namespace {

constexpr int kPoints = 3'000'000;

vesk::gis::document::GisLayer drawnPoints()
{
    vesk::gis::document::GisLayer layer;
    layer.name = QStringLiteral("Drawn");
    layer.editable = true;
    vesk::gis::FeatureSet &set = layer.features;
    set.name = "Drawn";
    set.kind = vesk::gis::GeometryKind::Point;
    set.fields = {{"name", vesk::gis::FieldType::Text}};
    set.features.reserve(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        vesk::gis::Feature feature;
        feature.id = i + 1;
        feature.geometry = vesk::gis::makePoint(7.0 + (i % 2000) * 0.0005, 46.0 + (i / 2000) * 0.0005);
        feature.values = {std::string("Waypoint ") + std::to_string(i)};
        set.features.push_back(std::move(feature));
    }
    return layer;
}

// Watches one window's map state over a connection of its own, as the rest
// of the screen sees it; notes when it stops being viewable.
class MapWatch {
public:
    explicit MapWatch(xcb_window_t window) : m_window(window)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~MapWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    // Milliseconds from `since` to the first poll that found the window
    // unmapped; -1 while it is still mapped.
    qint64 unmappedAfterMs(std::chrono::steady_clock::time_point since) const
    {
        const auto at = m_unmappedAt.load();
        if (at == 0)
            return -1;
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at)) - since)
            .count();
    }
    bool connected() const { return m_connected; }

private:
    void run()
    {
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        m_connected = connection && !xcb_connection_has_error(connection);
        while (m_connected && !m_stop && m_unmappedAt == 0) {
            xcb_get_window_attributes_reply_t *reply =
                xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, m_window), nullptr);
            const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(reply);
            if (!viewable)
                m_unmappedAt = std::chrono::steady_clock::now().time_since_epoch().count();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (connection)
            xcb_disconnect(connection);
    }

    xcb_window_t m_window;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::atomic<std::chrono::steady_clock::rep> m_unmappedAt{0};
};

// How often `needle` occurs in the file, read in pieces.
long long occurrencesInFile(const QString &path, const QByteArray &needle)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    long long count = 0;
    QByteArray carry;
    while (!file.atEnd()) {
        const QByteArray piece = carry + file.read(64 << 20);
        for (qsizetype at = piece.indexOf(needle); at >= 0; at = piece.indexOf(needle, at + needle.size()))
            ++count;
        carry = piece.right(needle.size() - 1);
    }
    return count;
}

TEST_F(MainWindowTest, AThreeMillionPointSessionClosesTheWindowWithinTwoSecondsAndIsSavedWhole)
{
    VESK_REQUIRE_TOOL(QGuiApplication::platformName() == QLatin1String("xcb"), "the X11 platform (xcb)");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString session = QDir(folder).filePath(QStringLiteral("session.veskproj"));
    QFile::remove(session);

    MainWindow window{vesk::test::engineServices()};
    window.resize(900, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.workbench()->document()->addLayer(drawnPoints());
    QTest::qWait(200);

    MapWatch watch(xcb_window_t(window.windowHandle()->winId()));
    QTest::qWait(100);
    ASSERT_TRUE(watch.connected());
    const auto closing = std::chrono::steady_clock::now();
    QElapsedTimer save;
    save.start();
    window.close(); // returns once the session is saved
    const qint64 closeMs = save.elapsed();
    // The watch polls every 20 ms; give it a few turns to see the end state.
    for (int i = 0; i < 20 && watch.unmappedAfterMs(closing) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const qint64 goneMs = watch.unmappedAfterMs(closing);
    std::printf("window gone after %lld ms, session saved after %lld ms\n", static_cast<long long>(goneMs),
                static_cast<long long>(closeMs));

    EXPECT_GE(goneMs, 0) << "the window was never taken off the screen";
    EXPECT_LT(goneMs, 2000) << "the window stayed while the session was saved";
    EXPECT_FALSE(window.isVisible());

    // The session is whole, under its own name, and no temporary file is left.
    ASSERT_TRUE(QFileInfo::exists(session));
    const QStringList left = QDir(folder).entryList({QStringLiteral("session.veskproj*")}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{QStringLiteral("session.veskproj")}) << left.join(", ").toStdString();
    QFile file(session);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(7), QByteArray("{\"gis\":"));
    ASSERT_TRUE(file.seek(file.size() - 1));
    EXPECT_EQ(file.read(1), QByteArray("}"));
    file.close();
    EXPECT_EQ(occurrencesInFile(session, QByteArrayLiteral("\"Waypoint ")), kPoints);
}

} // namespace
