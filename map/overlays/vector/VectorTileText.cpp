// Label text for the vector tile painter: UTF-8 cut and read by code point,
// laid out in the label face as glyph outlines, and added to a cairo path.
#include "map/overlays/vector/VectorTilePainting.h"

#include "map/engine/facade/LabelFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>

namespace vesk::map::overlays::painting {
namespace {

// Next code point of UTF-8 text; malformed bytes give U+FFFD.
char32_t nextCodePoint(const std::string &text, size_t &at)
{
    // The caller must pass an index inside the text. At least one byte is consumed on every call,
    // malformed or not, so a loop over the text ends.
    const uint8_t lead = uint8_t(text[at++]);
    if (lead < 0x80)
        return lead;
    // The lead byte tells how many bytes follow. A continuation byte (0x80 to 0xBF) in this place
    // gives -1 and becomes U+FFFD.
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0)
        return 0xFFFD;
    // The mask keeps the lead byte's payload: five bits for one extra byte, four for two, three
    // for three. For C3 A9 that leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = lead & (0x3F >> extra);
    for (; extra > 0; --extra) {
        // The offending byte is not consumed, so the next call starts on it and a valid character
        // after a broken one is kept.
        if (at >= text.size() || (uint8_t(text[at]) & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (uint8_t(text[at++]) & 0x3F);
    }
    return cp;
}

// State carried between FreeType's outline callbacks for one glyph. Coordinates arrive in 1/64
// pixel with y up, so at() divides by 64, flips y and shifts by the pen.
struct OutlineSink {
    ShapedText *shaped;
    double penX;
    PixelPoint last;
    bool open = false;
    PixelPoint at(const FT_Vector *v) const { return {penX + v->x / 64.0, -v->y / 64.0}; }
};

int moveTo(const FT_Vector *to, void *user)
{
    auto *sink = static_cast<OutlineSink *>(user);
    // FreeType has no callback for the end of a contour, so each new one closes the one before it;
    // shapeText closes the last.
    if (sink->open)
        sink->shaped->ops.push_back(ShapedText::Close);
    sink->last = sink->at(to);
    sink->shaped->ops.push_back(ShapedText::Move);
    sink->shaped->points.push_back(sink->last);
    sink->open = true;
    // Zero lets the decomposition go on; any other value would abort it.
    return 0;
}

int lineTo(const FT_Vector *to, void *user)
{
    auto *sink = static_cast<OutlineSink *>(user);
    sink->last = sink->at(to);
    sink->shaped->ops.push_back(ShapedText::Line);
    sink->shaped->points.push_back(sink->last);
    return 0;
}

int cubicTo(const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *user)
{
    auto *sink = static_cast<OutlineSink *>(user);
    sink->last = sink->at(to);
    sink->shaped->ops.push_back(ShapedText::Curve);
    sink->shaped->points.push_back(sink->at(c1));
    sink->shaped->points.push_back(sink->at(c2));
    sink->shaped->points.push_back(sink->last);
    return 0;
}

int conicTo(const FT_Vector *control, const FT_Vector *to, void *user)
{
    auto *sink = static_cast<OutlineSink *>(user);
    const PixelPoint p0 = sink->last, c = sink->at(control), p1 = sink->at(to);
    sink->shaped->ops.push_back(ShapedText::Curve);
    // Cairo has only cubic curves, so the quadratic is raised exactly: each new control lies two
    // thirds of the way from an end point to the old control. From (0,0) by (3,6) to (6,0) the
    // controls become (2,4) and (4,4).
    sink->shaped->points.push_back({p0.x + 2.0 / 3.0 * (c.x - p0.x), p0.y + 2.0 / 3.0 * (c.y - p0.y)});
    sink->shaped->points.push_back({p1.x + 2.0 / 3.0 * (c.x - p1.x), p1.y + 2.0 / 3.0 * (c.y - p1.y)});
    sink->shaped->points.push_back(p1);
    sink->last = p1;
    return 0;
}

} // namespace

std::string cutUtf8(std::string text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    // Looks at the first byte to be dropped. If it continues a character, the cut moves back to
    // that character's lead byte: a two-byte character under a limit of 1 is removed whole and
    // leaves empty text.
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

ShapedText shapeText(const std::string &text, double pixels)
{
    ShapedText shaped;
    // The result stays not ok unless the callback runs and gets past setting the size, so ok is
    // set last.
    vesk::map::engine::withLabelFont([&](FT_Face face) {
        // Sizes are in 1/64 point, and at 72 dpi a point is one pixel: 12.5 pixels is passed as
        // 800. A width of 0 means the same as the height.
        if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(pixels * 64.0)), 72, 72) != 0)
            return;
        const double scale = pixels * 64.0 / std::max<double>(1.0, double(std::lround(pixels * 64.0)));
        (void)scale;
        FT_Outline_Funcs funcs{};
        funcs.move_to = moveTo;
        funcs.line_to = lineTo;
        funcs.conic_to = conicTo;
        funcs.cubic_to = cubicTo;
        double pen = 0.0;
        // Glyph 0 is the face's missing glyph and also stands for no predecessor, so neither case
        // is kerned.
        FT_UInt previous = 0;
        const bool kerning = FT_HAS_KERNING(face);
        for (size_t at = 0; at < text.size();) {
            const FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(nextCodePoint(text, at)));
            if (kerning && previous && glyph) {
                FT_Vector delta{};
                if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta) == 0)
                    pen += delta.x / 64.0;
            }
            previous = glyph;
            // A glyph that fails to load adds neither outline nor advance, and the rest of the
            // text is still laid out. Bitmaps are refused because just outlines can be turned into
            // path steps.
            if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0)
                continue;
            if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
                OutlineSink sink{&shaped, pen, {}, false};
                // A glyph without contours, such as a space, leaves the sink unopened, so no stray
                // Close is added; its advance below still counts.
                if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink) == 0 && sink.open)
                    shaped.ops.push_back(ShapedText::Close);
            }
            pen += face->glyph->advance.x / 64.0;
        }
        // The width is the sum of advances and kerning, not the extent of the ink, and is what
        // labels are centred by.
        shaped.width = pen;
        shaped.ok = true;
    });
    return shaped;
}

void appendText(cairo_t *cr, const ShapedText &shaped, double originX, double originY)
{
    // Index of the next unread point. Each step must move it by exactly the points that its
    // operation stored, or all later outlines would be read out of place; Close stores none.
    size_t p = 0;
    for (ShapedText::Op op : shaped.ops) {
        switch (op) {
        case ShapedText::Move:
            cairo_move_to(cr, originX + shaped.points[p].x, originY + shaped.points[p].y);
            ++p;
            break;
        case ShapedText::Line:
            cairo_line_to(cr, originX + shaped.points[p].x, originY + shaped.points[p].y);
            ++p;
            break;
        case ShapedText::Curve:
            cairo_curve_to(cr, originX + shaped.points[p].x, originY + shaped.points[p].y, originX + shaped.points[p + 1].x,
                           originY + shaped.points[p + 1].y, originX + shaped.points[p + 2].x, originY + shaped.points[p + 2].y);
            p += 3;
            break;
        case ShapedText::Close: cairo_close_path(cr); break;
        }
    }
}

} // namespace vesk::map::overlays::painting
