#pragma once

// Shared by the vector import tests: a fixture with a temporary folder that
// needs ogr2ogr, three named places as GeoJSON, and the check that a layer
// read back holds them.
#include "gis/VectorImport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "tests/gis/GisTestTools.h"
#include "tests/support/TestEnvironment.h"

namespace vesk::test::vectorimport {

using namespace vesk::gis;
using namespace vesk::test::gis;

class VectorImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        VESK_REQUIRE_PROGRAM("ogr2ogr", "gdal-bin");
        useSystemGdalData();
        dir = makeTempDir("import");
    }

    std::filesystem::path write(const std::string &name, const std::string &bytes)
    {
        const std::filesystem::path path = dir / name;
        std::filesystem::create_directories(path.parent_path());
        writeFile(path, bytes);
        return path;
    }

    std::filesystem::path dir;
};

// Three named places with a whole number, a real number, a yes/no and a
// date attribute; the source of most fixtures below.
inline const char *const kPlaces = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Alpha","count":3,"ratio":0.5,"flag":true,"day":"2024-05-01"},
 "geometry":{"type":"Point","coordinates":[8.5,47.25]}},
{"type":"Feature","properties":{"name":"Brücke","count":-7,"ratio":12.125,"flag":false,"day":"2023-12-31"},
 "geometry":{"type":"Point","coordinates":[-122.4375,37.75]}},
{"type":"Feature","properties":{"name":"Gamma","count":0,"ratio":null,"flag":true,"day":null},
 "geometry":{"type":"Point","coordinates":[151.125,-33.875]}}]})";

struct Coords {
    double lon;
    double lat;
};
inline const Coords kPlaceCoords[] = {{8.5, 47.25}, {-122.4375, 37.75}, {151.125, -33.875}};
inline const char *const kPlaceNames[] = {"Alpha", "Brücke", "Gamma"};

inline std::string textOf(const Value &value) { return valueToText(value, -1); }

inline void expectPlaces(const ImportResult &result, const std::string &expectedName, const std::string &what,
                         bool namesKept = true)
{
    ASSERT_TRUE(result.error().empty()) << what << ": " << result.error();
    EXPECT_TRUE(result.warnings().empty()) << what << ": " << result.warnings().front();
    ASSERT_EQ(result.valueOrDefault().size(), 1u) << what;
    const FeatureSet &set = result.valueOrDefault()[0];
    EXPECT_EQ(set.name, expectedName) << what;
    EXPECT_EQ(set.kind, GeometryKind::Point) << what;
    ASSERT_EQ(set.features.size(), 3u) << what;
    const int nameField = set.fieldIndex("name");
    // Some writers (FlatGeobuf's spatial index) reorder features: each place
    // is found by its position.
    for (std::size_t i = 0; i < 3; ++i) {
        const Feature *found = nullptr;
        for (const Feature &f : set.features) {
            ASSERT_EQ(f.geometry.kind, GeometryKind::Point) << what;
            ASSERT_EQ(f.geometry.parts.size(), 1u) << what;
            ASSERT_EQ(f.geometry.parts[0].size(), 1u) << what;
            const Coord c = f.geometry.parts[0][0];
            if (std::fabs(c.lon - kPlaceCoords[i].lon) < 1e-6 && std::fabs(c.lat - kPlaceCoords[i].lat) < 1e-6)
                found = &f;
        }
        ASSERT_NE(found, nullptr) << what << ": no feature at place " << i;
        EXPECT_EQ(found->values.size(), set.fields.size()) << what;
        if (namesKept) {
            ASSERT_GE(nameField, 0) << what;
            EXPECT_EQ(textOf(found->values[nameField]), kPlaceNames[i]) << what;
        }
    }
}

} // namespace vesk::test::vectorimport
