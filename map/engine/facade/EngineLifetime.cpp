// Engine state that outlives any one map: the label font, and the shut-down
// of the worker pool of the program's services.
#include "map/engine/facade/LabelFont.h"
#include "map/engine/facade/MapFacade.h"
#include "map/engine/io/AssetContext.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <mutex>

namespace vesk::map::engine {
namespace {

// A FreeType library and the face made from the font bytes, which the face
// reads from for as long as it lives.
struct LoadedFont {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<uint8_t> bytes;

    LoadedFont() = default;
    LoadedFont(const LoadedFont &) = delete;
    LoadedFont &operator=(const LoadedFont &) = delete;
    ~LoadedFont()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

struct LabelFont {
    std::mutex mutex;
    std::unique_ptr<LoadedFont> font;
    bool loaded = false;
};

LabelFont &labelFont()
{
    static LabelFont font;
    return font;
}

} // namespace

void setLabelFont(std::vector<uint8_t> bytes)
{
    auto candidate = std::make_unique<LoadedFont>();
    candidate->bytes = std::move(bytes);
    if (candidate->bytes.empty() || FT_Init_FreeType(&candidate->library) != 0)
        return;
    if (FT_New_Memory_Face(candidate->library, candidate->bytes.data(), FT_Long(candidate->bytes.size()), 0, &candidate->face) !=
        0) {
        candidate->face = nullptr;
        return; // not a font: nothing changes, nothing is reported
    }
    auto &font = labelFont();
    std::lock_guard lock(font.mutex);
    font.font = std::move(candidate);
    font.loaded = true;
}

bool withLabelFont(const std::function<void(FT_Face face)> &use)
{
    auto &font = labelFont();
    std::lock_guard lock(font.mutex);
    if (!font.loaded || !font.font)
        return false;
    if (use)
        use(font.font->face);
    return true;
}

void shutdown(const EngineServices &services) { shutdownAssetContext(services); }

} // namespace vesk::map::engine
