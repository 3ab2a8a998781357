// The map styling overlay: the selection from the settings or the
// catalogue's core tweaks, the overlay layer built once a basemap is shown,
// replaced on every change of the selection and removed when nothing is
// left to draw, and the globe told whether the borders tweak is on.
#include "app/globe/GlobeView.h"
#include "app/globe/StyleTweakLayers.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/GlobeServicesFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>

using vesk::app::globe::GlobeView;
using vesk::app::globe::StyleTweakLayers;

namespace {

// Drives StyleTweakLayers and GlobeView together, with a small catalogue written to disk and the
// selection kept in QSettings. A StyleTweakLayers takes its selection when constructed, builds its
// overlay in onBasemapChanged and replaces it from setTweak, so the tests follow that order and
// watch the layer handle, where 0 stands for no overlay. The settings key and the tile URL in the
// environment outlive a single object, so both have to be put back for the next test. The last
// test works on the globe alone, with a style file of its own.
const char *kCatalogue = R"({
  "version": 3,
  "tweaks": [
    {"id": "borders", "label": "Borders & lines", "group": "Boundaries", "core": true,
     "layers": [{"id": "border-line", "type": "line", "source": "@kq:source", "source-layer": "boundaries",
                 "paint": {"line-color": "#ff00ff", "line-width": 2}}]},
    {"id": "water", "label": "Water", "group": "Nature", "core": true,
     "layers": [{"id": "water-fill", "type": "fill", "source": "@kq:source", "source-layer": "water_polygons",
                 "paint": {"fill-color": "#0000ff"}}]},
    {"id": "paths", "label": "Paths", "group": "Ways",
     "layers": [{"id": "path", "type": "line", "source": "@kq:source", "source-layer": "streets",
                 "paint": {"line-color": "#884400"}}]},
    {"id": "icons", "label": "Icons", "core": true, "layers": [{"type": "circle"}]}
  ]
})";

QString catalogue()
{
    const auto path = vesk::test::makeTempDir("tweaks") / "style-tweaks.json";
    vesk::test::writeFile(path, kCatalogue);
    return QString::fromStdString(path.string());
}

// The tile URL is set once for the whole suite, so a test that changes it must restore it itself.
// The stored selection is cleared around each test instead, because QSettings persists beyond the
// objects that use it.
class StyleTweakLayersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qputenv("VESK_STYLE_TWEAKS_URL", "http://127.0.0.1:9/{z}/{x}/{y}"); }
    // A missing key means a first start with the core tweaks, which differs from a stored empty
    // list, so the key is removed and not set to empty.
    void SetUp() override { QSettings().remove("styling/tweaks"); }
    void TearDown() override { QSettings().remove("styling/tweaks"); }
};

} // namespace

TEST_F(StyleTweakLayersTest, WithoutACatalogueNothingHappens)
{
    // The globe is declared before the tweaks that point to it, so it is destroyed after them.
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    StyleTweakLayers tweaks(&globe, QString::fromStdString((vesk::test::makeTempDir("none") / "gone.json").string()), nullptr);
    EXPECT_FALSE(tweaks.hasCatalogue());
    EXPECT_TRUE(tweaks.tweaks().empty());
    // With no catalogue no id is known, so even this call must leave the settings key absent.
    tweaks.setTweak("water", true);
    tweaks.onBasemapChanged("usgsTopoBase");
    EXPECT_EQ(tweaks.overlayLayer(), 0u);
    EXPECT_FALSE(QSettings().contains("styling/tweaks"));
    EXPECT_FALSE(globe.showBorders());
}

TEST_F(StyleTweakLayersTest, SelectionOverlayAndBorders)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    StyleTweakLayers tweaks(&globe, catalogue(), nullptr);
    ASSERT_TRUE(tweaks.hasCatalogue());
    std::vector<std::string> ids;
    for (const auto *tweak : tweaks.tweaks())
        ids.push_back(tweak->id);
    // The icons entry is core but does not appear: its only layer is a circle without any paint.
    EXPECT_EQ(ids, (std::vector<std::string>{"borders", "water", "paths"}));
    // First start: the core tweaks that paint, not written to the settings.
    EXPECT_TRUE(tweaks.isOn("borders"));
    EXPECT_TRUE(tweaks.isOn("water"));
    EXPECT_FALSE(tweaks.isOn("paths"));
    EXPECT_FALSE(tweaks.isOn("icons"));
    EXPECT_TRUE(globe.showBorders());
    EXPECT_FALSE(QSettings().contains("styling/tweaks"));
    EXPECT_EQ(tweaks.overlayLayer(), 0u) << "no overlay before a basemap is shown";

    // The first basemap report builds the overlay; the same report again,
    // and other basemaps, leave it.
    tweaks.onBasemapChanged("usgsTopoBase");
    // Kept to tell a replaced overlay from an untouched one, since a rebuild shows only as a
    // different handle.
    const quint64 first = tweaks.overlayLayer();
    ASSERT_NE(first, 0u);
    tweaks.onBasemapChanged("usgsTopoBase");
    tweaks.onBasemapChanged("usgsImagery");
    EXPECT_EQ(tweaks.overlayLayer(), first);

    // A change of selection puts a new overlay in and takes the old away.
    tweaks.setTweak("paths", true);
    EXPECT_NE(tweaks.overlayLayer(), first);
    // The comparison minds the order: paths was switched on last and also stands last in the
    // catalogue.
    EXPECT_EQ(QSettings().value("styling/tweaks").toStringList(), (QStringList{"borders", "water", "paths"}));
    tweaks.setTweak("borders", false);
    EXPECT_FALSE(globe.showBorders());
    // Taken after borders went off, so it names the overlay of water and paths that the two calls
    // without effect must leave alone.
    const quint64 before = tweaks.overlayLayer();
    tweaks.setTweak("borders", false); // already off: nothing
    tweaks.setTweak("no-such-tweak", true);
    EXPECT_EQ(tweaks.overlayLayer(), before);
    tweaks.setTweak("water", false);
    tweaks.setTweak("paths", false);
    EXPECT_EQ(tweaks.overlayLayer(), 0u) << "nothing left to draw";
    EXPECT_EQ(QSettings().value("styling/tweaks").toStringList(), QStringList{});
}

TEST_F(StyleTweakLayersTest, StoredSelectionsAreTakenAsTheyAre)
{
    // A stored list replaces the core defaults entirely, so borders stays off although it is core,
    // and an id the catalogue lacks is still reported as on.
    QSettings().setValue("styling/tweaks", QStringList{"retired", "paths"});
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    StyleTweakLayers tweaks(&globe, catalogue(), nullptr);
    EXPECT_TRUE(tweaks.isOn("retired"));
    EXPECT_TRUE(tweaks.isOn("paths"));
    EXPECT_FALSE(tweaks.isOn("borders"));
    EXPECT_FALSE(globe.showBorders());
    tweaks.setTweak("retired", false); // unknown to the catalogue: cannot be removed
    EXPECT_TRUE(tweaks.isOn("retired"));
    // Only paths can supply layers here, as retired has none in the catalogue.
    tweaks.onBasemapChanged("usgsTopoBase");
    EXPECT_NE(tweaks.overlayLayer(), 0u);

    // An empty list that is present counts as a choice of nothing, so the core tweaks do not come
    // back. A second object is needed because the selection is taken at construction.
    QSettings().setValue("styling/tweaks", QStringList{});
    StyleTweakLayers none(&globe, catalogue(), nullptr);
    EXPECT_FALSE(none.isOn("borders"));
    none.onBasemapChanged("usgsTopoBase");
    EXPECT_EQ(none.overlayLayer(), 0u);
}

TEST_F(StyleTweakLayersTest, AnOverlayTheEngineRefusesIsToldOnce)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    StyleTweakLayers tweaks(&globe, catalogue(), nullptr);
    QSignalSpy messages(&tweaks, &StyleTweakLayers::message);
    // Set after the object was constructed, which works because the URL is read when an overlay is
    // built.
    qputenv("VESK_STYLE_TWEAKS_URL", "http://127.0.0.1:9/tiles.pbf"); // no {z}/{x}/{y}: refused
    tweaks.onBasemapChanged("usgsTopoBase");
    EXPECT_EQ(tweaks.overlayLayer(), 0u);
    // This change makes a second attempt that fails too, yet the count below stays at one message.
    tweaks.setTweak("paths", true);
    EXPECT_EQ(tweaks.overlayLayer(), 0u);
    // Restored before the assertion below, whose early return would otherwise leave the refused
    // URL to the later tests.
    qputenv("VESK_STYLE_TWEAKS_URL", "http://127.0.0.1:9/{z}/{x}/{y}");
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toString(), "The map styling could not be drawn.");
    // A later change tries again.
    tweaks.setTweak("paths", false);
    // The selection is back to borders and water, and the overlay now succeeds without sending a
    // further message.
    EXPECT_NE(tweaks.overlayLayer(), 0u);
    EXPECT_EQ(messages.count(), 1);
}

TEST_F(StyleTweakLayersTest, TheGlobeRebuildsItsVectorBasemapWhenTheBordersFlagChanges)
{
    // The style lies beside the test executable, where setBasemap finds it by the name after
    // "vector:".
    const QString folder = QCoreApplication::applicationDirPath() + "/data/styles";
    ASSERT_TRUE(QDir().mkpath(folder));
    vesk::test::writeFile((folder + "/tweak-test.json").toStdString(), R"({"version": 8,
        "sources": {"osm": {"type": "vector", "tiles": ["http://127.0.0.1:9/{z}/{x}/{y}"]}},
        "layers": [{"id": "boundary-country", "type": "line", "source": "osm", "source-layer": "boundaries",
                    "filter": ["<=", "admin_level", 2], "paint": {"line-color": "#000000"}},
                   {"id": "water", "type": "fill", "source": "osm", "source-layer": "water_polygons",
                    "paint": {"fill-color": "#0000ff"}}]})");
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    // Attached before the first setBasemap, so entry 0 is that call and entry 1 the rebuild caused
    // by the borders flag.
    QSignalSpy changed(&globe, &GlobeView::basemapChanged);
    ASSERT_TRUE(globe.setBasemap("vector:tweak-test"));
    const quint64 first = globe.basemapLayer();
    globe.setShowBorders(false); // unchanged: nothing
    EXPECT_EQ(globe.basemapLayer(), first);
    globe.setShowBorders(true);
    EXPECT_TRUE(globe.showBorders());
    EXPECT_NE(globe.basemapLayer(), first);
    EXPECT_NE(globe.basemapLayer(), 0u);
    // The rebuild changes the layer handle but keeps the id, and the signal carries that same id
    // again.
    EXPECT_EQ(globe.basemapId(), "vector:tweak-test");
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[1][0].toString(), "vector:tweak-test");
    globe.setShowBorders(true);
    EXPECT_EQ(changed.count(), 2);
}
