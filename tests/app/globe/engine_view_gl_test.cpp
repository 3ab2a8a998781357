// The globe widget on a real OpenGL 4.1+ context: the engine is brought up
// through the widget's resolver and draws the Earth, frames are drawn until
// the engine needs no more, and the camera read-outs follow setView.
#include "app/globe/GlobeView.h"
#include "map/document/InputGrace.h"
#include "map/engine/facade/CesiumMap.h"
#include "tests/support/GlobeGl.h"
#include "tests/support/GlobeServicesFixture.h"
#include "tests/support/ImageCompare.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QTest>
#include <QWidget>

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

TEST_F(GlobeOnGl, RepeatedFramesKeepTheWidgetsPictureUnderTheNightFilter)
{
    GlobeView globe{vesk::test::globeServices()};
    ASSERT_NO_FATAL_FAILURE(vesk::test::globegl::showGlobe(globe, {320, 200}));
    globe.setView(0, 0, 20'000'000, 0, -90);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    auto *map = dynamic_cast<vesk::map::engine::CesiumMap *>(globe.engine());
    ASSERT_NE(map, nullptr);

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

// Just after input, a frame for a change from elsewhere keeps the picture
// the framebuffer holds; a resized widget has a new framebuffer with no
// picture in it, so it draws at once rather than when the input's grace ends.
TEST_F(GlobeOnGl, AResizeJustAfterInputDrawsItsNewFramebufferAtOnce)
{
    GlobeView globe{vesk::test::globeServices()};
    ASSERT_NO_FATAL_FAILURE(vesk::test::globegl::showGlobe(globe, {320, 200}));
    globe.setView(0, 0, 20'000'000, 0, -90);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    auto *map = dynamic_cast<vesk::map::engine::CesiumMap *>(globe.engine());
    ASSERT_NE(map, nullptr);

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

TEST(EngineViewText, OpenGlRequirementNamesTheReason)
{
    const QString text = vesk::app::globe::EngineView::checkOpenGL("no usable OpenGL");
    EXPECT_TRUE(text.contains("OpenGL 4.1"));
    EXPECT_TRUE(text.contains("no usable OpenGL"));
    EXPECT_TRUE(text.contains("https://"));
}

} // namespace
