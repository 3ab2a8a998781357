// The reference overlays beside the basemap and the carrying over of
// renamed overlay switches.
#include "map/overlays/catalogue/ExtraOverlays.h"
#include "map/overlays/catalogue/MapServiceUrls.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <set>

using namespace vesk::map::overlays;

// Checks the overlay catalogue and the switch carry-over as plain data. The first test walks the
// catalogue beside a hand-written id list, so adding, dropping or moving an overlay means editing
// that list too, and then pins some entries by value. The second stores old and new switches in
// fresh ini files, runs the carry-over twice and reads back what is left.
TEST(ExtraOverlays, TheCatalogueInMenuOrderWithWellFormedSources)
{
    const std::vector<std::string> ids = {
        "usfsTrails",      "tnmTrails",    "usfsMvum",      "usfsRecSites",     "usfsRoads",     "tnmRoads",
        "tnmWilderness",   "tnmForests",   "tnmRefuges",    "usgsWatersheds",   "femaFlood",     "nwiWetlands",
        "tnmEmergency",    "gnisNames",    "blmPlss",       "usfsOwnership",    "nlcdLandCover", "cdlCropland",
        "usgsHydroCached", "usgs3depTint", "usgsQuadIndex", "usgsShadedRelief",
    };
    const auto &catalog = extraOverlayCatalog();
    // Stops the test on a mismatch, because the loop indexes ids by catalogue position and a
    // longer catalogue would read past its end.
    ASSERT_EQ(catalog.size(), ids.size());
    const std::set<std::string> groups = {"Trails & recreation", "Access & transport", "Land status",
                                          "Water & hazards",     "Field data",         "Ground cover"};
    for (size_t i = 0; i < catalog.size(); ++i) {
        const ExtraOverlay &o = catalog[i];
        SCOPED_TRACE(o.id);
        EXPECT_EQ(o.id, ids[i]);
        // Compares addresses: the lookup must hand out the catalogue's own entry, not a copy, so
        // two entries sharing an id could not both pass.
        EXPECT_EQ(findExtraOverlay(o.id), &o);
        EXPECT_TRUE(groups.count(o.group));
        EXPECT_FALSE(o.title.empty());
        EXPECT_FALSE(o.description.empty());
        EXPECT_EQ(o.url.rfind("https://", 0), 0u);
        EXPECT_LE(o.minZoom, o.maxZoom);
        EXPECT_GT(o.opacity, 0.0);
        EXPECT_LE(o.opacity, 1.0);
        EXPECT_EQ(o.attribution.rfind("© ", 0), 0u);
        // The kind decides how layers is written: optional with a "show:" prefix for 0, required
        // for 1, left empty for 2.
        switch (o.kind) {
        case 0:
            EXPECT_TRUE(o.url.ends_with("/MapServer"));
            EXPECT_TRUE(o.layers.empty() || o.layers.rfind("show:", 0) == 0);
            break;
        case 1:
            EXPECT_TRUE(o.url.ends_with("/wms"));
            EXPECT_FALSE(o.layers.empty());
            break;
        case 2: EXPECT_TRUE(o.layers.empty()); break;
        default: ADD_FAILURE() << "kind " << o.kind;
        }
    }
    // Lookup is exact: case, a trailing space and the "federal/" prefix seen in the settings keys
    // all make it miss.
    for (const char *missing : {"", "usfstrails", "usfsTrails ", "federal/usfsTrails"})
        EXPECT_EQ(findExtraOverlay(missing), nullptr) << missing;

    const ExtraOverlay *trails = findExtraOverlay("tnmTrails");
    ASSERT_TRUE(trails);
    EXPECT_EQ(trails->url, "https://carto.nationalmap.gov/arcgis/rest/services/transportation/MapServer");
    EXPECT_EQ(trails->layers, "show:5,11,24,37");
    EXPECT_EQ(trails->minZoom, 6);
    EXPECT_EQ(trails->opacity, 0.9);
    const ExtraOverlay *plss = findExtraOverlay("blmPlss");
    ASSERT_TRUE(plss);
    EXPECT_EQ(plss->maxZoom, 17);
    EXPECT_EQ(plss->opacity, 0.55);
    // The tint is asked for by tile box: the catalogue's tile filler makes a
    // complete request of it.
    const ExtraOverlay *tint = findExtraOverlay("usgs3depTint");
    ASSERT_TRUE(tint);
    // Zoom 1 has two by two tiles, so tile 0,0 is the north-west quarter of the Web Mercator
    // square: west -20037508.34, south 0, east 0, north 20037508.34.
    const std::string request = catalogueTileUrl(tint->url, 1, 0, 0);
    EXPECT_EQ(request.find('{'), std::string::npos) << request;
    EXPECT_NE(request.find("bbox=-20037508.342789244,0,0,20037508.342789244&"), std::string::npos) << request;
}

TEST(ExtraOverlays, RenamedSwitchesAreCarriedOverOnce)
{
    struct Case {
        const char *name;
        std::optional<bool> oldValue;
        std::optional<bool> newValue;
        std::optional<bool> expectedNew;
    };
    // An old switch that is on wins even over a new one that is off. An old one that is off writes
    // nothing, so an absent new key stays absent rather than becoming false.
    const std::vector<Case> cases = {
        {"old on, new absent", true, std::nullopt, true},
        {"old on, new off", true, false, true},
        {"old on, new on", true, true, true},
        {"old off, new absent", false, std::nullopt, std::nullopt},
        {"old off, new on", false, true, true},
        {"no old key", std::nullopt, false, false},
    };
    const auto dir = vesk::test::makeTempDir("renamed-switches");
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QSettings settings(QString::fromStdString((dir / ("s" + std::to_string(n++) + ".ini")).string()), QSettings::IniFormat);
        for (const auto &[oldKey, newKey] : legacyOverlayKeys()) {
            if (c.oldValue)
                settings.setValue(QString::fromStdString(oldKey), *c.oldValue);
            if (c.newValue)
                settings.setValue(QString::fromStdString(newKey), *c.newValue);
        }
        // The first pass removes the old keys, so a later one cannot turn a new switch back on
        // after the user has turned it off.
        applyLegacyOverlayKeys(settings);
        applyLegacyOverlayKeys(settings); // a second pass changes nothing
        for (const auto &[oldKey, newKey] : legacyOverlayKeys()) {
            EXPECT_FALSE(settings.contains(QString::fromStdString(oldKey))) << oldKey;
            const QString key = QString::fromStdString(newKey);
            // toBool() reads a missing key as false, so presence is checked apart from the value.
            EXPECT_EQ(settings.contains(key), c.expectedNew.has_value()) << newKey;
            if (c.expectedNew)
                EXPECT_EQ(settings.value(key).toBool(), *c.expectedNew) << newKey;
        }
    }
    // An empty list would let the loops above pass without checking anything.
    ASSERT_EQ(legacyOverlayKeys().size(), 4u);
    EXPECT_EQ(legacyOverlayKeys()[0], (std::pair<std::string, std::string>{"federal/nhdHydro", "federal/usgsHydroCached"}));
    EXPECT_EQ(legacyOverlayKeys()[3], (std::pair<std::string, std::string>{"federal/tnmRecSites", "poi/trailheads"}));
}
