// Tile contents written by hand where no tool writes them: hostile
// headers of b3dm, i3dm, pnts and cmpt, glTF models that need what this
// program does not read (an unknown required extension, KTX2 textures),
// meshopt data that states more than its view holds, implicit subtrees
// whose availability runs past their end or whose levels are huge, and the
// availability arithmetic of quadtrees and octrees.
#include "map/tiles/tiles3d/ImplicitTiling.h"
#include "map/tiles/tiles3d/TileFormats.h"

#include "map/engine/render/Staging.h"
#include "tests/map/tiles/tiles3d/Tiles3dFixtures.h"
#include "tests/support/GlbFixtures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>

using namespace vesk::map::tiles;
using nlohmann::json;
using vesk::test::u32;

namespace {

// The span borrows the string's memory and owns nothing, so the string must stay alive while the
// span is read. A temporary passed straight into a decode call lives until that full statement
// ends. The size comes from the string and not from a terminator, so zero bytes inside a tile are
// kept.
std::span<const std::byte> bytes(const std::string &s) { return std::as_bytes(std::span(s.data(), s.size())); }

using vesk::test::glbOfJson;

// Callers fill JSON text with spaces, which a JSON parser skips, and binary parts with zero bytes.
// With the default of 8, a 36-byte run of floats becomes 40 bytes.
std::string padded(std::string s, char pad, size_t to = 8) { return vesk::test::paddedTo(std::move(s), pad, to); }

// A 28-byte header format (b3dm, pnts) around its tables and body.
std::string tileOf(const char *magic, const json &featureTable, const std::string &featureBinary, const std::string &body = {},
                   const json &batchTable = nullptr, const std::string &batchBinary = {})
{
    // Each part is padded before it is measured, so the lengths written in the header are those of
    // the bytes that really follow. A case that wants a false length has to write its header by
    // hand.
    const std::string ft = padded(featureTable.dump(), ' ');
    const std::string fb = padded(featureBinary, '\0');
    // A null batch table must become an empty string. Dumping it would write the word null as a
    // table and give it a length above zero.
    const std::string bt = batchTable.is_null() ? std::string() : padded(batchTable.dump(), ' ');
    const std::string bb = padded(batchBinary, '\0');
    const size_t length = 28 + ft.size() + fb.size() + bt.size() + bb.size() + body.size();
    // The magic and six 32-bit numbers make 4 + 6 × 4 = 28 bytes. The four table lengths stand in
    // the same order as the tables after them: feature JSON, feature binary, batch JSON, batch
    // binary. The body has no length of its own; it is whatever remains of the total.
    return std::string(magic, 4) + u32(1) + u32(uint32_t(length)) + u32(uint32_t(ft.size())) + u32(uint32_t(fb.size())) +
           u32(uint32_t(bt.size())) + u32(uint32_t(bb.size())) + ft + fb + bt + bb + body;
}

// An instanced tile has one number more in its header than the other two formats, so it cannot go
// through tileOf. Its batch table is left out, which the two zero lengths state.
std::string i3dmOf(const json &featureTable, const std::string &featureBinary, const std::string &glb)
{
    const std::string ft = padded(featureTable.dump(), ' ');
    const std::string fb = padded(featureBinary, '\0');
    const size_t length = 32 + ft.size() + fb.size() + glb.size();
    // Seven numbers after the magic make 4 + 7 × 4 = 32 bytes. The last of them, 1, says that the
    // model is embedded as a binary glTF; 0 would mean that the body is the address of one.
    return std::string("i3dm") + u32(1) + u32(uint32_t(length)) + u32(uint32_t(ft.size())) + u32(uint32_t(fb.size())) + u32(0) +
           u32(0) + u32(1) + ft + fb + glb;
}

// Copies the values as they lie in memory, four bytes each, so the result has the byte order of
// the machine running the test. Tile formats are little-endian, which makes the tests depend on a
// little-endian host.
std::string floats(std::initializer_list<float> values)
{
    std::string out(values.size() * 4, '\0');
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

// A well-formed model for the inside of tiles whose headers or tables are wrong, so that the
// expected refusal comes from the wrapper and not from the model.
std::string triangleGlb()
{
    vesk::test::GlbMesh triangle;
    triangle.positions = {0, 0, 0, 50, 0, 0, 0, 50, 0};
    return vesk::test::glbOf(triangle);
}

// A model is turned into a fixed text instead of letting std::get throw. If hostile content were
// accepted, the comparison would then fail showing "(a model)" beside the case's name, and the
// remaining cases would still run.
std::string sentenceOf(const DecodedContent &content)
{
    const auto *text = std::get_if<std::string>(&content);
    return text ? *text : std::string("(a model)");
}

} // namespace

// Each case is a tile with a false or missing statement, paired with the whole sentence the
// decoder must return. Changing the wording of a refusal therefore means changing it here too.
TEST(TileFormats, HostileHeadersAreRefusedWithASentenceBeforeAllocating)
{
    const std::string glb = triangleGlb();
    // Three points of three floats are 36 bytes, which tileOf and i3dmOf pad to 40. The cases that
    // overrun the feature table are measured against that: 1000 points need 12000 bytes, 500
    // instances need 6000, and an offset of 1u << 30 starts far behind the end.
    const std::string nine = floats({0, 0, 0, 1, 1, 1, 2, 2, 2});
    struct Case {
        std::string name;
        std::string content;
        std::string sentence;
    };
    // Some numbers behind the cases: the batch ids are 0, 1 and 5 for a batch length of 2, so 5 is
    // too large. A hundred VEC3 floats need 1200 bytes where the batch binary has 16. The last
    // composite is 16 bytes of header and 12 of inner tile, and the inner tile claims 4096. With
    // both position forms broken, the sentence must name POSITION.
    const std::vector<Case> cases = {
        {"points past the body", tileOf("pnts", {{"POINTS_LENGTH", 1000}, {"POSITION", {{"byteOffset", 0}}}}, nine),
         "The point cloud property POSITION of 1000 elements reaches beyond its feature table."},
        {"huge point count", tileOf("pnts", {{"POINTS_LENGTH", 4000000000ull}, {"POSITION", {{"byteOffset", 0}}}}, nine),
         "The point cloud states 4000000000 for POINTS_LENGTH, more than the 20000000 this program reads."},
        {"negative point count", tileOf("pnts", {{"POINTS_LENGTH", -3}, {"POSITION", {{"byteOffset", 0}}}}, nine),
         "The point cloud feature table gives POINTS_LENGTH as something other than a count."},
        {"fractional point count", tileOf("pnts", {{"POINTS_LENGTH", 2.5}, {"POSITION", {{"byteOffset", 0}}}}, nine),
         "The point cloud feature table gives POINTS_LENGTH as something other than a count."},
        {"offset past the body", tileOf("pnts", {{"POINTS_LENGTH", 1}, {"POSITION", {{"byteOffset", 1u << 30}}}}, nine),
         "The point cloud property POSITION of 1 elements reaches beyond its feature table."},
        {"no positions", tileOf("pnts", {{"POINTS_LENGTH", 3}}, nine), "The point cloud has no positions."},
        {"quantized positions past the body",
         tileOf("pnts", {{"POINTS_LENGTH", 1}, {"POSITION_QUANTIZED", {{"byteOffset", 1u << 30}}}}, nine),
         "The point cloud property POSITION_QUANTIZED of 1 elements reaches beyond its feature table."},
        {"both position forms past the body",
         tileOf(
             "pnts",
             {{"POINTS_LENGTH", 1}, {"POSITION", {{"byteOffset", 1u << 30}}}, {"POSITION_QUANTIZED", {{"byteOffset", 1u << 30}}}},
             nine),
         "The point cloud property POSITION of 1 elements reaches beyond its feature table."},
        {"oct normals past the body",
         tileOf("pnts", {{"POINTS_LENGTH", 1}, {"POSITION", {{"byteOffset", 0}}}, {"NORMAL_OCT16P", {{"byteOffset", 1u << 30}}}},
                nine),
         "The point cloud property NORMAL_OCT16P of 1 elements reaches beyond its feature table."},
        {"quantized without volume", tileOf("pnts", {{"POINTS_LENGTH", 1}, {"POSITION_QUANTIZED", {{"byteOffset", 0}}}}, nine),
         "The point cloud has quantized positions without their volume."},
        {"batch id past batch length",
         tileOf("pnts",
                {{"POINTS_LENGTH", 3},
                 {"POSITION", {{"byteOffset", 0}}},
                 {"BATCH_LENGTH", 2},
                 {"BATCH_ID", {{"byteOffset", 36}, {"componentType", "UNSIGNED_BYTE"}}}},
                nine + std::string("\x00\x01\x05", 3)),
         "The point cloud has a batch id past its batch length of 2."},
        {"batch table disagreeing", tileOf("b3dm", {{"BATCH_LENGTH", 3}}, "", glb, {{"height", {1, 2}}}),
         "The b3dm batch table property height has 2 values for a batch length of 3."},
        {"batch binary past its end",
         tileOf("b3dm", {{"BATCH_LENGTH", 100}}, "", glb,
                {{"id", {{"byteOffset", 0}, {"componentType", "FLOAT"}, {"type", "VEC3"}}}}, std::string(16, '\0')),
         "The b3dm batch table property id reaches beyond its batch table."},
        {"tables past the length", "b3dm" + u32(1) + u32(40) + u32(0xFFFFFF00u) + u32(0) + u32(0) + u32(0) + std::string(12, ' '),
         "The b3dm tables reach beyond its data."},
        {"length past the data", "pnts" + u32(1) + u32(1u << 31) + u32(0) + u32(0) + u32(0) + u32(0),
         "The point cloud header gives a length beyond its data."},
        {"instances past the body", i3dmOf({{"INSTANCES_LENGTH", 500}, {"POSITION", {{"byteOffset", 0}}}}, nine, glb),
         "The instanced model property POSITION of 500 elements reaches beyond its feature table."},
        {"huge instance count", i3dmOf({{"INSTANCES_LENGTH", 1ull << 40}, {"POSITION", {{"byteOffset", 0}}}}, nine, glb),
         "The instanced model states 1099511627776 for INSTANCES_LENGTH, more than the 1000000 this program reads."},
        {"composite with too many tiles", "cmpt" + u32(1) + u32(16) + u32(0xFFFFFFFFu),
         "The composite tile states 4294967295 tiles, more than its data holds."},
        {"composite inner past its end", "cmpt" + u32(1) + u32(28) + u32(1) + "b3dm" + u32(1) + u32(4096),
         "The composite tile's inner tiles reach beyond its data."},
        {"unknown content", std::string("abcdefgh"), "The tile content is none of glTF, b3dm, i3dm, pnts or cmpt."},
    };
    // One loop serves all formats because decodeTileContent picks the format from the content
    // itself. The case name is printed on failure, since several cases share a sentence or differ
    // from another only in a number.
    for (const Case &c : cases)
        EXPECT_EQ(sentenceOf(decodeTileContent(bytes(c.content))), c.sentence) << c.name;

    // A composite nested past its bound.
    std::string nested = tileOf("b3dm", {{"BATCH_LENGTH", 0}}, "", glb);
    // Each turn puts a 16-byte composite header with one inner tile around the previous result, so
    // the b3dm ends up twelve composites deep. The stated lengths are correct at every level,
    // which leaves the depth as the reason to refuse.
    for (int i = 0; i < 12; ++i)
        nested = "cmpt" + u32(1) + u32(uint32_t(16 + nested.size())) + u32(1) + nested;
    // Only part of the sentence is matched, so the rest of its wording can change freely.
    EXPECT_NE(sentenceOf(decodeTileContent(bytes(nested))).find("nests composites too deep"), std::string::npos);
}

TEST(TileFormats, ModelsNeedingWhatIsNotReadAreRefusedAndUsedExtensionsIgnored)
{
    vesk::test::GlbMesh triangle;
    triangle.positions = {0, 0, 0, 50, 0, 0, 0, 50, 0};
    triangle.required = {"EXT_unknown_thing"};
    // An extension that is required but unknown must stop the model, because glTF lets a file rely
    // on it to be read correctly.
    EXPECT_EQ(sentenceOf(decodeTileContent(bytes(vesk::test::glbOf(triangle)))),
              "The glTF model requires the extension EXT_unknown_thing, which this program does not read.");
    // The same triangle must decode once its list holds only these names. This checks that the
    // names are accepted, not what the extensions do; the effect of the texture transform is
    // checked in TextureTransformMovesTheStagedCoordinates.
    triangle.required = {"KHR_mesh_quantization", "KHR_texture_transform", "KHR_materials_unlit"};
    EXPECT_TRUE(std::holds_alternative<tinygltf::Model>(decodeTileContent(bytes(vesk::test::glbOf(triangle)))));

    // A textured triangle whose only image is KTX2, the extension listed as
    // used or as required.
    const std::string sentence = "Its textures are KTX2 (Basis Universal) images, which this program cannot decode.";
    EXPECT_EQ(sentenceOf(decodeTileContent(bytes(vesk::test::ktx2TexturedGlb(false)))), sentence);
    // The flag must not change the answer: the reader has to name the KTX2 images here and not
    // fall back on the general sentence about a required extension.
    EXPECT_EQ(sentenceOf(decodeTileContent(bytes(vesk::test::ktx2TexturedGlb(true)))), sentence);
    // Inside a b3dm the sentence is the same.
    EXPECT_EQ(sentenceOf(decodeTileContent(bytes(tileOf("b3dm", {{"BATCH_LENGTH", 0}}, "", vesk::test::ktx2TexturedGlb(true))))),
              sentence);
}

TEST(TileFormats, MeshoptDataStatingMoreThanItsViewIsRefused)
{
    // A fallback buffer of 36 bytes and a view of 36 that says it decodes
    // 1000 vertices of 12 bytes.
    std::string bin(64, '\xA0');
    // Buffer 0 is the binary chunk with the compressed bytes, and buffer 1 is the fallback without
    // data. The view lies in buffer 1 while its extension points into buffer 0. The accessor reads
    // 3 × 12 = 36 bytes, which fits the view, so only the count of 1000 disagrees. In these nested
    // braces an array of one object needs one pair more than the object alone; dropping it changes
    // the document.
    json doc = {{"asset", {{"version", "2.0"}}},
                {"extensionsUsed", {"EXT_meshopt_compression"}},
                {"extensionsRequired", {"EXT_meshopt_compression"}},
                {"buffers",
                 {{{"byteLength", bin.size()}},
                  {{"byteLength", 36}, {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}}}},
                {"bufferViews",
                 {{{"buffer", 1},
                   {"byteLength", 36},
                   {"byteStride", 12},
                   {"extensions",
                    {{"EXT_meshopt_compression",
                      {{"buffer", 0}, {"byteLength", 64}, {"byteStride", 12}, {"count", 1000}, {"mode", "ATTRIBUTES"}}}}}}}},
                {"accessors", {{{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}}}},
                {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}}}}}}},
                {"nodes", {{{"mesh", 0}}}},
                {"scenes", {{{"nodes", {0}}}}}};
    // The stated size is count times stride, 1000 × 12 = 12000, compared with the view's own
    // byteLength.
    EXPECT_EQ(sentenceOf(decodeTileContent(bytes(glbOfJson(doc, bin)))),
              "Its meshopt data decodes to 12000 bytes where its view holds 36.");
    // A fallback buffer larger than one tile may hold is refused before it
    // is allocated.
    doc["buffers"][1]["byteLength"] = uint64_t(1) << 40;
    // The view still states its 1000 vertices, so getting this sentence shows that the buffer
    // total is judged before the meshopt data.
    EXPECT_EQ(sentenceOf(decodeTileContent(bytes(glbOfJson(doc, bin)))),
              "The glTF model's buffers hold more than the 256 MiB one tile may hold.");
}

namespace {

// A binary subtree of one JSON part and a binary body.
std::string subtreeOf(const json &document, const std::string &binary)
{
    // Both parts are padded before they are measured, so a 4-byte availability body becomes 8
    // bytes while the JSON still calls its buffer 4 bytes long. The case with a view past its
    // buffer depends on that difference.
    const std::string text = padded(document.dump(), ' ');
    const std::string body = padded(binary, '\0');
    std::string out = "subt" + u32(1);
    const uint64_t lengths[2] = {text.size(), body.size()};
    // The two 64-bit lengths, JSON first, are appended with an explicit count because they contain
    // zero bytes. They complete a header of 4 + 4 + 16 = 24 bytes and are written in the machine's
    // byte order.
    out.append(reinterpret_cast<const char *>(lengths), 16);
    return out + text + body;
}

} // namespace

// One good subtree is read and its bits are checked through the index functions; then copies with
// one value changed, and two hand-written headers, must be refused. The index checks use the same
// scheme that the subtree was read with, since the number of levels decides where each bit lies.
TEST(ImplicitTiling, SubtreesAreReadAndBrokenOnesRefused)
{
    const json quadtree = {{"subdivisionScheme", "QUADTREE"},
                           {"subtreeLevels", 2},
                           {"availableLevels", 4},
                           {"subtrees", {{"uri", "s/{level}/{x}/{y}.subtree"}}}};
    auto read = readImplicitScheme(&quadtree);
    // The text after << is evaluated only when the assertion fails, when the variant does hold a
    // sentence. On success std::get<std::string> is not called and cannot throw.
    ASSERT_TRUE(std::holds_alternative<ImplicitScheme>(read)) << std::get<std::string>(read);
    const ImplicitScheme scheme = std::get<ImplicitScheme>(read);
    // Coordinates are given as level, x, y, z. The template has no place for z, so the last number
    // leaves no trace in the result.
    EXPECT_EQ(expandImplicitTemplate(scheme.subtreeTemplate, {3, 5, 6, 0}), "s/3/5/6.subtree");

    // Levels 0 and 1: five tiles, bits 0..4; the root and child (1, 1, 0)
    // (Morton index 1 → bit 2) are available; content on the child only;
    // child subtrees 16 bits, only (2, 3, 3) (Morton 15) available.
    const std::string binary = std::string("\x05", 1) + std::string("\x04", 1) + std::string("\x00\x80", 2);
    // The three views cut the four bytes into 1, 1 and 2. Bits count from the lowest of each byte:
    // 0x05 sets bits 0 and 2, 0x04 sets bit 2, and 0x00 0x80 sets bit 7 of the second byte, which
    // is bit 15. Two quadtree levels need 1 + 4 = 5 bits, and the level below them 16.
    const json document = {{"buffers", {{{"byteLength", 4}}}},
                           {"bufferViews",
                            {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 1}},
                             {{"buffer", 0}, {"byteOffset", 1}, {"byteLength", 1}},
                             {{"buffer", 0}, {"byteOffset", 2}, {"byteLength", 2}}}},
                           {"tileAvailability", {{"bitstream", 0}}},
                           {"contentAvailability", {{{"bitstream", 1}}}},
                           {"childSubtreeAvailability", {{"bitstream", 2}}}};
    auto subtree = readSubtree(bytes(subtreeOf(document, binary)), scheme, 1);
    ASSERT_TRUE(std::holds_alternative<Subtree>(subtree)) << std::get<std::string>(subtree);
    const Subtree &s = std::get<Subtree>(subtree);
    const ImplicitCoordinates root{0, 0, 0, 0};
    EXPECT_TRUE(s.tiles.at(subtreeTileIndex(scheme, root, root)));
    EXPECT_TRUE(s.tiles.at(subtreeTileIndex(scheme, root, {1, 1, 0, 0})));
    // Tile (0, 1) has Morton index 2 and so bit 3 after the root, which is clear in 0x05. It
    // guards against swapping x and y, which would make this tile look available.
    EXPECT_FALSE(s.tiles.at(subtreeTileIndex(scheme, root, {1, 0, 1, 0})));
    // The root is available but has no content: the two streams are independent, and a tile may
    // exist only to hold its children.
    EXPECT_FALSE(s.contents[0].at(subtreeTileIndex(scheme, root, root)));
    EXPECT_TRUE(s.contents[0].at(subtreeTileIndex(scheme, root, {1, 1, 0, 0})));
    EXPECT_TRUE(s.childSubtrees.at(childSubtreeIndex(scheme, root, {2, 3, 3, 0})));
    // Child subtrees have no level offset in front, so the Morton index is the bit itself. For (3,
    // 2) it is 1 + 4 + 8 = 13, which is clear, while (3, 3) gives 15.
    EXPECT_FALSE(s.childSubtrees.at(childSubtreeIndex(scheme, root, {2, 3, 2, 0})));
    const ImplicitCoordinates deep{3, 7, 6, 0};
    // With two levels to a subtree, roots lie on levels 0, 2 and so on. A tile on level 3 is one
    // level below its root, so its coordinates are halved once: 7 becomes 3 and 6 becomes 3.
    EXPECT_EQ(subtreeRootOf(scheme, deep), (ImplicitCoordinates{2, 3, 3, 0}));

    // Octree Morton order: x in bit 0, y in bit 1, z in bit 2.
    const json octree = {
        {"subdivisionScheme", "OCTREE"}, {"subtreeLevels", 3}, {"availableLevels", 3}, {"subtrees", {{"uri", "{level}"}}}};
    const ImplicitScheme oct = std::get<ImplicitScheme>(readImplicitScheme(&octree));
    // One tile, the root, comes before level 1. Then x = 1 gives 1 and z = 1 gives 4, together 5.
    EXPECT_EQ(subtreeTileIndex(oct, root, {1, 1, 0, 1}), 1u + 5u);
    // Levels 0 and 1 hold 1 + 8 tiles. In x = 3 both bits are set, and an octree spreads them to
    // bits 0 and 3, which gives 1 + 8 = 9 and an index of 18.
    EXPECT_EQ(subtreeTileIndex(oct, root, {2, 3, 0, 0}), 1u + 8u + 9u);
    EXPECT_EQ(implicitChildren(oct, {1, 1, 0, 1}).size(), 8u);

    struct Case {
        std::string name;
        std::string bytes;
        std::string sentence;
    };
    // Each variant copies the good document and changes one number, so only one rule is broken at
    // a time. Here the child stream has 1 byte where 16 bits need 2.
    json shortStream = document;
    shortStream["bufferViews"][2]["byteLength"] = 1;
    json pastEnd = document;
    // Offset 3 plus 2 bytes ends at 5, past the 4 bytes the buffer states but still inside the
    // padded 8-byte body. The view must be held to its buffer's length, not just to the bytes
    // present.
    pastEnd["bufferViews"][2]["byteOffset"] = 3;
    json hugeBuffer = document;
    // The views still fit the buffer; it is the buffer's stated length that the body cannot cover.
    hugeBuffer["buffers"][0]["byteLength"] = uint64_t(1) << 40;
    // The hand-written length of seven 0xFF bytes and 0x7F is the largest signed 64-bit number, so
    // adding the header size to it in signed arithmetic would overflow. The last case has 8 of the
    // header's 24 bytes.
    const std::vector<Case> cases = {
        {"stream shorter than its levels", subtreeOf(shortStream, binary),
         "The subtree has availability of 1 bytes where its levels need 2."},
        {"view past its buffer", subtreeOf(pastEnd, binary), "The subtree has availability that runs past its end."},
        {"buffer past the body", subtreeOf(hugeBuffer, binary), "The subtree has availability that runs past its end."},
        {"parts past the end", "subt" + u32(1) + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 8) + std::string(8, '\0'),
         "The subtree's parts run past its end."},
        {"cut short", "subt" + u32(1), "The subtree header is cut short."},
    };
    for (const Case &c : cases) {
        auto result = readSubtree(bytes(c.bytes), scheme, 1);
        // This has to be an ASSERT, because the next line takes the string out of the variant and
        // would throw if a subtree had been read.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
        EXPECT_EQ(std::get<std::string>(result), c.sentence) << c.name;
    }

    // Levels whose streams would be huge are refused before any is read.
    for (const json &huge :
         {json{{"subdivisionScheme", "QUADTREE"}, {"subtreeLevels", 40}, {"availableLevels", 4}, {"subtrees", {{"uri", "x"}}}},
          json{{"subdivisionScheme", "OCTREE"}, {"subtreeLevels", 10}, {"availableLevels", 12}, {"subtrees", {{"uri", "x"}}}},
          json{
              {"subdivisionScheme", "QUADTREE"}, {"subtreeLevels", 2}, {"availableLevels", 900}, {"subtrees", {{"uri", "x"}}}}}) {
        // An octree of 10 levels would need 8^10 bits, or 128 MiB, for its child subtrees alone,
        // and a quadtree of 40 levels vastly more. In the third scheme the subtree is small and
        // the 900 available levels are the excess: coordinates that deep would fit no ordinary
        // integer type.
        auto refused = readImplicitScheme(&huge);
        ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << huge.dump();
        EXPECT_NE(std::get<std::string>(refused).find("more than this program reads"), std::string::npos)
            << std::get<std::string>(refused);
    }
}

// The model is built in memory and staged directly, without the reader, so the test covers staging
// alone. The staged texture coordinates must already contain the transform.
TEST(TileFormats, TextureTransformMovesTheStagedCoordinates)
{
    // A triangle whose colour texture is moved by (0.5, 0.25), scaled by 2
    // and turned a quarter: u' = cos·2u + sin·2v + 0.5, v' = −sin·2u + cos·2v + 0.25.
    tinygltf::Model model;
    model.buffers.resize(1);
    // Fifteen floats, 60 bytes: three positions, then the texture coordinates (0, 0), (1, 0) and
    // (0, 1). The two views below split them at byte 36, which is 3 × 12, and leave 3 × 8 = 24.
    const std::string data = floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1});
    model.buffers[0].data.assign(data.begin(), data.end());
    model.bufferViews.resize(2);
    model.bufferViews[0].buffer = 0;
    model.bufferViews[0].byteLength = 36;
    model.bufferViews[1].buffer = 0;
    model.bufferViews[1].byteOffset = 36;
    model.bufferViews[1].byteLength = 24;
    model.accessors.resize(2);
    model.accessors[0] = {};
    model.accessors[0].bufferView = 0;
    model.accessors[0].componentType = 5126;
    model.accessors[0].count = 3;
    model.accessors[0].type = TINYGLTF_TYPE_VEC3;
    model.accessors[1].bufferView = 1;
    model.accessors[1].componentType = 5126;
    model.accessors[1].count = 3;
    model.accessors[1].type = TINYGLTF_TYPE_VEC2;
    tinygltf::Image image;
    image.width = image.height = 1;
    image.component = 4;
    image.bits = 8;
    // One RGBA pixel of 8 bits a channel, so the four bytes match the width, height, component and
    // bits set above.
    image.image = {255, 0, 0, 255};
    model.images.push_back(image);
    tinygltf::Texture texture;
    // Staging finds the image through a chain of indices: primitive to material, material to
    // texture, texture to image. tinygltf starts such indices at -1, meaning none, so each link
    // has to be set even though it is 0.
    texture.source = 0;
    model.textures.push_back(texture);
    tinygltf::Material material;
    material.pbrMetallicRoughness.baseColorTexture.index = 0;
    tinygltf::Value::Object transform;
    transform["offset"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(0.5), tinygltf::Value(0.25)});
    transform["scale"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(2.0), tinygltf::Value(2.0)});
    // The angle is in radians, as KHR_texture_transform defines it.
    transform["rotation"] = tinygltf::Value(M_PI / 2);
    material.pbrMetallicRoughness.baseColorTexture.extensions["KHR_texture_transform"] = tinygltf::Value(transform);
    // push_back stores a copy, so the extension has to be in the material before this line; a
    // later change to the local variable would not reach the model.
    model.materials.push_back(material);
    tinygltf::Mesh mesh;
    tinygltf::Primitive primitive;
    // The numbers are accessor indices: 0 is the VEC3 of positions and 1 the VEC2 of texture
    // coordinates.
    primitive.attributes = {{"POSITION", 0}, {"TEXCOORD_0", 1}};
    primitive.material = 0;
    mesh.primitives.push_back(primitive);
    vesk::test::setOnlyMesh(model, mesh);

    vesk::map::engine::StagedTile staged;
    vesk::map::engine::stageModel(model, glm::dmat4(1.0), staged);
    ASSERT_EQ(staged.draws.size(), 1u);
    const auto &draw = staged.draws[0];
    // The attribute is looked up by its shader location, so the test does not depend on the order
    // in which staging lists the attributes.
    const auto uv = std::find_if(draw.attributes.begin(), draw.attributes.end(),
                                 [](const auto &a) { return a.location == vesk::map::engine::kTexCoordLocation; });
    ASSERT_NE(uv, draw.attributes.end());
    // The loop below copies raw bytes as two floats, which is right only for this type. The
    // results also reach 2.5 and -1.75, outside what a normalized integer could hold.
    ASSERT_EQ(uv->type, 5126u);
    // With cos = 0 and sin = 1 the formula becomes u' = 2v + 0.5 and v' = -2u + 0.25. So (0, 0)
    // gives the bare offset, (1, 0) gives (0.5, -1.75) and (0, 1) gives (2.5, 0.25). A turn the
    // other way would change the last two points.
    const float expected[3][2] = {{0.5f, 0.25f}, {0.5f, -1.75f}, {2.5f, 0.25f}};
    for (int i = 0; i < 3; ++i) {
        float got[2];
        // Offset and stride come from the staged layout, so the check holds whether the attributes
        // are interleaved or stored in blocks.
        std::memcpy(got, draw.vertexBytes.data() + uv->offset + i * uv->stride, 8);
        // A tolerance is needed because the cosine of M_PI / 2 is not exactly zero in floating
        // point.
        EXPECT_NEAR(got[0], expected[i][0], 1e-5) << i;
        EXPECT_NEAR(got[1], expected[i][1], 1e-5) << i;
    }
}
