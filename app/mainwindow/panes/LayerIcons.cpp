/*
 * Turns a row id into an icon name through one function-local hash, filled from a table of literal
 * pairs. The first call fills the hash and later calls only read it, so no caller has to prepare
 * anything. An id outside the table still gets an icon name, so callers need not test the result.
 */
#include "app/mainwindow/panes/LayerIcons.h"

#include <QHash>

namespace vesk::app::mainwindow {

QString layerIconName(const QString &id)
{
    // C++ runs the initialiser of a local static a single time and makes threads that arrive
    // meanwhile wait until the hash is complete.
    static const QHash<QString, QString> table = [] {
        static const char *const pairs[][2] = {
            {"buildings", "apartment"},
            {"allroads", "add_road"},
            {"highways", "road"},
            {"railways", "train"},
            {"borders", "flag"},
            {"countylines", "border_outer"},
            {"parks", "park"},
            {"water", "water"},
            {"rivers", "stream"},
            {"trails", "hiking"},
            {"offroad", "fork_right"},
            {"contours", "elevation"},
            {"traillabels", "signpost"},
            {"oceannames", "sailing"},
            {"placenames", "location_city"},
            {"powerlines", "electric_bolt"},
            {"camps", "camping"},
            {"viewpoints", "panorama"},
            {"peaks", "mountain_flag"},
            {"fishing", "phishing"},
            {"boatlaunches", "directions_boat"},
            {"parking", "local_parking"},
            {"businesses", "storefront"},
            {"medical", "emergency"},
            {"watersources", "water_drop"},
            {"trailheads", "directions_walk"},
            {"passes", "landscape"},
            {"caves", "landslide"},
            {"aviation", "flight"},
            {"sar", "sos"},
            {"crossings", "waves"},
            {"usfsTrails", "hiking"},
            {"tnmTrails", "route"},
            {"usfsMvum", "directions_car"},
            {"usfsRecSites", "camping"},
            {"usfsRoads", "add_road"},
            {"tnmRoads", "road"},
            {"tnmWilderness", "forest"},
            {"tnmForests", "park"},
            {"tnmRefuges", "pets"},
            {"usgsWatersheds", "water"},
            {"femaFlood", "flood"},
            {"nwiWetlands", "grass"},
            {"tnmEmergency", "emergency"},
            {"gnisNames", "label"},
            {"blmPlss", "grid_4x4"},
            {"usfsOwnership", "fence"},
            {"usgsHydroCached", "waves"},
            {"usgs3depTint", "gradient"},
            {"usgsQuadIndex", "grid_view"},
            {"usgsShadedRelief", "landscape"},
        };
        QHash<QString, QString> icons;
        // insert() replaces the value of a key already present, so of two pairs with the same id
        // the later would win.
        for (const auto &pair : pairs)
            icons.insert(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
        return icons;
    }();
    // The match is case-sensitive: usfsRoads gives add_road, while usfsroads would fall through to
    // the default. value() adds no entry for an unknown id.
    return table.value(id, QStringLiteral("layers"));
}

} // namespace vesk::app::mainwindow
