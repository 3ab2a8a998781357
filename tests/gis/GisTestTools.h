#pragma once

// Helpers for the GIS tests: fixtures made with GDAL's own command-line
// tools, and what those tools say about the files the program wrote.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/TestEnvironment.h"

namespace vesk::test::gis {

// Points the library at Debian's GDAL and PROJ support files.
void useSystemGdalData();

// The text quoted for /bin/sh.
using vesk::test::shellQuote;

// Runs a GDAL utility (ogr2ogr, ogrinfo, …) with its arguments; the
// combined output lands in `out`. Returns the exit status.
int runTool(const std::string &commandLine, std::string *out = nullptr);

// Writes GeoJSON text to `path` and converts it with ogr2ogr into `target`
// (format chosen with -f `driver`, extra arguments appended). Fails the
// current test when ogr2ogr fails.
void makeWithOgr2ogr(const std::filesystem::path &geojsonSource, const std::filesystem::path &target, const std::string &driver,
                     const std::string &extraArguments = "");

// One layer as ogrinfo reports it.
struct OgrLayerSummary {
    std::string name;
    std::string geometry; // "Point", "Multi Line String", "None", …
    long long featureCount = -1;
    std::map<std::string, std::string> fieldTypes; // field name -> "String", "Integer64(Boolean)", …
    std::string spatialReference;                  // the WKT text ogrinfo prints, possibly empty
};

// `ogrinfo -ro -al -so` of a file, one entry per layer in file order;
// `extraArguments` go before the file name (open options).
std::vector<OgrLayerSummary> ogrSummary(const std::filesystem::path &path, const std::string &extraArguments = "");

// The features of one layer (or the only layer when `layer` is empty) as
// GeoJSON written by ogr2ogr: {"type":"FeatureCollection","features":[…]}.
nlohmann::json ogrFeatures(const std::filesystem::path &path, const std::string &layer = "");

// Every file and folder directly in `folder`, by name, sorted.
std::vector<std::string> folderListing(const std::filesystem::path &folder);

} // namespace vesk::test::gis
