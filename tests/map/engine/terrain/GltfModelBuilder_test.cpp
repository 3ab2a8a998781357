/*
 * Builds small glTF models in memory with buildGltfModel, then checks the result and the helpers
 * that read, transform, ray-cast and strip it. Meshes come from triangle, withVertices and
 * roughGround; a test either looks at the finished model or first alters its accessors, nodes,
 * extras or materials by hand. Two tests use one result as the measure of another: rays cast
 * together against the same rays cast singly, and a model after keepRayCastGeometry against the
 * untouched one. Random rays come from fixed seeds, so a failure repeats.
 */
#include "map/engine/terrain/GltfModelBuilder.h"
#include "map/tiles/gltf/GltfHelpers.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <random>
#include <stdexcept>

using namespace vesk::map::engine;
using namespace vesk::map::tiles;

namespace {

// A right triangle with legs of 10 at height z, wound anticlockwise seen from above, so its front
// faces +z. The ray tests depend on this winding to tell front from back.
MeshArrays triangle(float z = 0.0f)
{
    MeshArrays mesh;
    mesh.positions = {0, 0, z, 10, 0, z, 0, 10, z};
    mesh.indices = {0, 1, 2};
    return mesh;
}

// Joins the first two vertices to the last, so the highest index is count - 1. All lie on the x
// axis, so the triangle has no area and serves to test storage, not rays. Pass at least 3, or the
// corners are not distinct.
MeshArrays withVertices(size_t count)
{
    MeshArrays mesh;
    mesh.positions.resize(count * 3, 0.0f);
    for (size_t i = 0; i < count; ++i)
        mesh.positions[i * 3] = float(i);
    mesh.indices = {0, 1, uint32_t(count - 1)};
    return mesh;
}

} // namespace

TEST(GltfModelBuilder, EmptyListGivesTheBareModel)
{
    const tinygltf::Model model = buildGltfModel({});
    EXPECT_EQ(model.asset.version, "2.0");
    // 2 counts the axes from x = 0, so z is up; applyGltfUpAxisTransform then leaves the model
    // unturned.
    EXPECT_EQ(numberExtra(model.extras, "gltfUpAxis"), 2.0);
    ASSERT_EQ(model.buffers.size(), 1u);
    EXPECT_TRUE(model.buffers[0].data.empty());
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_TRUE(model.meshes[0].primitives.empty());
    ASSERT_EQ(model.nodes.size(), 1u);
    EXPECT_EQ(model.nodes[0].mesh, 0);
    ASSERT_EQ(model.scenes.size(), 1u);
    EXPECT_EQ(model.scenes[0].nodes, std::vector<int>{0});
    EXPECT_EQ(model.defaultScene, 0);
}

TEST(GltfModelBuilder, IndexTypeFollowsTheVertexCount)
{
    struct Case {
        size_t vertices;
        int componentType;
        size_t indexBytes;
    };
    // 65535 vertices reach index 65534 and stay in 16 bits. 65536 would reach 65535, which glTF
    // keeps as the restart value for shorts, so the builder has to widen at that count. Three
    // indices then take 3 × 4 = 12 bytes instead of 6.
    for (const Case &c :
         {Case{3, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 6}, Case{65535, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 6},
          Case{65536, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, 12}}) {
        SCOPED_TRACE(c.vertices);
        const tinygltf::Model model = buildGltfModel({withVertices(c.vertices)});
        const tinygltf::Primitive &primitive = model.meshes[0].primitives.at(0);
        const tinygltf::Accessor &indices = model.accessors.at(size_t(primitive.indices));
        EXPECT_EQ(indices.componentType, c.componentType);
        EXPECT_EQ(model.bufferViews.at(size_t(indices.bufferView)).byteLength, c.indexBytes);
        EXPECT_EQ(model.bufferViews.at(size_t(indices.bufferView)).target, 34963);
        const auto read = readTriangleIndices(model, primitive, c.vertices);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, (std::vector<uint32_t>{0, 1, uint32_t(c.vertices - 1)}));
    }
}

TEST(GltfModelBuilder, AttributesViewsAndMaterials)
{
    MeshArrays first = triangle();
    // The extremes of each axis sit at different vertices: x runs -1.5, 4, 7, y runs 2, -5, 8 and
    // z runs 3, 6, -9.25. The bounds expected below therefore come out right only if taken per
    // component.
    first.positions = {-1.5f, 2, 3, 4, -5, 6, 7, 8, -9.25f};
    first.colours = {1, 2, 3, 4, 5, 6, 7, 8}; // one vertex short: left out
    first.geo = {0, 0, 1, 0, 0, 1};
    first.shade = {1, 0.5f, 1.5f};
    first.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    MeshArrays second = triangle(5);
    second.colours = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    second.blend = true;
    second.doubleSided = true;
    second.colour = {0.25, 0.5, 0.75, 0.5};
    MeshArrays noIndices = triangle();
    noIndices.indices.clear();
    MeshArrays badIndex = triangle();
    badIndex.indices = {0, 1, 3};

    // noIndices and badIndex (a 3 where only 0 to 2 exist) are dropped whole, materials included.
    // noIndices stands between the two good meshes, so finding second at primitive 1 and material
    // 1 shows that a dropped mesh leaves no gap.
    const tinygltf::Model model = buildGltfModel({first, noIndices, second, badIndex});
    ASSERT_EQ(model.meshes[0].primitives.size(), 2u);
    ASSERT_EQ(model.materials.size(), 2u);
    const tinygltf::Primitive &a = model.meshes[0].primitives[0];
    const tinygltf::Primitive &b = model.meshes[0].primitives[1];
    // Three vertices need 12 colour bytes and first has 8, so that one attribute goes while the
    // rest of the mesh stays.
    EXPECT_EQ(findAttribute(a, "COLOR_0"), -1);
    EXPECT_NE(findAttribute(a, "NORMAL"), -1);
    EXPECT_EQ(readFloatAccessor(model, findAttribute(a, kShadeAttribute), 1), (std::vector<float>{1, 0.5f, 1.5f}));
    EXPECT_EQ(readFloatAccessor(model, findAttribute(a, kGeoAttribute), 2), first.geo);
    EXPECT_EQ(readByteVec4Accessor(model, findAttribute(b, "COLOR_0")), second.colours);
    EXPECT_TRUE(model.accessors[size_t(findAttribute(b, "COLOR_0"))].normalized);
    const tinygltf::Accessor &position = model.accessors[size_t(findAttribute(a, "POSITION"))];
    EXPECT_EQ(position.minValues, (std::vector<double>{-1.5, -5, -9.25}));
    EXPECT_EQ(position.maxValues, (std::vector<double>{7, 8, 6}));
    EXPECT_EQ(model.materials[0].alphaMode, "OPAQUE");
    EXPECT_EQ(model.materials[1].alphaMode, "BLEND");
    EXPECT_TRUE(model.materials[1].doubleSided);
    EXPECT_EQ(model.materials[1].pbrMetallicRoughness.baseColorFactor, (std::vector<double>{0.25, 0.5, 0.75, 0.5}));
    // glTF takes a missing metallic factor as 1, so 0 has to be set outright.
    EXPECT_EQ(model.materials[1].pbrMetallicRoughness.metallicFactor, 0.0);
    EXPECT_EQ(model.materials[1].pbrMetallicRoughness.roughnessFactor, 1.0);
    // Views follow each other in the one buffer, each on a 4-byte boundary.
    size_t end = 0;
    for (const tinygltf::BufferView &view : model.bufferViews) {
        EXPECT_EQ(view.byteOffset % 4, 0u);
        // A view may start at most 3 bytes after the last one ended: after one that ends at 6 the
        // next starts at 8.
        EXPECT_GE(view.byteOffset, end);
        EXPECT_LT(view.byteOffset, end + 4);
        EXPECT_EQ(view.byteStride, 0u);
        end = view.byteOffset + view.byteLength;
    }
    EXPECT_EQ(model.buffers[0].data.size(), end);
}

TEST(GltfHelpers, HostileExtrasAndAccessorsAreRefused)
{
    tinygltf::Value::Object extras;
    extras["text"] = tinygltf::Value(std::string("12"));
    extras["nan"] = tinygltf::Value(std::nan(""));
    // One more element than the limit of 5 passed below, and each a valid number, so length alone
    // refuses it.
    extras["long"] = tinygltf::Value(tinygltf::Value::Array(6, tinygltf::Value(1.0)));
    extras["mixed"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(1.0), tinygltf::Value(true)});
    extras["nested"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(tinygltf::Value::Array{})});
    extras["good"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(1), tinygltf::Value(2.5)});
    const tinygltf::Value object(extras);
    for (const char *key : {"text", "nan", "long", "mixed", "nested", "absent"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(numberArrayExtra(object, key, 5));
        EXPECT_FALSE(numberExtra(object, key));
    }
    EXPECT_EQ(numberArrayExtra(object, "good", 5), (std::vector<double>{1, 2.5}));
    EXPECT_FALSE(numberArrayExtra(tinygltf::Value(3.0), "good", 5));

    // Accessors that reach past their buffer, name missing views, or have a
    // stride shorter than an element read as nothing.
    struct Case {
        const char *name;
        std::function<void(tinygltf::Model &)> spoil;
    };
    // Each case spoils one field of a fresh model, and counts on accessor 0 and view 0 being the
    // positions: 3 × 12 = 36 bytes. A count of 4 needs 48. A count of 2^62 times 12 wraps to 0 in
    // 64 bits, so a check of the product alone would let it through. A stride of 4 is below the 12
    // bytes of an element.
    const Case cases[] = {
        {"count past the end", [](tinygltf::Model &m) { m.accessors[0].count = 4; }},
        {"huge count", [](tinygltf::Model &m) { m.accessors[0].count = size_t(1) << 62; }},
        {"offset past the view", [](tinygltf::Model &m) { m.accessors[0].byteOffset = 1000; }},
        {"view past the buffer", [](tinygltf::Model &m) { m.bufferViews[0].byteLength = 1 << 20; }},
        {"missing view", [](tinygltf::Model &m) { m.accessors[0].bufferView = 99; }},
        {"short stride", [](tinygltf::Model &m) { m.bufferViews[0].byteStride = 4; }},
        {"wrong type", [](tinygltf::Model &m) { m.accessors[0].type = TINYGLTF_TYPE_VEC2; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tinygltf::Model model = buildGltfModel({triangle()});
        c.spoil(model);
        EXPECT_FALSE(readFloatAccessor(model, 0, 3));
        // This ray meets the unspoilt triangle at (1, 1, 0), and culling is off, so a miss can
        // only come from the spoilt data.
        EXPECT_FALSE(intersectRayGltfModel({{1, 1, 10}, {0, 0, -1}}, model, false, glm::dmat4(1.0)));
    }
    tinygltf::Model outOfRange = buildGltfModel({triangle()});
    // The triangle uses index 2, and with 2 vertices only 0 and 1 are allowed; one bad index
    // refuses the whole list.
    EXPECT_FALSE(readTriangleIndices(outOfRange, outOfRange.meshes[0].primitives[0], 2));
}

TEST(GltfHelpers, SceneTransformsUpAxisRtcAndRays)
{
    tinygltf::Model model = buildGltfModel({triangle()});
    // A parent node moves its child (the mesh) by 100 along x; a cycle back
    // to the parent is cut off.
    tinygltf::Node parent;
    parent.translation = {100, 0, 0};
    parent.children = {0};
    model.nodes.push_back(parent);
    // The pushed parent is node 1, so the links run from 1 to 0 and back to 1. Only node 0 has a
    // mesh, which makes one visit the right count; following the cycle would never end.
    model.nodes[0].children = {1};
    model.scenes[0].nodes = {1};
    int visits = 0;
    glm::dmat4 seen(0.0);
    forEachPrimitiveInScene(model, glm::dmat4(1.0),
                            [&](const auto &, const auto &, const auto &, const auto &, const glm::dmat4 &t) {
                                ++visits;
                                seen = t;
                            });
    EXPECT_EQ(visits, 1);
    EXPECT_EQ(glm::dvec3(seen[3]), glm::dvec3(100, 0, 0));

    // Ray straight down onto the moved triangle, then from below (a back
    // face, skipped unless double-sided).
    const auto hit = intersectRayGltfModel({{101, 1, 50}, {0, 0, -2}}, model, true, glm::dmat4(1.0));
    ASSERT_TRUE(hit);
    // The direction has length 2, yet the distance is 50, the true length from z = 50 to z = 0,
    // not the 25 steps of the direction.
    EXPECT_NEAR(hit->distance, 50.0, 1e-9);
    EXPECT_NEAR(hit->worldPoint.x, 101.0, 1e-9);
    EXPECT_FALSE(intersectRayGltfModel({{101, 1, -50}, {0, 0, 1}}, model, true, glm::dmat4(1.0)));
    EXPECT_TRUE(intersectRayGltfModel({{101, 1, -50}, {0, 0, 1}}, model, false, glm::dmat4(1.0)));
    EXPECT_FALSE(intersectRayGltfModel({{120, 1, 50}, {0, 0, -1}}, model, true, glm::dmat4(1.0)));
    // A double-sided material wins over the cull argument: the ray from below that missed before
    // now hits.
    model.materials[0].doubleSided = true;
    EXPECT_TRUE(intersectRayGltfModel({{101, 1, -50}, {0, 0, 1}}, model, true, glm::dmat4(1.0)));

    // Up axis: Z from the builder's extra; Y (the glTF default) turns y into z.
    EXPECT_EQ(applyGltfUpAxisTransform(model, glm::dmat4(1.0)), glm::dmat4(1.0));
    model.extras = tinygltf::Value(tinygltf::Value::Object{});
    const glm::dvec4 up = applyGltfUpAxisTransform(model, glm::dmat4(1.0)) * glm::dvec4(0, 1, 0, 0);
    EXPECT_EQ(glm::dvec3(up), glm::dvec3(0, 0, 1));
    // The RTC centre moves the model; a broken one is ignored.
    tinygltf::Value::Object rtc;
    rtc["center"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(1.0), tinygltf::Value(2.0), tinygltf::Value(3.0)});
    model.extensions["CESIUM_RTC"] = tinygltf::Value(rtc);
    EXPECT_EQ(glm::dvec3(applyRtcCenter(model, glm::dmat4(1.0))[3]), glm::dvec3(1, 2, 3));
    rtc["center"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(1.0)});
    model.extensions["CESIUM_RTC"] = tinygltf::Value(rtc);
    EXPECT_EQ(applyRtcCenter(model, glm::dmat4(1.0)), glm::dmat4(1.0));
}

namespace {

// A rough 65 × 65 ground of 1 km on a side (steps, ridges and a spike), as
// a terrain tile is drawn, and a double-sided roof floating over part of it.
std::vector<MeshArrays> roughGround()
{
    MeshArrays ground;
    // 64 cells a side of 1000 / 64 = 15.625 make 4225 vertices, few enough for 16-bit indices, and
    // 8192 triangles.
    constexpr int n = 65;
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n; ++column) {
            const float x = float(column) * 1000.0f / (n - 1);
            const float y = float(row) * 1000.0f / (n - 1);
            float z = 40.0f * std::sin(x / 90.0f) * std::cos(y / 130.0f) + (column % 9 == 0 ? 25.0f : 0.0f);
            // The spike stands at x = y = 30 × 15.625 = 468.75, where the sideways ray of the next
            // test passes at height 300. The other vertices stay at or below 40 + 25 = 65.
            if (row == 30 && column == 30)
                z = 600.0f;
            ground.positions.insert(ground.positions.end(), {x, y, z});
        }
    for (int row = 0; row + 1 < n; ++row)
        for (int column = 0; column + 1 < n; ++column) {
            // a and b lie on this row, c and d beside them on the next. Both triangles run
            // anticlockwise seen from above and share the edge from b to c, so the whole ground
            // has its front upwards.
            const uint32_t a = uint32_t(row * n + column), b = a + 1, c = a + n, d = c + 1;
            ground.indices.insert(ground.indices.end(), {a, b, c, b, d, c});
        }
    MeshArrays roof;
    // At 150 to 170 the roof clears the ground beneath it, and its slanted edge x + y = 700 keeps
    // it away from the spike.
    roof.positions = {200, 200, 150, 500, 200, 150, 200, 500, 170};
    roof.indices = {0, 1, 2};
    roof.doubleSided = true;
    // The order matters to callers: the ground becomes primitive 0 and the roof primitive 1.
    return {ground, roof};
}

} // namespace

TEST(GltfHelpers, SeveralRaysAtOnceFindWhatEachFindsAlone)
{
    const std::vector<MeshArrays> meshes = roughGround();
    const tinygltf::Model model = buildGltfModel(meshes);
    // Placed as a tile is, far from the origin and turned; once mirrored too.
    const glm::dmat4 placed =
        glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(4.2e6, 1.1e6, 4.6e6)), 0.7, glm::normalize(glm::dvec3(1, 2, 3)));
    // Scaling y by -1 makes the determinant negative and turns the winding over in world space.
    // The eye still lies above the ground in the tile's own frame, and the count of hits below
    // must hold with culling on too.
    const glm::dmat4 mirrored = glm::scale(placed, glm::dvec3(1, -1, 1));
    for (const glm::dmat4 &transform : {placed, mirrored}) {
        const auto world = [&](double x, double y, double z) { return glm::dvec3(transform * glm::dvec4(x, y, z, 1.0)); };
        std::vector<Ray> rays;
        std::mt19937 random(7);
        // Targets reach 100 beyond the ground on each side, so some rays miss: about (1000 /
        // 1200)² = 0.69 of them, some 208 of 300, are aimed inside.
        std::uniform_real_distribution<double> across(-100.0, 1100.0);
        const glm::dvec3 eye = world(500, -300, 900);
        for (int i = 0; i < 300; ++i)
            rays.push_back({eye, world(across(random), across(random), 0.0) - eye});
        // Aimed at vertices and along edges of the ground, where a ray only
        // just meets a triangle; from below; sideways through the spike;
        // along the ground's plane; and one without a direction.
        for (int k = 0; k < 65 * 65; k += 97) {
            // 97 has no factor in common with 65, so the steps wander over the columns instead of
            // following one; 44 vertices are picked, the last being 4171.
            const float *p = meshes[0].positions.data() + size_t(k) * 3;
            rays.push_back({eye, world(p[0], p[1], p[2]) - eye});
        }
        // With culling the ground's backs are skipped and this ray goes on to the double-sided
        // roof, since 300 + 300 is below 700; without it the ground is met first.
        rays.push_back({world(300, 300, -500), world(300, 300, 0) - world(300, 300, -500)});
        // Only the spike is as high as 300, so this ray meets it or nothing.
        rays.push_back({world(-200, 468.75, 300), world(1200, 468.75, 300) - world(-200, 468.75, 300)});
        rays.push_back({world(-50, 500, 0), world(1050, 500, 0) - world(-50, 500, 0)});
        rays.push_back({eye, glm::dvec3(0.0)});
        for (const bool cull : {true, false}) {
            SCOPED_TRACE(cull);
            // Each slot starts with a hit in it, so a ray that misses must empty its slot; a stale
            // one would differ from the single cast.
            std::vector<std::optional<GltfRayHit>> together(rays.size(), GltfRayHit{});
            intersectRaysGltfModel(rays, model, cull, transform, together);
            int hits = 0;
            for (size_t r = 0; r < rays.size(); ++r) {
                SCOPED_TRACE(r);
                const std::optional<GltfRayHit> alone = intersectRayGltfModel(rays[r], model, cull, transform);
                ASSERT_EQ(together[r].has_value(), alone.has_value());
                if (!alone)
                    continue;
                ++hits;
                EXPECT_EQ(together[r]->worldPoint, alone->worldPoint);
                EXPECT_EQ(together[r]->distance, alone->distance);
                EXPECT_EQ(together[r]->meshId, alone->meshId);
                EXPECT_EQ(together[r]->primitiveId, alone->primitiveId);
            }
            // Most rays meet the ground: the comparison is of hits, not of misses.
            EXPECT_GT(hits, 200);
        }
    }
    // The slots are the rays': too few is refused, not written past.
    std::vector<Ray> two{{{0, 0, 10}, {0, 0, -1}}, {{1, 1, 10}, {0, 0, -1}}};
    std::vector<std::optional<GltfRayHit>> one(1);
    EXPECT_THROW(intersectRaysGltfModel(two, model, true, glm::dmat4(1.0), one), std::invalid_argument);
}

TEST(GltfHelpers, IndicesAndFloatsOfEveryStoredLayout)
{
    // Four vertices interleaved with a fourth float each (stride 16), and
    // the same triangle list stored in each index type, with a stride.
    tinygltf::Model model = buildGltfModel({triangle()});
    // The -1 after each vertex is filler; one of them in the result would mean the stride was
    // ignored.
    const std::vector<float> interleaved{0, 0, 0, -1, 10, 0, 0, -1, 0, 10, 0, -1, 10, 10, 1.5f, -1};
    const auto addView = [&](const void *bytes, size_t size, size_t stride) {
        tinygltf::Buffer buffer;
        buffer.data.assign(static_cast<const unsigned char *>(bytes), static_cast<const unsigned char *>(bytes) + size);
        model.buffers.push_back(buffer);
        tinygltf::BufferView view;
        view.buffer = int(model.buffers.size() - 1);
        view.byteLength = size;
        view.byteStride = stride;
        model.bufferViews.push_back(view);
        return int(model.bufferViews.size() - 1);
    };
    const auto addAccessor = [&](int view, int componentType, int type, size_t count) {
        tinygltf::Accessor accessor;
        accessor.bufferView = view;
        accessor.componentType = componentType;
        accessor.type = type;
        accessor.count = count;
        model.accessors.push_back(accessor);
        return int(model.accessors.size() - 1);
    };
    const int positions = addAccessor(addView(interleaved.data(), interleaved.size() * 4, 16), TINYGLTF_COMPONENT_TYPE_FLOAT,
                                      TINYGLTF_TYPE_VEC3, 4);
    const auto floats = readFloatAccessor(model, positions, 3);
    ASSERT_TRUE(floats);
    EXPECT_EQ(*floats, (std::vector<float>{0, 0, 0, 10, 0, 0, 0, 10, 0, 10, 10, 1.5f}));

    const std::vector<uint32_t> triangles{0, 1, 2, 1, 3, 2, 3};
    struct Case {
        const char *name;
        int componentType;
        size_t size;
    };
    for (const Case &c :
         {Case{"bytes", TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, 1}, Case{"shorts", TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 2},
          Case{"ints", TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, 4}}) {
        SCOPED_TRACE(c.name);
        // Each index in a slot of 4 bytes, little-endian, the rest filled.
        const auto stored = [&](const std::vector<uint32_t> &values) {
            std::vector<unsigned char> bytes;
            // Lowest byte first: 255 as a short becomes ff 00 ee ee. Reading a byte or short too
            // wide, or ignoring its stride, would pull in ee and give an index far past the four
            // vertices.
            for (const uint32_t v : values)
                for (size_t b = 0; b < 4; ++b)
                    bytes.push_back(b < c.size ? static_cast<unsigned char>(v >> (8 * b)) : 0xee);
            return bytes;
        };
        const std::vector<unsigned char> bytes = stored(triangles);
        tinygltf::Primitive primitive;
        primitive.attributes["POSITION"] = positions;
        primitive.indices = addAccessor(addView(bytes.data(), bytes.size(), 4), c.componentType, TINYGLTF_TYPE_SCALAR, 7);
        const auto read = readTriangleIndices(model, primitive, 4);
        ASSERT_TRUE(read);
        // The seventh index is no whole triangle and is left out.
        EXPECT_EQ(*read, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
        EXPECT_FALSE(readTriangleIndices(model, primitive, 3)) << "an index past the vertices";
        // 255 is the largest byte, and is read as an ordinary index here: accepted with 256
        // vertices, refused with 255, because an index must be below the count.
        const std::vector<unsigned char> large = stored({0, 1, 255});
        primitive.indices = addAccessor(addView(large.data(), large.size(), 4), c.componentType, TINYGLTF_TYPE_SCALAR, 3);
        EXPECT_EQ(readTriangleIndices(model, primitive, 256), (std::vector<uint32_t>{0, 1, 255}));
        EXPECT_FALSE(readTriangleIndices(model, primitive, 255));
    }
}

TEST(GltfHelpers, AModelKeptForRayCastsIsMetWhereItWas)
{
    // The rough ground as a terrain tile carries it: normals, places, shade
    // and two overlay sets beside its positions, and an image.
    std::vector<MeshArrays> meshes = roughGround();
    for (MeshArrays &mesh : meshes) {
        // The values do not matter, only their bulk: the ground's positions take 4225 × 12 =
        // 50,700 bytes and its 24,576 short indices 49,152, and these added arrays must outweigh
        // both for the halving check below.
        const size_t vertices = mesh.positions.size() / 3;
        mesh.normals.assign(vertices * 3, 0.5f);
        mesh.geo.assign(vertices * 2, 0.25f);
        mesh.shade.assign(vertices, 1.0f);
        mesh.overlay[0].assign(vertices * 2, 0.75f);
        mesh.overlay[1].assign(vertices * 2, 0.125f);
    }
    const glm::dmat4 placed =
        glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(4.2e6, 1.1e6, 4.6e6)), 0.7, glm::normalize(glm::dvec3(1, 2, 3)));
    const auto world = [&](double x, double y, double z) { return glm::dvec3(placed * glm::dvec4(x, y, z, 1.0)); };
    std::vector<Ray> rays;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> across(-100.0, 1100.0);
    const glm::dvec3 eye = world(500, -300, 900);
    for (int i = 0; i < 200; ++i)
        rays.push_back({eye, world(across(random), across(random), 0.0) - eye});
    rays.push_back({world(300, 300, -500), world(300, 300, 0) - world(300, 300, -500)}); // from below, at the roof

    struct Case {
        const char *name;
        std::function<void(tinygltf::Model &)> change;
    };
    // Each change is made before the copy is taken, so keepRayCastGeometry itself has to cope with
    // missing, oversized, mistyped or shared accessors.
    const Case cases[] = {
        {"as built", [](tinygltf::Model &) {}},
        {"the roof without indices", [](tinygltf::Model &m) { m.meshes[0].primitives[1].indices = -1; }},
        {"the ground's indices past their buffer",
         [](tinygltf::Model &m) { m.accessors[size_t(m.meshes[0].primitives[0].indices)].count = size_t(1) << 40; }},
        {"the ground's positions of the wrong type",
         [](tinygltf::Model &m) {
             m.accessors[size_t(findAttribute(m.meshes[0].primitives[0], "POSITION"))].type = TINYGLTF_TYPE_VEC2;
         }},
        {"positions shared by two primitives",
         [](tinygltf::Model &m) {
             m.meshes[0].primitives[1].attributes["POSITION"] = findAttribute(m.meshes[0].primitives[0], "POSITION");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tinygltf::Model model = buildGltfModel(meshes);
        c.change(model);
        tinygltf::Image image;
        image.width = image.height = 64;
        image.image.assign(64 * 64 * 4, 200);
        model.images.push_back(image);
        const size_t wholeBytes = model.buffers[0].data.size();
        tinygltf::Model kept = model;
        keepRayCastGeometry(kept);

        for (const bool cull : {true, false}) {
            std::vector<std::optional<GltfRayHit>> before(rays.size()), after(rays.size());
            intersectRaysGltfModel(rays, model, cull, glm::dmat4(1.0), before);
            intersectRaysGltfModel(rays, kept, cull, glm::dmat4(1.0), after);
            for (size_t r = 0; r < rays.size(); ++r) {
                SCOPED_TRACE(r);
                ASSERT_EQ(after[r].has_value(), before[r].has_value());
                if (!before[r])
                    continue;
                EXPECT_EQ(after[r]->worldPoint, before[r]->worldPoint);
                EXPECT_EQ(after[r]->meshId, before[r]->meshId);
                EXPECT_EQ(after[r]->primitiveId, before[r]->primitiveId);
            }
        }
        // Only positions stay, in a buffer of their bytes and the indices'.
        size_t needed = 0;
        for (const tinygltf::Primitive &primitive : kept.meshes[0].primitives) {
            for (const auto &[name, accessor] : primitive.attributes)
                EXPECT_EQ(name, "POSITION");
        }
        // Rounds each view up to a multiple of 4, the padding allowed between views: 6 bytes count
        // as 8.
        for (const tinygltf::BufferView &view : kept.bufferViews)
            needed += (view.byteLength + 3) / 4 * 4;
        ASSERT_EQ(kept.buffers.size(), 1u);
        // Capacity is tested instead of size, since spare room left by growing or shrinking the
        // vector would not show in the size.
        EXPECT_LE(kept.buffers[0].data.capacity(), needed);
        EXPECT_LT(kept.buffers[0].data.size() * 2, wholeBytes);
        ASSERT_EQ(kept.images.size(), 1u);
        // The pixels' memory is given back, not just cleared, while the image entry itself stays
        // in the list.
        EXPECT_EQ(kept.images[0].image.capacity(), 0u);
        // Kept again, it is the same.
        tinygltf::Model again = kept;
        // A second pass must find nothing more to remove, so a caller need not track whether a
        // model was already reduced.
        keepRayCastGeometry(again);
        EXPECT_EQ(again.buffers[0].data, kept.buffers[0].data);
        EXPECT_EQ(again.accessors.size(), kept.accessors.size());
    }
}

TEST(GltfModelBuilder, TheBufferHoldsNoRoomItDoesNotUse)
{
    // The two inputs cover both index widths: 4225 vertices give shorts and 70000 give 32-bit
    // indices.
    for (const std::vector<MeshArrays> &meshes : {roughGround(), std::vector<MeshArrays>{withVertices(70000)}}) {
        const tinygltf::Model model = buildGltfModel(meshes);
        EXPECT_LT(model.buffers[0].data.capacity(), model.buffers[0].data.size() + 4);
    }
}
