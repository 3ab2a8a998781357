/*
 * Holds the fixed table of reference overlays and moves switches saved under old setting keys to
 * their present ones. build() fills the table at the first call of extraOverlayCatalog(), and
 * findExtraOverlay() searches that same table, which stays read-only. applyLegacyOverlayKeys()
 * works apart from it: it walks the pairs of legacyOverlayKeys() and edits the caller's QSettings
 * in place. It has to run before the switches are read, or a renamed overlay that was on shows as
 * off.
 */
#include "map/overlays/catalogue/ExtraOverlays.h"

#include "base/TableLookup.h"

#include <QSettings>
#include <QString>

namespace vesk::map::overlays {

namespace {

// The servers the overlays are drawn from.
const std::string kForestService = "https://apps.fs.usda.gov";
// The server texts end without a slash because the paths joined to them in build() begin with one.
const std::string kNationalMapCarto = "https://carto.nationalmap.gov";
const std::string kNationalMapHydro = "https://hydro.nationalmap.gov";
const std::string kNationalMapBasemap = "https://basemap.nationalmap.gov";
const std::string kNationalMapElevation = "https://elevation.nationalmap.gov";
const std::string kFemaHazards = "https://hazards.fema.gov";
const std::string kWetlands = "https://fwspublicservices.wim.usgs.gov";
const std::string kBlm = "https://gis.blm.gov";
const std::string kMrlc = "https://www.mrlc.gov";
// The program's own web API (its default address; the account service's
// setting moves both).
const std::string kOwnApi = "https://api.quorvale.app";

// Rows are filled by position in the field order of ExtraOverlay, so a field added or moved there
// means going through each row. kind, minZoom and maxZoom are neighbours of one integer type, and
// swapping two of them still compiles.
std::vector<ExtraOverlay> build()
{
    const std::string forest = "© USDA Forest Service";
    const std::string tnm = "© USGS The National Map";
    // The headings are named once so that rows of one group carry the same text. Rows of a group
    // are not all adjacent: Water & hazards has three together and usgsHydroCached further down,
    // so a heading opened at each change of group would appear twice.
    const std::string trails = "Trails & recreation";
    const std::string access = "Access & transport";
    const std::string land = "Land status";
    const std::string water = "Water & hazards";
    const std::string field = "Field data";
    const std::string ground = "Ground cover";
    // Reading one row: femaFlood has "show:28", 0, 14, 16, 0.55, which is an ArcGIS export of
    // layer 28 with zooms 14 to 16 and opacity 0.55. The three govunits rows share one URL and
    // differ in their layers, so the id, not the URL, identifies an overlay. Changing an id needs
    // a pair in legacyOverlayKeys(), or the user's saved choice is lost.
    return {
        {"usfsTrails", "Trails on national forests (USFS)", trails,
         "Every published Forest Service trail, not only the motorised ones",
         kForestService + "/arcx/rest/services/EDW/EDW_TrailNFSPublish_01/MapServer", "", 0, 11, 16, 0.9, forest},
        {"tnmTrails", "Trails nationwide (USGS)", trails, "The named National Trails and the National Map's own trail layer",
         kNationalMapCarto + "/arcgis/rest/services/transportation/MapServer", "show:5,11,24,37", 0, 6, 16, 0.9, tnm},
        {"usfsMvum", "Motor vehicle use (MVUM)", trails, "Where a vehicle may legally be driven on Forest Service land",
         kForestService + "/arcx/rest/services/EDW/EDW_MVUM_01/MapServer", "", 0, 9, 16, 0.9, forest},
        {"usfsRecSites", "USFS recreation sites", trails, "Campgrounds, trailheads, boat launches and ranger stations on FS land",
         kForestService + "/arcx/rest/services/EDW/EDW_RecreationOpportunities_01/MapServer", "", 0, 9, 16, 0.9, forest},
        {"usfsRoads", "USFS roads", access, "National Forest System roads, including those closed to motor vehicles",
         kForestService + "/arcx/rest/services/EDW/EDW_RoadBasic_01/MapServer", "", 0, 9, 16, 0.85, forest},
        {"tnmRoads", "Roads incl. 4WD", access, "Highways down to 4WD and closed roads, which no street map carries",
         kNationalMapCarto + "/arcgis/rest/services/transportation/MapServer", "show:29,30,31,32,33,35,36", 0, 9, 16, 0.85, tnm},
        {"tnmWilderness", "Wilderness areas", land, "Designated wilderness, with labels",
         kNationalMapCarto + "/arcgis/rest/services/govunits/MapServer", "show:11,32", 0, 5, 16, 0.9, tnm},
        {"tnmForests", "National forests & grasslands", land, "Forest and grassland boundaries",
         kNationalMapCarto + "/arcgis/rest/services/govunits/MapServer", "show:10,12,31,33", 0, 5, 16, 0.9, tnm},
        {"tnmRefuges", "Wildlife refuges", land, "US Fish & Wildlife Service land",
         kNationalMapCarto + "/arcgis/rest/services/govunits/MapServer", "show:14,35", 0, 5, 16, 0.9, tnm},
        {"usgsWatersheds", "Watersheds (WBD)", water, "HUC drainage basins",
         kNationalMapHydro + "/arcgis/rest/services/wbd/MapServer", "show:2,3,4,5,6", 0, 6, 16, 0.85, "© USGS WBD"},
        {"femaFlood", "Flood zones (FEMA)", water, "The regulatory floodplain, where NFHL has been published",
         kFemaHazards + "/arcgis/rest/services/public/NFHL/MapServer", "show:28", 0, 14, 16, 0.55, "© FEMA NFHL"},
        {"nwiWetlands", "Wetlands (NWI)", water, "National Wetlands Inventory polygons",
         kWetlands + "/wetlandsmapservice/rest/services/Wetlands/MapServer", "show:0", 0, 9, 16, 0.6, "© USFWS NWI"},
        {"tnmEmergency", "Hospitals, fire & police", field, "Medical, fire, ambulance and law enforcement structures",
         kNationalMapCarto + "/arcgis/rest/services/structures/MapServer", "show:14,15,16,18", 0, 9, 16, 0.95, tnm},
        {"gnisNames", "Place names (GNIS)", field, "Named summits, valleys, springs, mines and historical sites",
         kNationalMapCarto + "/arcgis/rest/services/geonames/MapServer", "show:1,2,3,5,7", 0, 8, 16, 0.9, "© USGS GNIS"},
        {"blmPlss", "PLSS survey grid", field, "Township, range and section lines",
         kBlm + "/arcgis/rest/services/Cadastral/BLM_Natl_PLSS_CadNSDI/MapServer", "show:1,2,3", 0, 10, 17, 0.55, "© BLM"},
        {"usfsOwnership", "USFS ownership", field, "Forest Service land against private inholdings",
         kForestService + "/arcx/rest/services/EDW/EDW_BasicOwnership_01/MapServer", "", 0, 8, 16, 0.55, forest},
        {"nlcdLandCover", "Land cover (NLCD)", ground, "The 2021 national land-cover classification",
         kMrlc + "/geoserver/mrlc_display/wms", "NLCD_2021_Land_Cover_L48", 1, 6, 16, 0.45, "© USGS MRLC (NLCD 2021)"},
        {"cdlCropland", "Cropland (USDA CDL)", ground, "What is growing in each field this season", kOwnApi + "/v1/tiles/cdl", "",
         2, 8, 16, 0.45, "© USDA NASS CDL"},
        {"usgsHydroCached", "Hydrography (USGS NHD)", water,
         "The National Hydrography Dataset as USGS publish it cached, so it saves offline",
         kNationalMapBasemap + "/arcgis/rest/services/USGSHydroCached/MapServer/tile/{z}/{y}/{x}", "", 2, 0, 16, 0.85,
         "© USGS NHD · The National Map"},
        {"usgs3depTint", "3DEP elevation tint (USGS)", ground,
         "Elevation as color with the relief shaded into it, from the 3D Elevation Program",
         kNationalMapElevation +
             "/arcgis/rest/services/3DEPElevation/ImageServer/exportImage?bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=3857"
             "&size=256,256&format=png32&transparent=true&f=image&renderingRule=%7B%22rasterFunction%22%3A%22Hillshade%20"
             "Elevation%20Tinted%22%7D",
         "", 2, 0, 16, 0.75, "© USGS 3DEP · The National Map"},
        {"usgsQuadIndex", "Quad index, 7.5' (USGS)", field, "The 7.5-minute quadrangle grid and its sheet names",
         kNationalMapCarto + "/arcgis/rest/services/map_indices/MapServer", "show:4,10", 0, 6, 16, 0.8, tnm},
        {"usgsShadedRelief", "Shaded relief (USGS, US only)", ground,
         "Public-domain hillshade from The National Map, draped over the basemap",
         kNationalMapBasemap + "/arcgis/rest/services/USGSShadedReliefOnly/MapServer/tile/{z}/{y}/{x}", "", 2, 0, 16, 0.55, tnm},
    };
}

} // namespace

// The first call builds the table, which then lives until the program ends. Keep calls out of
// static initialisers in other source files: the server texts that build() reads may not be
// constructed yet.
const std::vector<ExtraOverlay> &extraOverlayCatalog()
{
    static const std::vector<ExtraOverlay> catalog = build();
    return catalog;
}

// Takes the bare id, without the "federal/" of its setting key. A retired id such as nhdHydro has
// no row and gives null.
const ExtraOverlay *findExtraOverlay(const std::string &id)
{
    return base::findRow(extraOverlayCatalog(), &ExtraOverlay::id, id);
}

// Both sides are full setting keys, because two of the four switches moved from "federal/" to
// "poi/". No new key here is also an old key. If that changes, the pair that writes a key must
// stand before the pair that reads it, or the value waits for the next run.
const std::vector<std::pair<std::string, std::string>> &legacyOverlayKeys()
{
    static const std::vector<std::pair<std::string, std::string>> pairs = {
        {"federal/nhdHydro", "federal/usgsHydroCached"},
        {"federal/usgs3depHillshade", "federal/usgsShadedRelief"},
        {"federal/tnmAirports", "poi/aviation"},
        {"federal/tnmRecSites", "poi/trailheads"},
    };
    return pairs;
}

// A second run changes nothing, since the first removed the old keys. Example: nhdHydro true with
// no usgsHydroCached stored ends with usgsHydroCached true and nhdHydro gone; nhdHydro false is
// removed too, and usgsHydroCached stays as it was.
void applyLegacyOverlayKeys(QSettings &settings)
{
    for (const auto &[oldKey, newKey] : legacyOverlayKeys()) {
        const QString from = QString::fromStdString(oldKey);
        if (!settings.contains(from))
            continue;
        const bool on = settings.value(from).toBool();
        settings.remove(from);
        const QString to = QString::fromStdString(newKey);
        // An old switch that was on wins over a new key stored as false; a missing new key counts
        // as false and is written too.
        if (on && !settings.value(to, false).toBool())
            settings.setValue(to, true);
    }
}

} // namespace vesk::map::overlays
