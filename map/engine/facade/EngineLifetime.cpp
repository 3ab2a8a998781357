// Process-wide engine state that outlives any one map: the label font and
// the shut-down of the worker pools.
#include "map/engine/facade/MapFacade.h"
#include "map/engine/io/AssetContext.h"

#include <mutex>

namespace vesk::map::engine {
namespace {

struct LabelFont {
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    bool loaded = false;
};

LabelFont &labelFont()
{
    static LabelFont font;
    return font;
}

bool looksLikeFont(const std::vector<uint8_t> &b)
{
    if (b.size() < 12)
        return false;
    const uint32_t tag = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return tag == 0x00010000u || tag == 0x4F54544Fu /* OTTO */ || tag == 0x74727565u /* true */ ||
           tag == 0x74746366u /* ttcf */;
}

} // namespace

void setLabelFont(std::vector<uint8_t> bytes)
{
    if (!looksLikeFont(bytes))
        return;
    auto &font = labelFont();
    std::lock_guard lock(font.mutex);
    font.bytes = std::move(bytes);
    font.loaded = true;
}

void shutdown() { shutdownAssetContext(); }

} // namespace vesk::map::engine
