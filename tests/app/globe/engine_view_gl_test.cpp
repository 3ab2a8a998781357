// The globe widget on a real OpenGL 4.1+ context: the engine is brought up
// through the widget's resolver and draws the Earth, frames are drawn until
// the engine needs no more, and the camera read-outs follow setView.
#include "app/globe/GlobeView.h"
#include "map/document/InputGrace.h"
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Renderer.h"
#include "tests/support/GlobeGl.h"
#include "tests/support/GlobeServicesFixture.h"
#include "tests/support/ImageCompare.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace {

using vesk::app::globe::GlobeView;
using vesk::test::differingPixels;
using vesk::test::globegl::waitFor;

class GlobeOnGl : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vesk::test::globegl::useGl41(); }
};

TEST_F(GlobeOnGl, DrawsTheEarthUntilSettled)
{
    GlobeView globe{vesk::test::globeServices()};
    ASSERT_NO_FATAL_FAILURE(vesk::test::globegl::showGlobe(globe, {320, 200}));
    const QSurfaceFormat format = globe.context()->format();
    EXPECT_GE(format.majorVersion() * 10 + format.minorVersion(), 41);
    EXPECT_EQ(format.profile(), QSurfaceFormat::CoreProfile);

    // The whole Earth from 20,000 km: a lit disc at the centre, space around it.
    globe.setView(0, 0, 20'000'000, 0, -90);
    EXPECT_TRUE(waitFor([&] { return globe.isSettled(); }));
    const QImage frame = globe.grabFramebuffer();
    ASSERT_EQ(frame.size(), QSize(320, 200) * globe.devicePixelRatio());
    const QRgb centre = frame.pixel(frame.width() / 2, frame.height() / 2);
    EXPECT_GT(qRed(centre) + qGreen(centre) + qBlue(centre), 400) << "the ground at the centre";
    int darkCorners = 0;
    for (const QPoint corner : {QPoint(1, 1), QPoint(frame.width() - 2, 1), QPoint(1, frame.height() - 2),
                                QPoint(frame.width() - 2, frame.height() - 2)}) {
        const QRgb p = frame.pixel(corner);
        EXPECT_EQ(qAlpha(p), 255);
        if (qRed(p) + qGreen(p) + qBlue(p) < 90)
            ++darkCorners;
    }
    EXPECT_GE(darkCorners, 3) << "space around the globe (a star may light one corner)";

    // New work makes the globe unsettled until it has drawn it.
    globe.engine()->setGridVisible(false, true);
    EXPECT_FALSE(globe.isSettled());
    EXPECT_TRUE(waitFor([&] { return globe.isSettled(); }));
}

TEST_F(GlobeOnGl, SetViewClampsTheRangeAndReadsBack)
{
    GlobeView globe{vesk::test::globeServices()};
    struct Case {
        double range;
        double expected;
    };
    const Case cases[] = {{5000, 5000}, {10, 50}, {1e9, 40'000'000}};
    for (const auto &c : cases) {
        globe.setView(43.7, -110.8, c.range, 30, -45);
        EXPECT_DOUBLE_EQ(globe.range(), c.expected);
        EXPECT_DOUBLE_EQ(globe.latitude(), 43.7);
        EXPECT_DOUBLE_EQ(globe.longitude(), -110.8);
        EXPECT_DOUBLE_EQ(globe.heading(), 30);
        EXPECT_DOUBLE_EQ(globe.pitch(), -45);
    }
    EXPECT_FALSE(globe.setBasemap("no-such-basemap")) << "an id the catalogue lacks";
    EXPECT_EQ(globe.basemapId(), "usgsTopoBase");
}

int brightnessAt(const QImage &image)
{
    const QRgb p = image.pixel(image.width() / 2, image.height() / 2);
    return qRed(p) + qGreen(p) + qBlue(p);
}

// Shows `globe` small, over the whole Earth from 20,000 km, settled; `map`
// is its engine.
void showWholeEarth(GlobeView &globe, vesk::map::engine::CesiumMap *&map)
{
    ASSERT_NO_FATAL_FAILURE(vesk::test::globegl::showGlobe(globe, {320, 200}));
    globe.setView(0, 0, 20'000'000, 0, -90);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    map = dynamic_cast<vesk::map::engine::CesiumMap *>(globe.engine());
    ASSERT_NE(map, nullptr);
}

TEST_F(GlobeOnGl, RepeatedFramesKeepTheWidgetsPictureUnderTheNightFilter)
{
    GlobeView globe{vesk::test::globeServices()};
    vesk::map::engine::CesiumMap *map = nullptr;
    ASSERT_NO_FATAL_FAILURE(showWholeEarth(globe, map));

    // A settled widget repaints without drawing and shows the same picture.
    const QImage plain = globe.grabFramebuffer();
    const int drawn = map->framesDrawn();
    const QImage again = globe.grabFramebuffer();
    EXPECT_EQ(map->framesDrawn(), drawn) << "a repaint of a settled view reaches no pass";
    EXPECT_EQ(differingPixels(plain, again), 0);

    // Under the dim filter repeated frames keep the filtered picture (the
    // filter is not laid twice), and the map's own picture comes back
    // without it.
    globe.setNightFilter(1);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    const QImage dim = globe.grabFramebuffer();
    EXPECT_LT(brightnessAt(dim), brightnessAt(plain)) << "the filter shows";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(differingPixels(dim, globe.grabFramebuffer()), 0) << "repaint " << i;
    EXPECT_EQ(differingPixels(globe.grabImage(), plain), 0) << "the map as drawn, without the filter";
    EXPECT_EQ(differingPixels(globe.grabFramebuffer(), dim), 0) << "the filter over the map again";
    globe.setNightFilter(0);
    EXPECT_EQ(differingPixels(globe.grabFramebuffer(), plain), 0) << "the filter off";

    // A resize draws into the new framebuffer.
    const int beforeResize = map->framesDrawn();
    globe.resize(300, 180);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled() && map->framesDrawn() > beforeResize; }));
    const QImage resized = globe.grabFramebuffer();
    EXPECT_EQ(resized.size(), QSize(300, 180) * globe.devicePixelRatio());
    EXPECT_GT(brightnessAt(resized), 400) << "the ground at the centre";
}

// A picture taken of a settled view with a layer of point symbols reads
// the framebuffer the settled frame left: neither the widget grabbed the
// way the window grabs itself, nor its framebuffer, nor the map's picture
// draws a frame or gathers the symbols again, and the last two are the
// settled picture.
TEST_F(GlobeOnGl, PicturesOfASettledLayerDrawNoSymbolAgain)
{
    GlobeView globe{vesk::test::globeServices()};
    vesk::map::engine::CesiumMap *map = nullptr;
    ASSERT_NO_FATAL_FAILURE(showWholeEarth(globe, map));
    vesk::map::engine::MapIcon icon;
    icon.width = icon.height = 6;
    for (int i = 0; i < 36; ++i)
        icon.pixels.insert(icon.pixels.end(), {240, 20, 20, 120});
    const int32_t id = map->addIcon(icon);
    int made = 0;
    const vesk::map::engine::FeatureSource source([&](vesk::map::engine::MapFeature &feature) {
        if (made == 400)
            return false;
        feature.parts.push_back(
            {0, {{vesk::map::engine::GeoPoint{-40.0 + (made / 20) * 4.0, -40.0 + (made % 20) * 4.0, std::nullopt}}}});
        feature.icon = id;
        ++made;
        return true;
    });
    map->addFeatureLayer("points", source);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled() && map->renderer().symbolsDrawn() > 0; }));
    const QImage settled = globe.grabFramebuffer();
    const int drawn = map->framesDrawn();
    const int gathered = map->spriteGatherings();

    // The window grabs itself with the widgets over the map, then lays the
    // map's framebuffer under them.
    const QImage window = globe.grab().toImage();
    const QImage pictures[] = {globe.grabFramebuffer(), globe.grabImage()};
    EXPECT_EQ(map->framesDrawn(), drawn) << "a picture drew a frame";
    EXPECT_EQ(map->spriteGatherings(), gathered) << "a picture gathered the symbols";
    EXPECT_EQ(window.size(), settled.size());
    for (const QImage &picture : pictures)
        EXPECT_EQ(differingPixels(picture, settled), 0) << "picture " << &picture - pictures;
}

// Just after input, a frame for a change from elsewhere keeps the picture
// the framebuffer holds; a resized widget has a new framebuffer with no
// picture in it, so it draws at once rather than when the input's grace ends.
TEST_F(GlobeOnGl, AResizeJustAfterInputDrawsItsNewFramebufferAtOnce)
{
    GlobeView globe{vesk::test::globeServices()};
    vesk::map::engine::CesiumMap *map = nullptr;
    ASSERT_NO_FATAL_FAILURE(showWholeEarth(globe, map));

    // A resize counts when it begins well within the grace (its frame is
    // decided as it begins); a machine too busy for that tries again.
    QWidget elsewhere;
    int within = 0;
    for (int attempt = 0; attempt < 20 && within < 3; ++attempt) {
        ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
        QElapsedTimer sinceInput;
        QTest::keyClick(&elsewhere, Qt::Key_A);
        sinceInput.start();
        QCoreApplication::processEvents(); // the input's own handling ends
        const int drawn = map->framesDrawn();
        const bool early = sinceInput.elapsed() < vesk::map::document::InputGrace::kGraceMs / 2;
        globe.resize(attempt % 2 ? 320 : 300, attempt % 2 ? 200 : 180);
        if (!early)
            continue;
        ++within;
        EXPECT_GT(map->framesDrawn(), drawn) << "the resized widget drew within the grace, attempt " << attempt;
    }
    ASSERT_GT(within, 0) << "no resize began within the input's grace";
    globe.resize(300, 180);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    const QImage resized = globe.grabFramebuffer();
    EXPECT_EQ(resized.size(), QSize(300, 180) * globe.devicePixelRatio());
}

// A widget that does `onKey` while a key press is handled, as a pane's
// shortcut or a roster's row would.
struct KeyTarget : QWidget {
    std::function<void()> onKey;
    void keyPressEvent(QKeyEvent *) override
    {
        if (onKey)
            onKey();
    }
};

// Runs the event loop until the map has drawn more than `drawn` frames and
// `also` holds; the time on `since` then, or -1 when not within 20 s.
qint64 drawnAt(
    const vesk::map::engine::CesiumMap &map, int drawn, const QElapsedTimer &since,
    const std::function<bool()> &also = [] { return true; })
{
    const auto done = [&] { return map.framesDrawn() > drawn && also(); };
    while (!done() && since.elapsed() < 20000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return done() ? since.elapsed() : -1;
}

// Waits until the globe is settled and has drawn nothing for a while: no
// frame of what came before is still on its way.
void waitQuiet(GlobeView &globe, const vesk::map::engine::CesiumMap &map)
{
    for (int tries = 0; tries < 100; ++tries) {
        ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
        const int drawn = map.framesDrawn();
        QTest::qWait(300);
        if (map.framesDrawn() == drawn && globe.isSettled())
            return;
    }
    FAIL() << "the globe kept drawing";
}

// A flight asked for while input is handled (a double click on a contact
// going there) is the input's own frame: it begins at once rather than when
// the input's grace ends, and ends where it was sent.
TEST_F(GlobeOnGl, AFlightAskedForWhileInputIsHandledDrawsAtOnce)
{
    GlobeView globe{vesk::test::globeServices()};
    vesk::map::engine::CesiumMap *map = nullptr;
    ASSERT_NO_FATAL_FAILURE(showWholeEarth(globe, map));

    // A machine too busy to draw one frame within the grace tries again;
    // a flight held for the grace never draws before it ends.
    KeyTarget keys;
    qint64 soonest = -1;
    for (int attempt = 0; attempt < 4 && (soonest < 0 || soonest >= vesk::map::document::InputGrace::kGraceMs); ++attempt) {
        ASSERT_NO_FATAL_FAILURE(waitQuiet(globe, *map));
        const double lat = attempt % 2 ? 0.0 : 30.0;
        const double from = globe.latitude();
        keys.onKey = [&] { globe.flyTo(lat, 10.0, 15'000'000); };
        const int drawn = map->framesDrawn();
        QElapsedTimer since;
        since.start();
        QTest::keyClick(&keys, Qt::Key_G);
        const qint64 at = drawnAt(*map, drawn, since, [&] { return globe.latitude() != from; });
        ASSERT_GE(at, 0) << "the flight never drew, attempt " << attempt;
        soonest = soonest < 0 ? at : std::min(soonest, at);
        ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
        EXPECT_NEAR(globe.latitude(), lat, 1e-6) << "the flight ends where it was sent";
        EXPECT_NEAR(globe.longitude(), 10.0, 1e-6);
    }
    EXPECT_LT(soonest, vesk::map::document::InputGrace::kGraceMs) << "the flight's first frame waited out the input's grace";
}

// A change from elsewhere (a message arriving while a key is handled, a
// timer just after) keeps the picture on screen while the window answers
// the input, and is drawn once the grace ends: nothing is lost, and the
// settled picture is the same as one drawn without input.
TEST_F(GlobeOnGl, AChangeFromElsewhereWhileInputIsAnsweredIsDrawnOnceTheGraceEnds)
{
    GlobeView globe{vesk::test::globeServices()};
    vesk::map::engine::CesiumMap *map = nullptr;
    ASSERT_NO_FATAL_FAILURE(showWholeEarth(globe, map));
    const QImage plain = globe.grabImage();
    globe.setGraticuleVisible(true);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    const QImage gridded = globe.grabImage();
    ASSERT_GT(differingPixels(plain, gridded), 0) << "the grid shows";
    globe.setGraticuleVisible(false);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));

    KeyTarget keys;
    struct Case {
        const char *when;
        bool duringHandling;
    };
    const Case cases[] = {{"while the key is handled", true}, {"within the grace", false}};
    bool on = false;
    for (const Case &c : cases) {
        for (int change = 0; change < 2; ++change) {
            SCOPED_TRACE(std::string(c.when) + (change ? ", grid off" : ", grid on"));
            ASSERT_NO_FATAL_FAILURE(waitQuiet(globe, *map));
            on = !on;
            const int drawn = map->framesDrawn();
            QElapsedTimer since;
            since.start();
            if (c.duringHandling) {
                // Both wait in the event queue: the message is handled
                // after the key, before the key's handling ends.
                QCoreApplication::postEvent(&keys, new QKeyEvent(QEvent::KeyPress, Qt::Key_G, Qt::NoModifier));
                QMetaObject::invokeMethod(
                    &globe, [&globe, on] { globe.setGraticuleVisible(on); }, Qt::QueuedConnection);
            } else {
                QTest::keyClick(&keys, Qt::Key_G);
                QTimer::singleShot(20, &globe, [&globe, on] { globe.setGraticuleVisible(on); });
            }
            const qint64 at = drawnAt(*map, drawn, since);
            ASSERT_GE(at, 0) << "the change was never drawn";
            EXPECT_GE(at, vesk::map::document::InputGrace::kGraceMs) << "drawn before the input's grace ended";
            ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
            EXPECT_EQ(differingPixels(globe.grabImage(), on ? gridded : plain), 0) << "the settled picture";
        }
    }
}

TEST(EngineViewText, OpenGlRequirementNamesTheReason)
{
    const QString text = vesk::app::globe::EngineView::checkOpenGL("no usable OpenGL");
    EXPECT_TRUE(text.contains("OpenGL 4.1"));
    EXPECT_TRUE(text.contains("no usable OpenGL"));
    EXPECT_TRUE(text.contains("https://"));
}

} // namespace
