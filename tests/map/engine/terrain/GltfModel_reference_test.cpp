/*
 * Has an outside judge check what the builder makes: each model is written as a binary glTF file,
 * the Khronos validator run under Node reports on it as JSON, and the report must count no errors.
 * The cases stand on either side of the 16-bit index limit, carry the optional normals and
 * colours, or come from buildTerrainMesh.
 */
#include "map/engine/terrain/GltfModelBuilder.h"
#include "map/engine/terrain/TerrainLoader.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vesk::map::engine;
using namespace vesk::test;

namespace {

// A strip of quads over the given number of vertices (an odd last one is
// left unused).
MeshArrays strip(size_t vertices)
{
    MeshArrays mesh;
    const size_t columns = vertices / 2;
    for (size_t i = 0; i < vertices; ++i) {
        // Vertices go in pairs across the strip: vertex 5 is column 2, side 1, height 35 % 13 = 9.
        // The changing heights keep the strip from being flat.
        mesh.positions.insert(mesh.positions.end(), {float(i / 2), float(i % 2), float((i * 7) % 13)});
        mesh.geo.insert(mesh.geo.end(), {float(i) * 1e-3f, 0.5f});
        mesh.shade.push_back(1.0f);
    }
    for (size_t c = 0; c + 1 < columns; ++c) {
        const uint32_t a = uint32_t(c * 2);
        // The two triangles run along their shared edge in opposite directions, so both face the
        // same way.
        mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + 2, a + 2, a + 1, a + 3});
    }
    return mesh;
}

// Writes the model as GLB and returns the validator's report.
nlohmann::json validate(const tinygltf::Model &model, const std::string &name)
{
    const auto dir = makeTempDir("gltf");
    const std::string file = (dir / (name + ".glb")).string();
    tinygltf::TinyGLTF writer;
    // The flags put images and buffers inside the one file, leave out pretty printing and choose
    // the binary form.
    EXPECT_TRUE(writer.WriteGltfSceneToFile(&model, file, true, true, false, true));
    const auto referenceDir = sourceDir() / "tests/reference/gltf";
    std::string out;
    EXPECT_EQ(runCommand("cd " + shellQuote(referenceDir.string()) + " && node validate.cjs " + shellQuote(file), &out), 0);
    // Parsing is told not to throw: output that is not JSON gives a discarded value, which fails
    // the caller's is_object check.
    return nlohmann::json::parse(out, nullptr, false);
}

} // namespace

TEST(GltfModelReference, BuilderModelsPassTheKhronosValidator)
{
    if (!haveProgram("node") || !std::filesystem::exists(sourceDir() / "tests/reference/gltf/node_modules/gltf-validator"))
        VESK_MISSING_TOOL() << "node or the pinned gltf-validator is missing (scripts/setup installs it)";

    MeshArrays coloured = strip(40);
    for (size_t i = 0; i < 40; ++i) {
        coloured.normals.insert(coloured.normals.end(), {0.0f, 0.0f, 1.0f});
        coloured.colours.insert(coloured.colours.end(), {uint8_t(i), 200, 10, 255});
    }
    coloured.blend = true;
    coloured.colour = {0.2, 0.4, 0.6, 0.5};

    TerrainTileJob job;
    job.level = 3;
    job.x = 4;
    job.y = 0;
    const auto rect = tileRectangle(3, 4, 0);
    job.rectangle = {rect.getWest(), rect.getSouth(), rect.getEast(), rect.getNorth()};
    job.geometricError = terrainGeometricError(3, rect);
    vesk::map::tiles::TileLoadResult terrain = buildTerrainMesh(job, {});

    struct Case {
        const char *name;
        tinygltf::Model model;
        int indexType;
    };
    Case cases[] = {
        {"65535 vertices", buildGltfModel({strip(65535), strip(4)}), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT},
        {"65536 vertices", buildGltfModel({strip(65536)}), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT},
        {"normals and colours", buildGltfModel({coloured}), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT},
        {"terrain tile", std::move(std::get<tinygltf::Model>(terrain.contentKind)), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first five characters still tell the cases apart (65535, 65536, norma, terra) and
        // leave no space in the file name.
        const nlohmann::json report = validate(c.model, std::string(c.name).substr(0, 5));
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report["errors"], 0) << report["messages"].dump(1);
        if (c.indexType && !c.model.meshes[0].primitives.empty())
            EXPECT_EQ(c.model.accessors[size_t(c.model.meshes[0].primitives[0].indices)].componentType, c.indexType);
    }
}
