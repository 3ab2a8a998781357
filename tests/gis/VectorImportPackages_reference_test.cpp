// Import of files in several pieces: shapefiles with their side files, and
// zip and KMZ packages.
#include "tests/gis/VectorImportFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace vesk::gis;
using namespace vesk::test;
using namespace vesk::test::gis;
using namespace vesk::test::vectorimport;
namespace fs = std::filesystem;

// Packs and reshapes files built from kPlaces, then checks that openDataFile still finds the three
// places in them. ogr2ogr first turns the GeoJSON source into the inner format; a step then ages,
// deletes or zips files before the import. expectPlaces compares the good results, and its second
// argument shows that a package gives its own stem to the layer, not the name of the file inside.
// Packages without usable data must give an empty list and an error.
TEST_F(VectorImport, ReadingAShapefileLeavesItsFilesAlone)
{
    const fs::path source = write("source.geojson", kPlaces);
    const fs::path shp = dir / "keep.shp";
    makeWithOgr2ogr(source, shp, "ESRI Shapefile");
    // Two days back, so that a write during the import would move a time stamp by far more than
    // any clock step.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const char *ext : {".shp", ".shx", ".dbf", ".prj"})
        fs::last_write_time(dir / (std::string("keep") + ext), old);
    expectPlaces(openDataFile(shp.string()), "keep", "shapefile");
    // Listing the layers must leave the files alone too, so it runs before the times are compared.
    EXPECT_EQ(listSourceLayers(shp.string()).valueOrDefault().size(), 1u);
    for (const char *ext : {".shp", ".shx", ".dbf", ".prj"})
        EXPECT_EQ(fs::last_write_time(dir / (std::string("keep") + ext)), old) << ext;
}

TEST_F(VectorImport, ShapefileWithoutIndexIsRestored)
{
    const fs::path source = write("source.geojson", kPlaces);
    const fs::path shp = dir / "noindex.shp";
    makeWithOgr2ogr(source, shp, "ESRI Shapefile");
    // The .dbf and .prj stay, so only the record offsets kept in the .shx are gone.
    fs::remove(dir / "noindex.shx");
    expectPlaces(openDataFile(shp.string()), "noindex", "shapefile without .shx");
}

TEST_F(VectorImport, ZipPackages)
{
    const fs::path source = write("source.geojson", kPlaces);
    fs::create_directories(dir / "pack" / "data");
    makeWithOgr2ogr(source, dir / "pack" / "data" / "roads.shp", "ESRI Shapefile");
    std::string out;
    // The cd makes the entry paths start at data/, which puts the shapefile one folder down.
    ASSERT_EQ(runCommand("cd " + shellQuote((dir / "pack").string()) + " && zip -qr ../bundle.zip data 2>&1", &out), 0) << out;
    expectPlaces(openDataFile((dir / "bundle.zip").string()), "bundle", "zip with a folder");

    // A zip with no known data file is opened as a whole.
    fs::create_directories(dir / "raw");
    writeFile(dir / "raw" / "notes.txt", "nothing here");
    ASSERT_EQ(runCommand("cd " + shellQuote((dir / "raw").string()) + " && zip -q ../raw.zip notes.txt 2>&1", &out), 0);
    const ImportResult raw = openDataFile((dir / "raw.zip").string());
    EXPECT_TRUE(raw.valueOrDefault().empty());
    EXPECT_FALSE(raw.error().empty());
}

TEST_F(VectorImport, KmzPackages)
{
    const fs::path source = write("source.geojson", kPlaces);
    fs::create_directories(dir / "kmz" / "files");
    // The KML lies below files/, not at the top of the package.
    makeWithOgr2ogr(source, dir / "kmz" / "files" / "doc.kml", "KML");
    std::string out;
    ASSERT_EQ(runCommand("cd " + shellQuote((dir / "kmz").string()) + " && zip -qr ../trip.kmz files 2>&1", &out), 0);
    expectPlaces(openDataFile((dir / "trip.kmz").string()), "trip", "kmz with a folder");

    // GDAL's KMZ writer puts the features into layer documents that the main
    // document links to.
    makeWithOgr2ogr(source, dir / "linked.kmz", "LIBKML");
    expectPlaces(openDataFile((dir / "linked.kmz").string()), "linked", "kmz with linked layer documents");

    fs::create_directories(dir / "pics");
    writeFile(dir / "pics" / "a.png", "\x89PNG\r\n\x1a\n");
    ASSERT_EQ(runCommand("cd " + shellQuote((dir / "pics").string()) + " && zip -q ../pics.KMZ a.png 2>&1", &out), 0);
    // The upper-case extension must still lead to the KMZ branch, as its own error text shows.
    const ImportResult images = openDataFile((dir / "pics.KMZ").string());
    EXPECT_EQ(images.error(), "the KMZ holds no KML document");
    EXPECT_TRUE(images.valueOrDefault().empty());
}
