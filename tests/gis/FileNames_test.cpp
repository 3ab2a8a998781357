// The extension and stem of a file name, whatever its separators and case.
#include "gis/FileNames.h"

#include <gtest/gtest.h>

using namespace vesk::gis;

// Runs one table of paths through both functions, which must agree on the last dot of the last
// path component.
TEST(FileNames, ExtensionAndStem)
{
    struct Case {
        const char *path;
        const char *extension;
        const char *stem;
    };
    // A leading dot starts an extension yet stays in the stem: .kml gives kml and .kml. Dots in
    // folder names count for neither.
    const Case cases[] = {
        {"roads.SHP", "shp", "roads"},
        {"/data/a.b.geojson", "geojson", "a.b"},
        {"C:\\maps\\Trip.KMZ", "kmz", "Trip"},
        {".kml", "kml", ".kml"},
        {".hidden", "hidden", ".hidden"},
        {"name.", "", "name"},
        {"folder.d/file", "", "file"},
        {"folder.d\\file", "", "file"},
        {"plain", "", "plain"},
        {"", "", ""},
        {"/vsizip//tmp/x.zip/data/roads.shp", "shp", "roads"},
        {"Straße.GeoJSON", "geojson", "Straße"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fileExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(fileStem(c.path), c.stem) << c.path;
    }
}
