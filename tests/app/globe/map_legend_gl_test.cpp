// The legend box in a real globe window: it sits over the scale bar while
// the bar is shown, and keeps its place as the view is resized.
#include "app/globe/GlobeView.h"
#include "app/globe/MapLegend.h"
#include "app/globe/OnMapControls.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/support/GlobeServicesFixture.h"

#include <gtest/gtest.h>

#include <QTest>

using namespace vesk::app::globe;

TEST(MapLegendGl, TheLegendSitsTwoPixelsAboveTheScaleBar)
{
    GlobeView view{vesk::test::globeServicesWithOverlays()};
    view.resize(800, 600);
    view.show();
    QTest::qWait(50);
    auto *scale = view.findChild<ScaleBar *>();
    ASSERT_NE(scale, nullptr);
    view.setSlopeAspectVisible(true); // a legend of the aspect section alone
    view.setMetric(true);
    ASSERT_FALSE(scale->isHidden()) << "the default view has a ground scale";
    MapLegend *legend = view.legend();
    ASSERT_FALSE(legend->isHidden());
    EXPECT_EQ(legend->x(), 10);
    EXPECT_EQ(legend->y() + legend->height(), scale->y() - 2);
    // A new block grows the box upwards; its bottom stays over the bar.
    view.setLegendBlocks({{QStringLiteral("Roads"), {{QStringLiteral("All features"), QColor(Qt::red), QImage()}}}});
    EXPECT_EQ(legend->y() + legend->height(), scale->y() - 2);
    view.resize(640, 480);
    QTest::qWait(50);
    EXPECT_EQ(legend->y() + legend->height(), scale->y() - 2);
    EXPECT_EQ(scale->geometry().bottom(), 480 - 2 - 1);
    // Clicks on the box reach the map underneath.
    EXPECT_EQ(view.childAt(legend->geometry().center()), nullptr);
}
