// The layers panel's "Map styling" section: one switch per offered tweak,
// checked as the selection stands, its label exactly as the catalogue writes
// it and its group as tooltip; a click changes the tweaks' overlay and the
// globe's own borders, and the selection is remembered for the next start,
// also when the window keeps no settings. Without a catalogue there is no
// section. The window places the section between "Layers" and "Overlays".
#include "app/globe/GlobeView.h"
#include "app/globe/StyleTweakLayers.h"
#include "app/kit/LayersPanel.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/MapStylingWiring.h"
#include "tests/app/mainwindow/PanelRows.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/GlobeServicesFixture.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

using vesk::app::globe::GlobeView;
using vesk::app::globe::StyleTweakLayers;
using vesk::app::kit::LayersPanel;

using namespace vesk::app::mainwindow;

namespace {

const char *kCatalogue = R"({
  "tweaks": [
    {"id": "borders", "label": "Borders & lines", "group": "Boundaries", "core": true,
     "layers": [{"id": "kq-border", "type": "line", "source": "@kq:source", "source-layer": "boundaries",
                 "paint": {"line-color": "#ffffff", "line-width": 2}}]},
    {"id": "water", "label": "Lakes", "group": "Water", "core": true,
     "layers": [{"id": "kq-water", "type": "fill", "source": "@kq:source", "source-layer": "water_polygons",
                 "paint": {"fill-color": "#0000ff"}}]},
    {"id": "paths", "label": "Paths", "group": "Ways",
     "layers": [{"id": "kq-path", "type": "line", "source": "@kq:source", "source-layer": "streets",
                 "paint": {"line-color": "#884400"}}]},
    {"id": "icons", "label": "Icons", "core": true, "layers": [{"type": "circle"}]}
  ]
})";

QString catalogue()
{
    const auto path = vesk::test::makeTempDir("styling") / "style-tweaks.json";
    vesk::test::writeFile(path, kCatalogue);
    return QString::fromStdString(path.string());
}

class MapStylingSectionTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        qputenv("VESK_STYLE_TWEAKS_URL", "http://127.0.0.1:9/{z}/{x}/{y}");
    }
};

} // namespace

TEST_F(MapStylingSectionTest, RowsFollowTheSelectionAndSwitchTheTweaks)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    QObject owner;
    QStringList logged;
    LayersPanel panel;
    {
        MapStylingWiring styling(
            &globe, &owner, [&](const QString &line) { logged << line; }, catalogue());
        styling.addSection(&panel);
        // The tweak without a paintable layer is not offered.
        EXPECT_EQ(vesk::test::panelRowTitles(&panel), (QStringList{"MAP STYLING", "Borders & lines", "Lakes", "Paths"}));
        QPushButton *borders = vesk::test::panelRowButton(&panel, "Borders & lines");
        QPushButton *lakes = vesk::test::panelRowButton(&panel, "Lakes");
        QPushButton *paths = vesk::test::panelRowButton(&panel, "Paths");
        ASSERT_TRUE(borders && lakes && paths);
        EXPECT_EQ(borders->toolTip(), "Boundaries");
        EXPECT_EQ(paths->toolTip(), "Ways");
        EXPECT_EQ(styling.tweakAction("borders")->text(), "Borders & lines") << "the action has the label as written";
        // Fresh settings: the core tweaks that paint are on; nothing stored yet.
        EXPECT_TRUE(borders->isChecked());
        EXPECT_TRUE(lakes->isChecked());
        EXPECT_FALSE(paths->isChecked());
        EXPECT_TRUE(globe.showBorders());
        EXPECT_FALSE(QSettings().contains("styling/tweaks"));

        // The globe's first basemap builds the overlay; each click replaces it.
        StyleTweakLayers *tweaks = styling.tweaks();
        tweaks->onBasemapChanged(QStringLiteral("usgsTopoBase"));
        const quint64 first = tweaks->overlayLayer();
        ASSERT_NE(first, 0u);
        paths->click();
        EXPECT_TRUE(tweaks->isOn("paths"));
        EXPECT_TRUE(styling.tweakAction("paths")->isChecked());
        const quint64 second = tweaks->overlayLayer();
        EXPECT_NE(second, 0u);
        EXPECT_NE(second, first);
        EXPECT_EQ(QSettings().value("styling/tweaks").toStringList(), (QStringList{"borders", "water", "paths"}));

        // The borders row hands the country and state lines back to the basemap.
        borders->click();
        EXPECT_FALSE(tweaks->isOn("borders"));
        EXPECT_FALSE(globe.showBorders());
        borders->click();
        EXPECT_TRUE(globe.showBorders());
        borders->click();

        // Unchecking everything removes the overlay and stores an empty list.
        lakes->click();
        paths->click();
        EXPECT_EQ(tweaks->overlayLayer(), 0u);
        EXPECT_EQ(QSettings().value("styling/tweaks").toStringList(), QStringList{});
        EXPECT_TRUE(logged.isEmpty()) << logged.join('\n').toStdString();
    }

    // The next start shows none checked, although the catalogue has core tweaks.
    LayersPanel next;
    MapStylingWiring again(&globe, &owner, {}, catalogue());
    again.addSection(&next);
    for (const char *title : {"Borders & lines", "Lakes", "Paths"}) {
        ASSERT_NE(vesk::test::panelRowButton(&next, title), nullptr) << title;
        EXPECT_FALSE(vesk::test::panelRowButton(&next, title)->isChecked()) << title;
    }
    EXPECT_FALSE(globe.showBorders());

    // A remembered selection comes back checked.
    QSettings().setValue("styling/tweaks", QStringList{"paths"});
    LayersPanel third;
    MapStylingWiring remembered(&globe, &owner, {}, catalogue());
    remembered.addSection(&third);
    EXPECT_TRUE(vesk::test::panelRowButton(&third, "Paths")->isChecked());
    EXPECT_FALSE(vesk::test::panelRowButton(&third, "Borders & lines")->isChecked());
}

TEST_F(MapStylingSectionTest, WithoutACatalogueThereIsNoSection)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    QObject owner;
    LayersPanel panel;
    panel.addSection("Layers");
    MapStylingWiring styling(&globe, &owner, {},
                             QString::fromStdString((vesk::test::makeTempDir("styling") / "absent.json").string()));
    styling.addSection(&panel);
    panel.addSection("Overlays");
    EXPECT_EQ(vesk::test::panelRowTitles(&panel), (QStringList{"LAYERS", "OVERLAYS"}));
    EXPECT_EQ(styling.tweakAction("borders"), nullptr);
    EXPECT_FALSE(globe.showBorders());
}

TEST_F(MapStylingSectionTest, TheWindowShowsTheShippedTweaksBetweenLayersAndOverlays)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.setKeepSettings(false); // as in picture mode: the selection is still remembered
    MapStylingWiring *styling = window.mapStyling();
    ASSERT_NE(styling, nullptr);
    ASSERT_TRUE(styling->tweaks()->hasCatalogue()) << "the shipped catalogue is found";
    const QStringList texts = vesk::test::panelRowTitles(window.shell().layersPanel);
    const qsizetype layers = texts.indexOf("LAYERS");
    const qsizetype section = texts.indexOf("MAP STYLING");
    const qsizetype overlays = texts.indexOf("OVERLAYS");
    ASSERT_GE(layers, 0) << texts.join(" | ").toStdString();
    EXPECT_EQ(section, layers + 1) << texts.join(" | ").toStdString();
    const auto offered = styling->tweaks()->tweaks();
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(overlays, section + 1 + qsizetype(offered.size())) << texts.join(" | ").toStdString();
    for (size_t i = 0; i < offered.size(); ++i) {
        EXPECT_EQ(texts.value(section + 1 + qsizetype(i)).toStdString(), offered[i]->label);
        QPushButton *row = vesk::test::panelRowButton(window.shell().layersPanel, QString::fromStdString(offered[i]->label));
        ASSERT_NE(row, nullptr);
        EXPECT_FALSE(row->isChecked()) << "nothing is on before the user picks it";
        EXPECT_EQ(row->toolTip().toStdString(), offered[i]->group);
    }

    QPushButton *borders = vesk::test::panelRowButton(window.shell().layersPanel, QString::fromStdString(offered.front()->label));
    ASSERT_EQ(offered.front()->id, "borders");
    EXPECT_FALSE(window.globe()->showBorders());
    borders->click();
    EXPECT_TRUE(window.globe()->showBorders());
    EXPECT_EQ(QSettings().value("styling/tweaks").toStringList(), QStringList{"borders"});
}
