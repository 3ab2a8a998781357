/*
 * Turns an implicit tiling description and its subtree files into answers about single tiles:
 * whether a tile, its content or a child subtree is present, what its URI is and what volume it
 * fills. readImplicitScheme has to come first, since the scheme it returns fixes the stream sizes
 * that readSubtree demands and the arithmetic of the index functions. For a given tile,
 * subtreeRootOf finds the subtree to look in, and subtreeTileIndex or childSubtreeIndex gives the
 * bit to pass to Availability::at. Nothing is kept between calls.
 */
#include "map/tiles/tiles3d/ImplicitTiling.h"

#include "base/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace vesk::map::tiles {
namespace {

using nlohmann::json;

// Little-endian, built by shifts so the host's byte order does not matter. The caller must already
// know that 8 bytes exist from `at`.
uint64_t readU64(std::span<const std::byte> b, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | uint64_t(b[at + size_t(i)]);
    return v;
}

uint32_t readU32(std::span<const std::byte> b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// Spreads the bits of v apart by `spread` - 1 zero bits.
uint64_t spreadBits(uint64_t v, int spread)
{
    // With a spread of 2, 0b11 becomes 0b101. Only the lowest 64 / spread bits are kept: 32 for a
    // quadtree, 21 for an octree.
    uint64_t out = 0;
    for (int bit = 0; bit < 64 / spread; ++bit)
        out |= ((v >> bit) & 1u) << (bit * spread);
    return out;
}

// Interleaves the coordinates with x in the lowest bit, the order of tiles within one level of a
// stream. In a quadtree x = 2, y = 1 gives 4 | 2 = 6, and z is ignored.
uint64_t mortonIndex(bool octree, uint64_t x, uint64_t y, uint64_t z)
{
    return octree ? spreadBits(x, 3) | (spreadBits(y, 3) << 1) | (spreadBits(z, 3) << 2)
                  : spreadBits(x, 2) | (spreadBits(y, 2) << 1);
}

uint64_t branching(bool octree) { return octree ? 8 : 4; }

// Tiles above `level` in a subtree: (N^level - 1) / (N - 1).
uint64_t tilesAbove(bool octree, uint32_t level)
{
    // Sums the rows: three quadtree levels give 1 + 4 + 16 = 21. Level 0 gives 0, the index of the
    // subtree's root.
    const uint64_t n = branching(octree);
    uint64_t total = 0, row = 1;
    for (uint32_t l = 0; l < level; ++l) {
        total += row;
        row *= n;
    }
    return total;
}

// Gives nothing for a member that is missing, negative or written as a fraction such as 2.0. A
// value that is not an object also gives nothing, because find then returns end.
std::optional<uint64_t> unsignedMember(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<int64_t>() < 0))
        return std::nullopt;
    return it->get<uint64_t>();
}

} // namespace

bool Availability::at(uint64_t index) const
{
    // A constant wins over a bitstream. Bits count from the lowest of each byte, so index 10 is
    // bit 2 of byte 1. An index past `length` reads as absent.
    if (constant)
        return *constant;
    return data && index / 8 < length && ((((*data)[offset + size_t(index / 8)]) >> (index % 8)) & 1u);
}

std::variant<ImplicitScheme, std::string> readImplicitScheme(const void *implicitTilingJson)
{
    // The pointer must be to an nlohmann json value, not to text, as nothing can check the cast.
    const json &j = *static_cast<const json *>(implicitTilingJson);
    if (!j.is_object())
        return std::string("Its implicit tiling is not described.");
    ImplicitScheme scheme;
    const auto named = j.find("subdivisionScheme");
    if (named != j.end() && !named->is_string())
        return std::string("Its implicit tiling gives subdivisionScheme as something other than a name.");
    const std::string subdivision = named != j.end() ? named->get<std::string>() : std::string();
    if (subdivision == "OCTREE")
        scheme.octree = true;
    else if (subdivision != "QUADTREE")
        return "Its implicit tiling has the unknown subdivision scheme \"" + subdivision + "\".";
    const auto levels = unsignedMember(j, "subtreeLevels");
    const auto available = unsignedMember(j, "availableLevels");
    // 1.0 tilesets name the deepest level instead.
    const auto maximum = unsignedMember(j, "maximumLevel");
    if (!levels || *levels == 0 || (!available && !maximum))
        return std::string("Its implicit tiling does not give its levels.");
    // The child-subtree stream has N^levels bits; no level count whose
    // stream would be too long is even computed in full.
    uint64_t bits = 1;
    // Stopping at the first excess keeps a huge level count from overflowing `bits` or looping for
    // long. The limit of 2^27 admits 13 quadtree levels (2^26) or 9 octree levels (exactly 2^27),
    // so the later narrowing to 32 bits loses nothing.
    for (uint64_t l = 0; l < *levels; ++l) {
        bits *= branching(scheme.octree);
        if (bits > kMaximumSubtreeBits)
            return "Its implicit tiling has subtrees of " + std::to_string(*levels) + " levels, more than this program reads.";
    }
    scheme.subtreeLevels = uint32_t(*levels);
    // One member is a count and the other an index: a maximumLevel of 5 means 6 levels. A
    // maximumLevel of 2^64 - 1 wraps to 0 here and is refused by the next test.
    const uint64_t availableLevels = available ? *available : *maximum + 1;
    if (availableLevels == 0 || availableLevels > 31)
        return "Its implicit tiling has " + std::to_string(availableLevels) + " levels, more than this program reads.";
    scheme.availableLevels = uint32_t(availableLevels);
    const auto subtrees = j.find("subtrees");
    if (subtrees == j.end() || !subtrees->is_object() || !subtrees->contains("uri") || !(*subtrees)["uri"].is_string())
        return std::string("Its implicit tiling names no subtree files.");
    scheme.subtreeTemplate = (*subtrees)["uri"].get<std::string>();
    return scheme;
}

std::variant<Subtree, std::string> readSubtree(std::span<const std::byte> bytes, const ImplicitScheme &scheme,
                                               size_t contentCount)
{
    std::string_view jsonText;
    std::span<const std::byte> binary;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "subt", 4) == 0) {
        if (bytes.size() < 24)
            return std::string("The subtree header is cut short.");
        if (readU32(bytes, 4) != 1)
            return std::string("The subtree version is not 1.");
        const uint64_t jsonLength = readU64(bytes, 8), binaryLength = readU64(bytes, 16);
        // Comparing with what remains avoids adding two 64-bit lengths, which could wrap. In a
        // 100-byte file 76 bytes follow the header, so a JSON part of 60 leaves 16 for the binary.
        if (jsonLength > bytes.size() - 24 || binaryLength > bytes.size() - 24 - jsonLength)
            return std::string("The subtree's parts run past its end.");
        jsonText = std::string_view(reinterpret_cast<const char *>(bytes.data()) + 24, size_t(jsonLength));
        binary = bytes.subspan(24 + size_t(jsonLength), size_t(binaryLength));
    } else {
        // Plain JSON leaves `binary` empty, so any buffer with a non-zero byteLength is refused
        // below and the availabilities have to be constants.
        jsonText = std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
    while (!jsonText.empty() && (jsonText.back() == ' ' || jsonText.back() == '\0'))
        jsonText.remove_suffix(1);
    const auto doc = vesk::base::parseBoundedJson(jsonText);
    if (!doc || !doc->is_object())
        return std::string("The subtree is not readable JSON.");

    // Buffers: only the subtree's own binary body is read, copied once and
    // shared by every availability that reads it (however many views name
    // the same bytes, the subtree holds no more than its file).
    const auto body = std::make_shared<const std::vector<uint8_t>>(
        reinterpret_cast<const uint8_t *>(binary.data()), reinterpret_cast<const uint8_t *>(binary.data()) + binary.size());
    std::vector<std::span<const std::byte>> buffers;
    if (const auto list = doc->find("buffers"); list != doc->end() && list->is_array()) {
        for (const json &buffer : *list) {
            if (!buffer.is_object())
                return std::string("The subtree has a buffer that is not described.");
            if (buffer.contains("uri"))
                return std::string("The subtree keeps its availability in outside files, which this program does not read.");
            const auto length = unsignedMember(buffer, "byteLength");
            if (!length || *length > binary.size())
                return std::string("The subtree has availability that runs past its end.");
            buffers.push_back(binary.subspan(0, size_t(*length)));
        }
    }
    const auto views = doc->find("bufferViews");
    // Returns nothing on success and a sentence on failure. `out` is filled only on success.
    const auto readAvailability = [&](const json *object, uint64_t bitCount, Availability &out) -> std::optional<std::string> {
        if (!object || !object->is_object())
            return std::string("The subtree lacks an availability.");
        if (const auto c = object->find("constant"); c != object->end() && c->is_number_unsigned()) {
            out.constant = c->get<uint64_t>() != 0;
            return std::nullopt;
        }
        const auto index = unsignedMember(*object, "bitstream").has_value() ? unsignedMember(*object, "bitstream")
                                                                            : unsignedMember(*object, "bufferView");
        if (!index || views == doc->end() || !views->is_array() || *index >= views->size())
            return std::string("The subtree names an availability it does not hold.");
        const json &view = (*views)[size_t(*index)];
        const auto buffer = unsignedMember(view, "buffer");
        const auto offset = unsignedMember(view, "byteOffset").value_or(0);
        const auto length = unsignedMember(view, "byteLength");
        // The offset is compared before it is subtracted, so the remaining size cannot wrap. A
        // view that is not an object has no buffer or length and is refused here too.
        if (!buffer || !length || *buffer >= buffers.size() || offset > buffers[size_t(*buffer)].size() ||
            *length > buffers[size_t(*buffer)].size() - offset)
            return std::string("The subtree has availability that runs past its end.");
        // Rounds up to whole bytes: 21 bits need 3.
        const uint64_t needed = (bitCount + 7) / 8;
        if (*length < needed)
            return "The subtree has availability of " + std::to_string(*length) + " bytes where its levels need " +
                   std::to_string(needed) + ".";
        // Every buffer starts at the body's first byte.
        out.data = body;
        out.offset = size_t(offset);
        // Keeps the needed length and not the view's, so Availability::at reports anything in
        // surplus bytes as absent.
        out.length = size_t(needed);
        return std::nullopt;
    };
    Subtree subtree;
    // Tile streams cover all levels of the subtree, the child stream only the row just below it:
    // 21 and 64 bits for a quadtree of 3 levels. These sizes must stay in step with
    // subtreeTileIndex and childSubtreeIndex.
    const uint64_t tileBits = tilesAbove(scheme.octree, scheme.subtreeLevels);
    uint64_t childBits = 1;
    for (uint32_t l = 0; l < scheme.subtreeLevels; ++l)
        childBits *= branching(scheme.octree);
    const auto member = [&](const char *key) -> const json * {
        const auto it = doc->find(key);
        return it == doc->end() ? nullptr : &*it;
    };
    if (auto error = readAvailability(member("tileAvailability"), tileBits, subtree.tiles))
        return *error;
    if (auto error = readAvailability(member("childSubtreeAvailability"), childBits, subtree.childSubtrees))
        return *error;
    const json *contents = member("contentAvailability");
    // 1.0 subtrees carry one content availability as an object.
    json single;
    if (contents && contents->is_object()) {
        // The copy lives in `single`, outside this block, because `contents` still points at it in
        // the loop below.
        single = json::array({*contents});
        contents = &single;
    }
    for (size_t i = 0; i < contentCount; ++i) {
        Availability availability;
        // A missing content availability means no content, whereas a missing tile or child
        // availability fails the whole subtree.
        if (!contents || !contents->is_array() || i >= contents->size()) {
            availability.constant = false;
        } else if (auto error = readAvailability(&(*contents)[i], tileBits, availability)) {
            return *error;
        }
        subtree.contents.push_back(std::move(availability));
    }
    return subtree;
}

ImplicitCoordinates subtreeRootOf(const ImplicitScheme &scheme, const ImplicitCoordinates &tile)
{
    // Integer division rounds down to a multiple of subtreeLevels, which must not be 0. With 3
    // levels, a tile at level 7 has its root at level 6 and x = 13 becomes 6.
    const uint32_t rootLevel = tile.level / scheme.subtreeLevels * scheme.subtreeLevels;
    const uint32_t down = tile.level - rootLevel;
    return {rootLevel, tile.x >> down, tile.y >> down, tile.z >> down};
}

uint64_t subtreeTileIndex(const ImplicitScheme &scheme, const ImplicitCoordinates &root, const ImplicitCoordinates &tile)
{
    // The mask drops the bits that the root already fixes. For a quadtree root at level 3 and a
    // tile at level 5 with x = 13, y = 6, the mask 3 leaves 1 and 2, whose Morton index is 9; the
    // 5 tiles above make it 14. The tile must not lie above the root, or `down` wraps.
    const uint32_t down = tile.level - root.level;
    const uint64_t mask = (uint64_t(1) << down) - 1;
    return tilesAbove(scheme.octree, down) + mortonIndex(scheme.octree, tile.x & mask, tile.y & mask, tile.z & mask);
}

uint64_t childSubtreeIndex(const ImplicitScheme &scheme, const ImplicitCoordinates &root, const ImplicitCoordinates &child)
{
    // No tilesAbove here, since this stream holds a single level. The child is expected exactly
    // subtreeLevels below the root.
    const uint32_t down = child.level - root.level;
    const uint64_t mask = (uint64_t(1) << down) - 1;
    return mortonIndex(scheme.octree, child.x & mask, child.y & mask, child.z & mask);
}

std::vector<ImplicitCoordinates> implicitChildren(const ImplicitScheme &scheme, const ImplicitCoordinates &tile)
{
    std::vector<ImplicitCoordinates> out;
    // Bits 0, 1 and 2 of i pick the x, y and z halves, so children come in Morton order: from x =
    // 3, y = 1, i = 2 gives x = 6, y = 3. Availability and availableLevels are not consulted.
    for (uint64_t i = 0; i < branching(scheme.octree); ++i)
        out.push_back(
            {tile.level + 1, tile.x * 2 + (i & 1), tile.y * 2 + ((i >> 1) & 1), scheme.octree ? tile.z * 2 + ((i >> 2) & 1) : 0});
    return out;
}

std::string expandImplicitTemplate(const std::string &uriTemplate, const ImplicitCoordinates &tile)
{
    std::string out;
    for (size_t i = 0; i < uriTemplate.size();) {
        // Tries one name at the current place and steps over it on a match. Inserted numbers go
        // straight to `out` and are not scanned again; an unknown name in braces is copied as it
        // stands.
        const auto replace = [&](const char *name, uint64_t value) {
            const size_t n = std::strlen(name);
            if (uriTemplate.compare(i, n, name) != 0)
                return false;
            out += std::to_string(value);
            i += n;
            return true;
        };
        if (replace("{level}", tile.level) || replace("{x}", tile.x) || replace("{y}", tile.y) || replace("{z}", tile.z))
            continue;
        out.push_back(uriTemplate[i++]);
    }
    return out;
}

BoundingVolume implicitRegionVolume(const std::array<double, 6> &root, bool octree, const ImplicitCoordinates &tile)
{
    // Each level halves both directions. At level 2 there are 4 parts, so a root from 0 to 1.6
    // puts x = 1 between 0.4 and 0.8.
    const double parts = double(uint64_t(1) << tile.level);
    const double dx = (root[2] - root[0]) / parts, dy = (root[3] - root[1]) / parts;
    double low = root[4], high = root[5];
    // Only an octree divides the height; a quadtree tile keeps the root's full range.
    if (octree) {
        const double dz = (root[5] - root[4]) / parts;
        low = root[4] + dz * double(tile.z);
        high = low + dz;
    }
    const double west = root[0] + dx * double(tile.x), south = root[1] + dy * double(tile.y);
    return BoundingRegion(GlobeRectangle(west, south, west + dx, south + dy), low, high, Ellipsoid::WGS84);
}

BoundingVolume implicitBoxVolume(const std::array<double, 12> &root, bool octree, const ImplicitCoordinates &tile,
                                 const glm::dmat4 &transform)
{
    const double parts = double(uint64_t(1) << tile.level);
    const glm::dvec3 centre(root[0], root[1], root[2]);
    const glm::dvec3 u(root[3], root[4], root[5]), v(root[6], root[7], root[8]), w(root[9], root[10], root[11]);
    // From −1 to 1 along each axis, the tile's middle.
    const auto middle = [&](uint64_t index) { return (2.0 * double(index) + 1.0) / parts - 1.0; };
    glm::dvec3 c = centre + u * middle(tile.x) + v * middle(tile.y);
    glm::dvec3 wHalf = w;
    if (octree) {
        c += w * middle(tile.z);
        wHalf = w / parts;
    }
    // The box is divided in the root's own space and transformed last, so `root` must be given
    // untransformed.
    return transformBoundingVolume(transform, OrientedBoundingBox(c, glm::dmat3(u / parts, v / parts, wHalf)));
}

} // namespace vesk::map::tiles
