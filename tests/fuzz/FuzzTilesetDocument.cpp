// A tileset document: every tile's bounding volume, contents and implicit
// tiling read as the loader reads them, and the extensions it requires.
#include "map/tiles/tiles3d/Tiles3dDocument.h"

#include "base/BoundedJson.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Reads one tile and then its children, depth first, with the results thrown away: what counts is
// that the readers survive whatever the document holds.
void readTile(const nlohmann::json &tile, int depth)
{
    using namespace vesk::map::tiles;
    using namespace vesk::map::tiles::tiles3d;
    // The root has depth 0, so 65 levels are read and deeper ones are left out, which bounds the
    // recursion. A child that is no object ends here too, so callers need not test it.
    if (!tile.is_object() || depth > 64)
        return;
    (void)readVolume(tile, glm::dmat4(1.0));
    (void)numbers(tile, "transform", 16);
    for (const nlohmann::json *content : contentsOf(tile)) {
        (void)uriOf(*content);
        (void)readVolume(*content, glm::dmat4(1.0));
    }
    if (const nlohmann::json *implicit = implicitTilingOf(tile))
        (void)readImplicitScheme(implicit);
    if (const auto children = tile.find("children"); children != tile.end() && children->is_array())
        for (const nlohmann::json &child : *children)
            readTile(child, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto document = vesk::base::parseBoundedJson(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!document || !document->is_object())
        return 0;
    // Entries that are no strings are skipped, because get<std::string>() would throw on them and
    // end the run.
    if (const auto required = document->find("extensionsRequired"); required != document->end() && required->is_array())
        for (const nlohmann::json &name : *required)
            if (name.is_string())
                (void)vesk::map::tiles::tiles3d::tilesetExtensionKnown(name.get<std::string>());
    // Any kind of value may stand here, as readTile itself turns away what is no object.
    if (const auto root = document->find("root"); root != document->end())
        readTile(*root, 0);
    return 0;
}
