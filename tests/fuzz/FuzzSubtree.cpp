// An implicit-tiling subtree file (binary or JSON), read for quadtrees and
// octrees of a few levels and contents, and its availabilities asked.
#include "map/tiles/tiles3d/ImplicitTiling.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The same bytes are read under four schemes, quadtree and octree with 1 and 3 levels per subtree,
// since the expected bitstream lengths depend on both.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vesk::map::tiles;
    for (const bool octree : {false, true}) {
        for (const uint32_t levels : {1u, 3u}) {
            ImplicitScheme scheme;
            scheme.octree = octree;
            scheme.subtreeLevels = levels;
            // Twice the subtree's depth, so 2 or 6 levels in all, which leaves room for child
            // subtrees below the first one.
            scheme.availableLevels = levels * 2;
            auto read = readSubtree(std::as_bytes(std::span(data, size)), scheme, 3);
            // A refused input holds the other alternative, and then there is nothing to ask.
            if (auto *subtree = std::get_if<Subtree>(&read)) {
                const ImplicitCoordinates root;
                for (const ImplicitCoordinates &child : implicitChildren(scheme, root)) {
                    (void)subtree->tiles.at(subtreeTileIndex(scheme, root, child));
                    (void)subtree->childSubtrees.at(childSubtreeIndex(scheme, root, child));
                    for (const Availability &content : subtree->contents)
                        (void)content.at(subtreeTileIndex(scheme, root, child));
                }
            }
        }
    }
    return 0;
}
