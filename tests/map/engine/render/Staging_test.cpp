// Model staging without a GL context: primitives, indices and mirroring
// of a model's nodes, and the height grids of terrain models.
#include "map/engine/render/Staging.h"
#include "tests/support/GlbFixtures.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <cstring>
#include <vector>

namespace {

using namespace vesk::map::engine;

// A model with one buffer holding positions (4 vertices), normals of
// another count, and indices; primitives and extras set by each case.
tinygltf::Model quadModel()
{
    tinygltf::Model m;
    tinygltf::Buffer buffer;
    const float positions[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    // The three arrays lie end to end: positions take bytes 0 to 47, normals 48 to 83 and indices
    // 84 to 95. The views below repeat these offsets, so a change to one array's length moves
    // those after it.
    buffer.data.resize(sizeof positions + sizeof normals + sizeof indices);
    std::memcpy(buffer.data.data(), positions, sizeof positions);
    std::memcpy(buffer.data.data() + sizeof positions, normals, sizeof normals);
    std::memcpy(buffer.data.data() + sizeof positions + sizeof normals, indices, sizeof indices);
    m.buffers.push_back(buffer);
    const auto view = [&](size_t offset, size_t length) {
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = offset;
        v.byteLength = length;
        m.bufferViews.push_back(v);
        return int(m.bufferViews.size() - 1);
    };
    const auto accessor = [&](int bufferView, int componentType, int type, size_t count) {
        tinygltf::Accessor a;
        a.bufferView = bufferView;
        a.componentType = componentType;
        a.type = type;
        a.count = count;
        m.accessors.push_back(a);
        return int(m.accessors.size() - 1);
    };
    // The order of these calls gives the accessors their numbers 0, 1 and 2, which the primitives
    // below use. In glTF 5126 means float and 5123 unsigned short.
    accessor(view(0, sizeof positions), 5126, TINYGLTF_TYPE_VEC3, 4);
    accessor(view(sizeof positions, sizeof normals), 5126, TINYGLTF_TYPE_VEC3, 3);
    accessor(view(sizeof positions + sizeof normals, sizeof indices), 5123, TINYGLTF_TYPE_SCALAR, 6);
    tinygltf::Mesh mesh;
    tinygltf::Primitive p;
    p.attributes["POSITION"] = 0;
    p.attributes["NORMAL"] = 1; // wrong count: staged unlit
    p.indices = 2;
    p.mode = 4;
    mesh.primitives.push_back(p);
    tinygltf::Primitive noPositions;
    noPositions.attributes["NORMAL"] = 1;
    mesh.primitives.push_back(noPositions);
    // Without indices the draw must take its count from the position accessor, which holds 4
    // vertices.
    tinygltf::Primitive unindexed;
    unindexed.attributes["POSITION"] = 0;
    unindexed.mode = 4;
    mesh.primitives.push_back(unindexed);
    // The tests go on to change node 0 and mesh 0 of the model, so both must exist after this
    // call.
    vesk::test::setOnlyMesh(m, std::move(mesh));
    tinygltf::Value::Object extras;
    extras["gltfUpAxis"] = tinygltf::Value(2);
    m.extras = tinygltf::Value(extras);
    return m;
}

TEST(Staging, PrimitivesIndicesAndMirroring)
{
    tinygltf::Model model = quadModel();
    StagedTile out;
    stageModel(model, glm::dmat4(1.0), out);
    // The draws keep the order of their primitives, so draw 0 is the indexed one and draw 1 the
    // unindexed one. The assertion stops the test before either is read if one is missing.
    ASSERT_EQ(out.draws.size(), 2u) << "the primitive without positions is left out";
    const StagedDraw &indexed = out.draws[0];
    EXPECT_EQ(indexed.indexType, 5123u);
    EXPECT_EQ(indexed.count, 6);
    // Six indices of two bytes each; they stay 16-bit as in the model.
    EXPECT_EQ(indexed.indexBytes.size(), 12u);
    EXPECT_FALSE(indexed.lit) << "normals of another count are not staged";
    ASSERT_EQ(indexed.attributes.size(), 1u);
    // Three floats of four bytes, tightly packed, since the view sets no stride of its own.
    EXPECT_EQ(indexed.attributes[0].stride, 12);
    const StagedDraw &plain = out.draws[1];
    // Index type 0 marks a draw without indices.
    EXPECT_EQ(plain.indexType, 0u);
    EXPECT_EQ(plain.count, 4);
    EXPECT_TRUE(plain.indexBytes.empty());
    EXPECT_FALSE(out.isTerrain);

    // A mirroring node transform.
    model.nodes[0].scale = {-1.0, 1.0, 1.0};
    StagedTile mirrored;
    stageModel(model, glm::dmat4(1.0), mirrored);
    // A scale of -1 on one axis makes the determinant negative, and turning the axes cannot change
    // that sign, so the staged transform still shows that the triangles' winding is reversed.
    EXPECT_LT(glm::determinant(glm::dmat3(mirrored.draws[0].transform)), 0.0);
}

TEST(Staging, TerrainGridsComeOnlyFromTerrainModelsThatHoldThem)
{
    // A 65-vertex row of positions at the equator: one grid row.
    tinygltf::Model model = quadModel();
    // The vertices are (0, c, 0) for c from 0 to 64, one unit apart and close to the local origin;
    // the transform below carries them out to the globe's surface.
    std::vector<float> row;
    for (int c = 0; c < 65; ++c)
        for (float v : {0.0f, float(c), 0.0f})
            row.push_back(v);
    tinygltf::Buffer b;
    b.data.resize(row.size() * 4);
    std::memcpy(b.data.data(), row.data(), b.data.size());
    model.buffers.push_back(b);
    tinygltf::BufferView v;
    // Buffer 0 still holds the quad's data, so the row is the second buffer.
    v.buffer = 1;
    v.byteLength = b.data.size();
    model.bufferViews.push_back(v);
    tinygltf::Accessor a;
    a.bufferView = int(model.bufferViews.size() - 1);
    a.componentType = 5126;
    a.type = TINYGLTF_TYPE_VEC3;
    a.count = 65;
    model.accessors.push_back(a);
    // Only the first primitive is kept, and its attributes are replaced whole, which also drops
    // the normals. Its indices go too, as they belong to the quad; -1 means none in tinygltf.
    model.meshes[0].primitives.resize(1);
    model.meshes[0].primitives[0].attributes = {{"POSITION", int(model.accessors.size() - 1)}};
    model.meshes[0].primitives[0].indices = -1;
    // This is a copy that keeps the up axis set by quadModel. Each later change to it reaches the
    // model only when it is assigned back to model.extras.
    auto extras = model.extras.Get<tinygltf::Value::Object>();
    extras["veskGrid"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(0), tinygltf::Value(0), tinygltf::Value(0),
                                                                tinygltf::Value(1), tinygltf::Value(0)});
    model.extras = tinygltf::Value(extras);
    glm::dmat4 transform(1.0);
    // Column 3 of a GLM matrix is the translation. It puts vertex 0 on the equator 25 metres above
    // the WGS 84 radius of 6,378,137 metres, which is the height the grid must give back.
    transform[3] = glm::dvec4(6'378'137.0 + 25.0, 0.0, 0.0, 1.0);

    StagedTile notTerrain;
    stageModel(model, transform, notTerrain);
    EXPECT_FALSE(notTerrain.terrain.has_value()) << "no veskGeoOrigin: no grid";

    // With the grid entry unchanged, the origin alone turns the same model into terrain; its first
    // value is the longitude read below.
    extras["veskGeoOrigin"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(-180.0), tinygltf::Value(-85.0)});
    model.extras = tinygltf::Value(extras);
    StagedTile terrain;
    stageModel(model, transform, terrain);
    EXPECT_TRUE(terrain.isTerrain);
    EXPECT_EQ(terrain.originLongitude, -180.0);
    // An assertion, because the next line reads through the optional.
    ASSERT_TRUE(terrain.terrain.has_value());
    EXPECT_NEAR(terrain.terrain->heights[0], 25.0, 1e-3);

    // The fourth entry goes from 1 to 2 rows: 2 × 65 needs 130 vertices and the accessor has 65.
    extras["veskGrid"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(0), tinygltf::Value(0), tinygltf::Value(0),
                                                                tinygltf::Value(2), tinygltf::Value(0)});
    model.extras = tinygltf::Value(extras);
    StagedTile tooMany;
    stageModel(model, transform, tooMany);
    // A grid that does not fit costs only the heights; the mesh is still staged for drawing.
    EXPECT_EQ(tooMany.draws.size(), 1u);
    EXPECT_FALSE(tooMany.terrain.has_value()) << "more rows than grid vertices";
}

} // namespace
