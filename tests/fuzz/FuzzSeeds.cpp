// Writes the seeds of the fuzzing targets into one folder per target,
// made by the generators the tests use (tests/map/tiles/tiles3d/
// HostileContent.h): well-formed content of each format, and every
// reproducer the tests refuse, so each fuzzing run also replays them under
// the sanitizers. scripts/fuzz adds the outside tools' fixtures when node
// is at hand.
#include "tests/map/tiles/tiles3d/HostileContent.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace {

namespace hostile = vesk::test::hostile;
using nlohmann::json;

// Makes the target's folder first, because std::ofstream does not create missing directories and
// create_directories accepts a folder that is already there, so several seeds can share one.
// Binary mode and the string's own length keep zero bytes and line-end bytes as they are.
void write(const std::filesystem::path &folder, const std::string &name, const std::string &data)
{
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << data;
}

// A point cloud of three points in one binary body: the positions, zero padding, then one RGB
// triple of bytes per point. The JSON part names the point count and where each array starts, so
// POINTS_LENGTH has to stay in step with both arrays.
std::string pointCloud()
{
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const unsigned char colours[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    std::string binary(reinterpret_cast<const char *>(positions), sizeof positions);
    binary = hostile::padTo(binary, '\0', 8);
    // Taken after the padding, so the RGB byteOffset is the true start of the colours; the nine
    // floats alone are 36 bytes, which is no multiple of 8.
    const size_t colourAt = binary.size();
    binary.append(reinterpret_cast<const char *>(colours), sizeof colours);
    return hostile::tile28("pnts", {{"POINTS_LENGTH", 3}, {"POSITION", {{"byteOffset", 0}}}, {"RGB", {{"byteOffset", colourAt}}}},
                           binary);
}

} // namespace

// Each target reads its own subfolder of the given root: tile_content, subtree, tileset_document
// or image. Without exactly one argument the program returns 2 before it writes anything.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds <folder>\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    // Keyed by file name, so a second entry with a name already listed would be dropped without a
    // word and its seed never written.
    const std::map<std::string, std::string> content = {
        {"triangle.glb", hostile::triangleGlb()},
        {"triangle.gltf",
         [] {
             // A .gltf is plain JSON with no binary chunk beside it, so its buffer travels inside
             // the document as a data URI.
             json doc = hostile::triangleDocument();
             doc["buffers"][0]["uri"] = "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAABIQgAAAAAAAAAAAAAAAAAASEIAAAAA";
             return doc.dump();
         }()},
        {"batched.b3dm", hostile::tile28("b3dm", {{"BATCH_LENGTH", 1}}, "", hostile::triangleGlb(),
                                         {{"height", {{"byteOffset", 0}, {"componentType", "FLOAT"}, {"type", "SCALAR"}}}},
                                         std::string(8, '\0'))},
        {"instanced.i3dm", hostile::i3dm(3)},
        {"points.pnts", pointCloud()},
        {"composite.cmpt", hostile::composite({hostile::triangleGlb(), hostile::i3dm(2), pointCloud()})},
        {"shared-children.glb", hostile::sharedChildren(4)},
        {"fallback.glb", hostile::glbWithFallback(64)},
        // The reproducers the tests refuse.
        {"image-view-past-buffer.glb", hostile::imageViewPastItsBuffer()},
        {"batch-component-type-number.b3dm", hostile::batchTableFieldAsNumber("componentType")},
        {"batch-type-number.b3dm", hostile::batchTableFieldAsNumber("type")},
        {"fallback-number.glb", hostile::fallbackAsNumber()},
        {"fallbacks-past-tile.cmpt",
         hostile::composite(std::vector<std::string>(8, hostile::glbWithFallback((uint64_t(512) << 20) - 16)))},
        {"instances-past-tile.cmpt", hostile::composite(std::vector<std::string>(4, hostile::i3dm(4)))},
        {"shared-children-26.glb", hostile::sharedChildren(26)},
        {"nameless-extension.glb", hostile::namelessRequiredExtension()},
    };
    for (const auto &[name, data] : content)
        write(root / "tile_content", name, data);
    write(root / "subtree", "shared-bitstream.subtree", hostile::subtreeSharingOneBitstream(3, 16));
    // The JSON form of a subtree: constant 1 marks every tile and its content as there, constant 0
    // says no child subtree follows. The additional braces around the content entry matter, as
    // they make an array holding one object, while the other two stay plain objects.
    write(root / "subtree", "constant.json",
          json{{"tileAvailability", {{"constant", 1}}},
               {"childSubtreeAvailability", {{"constant", 0}}},
               {"contentAvailability", {{{"constant", 1}}}}}
              .dump());
    // One small document that reaches many branches of the reader: a region, a sphere and a box as
    // bounding volumes, a "contents" list on the first child and a single "content" on the second,
    // a transform of 16 numbers (the identity), and implicit tiling with templated addresses.
    const json tileset = {
        {"asset", {{"version", "1.1"}}},
        {"geometricError", 100},
        {"extensionsRequired", {"3DTILES_implicit_tiling"}},
        {"root",
         {{"boundingVolume", {{"region", {-0.1, -0.1, 0.1, 0.1, 0, 100}}}},
          {"geometricError", 50},
          {"transform", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
          {"children",
           {{{"boundingVolume", {{"sphere", {0, 0, 0, 10}}}}, {"geometricError", 0}, {"contents", {{{"uri", "a.glb"}}}}},
            {{"boundingVolume", {{"box", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}}}},
             {"geometricError", 10},
             {"content", {{"uri", "c/{level}/{x}/{y}/{z}.glb"}}},
             {"implicitTiling",
              {{"subdivisionScheme", "OCTREE"},
               {"subtreeLevels", 2},
               {"availableLevels", 4},
               {"subtrees", {{"uri", "s/{level}.subtree"}}}}}}}}}}};
    write(root / "tileset_document", "tileset.json", tileset.dump());
    // The same tileset with the subdivision scheme as a number where a string belongs. Index 1
    // must stay the child with implicit tiling: on another child, operator[] would quietly add a
    // new implicitTiling object instead of changing the existing one.
    json numberScheme = tileset;
    numberScheme["root"]["children"][1]["implicitTiling"]["subdivisionScheme"] = 4;
    write(root / "tileset_document", "scheme-number.json", numberScheme.dump());
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x13, 0x49,
        0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x42, 0x60, 0xea, 0x3f, 0x10, 0x34, 0x00, 0x00, 0x49,
        0x49, 0x09, 0x78, 0xce, 0x28, 0x96, 0x3d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    write(root / "image", "two-by-two.png", std::string(reinterpret_cast<const char *>(png), sizeof png));
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end. Its 4 + 4 + 3 = 11 bytes stop one short of the 12-byte RIFF/WEBP header.
    write(root / "image", "short-riff", std::string("RIFF\x04\x00\x00\x00WEB", 11));
    return 0;
}
