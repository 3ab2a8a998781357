#pragma once

#include <functional>

typedef struct FT_FaceRec_ *FT_Face;

namespace vesk::map::engine {

// The process-wide label font set by setLabelFont. Calls `use` with the
// FreeType face under the font's lock (a face is not safe to share between
// threads) and returns true, or returns false when no font is loaded.
bool withLabelFont(const std::function<void(FT_Face face)> &use);

} // namespace vesk::map::engine
