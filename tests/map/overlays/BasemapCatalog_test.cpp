/*
 * Pins down the built-in list of basemaps and the functions that read it. Two tables hold the
 * expected content: kRows has the entries in catalogue order, and kAttributions groups entry ids
 * by the credit they show. The first tests compare the catalogue with these tables field by field,
 * so adding, moving or editing a basemap means changing both the catalogue and the tables. The
 * later tests cover lookup by id and by key provider, the category names, what is read from a
 * source address, and the session request and tile address for Google maps.
 */
#include "map/overlays/catalogue/BasemapCatalog.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace vesk::map::overlays;

namespace {

// One expected catalogue entry. Its credit is kept apart in kAttributions, because many entries
// share the same text.
struct Row {
    const char *id;
    const char *title;
    // A number from 0 to 4, written with the letters below; the CategoryNames test ties these
    // numbers to the names shown.
    int32_t category;
    int32_t minZoom;
    int32_t maxZoom;
    // Whose key the entry needs. Empty means that it works without one, and this also decides
    // whether offline use is allowed.
    const char *provider;
    const char *url; // the whole source, or for web templates the host and path
};

// T topographic, I imagery, A aeronautical, W water, S street.
constexpr int32_t T = 0, I = 1, A = 2, W = 3, S = 4;

// The order matters, since the catalogue is compared by index. Sources come in several forms: web
// templates with {z}, {x} and {y}, where some hosts want the row before the column; one template
// that takes a bounding box instead; and the vesk-google, bing, azure and ion forms, which are not
// web addresses. Web templates with a provider carry a {key} placeholder, those without a provider
// have none.
const Row kRows[] = {
    {"usgsTopoBase", "USGS Topo", T, 1, 15, "",
     "https://basemap.nationalmap.gov/arcgis/rest/services/USGSTopo/MapServer/tile/{z}/{y}/{x}"},
    {"usgsImageryTopo", "USGS Imagery + Topo", T, 1, 15, "",
     "https://basemap.nationalmap.gov/arcgis/rest/services/USGSImageryTopo/MapServer/tile/{z}/{y}/{x}"},
    {"topo", "OpenTopoMap", T, 0, 17, "", "https://tile.opentopomap.org/{z}/{x}/{y}.png"},
    {"natgeo", "NatGeo World", T, 1, 16, "",
     "https://server.arcgisonline.com/ArcGIS/rest/services/NatGeo_World_Map/MapServer/tile/{z}/{y}/{x}"},
    {"esriTopo", "Esri World Topo", T, 1, 19, "",
     "https://server.arcgisonline.com/ArcGIS/rest/services/World_Topo_Map/MapServer/tile/{z}/{y}/{x}"},
    {"usaTopo", "Esri USA Topo (Historical)", T, 1, 15, "",
     "https://server.arcgisonline.com/ArcGIS/rest/services/USA_Topo_Maps/MapServer/tile/{z}/{y}/{x}"},
    {"satellite", "Esri Satellite", I, 1, 20, "",
     "https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}"},
    {"vtSatellite", "VersaTiles Satellite", I, 0, 17, "", "https://tiles.versatiles.org/tiles/satellite/{z}/{x}/{y}"},
    {"googleSatellite", "Google Satellite", I, 0, 21, "google", "vesk-google://satellite/{z}/{x}/{y}"},
    {"googleHybrid", "Google Hybrid", I, 0, 21, "google", "vesk-google://hybrid/{z}/{x}/{y}"},
    {"usgsImagery", "USGS Imagery", I, 1, 16, "",
     "https://basemap.nationalmap.gov/arcgis/rest/services/USGSImageryOnly/MapServer/tile/{z}/{y}/{x}"},
    {"fireflyImagery", "Esri Firefly Imagery", I, 1, 19, "",
     "https://fly.maptiles.arcgis.com/arcgis/rest/services/World_Imagery_Firefly/MapServer/tile/{z}/{y}/{x}"},
    {"sentinel2", "Sentinel-2 Cloudless", I, 1, 13, "",
     "https://tiles.maps.eox.at/wmts/1.0.0/s2cloudless-2024_3857/default/GoogleMapsCompatible/{z}/{y}/{x}.jpg"},
    {"faaSectional", "FAA VFR Sectional", A, 1, 12, "",
     "https://tiles.arcgis.com/tiles/ssFJjBXIUyZDrSYZ/arcgis/rest/services/VFR_Sectional/MapServer/tile/{z}/{y}/{x}"},
    {"esriOcean", "Esri Ocean Basemap", W, 1, 16, "",
     "https://server.arcgisonline.com/ArcGIS/rest/services/Ocean/World_Ocean_Base/MapServer/tile/{z}/{y}/{x}"},
    {"emodnetBathy", "EMODnet Bathymetry", W, 0, 12, "",
     "https://tiles.emodnet-bathymetry.eu/2020/baselayer/web_mercator/{z}/{x}/{y}.png"},
    {"noaaEnc", "NOAA Nautical Charts (ENC)", W, 0, 17, "",
     "https://gis.charttools.noaa.gov/arcgis/rest/services/MCS/NOAAChartDisplay/MapServer/exts/MaritimeChartService/MapServer/export?"
     "bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=3857&size=256,256&dpi=96&format=png32&transparent=true&f=image"},
    {"osm", "OpenStreetMap", S, 0, 19, "", "https://tile.openstreetmap.org/{z}/{x}/{y}.png"},
    {"esriStreet", "Esri World Street", S, 1, 19, "",
     "https://server.arcgisonline.com/ArcGIS/rest/services/World_Street_Map/MapServer/tile/{z}/{y}/{x}"},
    {"humanitarian", "OSM Humanitarian", S, 0, 19, "", "https://tile.openstreetmap.fr/hot/{z}/{x}/{y}.png"},
    {"cyclosm", "CyclOSM", S, 0, 18, "", "https://tile-cyclosm.openstreetmap.fr/cyclosm/{z}/{x}/{y}.png"},
    {"googleRoadmap", "Google Roadmap", S, 0, 22, "google", "vesk-google://roadmap/{z}/{x}/{y}"},
    {"googleTerrain", "Google Terrain", T, 0, 15, "google", "vesk-google://terrain/{z}/{x}/{y}"},
    {"bingAerial", "Bing Aerial", I, 0, 20, "bing", "bing:Aerial"},
    {"bingHybrid", "Bing Aerial with Labels", I, 0, 20, "bing", "bing:AerialWithLabelsOnDemand"},
    {"bingRoad", "Bing Road", S, 0, 20, "bing", "bing:RoadOnDemand"},
    {"bingCanvasLight", "Bing Light", S, 0, 20, "bing", "bing:CanvasLight"},
    {"bingCanvasDark", "Bing Dark", S, 0, 20, "bing", "bing:CanvasDark"},
    {"bingCanvasGray", "Bing Gray", S, 0, 20, "bing", "bing:CanvasGray"},
    {"azureImagery", "Azure Maps Satellite", I, 0, 19, "azure", "azure:microsoft.imagery"},
    {"azureRoad", "Azure Maps Road", S, 0, 22, "azure", "azure:microsoft.base.road"},
    {"azureDarkGrey", "Azure Maps Dark Grey", S, 0, 22, "azure", "azure:microsoft.base.darkgrey"},
    {"ionBingAerial", "Bing Aerial (Cesium ion)", I, 0, 20, "ion", "ion:2"},
    {"ionBingHybrid", "Bing Aerial with Labels (Cesium ion)", I, 0, 20, "ion", "ion:3"},
    {"ionBingRoad", "Bing Road (Cesium ion)", S, 0, 20, "ion", "ion:4"},
    {"ionGoogleSatellite", "Google Satellite (Cesium ion)", I, 0, 21, "ion", "ion:3830184?{\"mapType\":\"satellite\"}"},
    {"ionGoogleHybrid", "Google Satellite with Labels (Cesium ion)", I, 0, 21, "ion", "ion:3830183"},
    {"ionGoogleRoadmap", "Google Roadmap (Cesium ion)", S, 0, 22, "ion", "ion:3830184?{\"mapType\":\"roadmap\"}"},
    {"mapboxSatellite", "Mapbox Satellite", I, 0, 20, "mapbox",
     "https://api.mapbox.com/v4/mapbox.satellite/{z}/{x}/{y}@2x.jpg90?access_token={key}"},
    {"mapboxSatelliteStreets", "Mapbox Satellite Streets", I, 0, 20, "mapbox",
     "https://api.mapbox.com/styles/v1/mapbox/satellite-streets-v12/tiles/256/{z}/{x}/{y}@2x?access_token={key}"},
    {"mapboxStreets", "Mapbox Streets", S, 0, 22, "mapbox",
     "https://api.mapbox.com/styles/v1/mapbox/streets-v12/tiles/256/{z}/{x}/{y}@2x?access_token={key}"},
    {"mapboxOutdoors", "Mapbox Outdoors", T, 0, 22, "mapbox",
     "https://api.mapbox.com/styles/v1/mapbox/outdoors-v12/tiles/256/{z}/{x}/{y}@2x?access_token={key}"},
    {"mapboxLight", "Mapbox Light", S, 0, 22, "mapbox",
     "https://api.mapbox.com/styles/v1/mapbox/light-v11/tiles/256/{z}/{x}/{y}@2x?access_token={key}"},
    {"mapboxDark", "Mapbox Dark", S, 0, 22, "mapbox",
     "https://api.mapbox.com/styles/v1/mapbox/dark-v11/tiles/256/{z}/{x}/{y}@2x?access_token={key}"},
    {"maptilerSatellite", "MapTiler Satellite", I, 0, 20, "maptiler",
     "https://api.maptiler.com/tiles/satellite-v2/{z}/{x}/{y}.jpg?key={key}"},
    {"maptilerHybrid", "MapTiler Hybrid", I, 0, 20, "maptiler",
     "https://api.maptiler.com/maps/hybrid/256/{z}/{x}/{y}@2x.jpg?key={key}"},
    {"maptilerStreets", "MapTiler Streets", S, 0, 22, "maptiler",
     "https://api.maptiler.com/maps/streets-v2/256/{z}/{x}/{y}@2x.png?key={key}"},
    {"maptilerOutdoor", "MapTiler Outdoor", T, 0, 22, "maptiler",
     "https://api.maptiler.com/maps/outdoor-v2/256/{z}/{x}/{y}@2x.png?key={key}"},
    {"maptilerTopo", "MapTiler Topo", T, 0, 22, "maptiler",
     "https://api.maptiler.com/maps/topo-v2/256/{z}/{x}/{y}@2x.png?key={key}"},
    {"maptilerWinter", "MapTiler Winter", T, 0, 22, "maptiler",
     "https://api.maptiler.com/maps/winter-v2/256/{z}/{x}/{y}@2x.png?key={key}"},
    {"hereSatellite", "HERE Satellite", I, 0, 20, "here",
     "https://maps.hereapi.com/v3/base/mc/{z}/{x}/{y}/jpeg?style=satellite.day&size=512&apiKey={key}"},
    {"hereHybrid", "HERE Hybrid", I, 0, 20, "here",
     "https://maps.hereapi.com/v3/base/mc/{z}/{x}/{y}/jpeg?style=explore.satellite.day&size=512&apiKey={key}"},
    {"hereExplore", "HERE Explore", S, 0, 20, "here",
     "https://maps.hereapi.com/v3/base/mc/{z}/{x}/{y}/png8?style=explore.day&size=512&apiKey={key}"},
    {"hereExploreNight", "HERE Explore Night", S, 0, 20, "here",
     "https://maps.hereapi.com/v3/base/mc/{z}/{x}/{y}/png8?style=explore.night&size=512&apiKey={key}"},
    {"hereTopo", "HERE Topographic", T, 0, 20, "here",
     "https://maps.hereapi.com/v3/base/mc/{z}/{x}/{y}/png8?style=topo.day&size=512&apiKey={key}"},
    {"tomtomSatellite", "TomTom Satellite", I, 0, 19, "tomtom",
     "https://api.tomtom.com/map/1/tile/sat/main/{z}/{x}/{y}.jpg?key={key}"},
    {"tomtomBasic", "TomTom Basic", S, 0, 22, "tomtom",
     "https://api.tomtom.com/map/1/tile/basic/main/{z}/{x}/{y}.png?tileSize=512&key={key}"},
    {"tomtomNight", "TomTom Night", S, 0, 22, "tomtom",
     "https://api.tomtom.com/map/1/tile/basic/night/{z}/{x}/{y}.png?tileSize=512&key={key}"},
    {"stadiaSatellite", "Stadia Alidade Satellite", I, 0, 20, "stadia",
     "https://tiles.stadiamaps.com/tiles/alidade_satellite/{z}/{x}/{y}@2x.jpg?api_key={key}"},
    {"stadiaSmooth", "Stadia Alidade Smooth", S, 0, 20, "stadia",
     "https://tiles.stadiamaps.com/tiles/alidade_smooth/{z}/{x}/{y}@2x.png?api_key={key}"},
    {"stadiaSmoothDark", "Stadia Alidade Smooth Dark", S, 0, 20, "stadia",
     "https://tiles.stadiamaps.com/tiles/alidade_smooth_dark/{z}/{x}/{y}@2x.png?api_key={key}"},
    {"stadiaOutdoors", "Stadia Outdoors", T, 0, 20, "stadia",
     "https://tiles.stadiamaps.com/tiles/outdoors/{z}/{x}/{y}@2x.png?api_key={key}"},
    {"stamenTerrain", "Stamen Terrain", T, 0, 18, "stadia",
     "https://tiles.stadiamaps.com/tiles/stamen_terrain/{z}/{x}/{y}@2x.png?api_key={key}"},
    {"stamenToner", "Stamen Toner", S, 0, 20, "stadia",
     "https://tiles.stadiamaps.com/tiles/stamen_toner/{z}/{x}/{y}@2x.png?api_key={key}"},
    {"stamenWatercolor", "Stamen Watercolor", S, 0, 16, "stadia",
     "https://tiles.stadiamaps.com/tiles/stamen_watercolor/{z}/{x}/{y}.jpg?api_key={key}"},
    {"tfOutdoors", "Thunderforest Outdoors", T, 0, 22, "thunderforest",
     "https://tile.thunderforest.com/outdoors/{z}/{x}/{y}@2x.png?apikey={key}"},
    {"tfLandscape", "Thunderforest Landscape", T, 0, 22, "thunderforest",
     "https://tile.thunderforest.com/landscape/{z}/{x}/{y}@2x.png?apikey={key}"},
    {"tfCycle", "OpenCycleMap", S, 0, 22, "thunderforest",
     "https://tile.thunderforest.com/cycle/{z}/{x}/{y}@2x.png?apikey={key}"},
    {"tfTransport", "Thunderforest Transport", S, 0, 22, "thunderforest",
     "https://tile.thunderforest.com/transport/{z}/{x}/{y}@2x.png?apikey={key}"},
    {"tfAtlas", "Thunderforest Atlas", S, 0, 22, "thunderforest",
     "https://tile.thunderforest.com/atlas/{z}/{x}/{y}@2x.png?apikey={key}"},
    {"osOutdoor", "OS Outdoor (Great Britain)", T, 0, 16, "os",
     "https://api.os.uk/maps/raster/v1/zxy/Outdoor_3857/{z}/{x}/{y}.png?key={key}"},
    {"osRoad", "OS Road (Great Britain)", S, 0, 16, "os",
     "https://api.os.uk/maps/raster/v1/zxy/Road_3857/{z}/{x}/{y}.png?key={key}"},
    {"osLight", "OS Light (Great Britain)", S, 0, 16, "os",
     "https://api.os.uk/maps/raster/v1/zxy/Light_3857/{z}/{x}/{y}.png?key={key}"},
};

// Each credit text with the entries that carry it.
const std::map<std::string, std::vector<std::string>> kAttributions = {
    {"USGS The National Map: National Boundaries Dataset, 3DEP Elevation Program, Geographic Names Information System, National "
     "Hydrography Dataset, National Land Cover Database, National Structures Dataset, and National Transportation Dataset; USGS Global "
     "Ecosystems; U.S. Census Bureau TIGER/Line data; USFS Road data; Natural Earth Data; U.S. Department of State HIU; NOAA National "
     "Centers for Environmental Information",
     {"usgsTopoBase"}},
    {"USGS The National Map: Orthoimagery and US Topo", {"usgsImageryTopo"}},
    {"Map data © OpenStreetMap contributors, SRTM · Map style © OpenTopoMap (CC-BY-SA)", {"topo"}},
    {"Powered by Esri · National Geographic, Esri, Garmin, HERE, UNEP-WCMC, USGS, NASA, ESA, METI, NRCAN, GEBCO, NOAA, increment P Corp.",
     {"natgeo"}},
    {"Powered by Esri · Sources: Esri, HERE, Garmin, Intermap, increment P Corp., GEBCO, USGS, FAO, NPS, NRCAN, GeoBase, IGN, Kadaster NL, "
     "Ordnance Survey, Esri Japan, METI, Esri China (Hong Kong), © OpenStreetMap contributors, and the GIS User Community",
     {"esriTopo"}},
    {"Powered by Esri · © 2013 National Geographic Society, i-cubed", {"usaTopo"}},
    {"Powered by Esri · Source: Esri, Vantor, Earthstar Geographics, and the GIS User Community",
     {"satellite", "fireflyImagery"}},
    {"© VersaTiles sources", {"vtSatellite"}},
    {"© Google", {"googleSatellite", "googleHybrid", "googleRoadmap", "googleTerrain"}},
    {"USDA, USGS The National Map: Orthoimagery", {"usgsImagery"}},
    {"Sentinel-2 cloudless 2024 by EOX IT Services GmbH (CC BY 4.0) · contains modified Copernicus Sentinel data 2024",
     {"sentinel2"}},
    {"Federal Aviation Administration, Aeronautical Information Services · public domain", {"faaSectional"}},
    {"Powered by Esri · Esri, Garmin, GEBCO, NOAA NGDC, and other contributors", {"esriOcean"}},
    {"© EMODnet Bathymetry Consortium", {"emodnetBathy"}},
    {"NOAA ENC © NOAA Office of Coast Survey", {"noaaEnc"}},
    {"© OpenStreetMap contributors", {"osm"}},
    {"Powered by Esri · Sources: Esri, HERE, Garmin, USGS, Intermap, INCREMENT P, NRCan, Esri Japan, METI, Esri China (Hong Kong), Esri "
     "Korea, Esri (Thailand), NGCC, © OpenStreetMap contributors, and the GIS User Community",
     {"esriStreet"}},
    {"© OpenStreetMap contributors · Tiles style by Humanitarian OpenStreetMap Team, hosted by OpenStreetMap France",
     {"humanitarian"}},
    {"© OpenStreetMap contributors · CyclOSM, hosted by OpenStreetMap France", {"cyclosm"}},
    {"© Microsoft Corporation · Bing Maps",
     {"bingAerial", "bingHybrid", "bingRoad", "bingCanvasLight", "bingCanvasDark", "bingCanvasGray"}},
    {"© Microsoft Corporation · Azure Maps", {"azureImagery"}},
    {"© Microsoft Corporation · Azure Maps · © TomTom", {"azureRoad", "azureDarkGrey"}},
    {"© Microsoft Corporation · Bing Maps via Cesium ion", {"ionBingAerial", "ionBingHybrid", "ionBingRoad"}},
    {"© Google via Cesium ion", {"ionGoogleSatellite", "ionGoogleHybrid", "ionGoogleRoadmap"}},
    {"© Mapbox · © Maxar", {"mapboxSatellite"}},
    {"© Mapbox · © OpenStreetMap contributors · © Maxar", {"mapboxSatelliteStreets"}},
    {"© Mapbox · © OpenStreetMap contributors", {"mapboxStreets", "mapboxOutdoors", "mapboxLight", "mapboxDark"}},
    {"© MapTiler · © OpenStreetMap contributors",
     {"maptilerSatellite", "maptilerHybrid", "maptilerStreets", "maptilerOutdoor", "maptilerTopo", "maptilerWinter"}},
    {"© HERE", {"hereSatellite", "hereHybrid", "hereExplore", "hereExploreNight", "hereTopo"}},
    {"© TomTom", {"tomtomSatellite", "tomtomBasic", "tomtomNight"}},
    {"© CNES, Distribution Airbus DS, © Airbus DS, © PlanetObserver (contains Copernicus data) · © Stadia Maps · © OpenMapTiles · © "
     "OpenStreetMap contributors",
     {"stadiaSatellite"}},
    {"© Stadia Maps · © OpenMapTiles · © OpenStreetMap contributors", {"stadiaSmooth", "stadiaSmoothDark", "stadiaOutdoors"}},
    {"© Stadia Maps · © Stamen Design · © OpenMapTiles · © OpenStreetMap contributors",
     {"stamenTerrain", "stamenToner", "stamenWatercolor"}},
    {"Maps © Thunderforest · Data © OpenStreetMap contributors",
     {"tfOutdoors", "tfLandscape", "tfCycle", "tfTransport", "tfAtlas"}},
    {"Contains OS data © Crown copyright and database rights", {"osOutdoor", "osRoad", "osLight"}},
};

// Reduces a lookup result to its ids, in the same order, so that a failed comparison prints
// readable names instead of pointers. The pointers must not be null.
std::vector<std::string> idsOf(const std::vector<const BasemapSpec *> &specs)
{
    std::vector<std::string> ids;
    for (const BasemapSpec *spec : specs)
        ids.push_back(spec->id);
    return ids;
}

} // namespace

// Walks the catalogue and kRows side by side. A basemap inserted in the middle therefore fails at
// the size check first, and two swapped entries fail at both of their positions.
TEST(BasemapCatalog, EveryEntryInOrderWithItsSourceZoomsAndKeyProvider)
{
    const std::vector<BasemapSpec> &catalog = basemapCatalog();
    // Has to stop the test on a mismatch: the loop below uses the catalogue's size to index kRows
    // and would read past its end if the catalogue were longer.
    ASSERT_EQ(catalog.size(), std::size(kRows));
    for (size_t i = 0; i < catalog.size(); ++i) {
        // Names the entry in failure messages, where a bare index would say little.
        SCOPED_TRACE(kRows[i].id);
        const BasemapSpec &spec = catalog[i];
        EXPECT_EQ(spec.id, kRows[i].id);
        EXPECT_EQ(spec.title, kRows[i].title);
        EXPECT_EQ(spec.category, kRows[i].category);
        EXPECT_EQ(spec.minZoom, kRows[i].minZoom);
        EXPECT_EQ(spec.maxZoom, kRows[i].maxZoom);
        EXPECT_EQ(spec.provider, kRows[i].provider);
        EXPECT_EQ(spec.url, kRows[i].url);
        // Offline use and the need for a key are opposites: osm has no provider, so it may be
        // stored and needs no key, while mapboxStreets needs a key and may not be stored.
        EXPECT_EQ(spec.offlineAllowed, spec.provider.empty());
        EXPECT_EQ(spec.needsKey(), !spec.provider.empty());
        // Compares addresses, not contents: the lookup must return the catalogue's own element. It
        // also shows that ids are unique, because of two entries with the same id at least one
        // would get the other's address.
        EXPECT_EQ(findBasemap(spec.id), &spec);
    }
}

// Checks the credits in the other direction, from text to entries. Equal texts are written once in
// the table, so a change to a shared credit is made in one place and checked for every entry
// listed under it.
TEST(BasemapCatalog, EveryCreditBelongsToExactlyItsEntries)
{
    // Collects the ids seen so far, to find entries listed twice and entries not listed at all.
    std::set<std::string> credited;
    for (const auto &[credit, ids] : kAttributions) {
        for (const std::string &id : ids) {
            SCOPED_TRACE(id);
            const BasemapSpec *spec = findBasemap(id);
            // Stops the test on an id that the catalogue does not know, before the pointer is
            // used.
            ASSERT_NE(spec, nullptr);
            EXPECT_EQ(spec->attribution, credit);
            // insert reports false for an id that is already in the set, so an entry listed under
            // two credits fails here.
            EXPECT_TRUE(credited.insert(id).second);
        }
    }
    // The set holds distinct ids that were all found in the catalogue, so equal sizes mean that no
    // basemap lacks a credit. Both tables describe 73 entries.
    EXPECT_EQ(credited.size(), basemapCatalog().size());
}

// Lookups match ids and provider names exactly. One that finds nothing gives a null pointer or an
// empty list, so callers have to test the result of findBasemap before using it.
TEST(BasemapCatalog, Lookups)
{
    EXPECT_EQ(findBasemap(""), nullptr);
    // Differs from usgsTopoBase in case alone, which is enough to miss.
    EXPECT_EQ(findBasemap("usgstopobase"), nullptr);
    ASSERT_NE(findBasemap("topo"), nullptr);
    // Index 2 is the third row of kRows; like the order itself, it changes if an entry is put in
    // front of it.
    EXPECT_EQ(findBasemap("topo"), &basemapCatalog()[2]);
    // The default is the first entry of the catalogue and has no provider, so it can be shown
    // before any key has been entered.
    EXPECT_EQ(defaultBasemapId(), "usgsTopoBase");
    ASSERT_NE(findBasemap(defaultBasemapId()), nullptr);

    // The result keeps catalogue order. The three Stamen styles appear here because they use the
    // Stadia key; the provider field decides, not the title.
    EXPECT_EQ(idsOf(basemapsForProvider("stadia")),
              (std::vector<std::string>{"stadiaSatellite", "stadiaSmooth", "stadiaSmoothDark", "stadiaOutdoors", "stamenTerrain",
                                        "stamenToner", "stamenWatercolor"}));
    // The entries need not stand together in the catalogue: the satellite and hybrid maps come
    // among the imagery, the other two after the street maps. Google maps offered through Cesium
    // ion are absent, as their provider is ion.
    EXPECT_EQ(idsOf(basemapsForProvider("google")),
              (std::vector<std::string>{"googleSatellite", "googleHybrid", "googleRoadmap", "googleTerrain"}));
    // An empty provider is a valid question and selects the basemaps that need no key.
    const std::vector<const BasemapSpec *> free = basemapsForProvider("");
    // Must hold before front and back are used below, which are undefined on an empty list.
    ASSERT_EQ(free.size(), 19u);
    EXPECT_EQ(free.front()->id, "usgsTopoBase");
    // The last entry without a key is followed by entries that all need one, starting with
    // googleRoadmap.
    EXPECT_EQ(free.back()->id, "cyclosm");
    // Provider names are case-sensitive as well: the same word in lower case finds seven entries.
    EXPECT_TRUE(basemapsForProvider("Stadia").empty());
    for (const BasemapSpec *spec : free)
        EXPECT_TRUE(spec->offlineAllowed) << spec->id;
}

TEST(BasemapCatalog, CategoryNames)
{
    // Numbers outside 0 to 4, whether too large or negative, get the name Other, so a category
    // unknown to the function still has a text to show.
    const std::pair<int32_t, const char *> cases[] = {
        {0, "Topographic"}, {1, "Imagery"}, {2, "Aeronautical"}, {3, "Water & bathymetric"},
        {4, "Street"},      {5, "Other"},   {-1, "Other"},
    };
    // The names are C strings, so their characters are compared; a plain equality check would
    // compare the pointers.
    for (const auto &[category, name] : cases)
        EXPECT_STREQ(basemapCategoryName(category), name) << category;
}

// The kind of a source is read from the beginning of its address. An address may be neither web
// nor Google, as bing:Aerial shows, so code that handles one kind cannot take the rest to be the
// other.
TEST(BasemapCatalog, SourcePredicates)
{
    struct Case {
        const char *url;
        bool web;
        const char *googleType;
    };
    const Case cases[] = {
        {"https://tile.openstreetmap.org/{z}/{x}/{y}.png", true, ""},
        {"http://127.0.0.1/{z}/{x}/{y}.png", true, ""},
        {"HTTPS://tile.openstreetmap.org/{z}/{x}/{y}.png", false, ""},
        {"vesk-google://hybrid/{z}/{x}/{y}", false, "hybrid"},
        {"vesk-google://terrain", false, "terrain"},
        {"vesk-google:/terrain", false, ""},
        {"vesk-google://", false, ""},
        {"bing:Aerial", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // Just the address is set, so the answers cannot come from the provider or another field.
        BasemapSpec spec;
        spec.url = c.url;
        EXPECT_EQ(spec.isWeb(), c.web);
        EXPECT_EQ(spec.googleMapType(), c.googleType);
        EXPECT_EQ(spec.isGoogle(), std::string(c.googleType) != "");
    }
    // The same questions for a real entry. It is not a web source although its address holds {z},
    // {x} and {y}, because the vesk-google scheme cannot be requested as it stands; it needs a key
    // because its provider is set.
    const BasemapSpec *hybrid = findBasemap("googleHybrid");
    ASSERT_NE(hybrid, nullptr);
    EXPECT_FALSE(hybrid->isWeb());
    EXPECT_TRUE(hybrid->needsKey());
    EXPECT_EQ(hybrid->googleMapType(), "hybrid");
}

// A Google map takes two steps: a session is requested with a JSON body that names the map type,
// and the session it yields is then placed in the tile address together with the key.
TEST(BasemapCatalog, GoogleSessionBodyAndTileTemplate)
{
    // Hybrid is no map type of its own in the request: it is satellite with the road layer on top.
    // Terrain asks for that layer too, while roadmap and satellite go without. A type that is not
    // recognised, such as Roadmap with a capital, falls back to plain satellite.
    const std::pair<const char *, const char *> cases[] = {
        {"hybrid", R"({"mapType":"satellite","layerTypes":["layerRoadmap"],"language":"en-US","region":"US"})"},
        {"terrain", R"({"mapType":"terrain","layerTypes":["layerRoadmap"],"language":"en-US","region":"US"})"},
        {"roadmap", R"({"mapType":"roadmap","language":"en-US","region":"US"})"},
        {"satellite", R"({"mapType":"satellite","language":"en-US","region":"US"})"},
        {"Roadmap", R"({"mapType":"satellite","language":"en-US","region":"US"})"},
    };
    // The body is compared as text, so the order of its fields and the lack of spaces are part of
    // what is checked.
    for (const auto &[type, body] : cases)
        EXPECT_EQ(googleSessionBody(type, "en-US", "US"), body) << type;
    // Session and key are filled in at once, while {z}, {x} and {y} stay as placeholders. The
    // result is thus an ordinary web template that can serve for any tile of the session.
    EXPECT_EQ(googleTileUrl("S1", "K2"), "https://tile.googleapis.com/v1/2dtiles/{z}/{x}/{y}?session=S1&key=K2");
}
