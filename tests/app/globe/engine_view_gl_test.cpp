// The globe widget on a real OpenGL 4.1+ context: the engine is brought up
// through the widget's resolver and draws the Earth, frames are drawn until
// the engine needs no more, and the camera read-outs follow setView.
#include "app/globe/GlobeView.h"
#include "tests/support/GlobeGl.h"
#include "tests/support/GlobeServicesFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QTest>

namespace {

using vesk::app::globe::GlobeView;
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

TEST(EngineViewText, OpenGlRequirementNamesTheReason)
{
    const QString text = vesk::app::globe::EngineView::checkOpenGL("no usable OpenGL");
    EXPECT_TRUE(text.contains("OpenGL 4.1"));
    EXPECT_TRUE(text.contains("no usable OpenGL"));
    EXPECT_TRUE(text.contains("https://"));
}

} // namespace
