// Hostile 3D Tiles content (each file made here, a few hundred bytes):
// through the decoder, the tileset loader and the pick's ray cast, every
// one is refused with its sentence or bounded. An image view far past its
// buffer, JSON fields of the wrong type, composites and several contents
// that add up past one tile's bounds, subtree availabilities sharing one
// bitstream, node graphs whose shared children make 2^26 paths (walked once
// a node, every real instance still drawn), a nameless required extension,
// a loader that throws, the bound on what a view keeps.
#include "map/engine/render/Staging.h"
#include "map/tiles/gltf/GltfHelpers.h"
#include "map/tiles/gltf/GltfReader.h"
#include "map/tiles/tiles3d/ImplicitTiling.h"
#include "map/tiles/tiles3d/TileFormats.h"
#include "map/tiles/tiles3d/Tiles3dLoader.h"
#include "map/tiles/tileset/ViewState.h"

#include "map/engine/io/AssetContext.h"
#include "map/engine/io/LocalSources.h"
#include "tests/map/tiles/tiles3d/HostileContent.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace vesk::map::tiles;
namespace hostile = vesk::test::hostile;
using nlohmann::json;

namespace {

// The span views the string's own storage without copying it, so the string must outlive every use
// of the span. The calls here pass a named string or one that lives to the end of the full
// expression.
std::span<const std::byte> bytes(const std::string &s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Folds both outcomes of decoding into one string, so a single comparison covers them. A model
// that gets through where a refusal is expected shows up in the failure text as "(a model)".
std::string sentenceOf(const DecodedContent &content)
{
    const auto *text = std::get_if<std::string>(&content);
    return text ? *text : std::string("(a model)");
}

// The peak resident size of this process so far, in bytes.
int64_t peakResidentBytes()
{
    // Linux gives ru_maxrss in KiB, hence the factor 1024. It is a high-water mark that does not
    // fall when memory is freed, so a difference of two readings shows only growth past the
    // earlier peak.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return int64_t(usage.ru_maxrss) * 1024;
}

tinygltf::Model modelOf(const std::string &glb)
{
    // A file that cannot be read is recorded with ADD_FAILURE, because the fatal ASSERT macros
    // need a function returning void. The caller then goes on with an empty model.
    auto read = readGltf(bytes(glb));
    if (auto *error = std::get_if<std::string>(&read))
        ADD_FAILURE() << *error;
    return std::holds_alternative<tinygltf::Model>(read) ? std::get<tinygltf::Model>(std::move(read)) : tinygltf::Model{};
}

// A model of nodes 0 … depth, each listing the next twice, the last drawing
// a triangle: made directly, as no reader would let it through.
tinygltf::Model sharedChildrenModel(int depth)
{
    // Starting from a readable triangle keeps its mesh, accessor and buffer valid. Only the nodes
    // and the scene are replaced below.
    tinygltf::Model model = modelOf(hostile::triangleGlb());
    model.nodes.clear();
    for (int i = 0; i < depth; ++i) {
        tinygltf::Node node;
        // Both entries name the same next node, so the number of paths doubles at each level while
        // the node list grows by one. At depth 26 that is 27 nodes, with 2^26 paths reaching the
        // last.
        node.children = {i + 1, i + 1};
        model.nodes.push_back(node);
    }
    // The leaf is pushed after `depth` parents, so its index is `depth`, the one the last parent
    // names. With depth 0 it is itself the scene's root.
    tinygltf::Node leaf;
    leaf.mesh = 0;
    model.nodes.push_back(leaf);
    model.scenes = {tinygltf::Scene{}};
    model.scenes[0].nodes = {0};
    model.defaultScene = 0;
    return model;
}

} // namespace

// Runs a table of small files through decodeTileContent and compares the whole sentence each
// gives, while watching time and peak memory. It then decodes content just inside the same bounds,
// so that limits drawn too tight would fail as well.
TEST(HostileTiles3d, ReproducersAreRefusedInTheDecoderWithTheirSentence)
{
    TileFormatLimits small;
    // With 1 MiB and ten instances, files of a few hundred bytes can cross the limits that the
    // inner tiles of one composite share. Rows that name no limits run with the defaults.
    small.maximumTileBytes = 1 << 20;
    small.maximumInstances = 10;
    struct Case {
        std::string name;
        std::string content;
        std::string sentence;
        TileFormatLimits limits = {};
    };
    // The numbers in the sentences follow from the files. Depth 26 gives 1 + 2 + … + 2^26 = 2^27 -
    // 1 = 134217727 node instances, and depth 62 gives 2^63 - 1. Two graphs of depth 15 have 65535
    // each, and the composite's 131072 is two more than their sum. Two fallback buffers of 600 KiB
    // make 1200 KiB, over the 1024 allowed, though either alone fits. Of the instanced models, two
    // make 8 instances and the third would make 12, over ten.
    const std::vector<Case> cases = {
        {"image view at 2^31 over a one-byte buffer", hostile::imageViewPastItsBuffer(),
         "The glTF model's buffer view 0 reaches beyond its buffer."},
        {"image view longer than its buffer", hostile::imageViewPastItsBuffer(0),
         "The glTF model's buffer view 0 reaches beyond its buffer."},
        {"image view at 2^64 - 1", hostile::imageViewPastItsBuffer(~uint64_t(0)),
         "The glTF model's buffer view 0 reaches beyond its buffer."},
        {"batch table component type as a number", hostile::batchTableFieldAsNumber("componentType"),
         "The b3dm batch table property height gives componentType as something other than a name."},
        {"batch table type as a number", hostile::batchTableFieldAsNumber("type"),
         "The b3dm batch table property height gives type as something other than a name."},
        {"meshopt fallback as a number", hostile::fallbackAsNumber(),
         "The glTF model's buffer 1 gives fallback as something other than true or false."},
        {"eight fallback buffers just under 512 MiB in a composite",
         hostile::composite(std::vector<std::string>(8, hostile::glbWithFallback((uint64_t(512) << 20) - 16))),
         "An inner tile of the composite was refused: The glTF model's buffers hold more than the 256 MiB one tile may "
         "hold."},
        {"fallback buffers adding up past the tile's bytes",
         hostile::composite({hostile::glbWithFallback(600 << 10), hostile::glbWithFallback(600 << 10)}),
         "An inner tile of the composite was refused: The glTF model's buffers hold more than the 1 MiB one tile may hold.",
         small},
        {"instanced models adding up past the tile's instances",
         hostile::composite({hostile::i3dm(4), hostile::i3dm(4), hostile::i3dm(4), hostile::i3dm(4)}),
         "An inner tile of the composite was refused: The instanced model's 4 instances, with those of the rest of its tile, "
         "are more than the 10 one tile may hold.",
         small},
        {"shared children 26 deep", hostile::sharedChildren(26),
         "The glTF model's nodes are shared into 134217727 instances, more than the 100000 this program draws."},
        {"shared children 62 deep", hostile::sharedChildren(62),
         "The glTF model's nodes are shared into 9223372036854775807 instances, more than the 100000 this program draws."},
        {"shared children adding up past the bound in a composite",
         hostile::composite({hostile::sharedChildren(15), hostile::sharedChildren(15)}),
         "The composite tile's models' nodes are shared into 131072 instances, more than the 100000 this program draws."},
        {"a required extension without a name", hostile::namelessRequiredExtension(),
         "The glTF model requires an extension without a name."},
    };
    // Read after the table is built, so the memory of the files themselves is already in the
    // baseline and only the decoding can add to it.
    const int64_t before = peakResidentBytes();
    for (const Case &c : cases) {
        // Holds the files to being small: the large sizes and counts are only stated in their
        // JSON, not carried as data.
        EXPECT_LT(c.content.size(), 8192u) << c.name;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(sentenceOf(decodeTileContent(bytes(c.content), {}, c.limits)), c.sentence) << c.name;
        // Refused before anything is walked or allocated: no timing
        // assertion, but a case that walks its paths takes minutes.
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(took, 30.0) << c.name;
    }
    // Nothing was allocated for what was refused.
    EXPECT_LT(peakResidentBytes() - before, int64_t(64) << 20);

    // Within the bounds the same kinds of content are read: three
    // instanced models of four in one composite, a fallback buffer of 600
    // KiB alone, 15 levels of shared children (65535 node instances).
    for (const std::string &fits : {hostile::composite({hostile::i3dm(4), hostile::i3dm(4)}),
                                    hostile::composite({hostile::glbWithFallback(600 << 10)}), hostile::sharedChildren(15)})
        EXPECT_EQ(sentenceOf(decodeTileContent(bytes(fits), {}, small)), "(a model)");
}

// Checks the three users of the node graph against each other: staging for drawing, the primitive
// walk and the ray cast. Graphs within the bound must give every instance, one past it must end
// quickly, and a cycle must end at all.
TEST(HostileTiles3d, SharedNodesAreWalkedOnceANodeAndEveryInstanceIsDrawnAndPicked)
{
    // Two parents 1 km apart share one child: one staged draw of two
    // instances, and a ray finds either.
    json doc = hostile::triangleDocument();
    // Nodes 0 and 1 are the parents, at x = 0 and x = 1000, and both list node 2, which alone has
    // the mesh. Both parents are roots of the scene, so the mesh is reached along two paths.
    doc["nodes"] = {
        {{"translation", {0, 0, 0}}, {"children", {2}}}, {{"translation", {1000, 0, 0}}, {"children", {2}}}, {{"mesh", 0}}};
    doc["scenes"] = {{{"nodes", {0, 1}}}};
    // The rays below start at z = 100 and expect a distance of 100, so the triangle has to lie in
    // the plane z = 0, as its positions state.
    doc["extras"] = {{"gltfUpAxis", 2}};
    const tinygltf::Model twice = modelOf(hostile::glb(doc, hostile::triangleBinary()));
    vesk::map::engine::StagedTile staged;
    vesk::map::engine::stageModel(twice, glm::dmat4(1.0), staged);
    ASSERT_EQ(staged.draws.size(), 1u);
    ASSERT_EQ(staged.draws[0].instances.size(), 2u);
    // Column 3 of a glm matrix is its translation. A set leaves the order of the instances open,
    // and two instances at the same place would collapse into one element and fail the comparison.
    const std::set<double> places = {staged.draws[0].instances[0][3].x, staged.draws[0].instances[1][3].x};
    EXPECT_EQ(places, (std::set<double>{0.0, 1000.0}));
    // The point (10, 10) lies inside the triangle (0, 0), (50, 0), (0, 50), since 10 + 10 is less
    // than 50. Adding 1000 to x gives the same point in the second instance, which is missed if
    // the shared child is tried under its first parent only.
    for (const double x : {10.0, 1010.0}) {
        const auto hit = intersectRayGltfModel({{x, 10, 100}, {0, 0, -1}}, twice, false, glm::dmat4(1.0));
        ASSERT_TRUE(hit) << x;
        EXPECT_NEAR(hit->distance, 100.0, 1e-9) << x;
    }

    // 15 levels of shared children read and drawn whole: every one of
    // the 32768 paths to the triangle is an instance of the one draw.
    const tinygltf::Model deep = modelOf(hostile::sharedChildren(15));
    vesk::map::engine::StagedTile stagedDeep;
    vesk::map::engine::stageModel(deep, glm::dmat4(1.0), stagedDeep);
    ASSERT_EQ(stagedDeep.draws.size(), 1u);
    // The 16 nodes make 65535 node instances, under the bound of 100000, but only the last node
    // has a mesh. Its 2^15 = 32768 paths are therefore the whole count of drawn instances.
    EXPECT_EQ(stagedDeep.draws[0].instances.size(), 32768u);
    size_t calls = 0;
    EXPECT_TRUE(forEachPrimitiveInScene(deep, glm::dmat4(1.0), [&](auto &, auto &, auto &, auto &, auto &) { ++calls; }));
    EXPECT_EQ(calls, 32768u);

    // 26 levels made directly: the walks refuse or bound it at once; the
    // staged instances stay within their bound.
    const tinygltf::Model hostileModel = sharedChildrenModel(26);
    // The count comes from the graph as a sum over levels, 1 + 2 + … + 2^26, and includes the
    // nodes that draw nothing.
    EXPECT_EQ(gltfNodeInstanceCount(gltfSceneGraph(hostileModel)), (uint64_t(1) << 27) - 1);
    calls = 0;
    // Both halves matter: the walk returns false, and the callback has not run even once, so a
    // caller never receives part of a refused scene.
    EXPECT_FALSE(
        forEachPrimitiveInScene(hostileModel, glm::dmat4(1.0), [&](auto &, auto &, auto &, auto &, auto &) { ++calls; }));
    EXPECT_EQ(calls, 0u);
    EXPECT_FALSE(intersectRayGltfModel({{10, 10, 100}, {0, 0, -1}}, hostileModel, false, glm::dmat4(1.0)));
    vesk::map::engine::StagedTile stagedHostile;
    vesk::map::engine::stageModel(hostileModel, glm::dmat4(1.0), stagedHostile);
    size_t instances = 0;
    // A draw with an empty instance list still counts as one, so the sum cannot come out too low
    // for models drawn without instancing.
    for (const auto &draw : stagedHostile.draws)
        instances += std::max<size_t>(1, draw.instances.size());
    EXPECT_LE(instances, vesk::map::engine::kMaximumStagedInstances);

    // A cycle is cut where it closes: each node once.
    tinygltf::Model cycle = modelOf(hostile::triangleGlb());
    // Node 0 leads to node 1, which lists node 0 and itself and also holds the mesh. Both edges
    // lead back to a node already on the path, so cutting them leaves the single path 0, 1 and one
    // call for the triangle.
    cycle.nodes = std::vector<tinygltf::Node>(2);
    cycle.nodes[0].children = {1};
    cycle.nodes[1].children = {0, 1};
    cycle.nodes[1].mesh = 0;
    cycle.scenes[0].nodes = {0};
    calls = 0;
    EXPECT_TRUE(forEachPrimitiveInScene(cycle, glm::dmat4(1.0), [&](auto &, auto &, auto &, auto &, auto &) { ++calls; }));
    EXPECT_EQ(calls, 1u);
}

// Guards the memory a subtree takes when many availabilities name the same bitstream, then checks
// the sentence for a scheme whose subdivision is not a name.
TEST(HostileTiles3d, SubtreeAvailabilitiesShareOneCopyOfTheirBitstream)
{
    ImplicitScheme scheme;
    scheme.octree = true;
    scheme.subtreeLevels = 1;
    scheme.availableLevels = 1;
    // With a copy for each availability, 400 × 4096 bytes would come to 1638400 bytes from a body
    // of 4096. The last argument of readSubtree equals the number of content availabilities listed
    // in the file.
    const std::string file = hostile::subtreeSharingOneBitstream(400, 4096);
    auto read = readSubtree(bytes(file), scheme, 400);
    // The streamed std::get is evaluated only when the assertion fails, which is when the variant
    // holds the string. On a successful read it would throw.
    ASSERT_TRUE(std::holds_alternative<Subtree>(read)) << std::get<std::string>(read);
    const Subtree &subtree = std::get<Subtree>(read);
    ASSERT_EQ(subtree.contents.size(), 400u);
    for (const Availability &availability : subtree.contents) {
        // Compares the pointers rather than the bytes, because equal copies would also have equal
        // bytes. The body is filled with 0xFF, so the availability at index 0 must read as set.
        EXPECT_EQ(availability.data.get(), subtree.contents[0].data.get());
        EXPECT_TRUE(availability.at(0));
    }
    // What the subtree holds is its binary body once, whatever its views.
    ASSERT_TRUE(subtree.contents[0].data);
    EXPECT_LE(subtree.contents[0].data->size(), file.size());

    // A subdivision scheme given as a number is the document's sentence.
    const json implicit = {{"subdivisionScheme", 4}, {"subtreeLevels", 2}, {"availableLevels", 2}, {"subtrees", {{"uri", "s"}}}};
    // The sentence begins with "Its" because the loader puts the name of the tileset before it, as
    // the loader test below expects.
    const auto scheme2 = readImplicitScheme(&implicit);
    ASSERT_TRUE(std::holds_alternative<std::string>(scheme2));
    EXPECT_EQ(std::get<std::string>(scheme2), "Its implicit tiling gives subdivisionScheme as something other than a name.");
}

namespace {

// Collects what a tileset reports, with notices kept apart from failures. The callback holds a
// pointer to this object, so it must outlive the tileset: each test declares it first and thus
// destroys it last. Once a tileset exists, the lists are read only with the mutex held.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::string> notices;

    TilesetOptions options()
    {
        TilesetOptions options;
        options.loadErrorCallback = [this](const TilesetLoadFailureDetails &d) {
            std::lock_guard lock(mutex);
            (d.notice ? notices : failures).push_back(d.message);
        };
        return options;
    }
};

// A view from 2 km above 0° N, 0° E, looking down, driven until `done`
// says so or 2,000 frames have passed.
void driveTileset(Tileset &tileset, const std::function<bool()> &done)
{
    // At 0° N, 0° E the eye lies on the x axis, so the negated unit vector looks straight down at
    // the centre of the Earth, and the z axis is at right angles to it and can serve as up.
    const glm::dvec3 eye = Ellipsoid::WGS84.cartographicToCartesian(Cartographic(0.0, 0.0, 2000.0));
    const auto view = ViewState::create(eye, -glm::normalize(eye), {0, 0, 1}, {800, 600}, 1.0, 0.8);
    // The condition is tested before each frame, so no frame runs if it already holds. Running out
    // of frames is not an error here; the assertions after the call have to notice what is
    // missing. The pauses alone add up to 2000 × 3 ms = 6 s, time for loads to finish between
    // frames.
    for (int i = 0; i < 2000 && !done(); ++i) {
        tileset.updateView({view});
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

// A folder tileset near 0° N, 0° E: a root refined into one child per
// entry of `contents` (its content addresses), each in the same sphere.
std::filesystem::path writeTileset(const std::string &name, const std::vector<std::vector<std::string>> &contents,
                                   const std::map<std::string, std::string> &files, const json &extraChild = nullptr)
{
    // The sphere has a radius of 600 m around a point on the ground, so the eye of driveTileset,
    // 2000 m up, is outside it and looks straight at it.
    const glm::dvec3 centre = Ellipsoid::WGS84.cartographicToCartesian(Cartographic(0.0, 0.0, 0.0));
    const json sphere = {{"sphere", {centre.x, centre.y, centre.z, 600}}};
    json children = json::array();
    // Each inner list becomes one child tile, and several addresses in one list become several
    // contents of that same tile. That is how a test makes files share one tile's bounds.
    for (const auto &uris : contents) {
        json child = {{"boundingVolume", sphere}, {"geometricError", 0}};
        json list = json::array();
        for (const std::string &uri : uris)
            list.push_back({{"uri", uri}});
        child["contents"] = list;
        children.push_back(child);
    }
    if (!extraChild.is_null())
        children.push_back(extraChild);
    // The root has no content of its own, so what is loaded and reported comes from the children.
    // Their geometric error of 0 marks them as the finest level.
    const json root = {
        {"asset", {{"version", "1.1"}}},
        {"geometricError", 500},
        {"root", {{"boundingVolume", sphere}, {"geometricError", 100}, {"refine", "ADD"}, {"children", children}}}};
    // The name keeps the tests of one process apart, and the process number keeps simultaneous
    // runs apart. The caller removes the folder.
    const auto dir = std::filesystem::temp_directory_path() / ("vesk-hostile3d-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a loader opens it. The same holds for the content files below.
    std::ofstream(dir / "tileset.json", std::ios::binary) << root.dump();
    for (const auto &[file, data] : files)
        std::ofstream(dir / file, std::ios::binary) << data;
    return dir;
}

} // namespace

// Takes the same kinds of files through a whole tileset: each refusal must reach the callback
// once, with the address of its tile, and must not stop the tiles beside it.
TEST(HostileTiles3d, TheTilesetLoaderReportsEachReproducerNamingItsTile)
{
    const glm::dvec3 centre = Ellipsoid::WGS84.cartographicToCartesian(Cartographic(0.0, 0.0, 0.0));
    // The number given as the subdivision scheme makes this child unreadable while tileset.json
    // itself is being read. It is therefore reported under the tileset's address, and no subtree
    // file is written for it.
    const json implicitChild = {
        {"boundingVolume", {{"box", {centre.x, centre.y, centre.z, 500, 0, 0, 0, 500, 0, 0, 0, 500}}}},
        {"geometricError", 10},
        {"content", {{"uri", "c/{level}/{x}/{y}.glb"}}},
        {"implicitTiling",
         {{"subdivisionScheme", 4}, {"subtreeLevels", 2}, {"availableLevels", 2}, {"subtrees", {{"uri", "s/{level}.subtree"}}}}}};
    // Each of the two large fallback buffers states 130 MiB, which fits alone. Together they make
    // 260 MiB, over the 256 MiB of one tile, so one of the pair must load and the other be
    // refused.
    const std::map<std::string, std::string> files = {{"image.glb", hostile::imageViewPastItsBuffer()},
                                                      {"batch.b3dm", hostile::batchTableFieldAsNumber("componentType")},
                                                      {"fallback.glb", hostile::fallbackAsNumber()},
                                                      {"deep.glb", hostile::sharedChildren(26)},
                                                      {"big-a.glb", hostile::glbWithFallback(uint64_t(130) << 20)},
                                                      {"big-b.glb", hostile::glbWithFallback(uint64_t(130) << 20)},
                                                      {"fine.glb", hostile::triangleGlb()}};
    const auto dir = writeTileset(
        "loader", {{"image.glb"}, {"batch.b3dm"}, {"fallback.glb"}, {"deep.glb"}, {"big-a.glb", "big-b.glb"}, {"fine.glb"}},
        files, implicitChild);
    const std::string base = "file://" + dir.string() + "/";
    const auto &context = vesk::test::assetContext();
    // Only the document is allowed by name. The contents beside it must be readable too, since a
    // failure to open fine.glb would add a report that the final count does not expect.
    context.localSources->allow((dir / "tileset.json").string());
    Reports reports;
    auto tileset = makeTiles3dTileset({context.accessor, nullptr, context.asyncSystem, nullptr}, reports.options(),
                                      (dir / "tileset.json").string(), std::nullopt);
    const std::vector<std::string> expected = {
        "The tile " + base + "image.glb was not drawn: The glTF model's buffer view 0 reaches beyond its buffer.",
        "The tile " + base +
            "batch.b3dm was not drawn: The b3dm batch table property height gives componentType as something other than a name.",
        "The tile " + base +
            "fallback.glb was not drawn: The glTF model's buffer 1 gives fallback as something other than true or false.",
        "The tile " + base +
            "deep.glb was not drawn: The glTF model's nodes are shared into 134217727 instances, more than the 100000 this "
            "program draws.",
        "The tileset " + base +
            "tileset.json was not read whole: Its implicit tiling gives subdivisionScheme as something other "
            "than a name."};
    // Takes the lock for each reading, as the callback may be adding to the list. The count is
    // returned by value, so nothing refers to the list after the lock is released.
    const auto count = [&]() {
        std::lock_guard lock(reports.mutex);
        return reports.failures.size();
    };
    // Waits for the five fixed sentences and the one about the shared bound, six in all.
    driveTileset(*tileset, [&] { return count() >= expected.size() + 1; });
    // The tileset goes before its files and before the lock below. The mutex is not recursive, so
    // a report made during teardown while this thread held it would block.
    tileset.reset();
    std::filesystem::remove_all(dir);
    std::lock_guard lock(reports.mutex);
    // Exactly one of each: a tile that was tried again on later frames would repeat its sentence.
    for (const std::string &sentence : expected)
        EXPECT_EQ(std::count(reports.failures.begin(), reports.failures.end(), sentence), 1) << sentence;
    // Of the two contents of one tile, whichever comes second passes the
    // tile's bytes.
    const std::string tooBig = " was not drawn: The glTF model's buffers hold more than the 256 MiB one tile may hold.";
    // The two contents may finish in either order, so neither name can be expected. The sum being
    // 1 rules out both being refused as well as neither.
    const bool sharedBound =
        std::count(reports.failures.begin(), reports.failures.end(), "The tile " + base + "big-a.glb" + tooBig) +
            std::count(reports.failures.begin(), reports.failures.end(), "The tile " + base + "big-b.glb" + tooBig) ==
        1;
    EXPECT_TRUE(sharedBound);
    EXPECT_EQ(reports.failures.size(), expected.size() + 1);
    for (const std::string &failure : reports.failures)
        EXPECT_TRUE(std::count(expected.begin(), expected.end(), failure) || failure.find(tooBig) != std::string::npos)
            << failure;
}

// A model that requires the technique extension must still load, take its colour from its ordinary
// material, and cause a notice rather than a failure.
TEST(HostileTiles3d, TechniqueModelsAreDrawnWithTheirMaterialsAndToldOnce)
{
    json doc = hostile::triangleDocument();
    // The material carries both descriptions. The extension's program and shader lists are left
    // empty further down, so the red that is checked after staging can come only from
    // baseColorFactor.
    doc["materials"] = {{{"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 1}}}},
                         {"extensions", {{"KHR_techniques_webgl", {{"technique", 0}}}}}}};
    doc["meshes"][0]["primitives"][0]["material"] = 0;
    doc["extensionsUsed"] = {"KHR_techniques_webgl"};
    doc["extensionsRequired"] = {"KHR_techniques_webgl"};
    doc["extensions"] = {{"KHR_techniques_webgl", {{"programs", json::array()}, {"shaders", json::array()}}}};
    const std::string glb = hostile::glb(doc, hostile::triangleBinary());

    const auto decoded = decodeTileContent(bytes(glb));
    ASSERT_TRUE(std::holds_alternative<tinygltf::Model>(decoded)) << sentenceOf(decoded);
    vesk::map::engine::StagedTile staged;
    vesk::map::engine::stageModel(std::get<tinygltf::Model>(decoded), glm::dmat4(1.0), staged);
    ASSERT_EQ(staged.draws.size(), 1u);
    EXPECT_EQ(staged.draws[0].baseColour, (std::array<float, 4>{1, 0, 0, 1}));

    // The same model stands in two tiles, so that one notice for the whole tileset can be told
    // from one for each tile.
    const auto dir = writeTileset("techniques", {{"a.glb"}, {"b.glb"}}, {{"a.glb", glb}, {"b.glb", glb}});
    const auto &context = vesk::test::assetContext();
    context.localSources->allow((dir / "tileset.json").string());
    Reports reports;
    auto tileset = makeTiles3dTileset({context.accessor, nullptr, context.asyncSystem, nullptr}, reports.options(),
                                      (dir / "tileset.json").string(), std::nullopt);
    driveTileset(*tileset, [&] { return tileset->getNumberOfTilesLoaded() >= 2; });
    EXPECT_EQ(tileset->getNumberOfTilesLoaded(), 2);
    tileset.reset();
    std::filesystem::remove_all(dir);
    std::lock_guard lock(reports.mutex);
    // front() is evaluated only if the expectation fails, which is when the list has an element.
    EXPECT_TRUE(reports.failures.empty()) << reports.failures.front();
    ASSERT_EQ(reports.notices.size(), 1u);
    EXPECT_NE(reports.notices[0].find("drawn with their ordinary materials, without those shaders"), std::string::npos)
        << reports.notices[0];
}

namespace {

// Children of a tile that the loader fails to make by throwing.
class ThrowingLoader final : public TilesetContentLoader {
public:
    // An already resolved future means that loading never keeps this tile waiting, so the throw
    // below is the only thing that can go wrong.
    Future<TileLoadResult> loadTileContent(const TileLoadInput &input) override
    {
        TileLoadResult empty;
        empty.contentKind = TileEmptyContent{};
        return input.asyncSystem.createResolvedFuture(std::move(empty));
    }
    // Throws directly from the call instead of returning a failed result, so the tileset has to
    // catch it for updateView to return normally.
    TileChildrenResult createTileChildren(const Tile &, const Ellipsoid &) override
    {
        throw std::runtime_error("the subtree went away");
    }
};

} // namespace

TEST(HostileTiles3d, ChildrenALoaderFailsToMakeAreToldNotSwallowed)
{
    const auto &context = vesk::test::assetContext();
    auto loader = std::make_unique<ThrowingLoader>();
    // The tile keeps the raw pointer while ownership of the loader moves into the tileset. Moving
    // a unique_ptr does not move the object, so the pointer stays valid, but it has to be taken
    // before the move.
    auto root = std::make_unique<Tile>(loader.get(), TileEmptyContent{});
    root->setTileID(std::string("implicit:0:root"));
    // A sphere of 1.0e8 m around the centre of the Earth contains the eye, which is about 6.4e6 m
    // out. Together with the very large geometric error this makes the view ask for children.
    root->setBoundingVolume(BoundingSphere(glm::dvec3(0.0), 1.0e8));
    root->setGeometricError(1.0e9);
    Reports reports;
    Tileset tileset({context.accessor, nullptr, context.asyncSystem, nullptr}, std::move(loader), std::move(root),
                    reports.options());
    const glm::dvec3 eye = Ellipsoid::WGS84.cartographicToCartesian(Cartographic(0.0, 0.0, 2000.0));
    const auto view = ViewState::create(eye, -glm::normalize(eye), {0, 0, 1}, {800, 600}, 1.0, 0.8);
    // Several frames, so that asking again after the failure would show as further reports. The
    // root's content is empty from the start, so there is no load to wait for between them.
    for (int i = 0; i < 5; ++i)
        tileset.updateView({view});
    std::lock_guard lock(reports.mutex);
    ASSERT_EQ(reports.failures.size(), 1u); // a leaf from then on: asked once
    EXPECT_EQ(reports.failures[0], "The children of the tile implicit:0:root could not be made: the subtree went away");
}

TEST(HostileTiles3d, AViewKeepsNoMoreThanItsBound)
{
    // Six tiles of one triangle each (36 bytes of buffer); the view may keep
    // 80 bytes: two tiles, then the rest wait, told once.
    std::vector<std::vector<std::string>> contents;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "t" + std::to_string(i) + ".glb";
        contents.push_back({name});
        files[name] = hostile::triangleGlb();
    }
    const auto dir = writeTileset("view", contents, files);
    const auto &context = vesk::test::assetContext();
    context.localSources->allow((dir / "tileset.json").string());
    Reports reports;
    TilesetOptions options = reports.options();
    // Two tiles take 2 × 36 = 72 bytes and fit in 80, while a third would make 108.
    options.maximumViewBytes = 80;
    auto tileset = makeTiles3dTileset({context.accessor, nullptr, context.asyncSystem, nullptr}, options,
                                      (dir / "tileset.json").string(), std::nullopt);
    int64_t most = 0;
    // The condition also samples the total before each frame, so a passing excess is caught and
    // not only the final state. It ends once the bound has been reported and no load is under way.
    driveTileset(*tileset, [&] {
        most = std::max(most, tileset->getTotalDataBytes());
        std::lock_guard lock(reports.mutex);
        return !reports.failures.empty() && tileset->getNumberOfTilesLoading() == 0;
    });
    // Another 200 frames of the same view, after loading has settled, show that the waiting tiles
    // are neither loaded later nor reported again.
    for (int i = 0; i < 200; ++i) {
        tileset->updateView(
            {ViewState::create(Ellipsoid::WGS84.cartographicToCartesian(Cartographic(0.0, 0.0, 2000.0)),
                               -glm::normalize(Ellipsoid::WGS84.cartographicToCartesian(Cartographic(0.0, 0.0, 2000.0))),
                               {0, 0, 1}, {800, 600}, 1.0, 0.8)});
        most = std::max(most, tileset->getTotalDataBytes());
    }
    // The highest total seen is exactly the two tiles that fit. A lower value would mean that a
    // tile was held back although there was room for it.
    EXPECT_EQ(most, 72);
    EXPECT_GT(most, 0);
    tileset.reset();
    std::filesystem::remove_all(dir);
    std::lock_guard lock(reports.mutex);
    ASSERT_EQ(reports.failures.size(), 1u);
    EXPECT_EQ(reports.failures[0],
              "The tileset's tiles in view hold more than the 80 bytes a view keeps; finer tiles are loaded once the view needs "
              "fewer.");
}
