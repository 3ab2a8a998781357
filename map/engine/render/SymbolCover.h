#pragma once

// Which screen pixels the symbols drawn after a symbol paint over for good,
// so that the symbol pass can leave out a symbol nothing of which would
// show. Symbols are walked from the last drawn to the first: a symbol every
// pixel of whose box is already covered is hidden; one that shows covers
// the pixels where it certainly writes an opaque colour. A pixel counts as
// covered only where the symbol's quad holds the whole pixel and the texels
// its linear filter reads there are all fully opaque, so the blend writes
// the symbol's colour whatever lay below: leaving out a hidden symbol does
// not change a single pixel.

#include <cstdint>
#include <vector>

namespace vesk::map::engine {

// The largest rectangle of texels whose alpha is 255 in an RGBA image of
// `width` × `height`, as [x0, x1) × [y0, y1); empty (x0 == x1) when there
// is none.
struct TexelBox {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};
TexelBox opaqueTexels(const uint8_t *rgba, int32_t width, int32_t height);

// Where an icon is opaque enough to cover the pixels below it: for a small
// icon (at most 64 texels wide and high), each 2 × 2 block of fully opaque
// texels, as one bit a block (bit x of `blocks[y]` for the texels x, x + 1
// of the rows y, y + 1); for a larger one, its largest opaque rectangle.
struct IconCover {
    int32_t width = 0, height = 0;
    std::vector<uint64_t> blocks;
    TexelBox box;
};
IconCover iconCover(const uint8_t *rgba, int32_t width, int32_t height);

// Where the linear filter's samples of an icon of `width` × `height` texels
// can read a texel that is not fully transparent, in texel positions from
// the image's top left corner (a sample at position t reads the texels
// floor(t - 1/2) and the one after, per axis): the box [x0, x1] × [y0, y1].
// A sample outside it reads only texels of alpha 0, so its colour is fully
// transparent whatever the weights. The box is widened by a quarter texel
// for where the rasteriser puts the sample, and a texel within two of an
// edge reaches past that edge (the filter clamps there). The box of an
// icon with no texel of alpha above 0 is empty (x0 > x1); that of one that
// is null or of no size holds everything.
struct SampleReach {
    float x0 = -1e30f, y0 = -1e30f, x1 = 1e30f, y1 = 1e30f;
};
SampleReach sampleReach(const uint8_t *rgba, int32_t width, int32_t height);

class SymbolCover {
public:
    // A view of `width` × `height` pixels with nothing covered yet.
    void reset(int32_t width, int32_t height);

    // True when the box [left, right] × [top, bottom] (screen pixels, y
    // down) touches no pixel of the view that is not already covered.
    bool hidden(double left, double top, double right, double bottom) const;

    // Covers what an unturned symbol whose quad is [left, left + width] ×
    // [top, top + height] writes opaquely with the icon `icon`.
    void cover(double left, double top, double width, double height, const IconCover &icon);

private:
    // A run of pixels of one row, [x0, x1].
    struct Run {
        int32_t y, x0, x1;
    };
    bool rowCovered(int32_t y, int32_t x0, int32_t x1) const;
    void coverRow(int32_t y, int32_t x0, int32_t x1);
    // The runs an icon writes opaquely in the quad [left, left + width] ×
    // [top, top + height], limited to the pixels [0, clipX] × [0, clipY].
    template <typename Emit>
    void opaqueRuns(double left, double top, double width, double height, const IconCover &icon, double clipX, double clipY,
                    const Emit &emit);

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_wordsPerRow = 0;
    std::vector<uint64_t> m_bits;
    std::vector<int32_t> m_columns; // the texel column of each pixel column of the symbol being covered
    // Symbols of one icon and size whose quads start on whole pixels write
    // the same runs, shifted: those of the last such symbol, from its top
    // left corner (kept for one pass: reset forgets them).
    struct Pattern {
        const IconCover *icon = nullptr;
        double width = 0.0, height = 0.0;
        std::vector<Run> runs;
    } m_pattern;
};

} // namespace vesk::map::engine
