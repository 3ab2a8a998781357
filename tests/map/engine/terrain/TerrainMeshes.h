/*
 * Loads a single terrain tile and unpacks its glTF model into plain arrays that tests can index.
 * load builds a tile, waits for the loader and copies the attributes, indices and extras out of
 * the model. vertexAt then reverses the positioning: it adds the tile centre to a stored position
 * and converts the sum to degrees and height, so it must get the same level, x and y as load.
 */
#pragma once

// Terrain meshes loaded through the terrain loader as a tileset would load
// them, with their arrays read back, for the terrain tests.

#include "map/engine/io/AssetContext.h"
#include "map/engine/terrain/TerrainLoader.h"
#include "map/tiles/gltf/GltfHelpers.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <numbers>
#include <vector>

namespace vesk::test::terrain {

using namespace vesk::map::engine;
using vesk::map::tiles::Tile;

inline constexpr double kRad = std::numbers::pi / 180.0;

// The arrays are copies, but model owns nothing: it points into result and is valid only while
// that content stays in place.
struct Mesh {
    vesk::map::tiles::TileLoadResult result;
    const tinygltf::Model *model = nullptr;
    // Three, two and one floats per vertex, in the same vertex order.
    std::vector<float> positions, geo, shade;
    std::vector<uint32_t> indices;
    // grid holds level, x, y, row count and row offset; origin holds the west and south edges in
    // degrees.
    std::vector<double> grid, origin;
    int indexType = 0;
};

// Loads one terrain tile through the loader, as a tileset would.
inline Mesh load(vesk::map::engine::TerrainLoader &loader, int32_t level, int64_t x, int64_t y)
{
    std::vector<Tile> children;
    addTerrainChildTile(&loader, nullptr, children, level, x, y, -500, 9000);
    const AssetContext &context = vesk::test::assetContext();
    const vesk::map::tiles::TileLoadInput input{
        children[0], context.asyncSystem, context.accessor, nullptr, {}, vesk::map::tiles::Ellipsoid::WGS84};
    Mesh mesh;
    mesh.result = loader.loadTileContent(input).wait();
    // Throws when the load produced no model, so a failed load ends the test here.
    mesh.model = &std::get<tinygltf::Model>(mesh.result.contentKind);
    const tinygltf::Primitive &primitive = mesh.model->meshes.at(0).primitives.at(0);
    mesh.positions = *vesk::map::tiles::readFloatAccessor(*mesh.model, vesk::map::tiles::findAttribute(primitive, "POSITION"), 3);
    mesh.geo = *vesk::map::tiles::readFloatAccessor(*mesh.model, vesk::map::tiles::findAttribute(primitive, kGeoAttribute), 2);
    mesh.shade =
        *vesk::map::tiles::readFloatAccessor(*mesh.model, vesk::map::tiles::findAttribute(primitive, kShadeAttribute), 1);
    mesh.indices = *vesk::map::tiles::readTriangleIndices(*mesh.model, primitive, mesh.positions.size() / 3);
    mesh.indexType = mesh.model->accessors.at(size_t(primitive.indices)).componentType;
    mesh.grid = *vesk::map::tiles::numberArrayExtra(mesh.model->extras, kGridExtra, 5);
    mesh.origin = *vesk::map::tiles::numberArrayExtra(mesh.model->extras, kGeoOriginExtra, 2);
    return mesh;
}

// Longitude, latitude (degrees) and height of vertex i.
inline vesk::map::tiles::Cartographic vertexAt(const Mesh &mesh, int32_t level, int64_t x, int64_t y, size_t i)
{
    const auto rect = tileRectangle(level, x, y);
    const auto centre = rect.computeCenter();
    const glm::dvec3 origin =
        vesk::map::tiles::Ellipsoid::WGS84.cartographicToCartesian({centre.longitude, centre.latitude, 0.0});
    // Positions are stored relative to the tile centre at height 0. Adding them in double keeps
    // the precision that floats would lose at the size of the earth.
    const glm::dvec3 p = origin + glm::dvec3(mesh.positions[i * 3], mesh.positions[i * 3 + 1], mesh.positions[i * 3 + 2]);
    auto c = *vesk::map::tiles::Ellipsoid::WGS84.cartesianToCartographic(p);
    // Degrees, unlike the radians the ellipsoid functions work in.
    return {c.longitude / kRad, c.latitude / kRad, c.height};
}

} // namespace vesk::test::terrain
