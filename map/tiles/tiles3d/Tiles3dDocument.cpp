/*
 * Turns pieces of a parsed tileset document into typed values, answering an absent or malformed
 * piece with an empty optional, an empty list or a null pointer. Volumes are built on the strict
 * number readers, so a single bad number rejects the whole volume. The pointers handed out for
 * contents and implicit tiling point into the caller's JSON, which must outlive them. The id
 * functions write and read the text form of an implicit tile's position, and the loader keys its
 * subtrees by the same text.
 */
#include "map/tiles/tiles3d/Tiles3dDocument.h"

#include "map/tiles/geo/BoundingRegion.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

namespace vesk::map::tiles::tiles3d {

using nlohmann::json;

std::optional<double> number(const json &j)
{
    if (!j.is_number())
        return std::nullopt;
    const double v = j.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

std::optional<std::vector<double>> numbers(const json &object, const char *key, size_t count)
{
    const auto it = object.find(key);
    // The length must match exactly: a box of 11 or 13 numbers counts as no box.
    if (it == object.end() || !it->is_array() || it->size() != count)
        return std::nullopt;
    std::vector<double> out;
    for (const auto &v : *it) {
        const auto n = number(v);
        if (!n)
            return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

std::optional<BoundingVolume> readVolume(const json &tile, const glm::dmat4 &transform)
{
    const auto volume = tile.find("boundingVolume");
    if (volume == tile.end() || !volume->is_object())
        return std::nullopt;
    // The first well-formed shape wins, so a malformed region falls through to the box and then
    // the sphere. A region is geographic already, which is why `transform` is not applied to it.
    if (const auto r = numbers(*volume, "region", 6))
        return BoundingRegion(GlobeRectangle((*r)[0], (*r)[1], (*r)[2], (*r)[3]), (*r)[4], (*r)[5], Ellipsoid::WGS84);
    if (const auto b = numbers(*volume, "box", 12)) {
        const glm::dvec3 centre((*b)[0], (*b)[1], (*b)[2]);
        // Each triple becomes one column of the matrix, one half-axis of the box.
        const glm::dmat3 axes(glm::dvec3((*b)[3], (*b)[4], (*b)[5]), glm::dvec3((*b)[6], (*b)[7], (*b)[8]),
                              glm::dvec3((*b)[9], (*b)[10], (*b)[11]));
        return transformBoundingVolume(transform, OrientedBoundingBox(centre, axes));
    }
    if (const auto s = numbers(*volume, "sphere", 4))
        return transformBoundingVolume(transform, BoundingSphere(glm::dvec3((*s)[0], (*s)[1], (*s)[2]), (*s)[3]));
    return std::nullopt;
}

std::vector<const json *> contentsOf(const json &tile)
{
    std::vector<const json *> out;
    if (const auto c = tile.find("content"); c != tile.end() && c->is_object())
        out.push_back(&*c);
    const json *list = nullptr;
    if (const auto cs = tile.find("contents"); cs != tile.end() && cs->is_array())
        list = &*cs;
    else if (const auto e = tile.find("extensions"); e != tile.end() && e->is_object())
        if (const auto m = e->find("3DTILES_multiple_contents"); m != e->end() && m->is_object())
            for (const char *key : {"contents", "content"})
                if (const auto cs2 = m->find(key); !list && cs2 != m->end() && cs2->is_array())
                    list = &*cs2;
    // The lists count only when there is no single "content" object; entries that are not objects
    // are skipped.
    if (list && out.empty())
        for (const json &c : *list)
            if (c.is_object())
                out.push_back(&c);
    return out;
}

std::optional<std::string> uriOf(const json &content)
{
    if (const auto u = content.find("uri"); u != content.end() && u->is_string())
        return u->get<std::string>();
    if (const auto u = content.find("url"); u != content.end() && u->is_string())
        return u->get<std::string>();
    return std::nullopt;
}

const json *implicitTilingOf(const json &tile)
{
    // The value is returned whatever its JSON type, so the caller has to check it.
    if (const auto i = tile.find("implicitTiling"); i != tile.end())
        return &*i;
    if (const auto e = tile.find("extensions"); e != tile.end() && e->is_object())
        if (const auto i = e->find("3DTILES_implicit_tiling"); i != e->end())
            return &*i;
    return nullptr;
}

bool tilesetExtensionKnown(const std::string &name)
{
    static const std::set<std::string> known = {"3DTILES_content_gltf", "3DTILES_implicit_tiling", "3DTILES_multiple_contents",
                                                "3DTILES_metadata", "3DTILES_batch_table_hierarchy"};
    return known.count(name) > 0;
}

std::string implicitId(size_t tree, const ImplicitCoordinates &c)
{
    // Tree 2, level 3, x 5, y 1, z 0 gives "implicit:2:3:5:1:0".
    return std::string(kImplicitPrefix) + std::to_string(tree) + ":" + std::to_string(c.level) + ":" + std::to_string(c.x) + ":" +
           std::to_string(c.y) + ":" + std::to_string(c.z);
}

std::optional<std::pair<size_t, ImplicitCoordinates>> parseImplicitId(const std::string &id)
{
    // The id must start with the prefix. Content addresses may follow after a newline, and they
    // are cut off here so that their colons are not read as fields.
    const std::string head =
        id.substr(std::strlen(kImplicitPrefix),
                  id.find('\n') == std::string::npos ? std::string::npos : id.find('\n') - std::strlen(kImplicitPrefix));
    uint64_t values[5] = {};
    size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        // Four fields end at a colon and the fifth takes the rest, so a sixth field fails the
        // full-match test below.
        const size_t end = i < 4 ? head.find(':', at) : head.size();
        if (end == std::string::npos)
            return std::nullopt;
        const auto parsed = std::from_chars(head.data() + at, head.data() + end, values[i]);
        // An empty field, an overflow or trailing text such as "12a" makes the id malformed.
        if (parsed.ec != std::errc() || parsed.ptr != head.data() + end)
            return std::nullopt;
        at = end + 1;
    }
    return std::make_pair(size_t(values[0]), ImplicitCoordinates{uint32_t(values[1]), values[2], values[3], values[4]});
}

std::string subtreeKey(size_t tree, const ImplicitCoordinates &c) { return implicitId(tree, c); }

} // namespace vesk::map::tiles::tiles3d
