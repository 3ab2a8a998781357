/*
 * Holds the table of built-in basemaps and the lookups over it. buildCatalog makes each row
 * through entry(), and basemapCatalog keeps the finished table for the life of the program, so the
 * pointers handed out by the lookups stay valid. A row's url decides how it is loaded: a web
 * template is filled in per tile, while a scheme such as "bing:" or "ion:" names a keyed source.
 * Google rows take a longer path: googleMapType reads the map type from the url, googleSessionBody
 * asks for a session with it, and googleTileUrl turns the session into a web template.
 */
#include "map/overlays/catalogue/BasemapCatalog.h"

#include "base/TableLookup.h"
#include "map/overlays/catalogue/MapServiceUrls.h"

namespace vesk::map::overlays {
namespace {

// The numbers are what BasemapSpec::category stores and what basemapCategoryName switches on, so a
// new category needs a new number and a case there. The enum is unscoped so that its values
// convert to int32_t without a cast.
enum Category : int32_t { Topographic = 0, Imagery = 1, Aeronautical = 2, Water = 3, Street = 4 };

// Scheme and host only, with no trailing slash: every path appended below brings its own. These
// strings are constructed during static initialisation, so the catalogue must not be requested
// from another file's global initialiser, which may run earlier.
const std::string kTnm = "https://basemap.nationalmap.gov";
const std::string kEsri = "https://server.arcgisonline.com";
const std::string kFirefly = "https://fly.maptiles.arcgis.com";
const std::string kArcgisTiles = "https://tiles.arcgis.com";
const std::string kOpenTopo = "https://tile.opentopomap.org";
const std::string kVersaTiles = "https://tiles.versatiles.org";
const std::string kEox = "https://tiles.maps.eox.at";
const std::string kEmodnet = "https://tiles.emodnet-bathymetry.eu";
const std::string kNoaa = "https://gis.charttools.noaa.gov";
const std::string kOsm = "https://tile.openstreetmap.org";
const std::string kOsmFrance = "https://tile.openstreetmap.fr";
const std::string kCyclOsm = "https://tile-cyclosm.openstreetmap.fr";
const std::string kMapbox = "https://api.mapbox.com";
const std::string kMapTiler = "https://api.maptiler.com";
const std::string kHere = "https://maps.hereapi.com";
const std::string kTomTom = "https://api.tomtom.com";
const std::string kStadia = "https://tiles.stadiamaps.com";
const std::string kThunderforest = "https://tile.thunderforest.com";
const std::string kOs = "https://api.os.uk";
const std::string kGoogleTiles = "https://tile.googleapis.com";

// Credits shared by several rows or too long to repeat. They are kept in full here;
// cleanAttribution can shorten them, for example this one to "Esri" and the Cesium ion Google one
// to "Google".
const char *const kEsriImagery = "Powered by Esri · Source: Esri, Vantor, Earthstar Geographics, and the GIS User Community";
const char *const kGoogle = "© Google";
const char *const kBing = "© Microsoft Corporation · Bing Maps";
const char *const kAzureRoad = "© Microsoft Corporation · Azure Maps · © TomTom";
const char *const kIonBing = "© Microsoft Corporation · Bing Maps via Cesium ion";
const char *const kIonGoogle = "© Google via Cesium ion";
const char *const kMapboxOsm = "© Mapbox · © OpenStreetMap contributors";
const char *const kMapTilerOsm = "© MapTiler · © OpenStreetMap contributors";
const char *const kHereCredit = "© HERE";
const char *const kTomTomCredit = "© TomTom";
const char *const kStadiaCredit = "© Stadia Maps · © OpenMapTiles · © OpenStreetMap contributors";
const char *const kStamen = "© Stadia Maps · © Stamen Design · © OpenMapTiles · © OpenStreetMap contributors";
const char *const kThunderforestCredit = "Maps © Thunderforest · Data © OpenStreetMap contributors";
const char *const kOsCredit = "Contains OS data © Crown copyright and database rights";

// Builds one row from literals, which are copied into the spec's strings. A row without a key
// passes "" as provider, never null, because a std::string cannot be made from a null pointer.
BasemapSpec entry(const char *id, const char *title, int32_t category, int32_t minZoom, int32_t maxZoom, const char *provider,
                  std::string url, const char *attribution)
{
    BasemapSpec spec;
    spec.id = id;
    spec.title = title;
    spec.category = category;
    spec.url = std::move(url);
    spec.minZoom = minZoom;
    spec.maxZoom = maxZoom;
    spec.attribution = attribution;
    spec.provider = provider;
    // Offline use follows from the key alone: a keyless row allows it and a keyed one does not.
    // The line reads spec.provider, so it has to come after that assignment.
    spec.offlineAllowed = spec.provider.empty();
    return spec;
}

// Lists the rows in catalogue order, which is also the order basemapsForProvider returns. Rows are
// not grouped strictly by category: Google Terrain, a topographic map, follows the street maps.
// Ids must be unique, since a lookup by id gives only the first match.
std::vector<BasemapSpec> buildCatalog()
{
    // ArcGIS tile paths put the row before the column, {z}/{y}/{x}, unlike the {z}/{x}/{y} of most
    // other rows. Swapping them would still fetch tiles, but from the wrong places.
    const std::string esriTile = "/MapServer/tile/{z}/{y}/{x}";
    std::vector<BasemapSpec> c;
    // The number of rows below. It only saves regrowth of the vector, so a differing count does no
    // harm, but the header states the same number.
    c.reserve(73);
    c.push_back(
        entry("usgsTopoBase", "USGS Topo", Topographic, 1, 15, "", kTnm + "/arcgis/rest/services/USGSTopo" + esriTile,
              "USGS The National Map: National Boundaries Dataset, 3DEP Elevation Program, Geographic Names Information "
              "System, National Hydrography Dataset, National Land Cover Database, National Structures Dataset, and National "
              "Transportation Dataset; USGS Global Ecosystems; U.S. Census Bureau TIGER/Line data; USFS Road data; Natural "
              "Earth Data; U.S. Department of State HIU; NOAA National Centers for Environmental Information"));
    c.push_back(entry("usgsImageryTopo", "USGS Imagery + Topo", Topographic, 1, 15, "",
                      kTnm + "/arcgis/rest/services/USGSImageryTopo" + esriTile,
                      "USGS The National Map: Orthoimagery and US Topo"));
    c.push_back(entry("topo", "OpenTopoMap", Topographic, 0, 17, "", kOpenTopo + "/{z}/{x}/{y}.png",
                      "Map data © OpenStreetMap contributors, SRTM · Map style © OpenTopoMap (CC-BY-SA)"));
    c.push_back(
        entry("natgeo", "NatGeo World", Topographic, 1, 16, "", kEsri + "/ArcGIS/rest/services/NatGeo_World_Map" + esriTile,
              "Powered by Esri · National Geographic, Esri, Garmin, HERE, UNEP-WCMC, USGS, NASA, ESA, METI, NRCAN, GEBCO, "
              "NOAA, increment P Corp."));
    c.push_back(entry("esriTopo", "Esri World Topo", Topographic, 1, 19, "",
                      kEsri + "/ArcGIS/rest/services/World_Topo_Map" + esriTile,
                      "Powered by Esri · Sources: Esri, HERE, Garmin, Intermap, increment P Corp., GEBCO, USGS, FAO, NPS, NRCAN, "
                      "GeoBase, IGN, Kadaster NL, Ordnance Survey, Esri Japan, METI, Esri China (Hong Kong), © OpenStreetMap "
                      "contributors, and the GIS User Community"));
    c.push_back(entry("usaTopo", "Esri USA Topo (Historical)", Topographic, 1, 15, "",
                      kEsri + "/ArcGIS/rest/services/USA_Topo_Maps" + esriTile,
                      "Powered by Esri · © 2013 National Geographic Society, i-cubed"));
    c.push_back(entry("satellite", "Esri Satellite", Imagery, 1, 20, "", kEsri + "/ArcGIS/rest/services/World_Imagery" + esriTile,
                      kEsriImagery));
    c.push_back(entry("vtSatellite", "VersaTiles Satellite", Imagery, 0, 17, "", kVersaTiles + "/tiles/satellite/{z}/{x}/{y}",
                      "© VersaTiles sources"));
    // Not a fetchable address: the scheme marks a row that needs a session first, and only the
    // part between "//" and the next slash, here "satellite", is read from it by googleMapType.
    c.push_back(
        entry("googleSatellite", "Google Satellite", Imagery, 0, 21, "google", "vesk-google://satellite/{z}/{x}/{y}", kGoogle));
    c.push_back(entry("googleHybrid", "Google Hybrid", Imagery, 0, 21, "google", "vesk-google://hybrid/{z}/{x}/{y}", kGoogle));
    c.push_back(entry("usgsImagery", "USGS Imagery", Imagery, 1, 16, "",
                      kTnm + "/arcgis/rest/services/USGSImageryOnly" + esriTile, "USDA, USGS The National Map: Orthoimagery"));
    c.push_back(entry("fireflyImagery", "Esri Firefly Imagery", Imagery, 1, 19, "",
                      kFirefly + "/arcgis/rest/services/World_Imagery_Firefly" + esriTile, kEsriImagery));
    // This WMTS path also has the row before the column, and it ends in .jpg, so the tiles have no
    // transparency.
    c.push_back(
        entry("sentinel2", "Sentinel-2 Cloudless", Imagery, 1, 13, "",
              kEox + "/wmts/1.0.0/s2cloudless-2024_3857/default/GoogleMapsCompatible/{z}/{y}/{x}.jpg",
              "Sentinel-2 cloudless 2024 by EOX IT Services GmbH (CC BY 4.0) · contains modified Copernicus Sentinel data 2024"));
    c.push_back(entry("faaSectional", "FAA VFR Sectional", Aeronautical, 1, 12, "",
                      kArcgisTiles + "/tiles/ssFJjBXIUyZDrSYZ/arcgis/rest/services/VFR_Sectional" + esriTile,
                      "Federal Aviation Administration, Aeronautical Information Services · public domain"));
    c.push_back(entry("esriOcean", "Esri Ocean Basemap", Water, 1, 16, "",
                      kEsri + "/ArcGIS/rest/services/Ocean/World_Ocean_Base" + esriTile,
                      "Powered by Esri · Esri, Garmin, GEBCO, NOAA NGDC, and other contributors"));
    c.push_back(entry("emodnetBathy", "EMODnet Bathymetry", Water, 0, 12, "",
                      kEmodnet + "/2020/baselayer/web_mercator/{z}/{x}/{y}.png", "© EMODnet Bathymetry Consortium"));
    // An export service without a tile grid: the tile is asked for by its box in metres instead of
    // by zoom, column and row. bboxSR and imageSR are both 3857, so the picture comes back in the
    // projection of the box, and f=image asks for the picture itself instead of a JSON description
    // of it.
    c.push_back(
        entry("noaaEnc", "NOAA Nautical Charts (ENC)", Water, 0, 17, "",
              kNoaa + "/arcgis/rest/services/MCS/NOAAChartDisplay/MapServer/exts/MaritimeChartService/MapServer/export?"
                      "bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=3857&size=256,256&dpi=96&format=png32&transparent=true&f=image",
              "NOAA ENC © NOAA Office of Coast Survey"));
    c.push_back(entry("osm", "OpenStreetMap", Street, 0, 19, "", kOsm + "/{z}/{x}/{y}.png", "© OpenStreetMap contributors"));
    c.push_back(
        entry("esriStreet", "Esri World Street", Street, 1, 19, "", kEsri + "/ArcGIS/rest/services/World_Street_Map" + esriTile,
              "Powered by Esri · Sources: Esri, HERE, Garmin, USGS, Intermap, INCREMENT P, NRCan, Esri Japan, METI, Esri "
              "China (Hong Kong), Esri Korea, Esri (Thailand), NGCC, © OpenStreetMap contributors, and the GIS User Community"));
    c.push_back(
        entry("humanitarian", "OSM Humanitarian", Street, 0, 19, "", kOsmFrance + "/hot/{z}/{x}/{y}.png",
              "© OpenStreetMap contributors · Tiles style by Humanitarian OpenStreetMap Team, hosted by OpenStreetMap France"));
    c.push_back(entry("cyclosm", "CyclOSM", Street, 0, 18, "", kCyclOsm + "/cyclosm/{z}/{x}/{y}.png",
                      "© OpenStreetMap contributors · CyclOSM, hosted by OpenStreetMap France"));
    c.push_back(entry("googleRoadmap", "Google Roadmap", Street, 0, 22, "google", "vesk-google://roadmap/{z}/{x}/{y}", kGoogle));
    c.push_back(
        entry("googleTerrain", "Google Terrain", Topographic, 0, 15, "google", "vesk-google://terrain/{z}/{x}/{y}", kGoogle));
    // From here to the ion rows the url is no address but a scheme and a source name, in the form
    // makeKeyedOverlay takes. isWeb is false for them, and they hold no {z}, {x} or {y} to fill
    // in.
    c.push_back(entry("bingAerial", "Bing Aerial", Imagery, 0, 20, "bing", "bing:Aerial", kBing));
    c.push_back(entry("bingHybrid", "Bing Aerial with Labels", Imagery, 0, 20, "bing", "bing:AerialWithLabelsOnDemand", kBing));
    c.push_back(entry("bingRoad", "Bing Road", Street, 0, 20, "bing", "bing:RoadOnDemand", kBing));
    c.push_back(entry("bingCanvasLight", "Bing Light", Street, 0, 20, "bing", "bing:CanvasLight", kBing));
    c.push_back(entry("bingCanvasDark", "Bing Dark", Street, 0, 20, "bing", "bing:CanvasDark", kBing));
    c.push_back(entry("bingCanvasGray", "Bing Gray", Street, 0, 20, "bing", "bing:CanvasGray", kBing));
    c.push_back(entry("azureImagery", "Azure Maps Satellite", Imagery, 0, 19, "azure", "azure:microsoft.imagery",
                      "© Microsoft Corporation · Azure Maps"));
    c.push_back(entry("azureRoad", "Azure Maps Road", Street, 0, 22, "azure", "azure:microsoft.base.road", kAzureRoad));
    c.push_back(
        entry("azureDarkGrey", "Azure Maps Dark Grey", Street, 0, 22, "azure", "azure:microsoft.base.darkgrey", kAzureRoad));
    // The number after "ion:" is the asset to load with the user's ion key. The provider is
    // therefore "ion", even though the imagery is Bing's, and a "bing" key does not unlock these
    // rows.
    c.push_back(entry("ionBingAerial", "Bing Aerial (Cesium ion)", Imagery, 0, 20, "ion", "ion:2", kIonBing));
    c.push_back(entry("ionBingHybrid", "Bing Aerial with Labels (Cesium ion)", Imagery, 0, 20, "ion", "ion:3", kIonBing));
    c.push_back(entry("ionBingRoad", "Bing Road (Cesium ion)", Street, 0, 20, "ion", "ion:4", kIonBing));
    // Text after "?" is JSON options for the asset. This row and ionGoogleRoadmap share asset
    // 3830184 and differ only in mapType, so dropping the options would make the two
    // indistinguishable.
    c.push_back(entry("ionGoogleSatellite", "Google Satellite (Cesium ion)", Imagery, 0, 21, "ion",
                      "ion:3830184?{\"mapType\":\"satellite\"}", kIonGoogle));
    c.push_back(
        entry("ionGoogleHybrid", "Google Satellite with Labels (Cesium ion)", Imagery, 0, 21, "ion", "ion:3830183", kIonGoogle));
    c.push_back(entry("ionGoogleRoadmap", "Google Roadmap (Cesium ion)", Street, 0, 22, "ion",
                      "ion:3830184?{\"mapType\":\"roadmap\"}", kIonGoogle));
    // These keyed rows are ordinary web templates. "{key}" stays in the stored url, so the
    // catalogue never holds a user's key; insertProviderKey puts it in later.
    c.push_back(entry("mapboxSatellite", "Mapbox Satellite", Imagery, 0, 20, "mapbox",
                      kMapbox + "/v4/mapbox.satellite/{z}/{x}/{y}@2x.jpg90?access_token={key}", "© Mapbox · © Maxar"));
    // Makes the template for one style. The path asks for 256-unit tiles and "@2x" doubles their
    // pixels, giving 512 × 512 images. The sum starts with a std::string because two plain
    // literals cannot be added.
    const auto mapboxStyle = [](const char *style) {
        return kMapbox + "/styles/v1/mapbox/" + style + "/tiles/256/{z}/{x}/{y}@2x?access_token={key}";
    };
    c.push_back(entry("mapboxSatelliteStreets", "Mapbox Satellite Streets", Imagery, 0, 20, "mapbox",
                      mapboxStyle("satellite-streets-v12"), "© Mapbox · © OpenStreetMap contributors · © Maxar"));
    c.push_back(entry("mapboxStreets", "Mapbox Streets", Street, 0, 22, "mapbox", mapboxStyle("streets-v12"), kMapboxOsm));
    c.push_back(
        entry("mapboxOutdoors", "Mapbox Outdoors", Topographic, 0, 22, "mapbox", mapboxStyle("outdoors-v12"), kMapboxOsm));
    c.push_back(entry("mapboxLight", "Mapbox Light", Street, 0, 22, "mapbox", mapboxStyle("light-v11"), kMapboxOsm));
    c.push_back(entry("mapboxDark", "Mapbox Dark", Street, 0, 22, "mapbox", mapboxStyle("dark-v11"), kMapboxOsm));
    c.push_back(entry("maptilerSatellite", "MapTiler Satellite", Imagery, 0, 20, "maptiler",
                      kMapTiler + "/tiles/satellite-v2/{z}/{x}/{y}.jpg?key={key}", kMapTilerOsm));
    // Written out instead of using maptilerMap below, because this map is fetched as .jpg and that
    // helper always asks for .png.
    c.push_back(entry("maptilerHybrid", "MapTiler Hybrid", Imagery, 0, 20, "maptiler",
                      kMapTiler + "/maps/hybrid/256/{z}/{x}/{y}@2x.jpg?key={key}", kMapTilerOsm));
    const auto maptilerMap = [](const char *map) { return kMapTiler + "/maps/" + map + "/256/{z}/{x}/{y}@2x.png?key={key}"; };
    c.push_back(entry("maptilerStreets", "MapTiler Streets", Street, 0, 22, "maptiler", maptilerMap("streets-v2"), kMapTilerOsm));
    c.push_back(
        entry("maptilerOutdoor", "MapTiler Outdoor", Topographic, 0, 22, "maptiler", maptilerMap("outdoor-v2"), kMapTilerOsm));
    c.push_back(entry("maptilerTopo", "MapTiler Topo", Topographic, 0, 22, "maptiler", maptilerMap("topo-v2"), kMapTilerOsm));
    c.push_back(
        entry("maptilerWinter", "MapTiler Winter", Topographic, 0, 22, "maptiler", maptilerMap("winter-v2"), kMapTilerOsm));
    // The format goes in the path and the style in the query. The satellite styles pass "jpeg" and
    // the drawn maps "png8". The parameter is spelled "apiKey" here, while other providers use
    // "key", "api_key" or "apikey"; each spelling must stay as its service expects it.
    const auto here = [](const char *format, const char *style) {
        return kHere + "/v3/base/mc/{z}/{x}/{y}/" + format + "?style=" + style + "&size=512&apiKey={key}";
    };
    c.push_back(entry("hereSatellite", "HERE Satellite", Imagery, 0, 20, "here", here("jpeg", "satellite.day"), kHereCredit));
    c.push_back(entry("hereHybrid", "HERE Hybrid", Imagery, 0, 20, "here", here("jpeg", "explore.satellite.day"), kHereCredit));
    c.push_back(entry("hereExplore", "HERE Explore", Street, 0, 20, "here", here("png8", "explore.day"), kHereCredit));
    c.push_back(
        entry("hereExploreNight", "HERE Explore Night", Street, 0, 20, "here", here("png8", "explore.night"), kHereCredit));
    c.push_back(entry("hereTopo", "HERE Topographic", Topographic, 0, 20, "here", here("png8", "topo.day"), kHereCredit));
    c.push_back(entry("tomtomSatellite", "TomTom Satellite", Imagery, 0, 19, "tomtom",
                      kTomTom + "/map/1/tile/sat/main/{z}/{x}/{y}.jpg?key={key}", kTomTomCredit));
    // The drawn maps request 512-pixel tiles through tileSize; the satellite row above has no such
    // parameter.
    c.push_back(entry("tomtomBasic", "TomTom Basic", Street, 0, 22, "tomtom",
                      kTomTom + "/map/1/tile/basic/main/{z}/{x}/{y}.png?tileSize=512&key={key}", kTomTomCredit));
    c.push_back(entry("tomtomNight", "TomTom Night", Street, 0, 22, "tomtom",
                      kTomTom + "/map/1/tile/basic/night/{z}/{x}/{y}.png?tileSize=512&key={key}", kTomTomCredit));
    // The caller passes the whole path with its placeholders and extension, since these vary by
    // style: most are "@2x.png", the satellite one is "@2x.jpg" and the watercolour one a plain
    // ".jpg".
    const auto stadia = [](const char *path) { return kStadia + "/tiles/" + path + "?api_key={key}"; };
    c.push_back(entry(
        "stadiaSatellite", "Stadia Alidade Satellite", Imagery, 0, 20, "stadia", stadia("alidade_satellite/{z}/{x}/{y}@2x.jpg"),
        "© CNES, Distribution Airbus DS, © Airbus DS, © PlanetObserver (contains Copernicus data) · © Stadia Maps · © "
        "OpenMapTiles · © OpenStreetMap contributors"));
    c.push_back(entry("stadiaSmooth", "Stadia Alidade Smooth", Street, 0, 20, "stadia",
                      stadia("alidade_smooth/{z}/{x}/{y}@2x.png"), kStadiaCredit));
    c.push_back(entry("stadiaSmoothDark", "Stadia Alidade Smooth Dark", Street, 0, 20, "stadia",
                      stadia("alidade_smooth_dark/{z}/{x}/{y}@2x.png"), kStadiaCredit));
    c.push_back(entry("stadiaOutdoors", "Stadia Outdoors", Topographic, 0, 20, "stadia", stadia("outdoors/{z}/{x}/{y}@2x.png"),
                      kStadiaCredit));
    // The Stamen styles are served by the same host and unlocked by the same key, so their
    // provider is "stadia": basemapsForProvider("stadia") returns seven rows, these three among
    // them.
    c.push_back(entry("stamenTerrain", "Stamen Terrain", Topographic, 0, 18, "stadia",
                      stadia("stamen_terrain/{z}/{x}/{y}@2x.png"), kStamen));
    c.push_back(
        entry("stamenToner", "Stamen Toner", Street, 0, 20, "stadia", stadia("stamen_toner/{z}/{x}/{y}@2x.png"), kStamen));
    c.push_back(entry("stamenWatercolor", "Stamen Watercolor", Street, 0, 16, "stadia",
                      stadia("stamen_watercolor/{z}/{x}/{y}.jpg"), kStamen));
    // Every map from this host shares one path shape, so only the map's name varies.
    const auto tf = [](const char *map) { return kThunderforest + "/" + map + "/{z}/{x}/{y}@2x.png?apikey={key}"; };
    c.push_back(
        entry("tfOutdoors", "Thunderforest Outdoors", Topographic, 0, 22, "thunderforest", tf("outdoors"), kThunderforestCredit));
    c.push_back(entry("tfLandscape", "Thunderforest Landscape", Topographic, 0, 22, "thunderforest", tf("landscape"),
                      kThunderforestCredit));
    c.push_back(entry("tfCycle", "OpenCycleMap", Street, 0, 22, "thunderforest", tf("cycle"), kThunderforestCredit));
    c.push_back(
        entry("tfTransport", "Thunderforest Transport", Street, 0, 22, "thunderforest", tf("transport"), kThunderforestCredit));
    c.push_back(entry("tfAtlas", "Thunderforest Atlas", Street, 0, 22, "thunderforest", tf("atlas"), kThunderforestCredit));
    // The "_3857" in the layer names selects the Web Mercator version of each map, which the
    // {z}/{x}/{y} grid needs.
    const auto os = [](const char *layer) { return kOs + "/maps/raster/v1/zxy/" + layer + "/{z}/{x}/{y}.png?key={key}"; };
    c.push_back(entry("osOutdoor", "OS Outdoor (Great Britain)", Topographic, 0, 16, "os", os("Outdoor_3857"), kOsCredit));
    c.push_back(entry("osRoad", "OS Road (Great Britain)", Street, 0, 16, "os", os("Road_3857"), kOsCredit));
    c.push_back(entry("osLight", "OS Light (Great Britain)", Street, 0, 16, "os", os("Light_3857"), kOsCredit));
    return c;
}

} // namespace

bool BasemapSpec::isWeb() const { return url.starts_with("https://") || url.starts_with("http://"); }

std::string BasemapSpec::googleMapType() const
{
    static const std::string prefix = "vesk-google://";
    if (!url.starts_with(prefix))
        return {};
    const size_t slash = url.find('/', prefix.size());
    return url.substr(prefix.size(), slash == std::string::npos ? std::string::npos : slash - prefix.size());
}

// Useful for rows whose url has tile placeholders. A Google row needs its session template from
// googleTileUrl instead, as its own url has no host to ask.
std::string BasemapSpec::tileUrl(int32_t z, int32_t x, int32_t y) const { return catalogueTileUrl(url, z, x, y); }

const std::vector<BasemapSpec> &basemapCatalog()
{
    // A local static is built by the first caller while other threads wait, so no lock is needed.
    // It is const and never rebuilt, which keeps pointers to its rows valid until the program
    // ends.
    static const std::vector<BasemapSpec> catalog = buildCatalog();
    return catalog;
}

// The pointer refers into the catalogue, so callers must not delete it. Ids saved by a caller may
// no longer exist, and case counts: "topo" finds OpenTopoMap, "Topo" gives null.
const BasemapSpec *findBasemap(const std::string &id) { return base::findRow(basemapCatalog(), &BasemapSpec::id, id); }

// An empty provider is a valid question and returns the 19 rows that need no key; an unknown one
// gives an empty list. The pointers refer into the catalogue and are not owned by the caller.
std::vector<const BasemapSpec *> basemapsForProvider(const std::string &provider)
{
    std::vector<const BasemapSpec *> found;
    for (const BasemapSpec &spec : basemapCatalog())
        if (spec.provider == provider)
            found.push_back(&spec);
    return found;
}

// Returns string literals, so the result is never null and needs no freeing.
const char *basemapCategoryName(int32_t category)
{
    switch (category) {
    case Topographic: return "Topographic";
    case Imagery: return "Imagery";
    case Aeronautical: return "Aeronautical";
    case Water: return "Water & bathymetric";
    case Street: return "Street";
    default: return "Other";
    }
}

// Must stay the id of a row in the catalogue, or findBasemap gives null for it. The row it names
// needs no key, so it can be shown before the user has entered one.
std::string defaultBasemapId() { return "usgsTopoBase"; }

std::string googleSessionBody(const std::string &mapType, const std::string &language, const std::string &region)
{
    // "hybrid" is this program's own name and not a map type of the service: it is requested as
    // "satellite" with a road layer on top. Any unknown type also falls back to "satellite", so
    // mapType is never copied into the JSON unless it is one of the two names tested here.
    const std::string requested = (mapType == "roadmap" || mapType == "terrain") ? mapType : "satellite";
    std::string body = "{\"mapType\":\"" + requested + "\"";
    // Tests mapType and not requested, because "hybrid" has already become "satellite" there.
    // Terrain also needs the road layer, while "roadmap" and plain "satellite" go without
    // layerTypes. "hybrid" with "en-US" and "US" gives
    // {"mapType":"satellite","layerTypes":["layerRoadmap"],"language":"en-US","region":"US"}.
    if (mapType == "hybrid" || mapType == "terrain")
        body += ",\"layerTypes\":[\"layerRoadmap\"]";
    body += ",\"language\":\"" + language + "\",\"region\":\"" + region + "\"}";
    return body;
}

// Unlike the catalogue's templates, the result already contains the key; only {z}, {x} and {y} are
// left to fill in. Session and key are joined without URL escaping, so they must already be fit
// for a query string. The map type is absent because the session carries it.
std::string googleTileUrl(const std::string &session, const std::string &key)
{
    return kGoogleTiles + "/v1/2dtiles/{z}/{x}/{y}?session=" + session + "&key=" + key;
}

} // namespace vesk::map::overlays
