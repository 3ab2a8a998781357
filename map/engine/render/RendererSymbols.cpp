// The renderer's screen-space passes: lines (the line pass streams its
// vertices each frame), symbols (sprites from the icon atlas, taken in
// chunks and drawn in runs) and the icons they draw.
#include "map/engine/render/Renderer.h"

#include "map/engine/render/RendererPasses.h"
#include "map/engine/render/Shaders.h"

#include <glad/gl.h>

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vesk::map::engine {
namespace {

using detail::setBlending;
using detail::StreamVertex;

double roundHalfAway(double v) { return std::round(v); }

// One symbol of the sprite pass: its four screen corners in NDC, in the
// order top left, top right, bottom right, bottom left, the four vertices
// of its two triangles.
struct SpriteQuad {
    float corners[8];
};
static_assert(sizeof(SpriteQuad) == 32);

// The corners of a symbol `w` × `h` screen pixels with its anchor at a
// screen position, turned by `rotation` radians about that position.
// Unturned symbols have their top left corner on a whole pixel, so that an
// icon drawn at its own pixel scale keeps every texel on one pixel.
SpriteQuad spriteQuad(const FrameView &view, double w, double h, double anchorX, double anchorY,
                      const FrameView::ScreenPosition &screen, double rotation)
{
    const double a = -anchorX * w;
    const double b = -anchorY * h;
    double ax, ay;
    if (rotation == 0.0) {
        ax = roundHalfAway(screen.x + a) - a;
        ay = roundHalfAway(screen.y + b) - b;
    } else {
        ax = roundHalfAway(screen.x);
        ay = roundHalfAway(screen.y);
    }
    const double c = rotation == 0.0 ? 1.0 : std::cos(rotation);
    const double s = rotation == 0.0 ? 0.0 : std::sin(rotation);
    SpriteQuad quad{};
    const auto corner = [&](int k, double dx, double dy) {
        const double x = ax + dx * c - dy * s;
        const double y = ay + dx * s + dy * c;
        quad.corners[2 * k] = float(x / view.width * 2.0 - 1.0);
        quad.corners[2 * k + 1] = float(1.0 - y / view.height * 2.0);
    };
    corner(0, a, b);
    corner(1, a + w, b);
    corner(2, a + w, b + h);
    corner(3, a, b + h);
    return quad;
}

// The texture's left, top, right and bottom at a symbol's corners.
using UvBox = std::array<float, 4>;
constexpr UvBox kWholeTexture{0.0f, 0.0f, 1.0f, 1.0f};

// The pixels [lo, hi) of a row (or column) of `size` pixels of an unturned
// symbol, counted from its first, whose centres sample an icon of `texels`
// texels within [from, to] (texel positions): those outside sample only
// texels of alpha 0. The whole row when it holds no such pixel.
std::pair<double, double> pixelsWithin(double from, double to, double size, int32_t texels)
{
    const double perTexel = size / double(texels);
    const double lo = std::max(0.0, std::ceil(double(from) * perTexel - 0.5));
    const double hi = std::min(size, std::floor(double(to) * perTexel - 0.5) + 1.0);
    return hi > lo ? std::pair{lo, hi} : std::pair{0.0, size};
}

// Whether the corners of an unturned symbol's quad lie on whole pixels
// (within a sixteenth of one, nearer than any sample of a multisampled
// pixel lies to its edge): such a quad covers whole pixels, every sample
// of each, so one sample a pixel draws it as all of them would.
bool onWholePixels(const SpriteQuad &quad, const FrameView &view)
{
    for (int k = 0; k < 4; ++k) {
        const double x = (double(quad.corners[2 * k]) + 1.0) * 0.5 * view.width;
        const double y = (1.0 - double(quad.corners[2 * k + 1])) * 0.5 * view.height;
        if (std::abs(x - std::round(x)) > 1.0 / 16.0 || std::abs(y - std::round(y)) > 1.0 / 16.0)
            return false;
    }
    return true;
}

} // namespace

std::vector<unsigned short> detail::spriteCornerIndices()
{
    static_assert(4 * kSpritesPerDraw <= 65536);
    std::vector<unsigned short> indices;
    indices.reserve(6 * kSpritesPerDraw);
    for (std::size_t q = 0; q < kSpritesPerDraw; ++q)
        for (const std::size_t corner : {0, 1, 2, 0, 2, 3})
            indices.push_back(static_cast<unsigned short>(4 * q + corner));
    return indices;
}

void Renderer::drawLines(const FrameView &view, const std::vector<LineItem> &items)
{
    drawPendingSky();
    if (items.empty())
        return;
    struct LineBatch {
        GLint first;
        GLsizei count;
        float halfWidth, dash, gap;
    };
    const glm::dmat4 viewProjection = view.projection * view.view;
    const double ratio = view.pixelRatio;
    std::vector<StreamVertex> vertices;
    std::vector<LineBatch> batches;
    for (const LineItem &item : items) {
        if (item.points.size() < 2)
            continue;
        const GLint first = GLint(vertices.size());
        const double h = std::max(0.5, double(item.width) * ratio * 0.5);
        const double r = h + 1.0;
        std::vector<glm::dvec4> clip;
        clip.reserve(item.points.size());
        for (const glm::dvec3 &point : item.points) {
            glm::dvec3 p = point;
            const glm::dvec3 toEye = view.eye - p;
            const double d = glm::length(toEye);
            if (d > 0.000001)
                p += toEye / d * std::max(1.5, 0.004 * d);
            clip.push_back(viewProjection * glm::dvec4(p, 1.0));
        }
        double along = 0.0;
        for (size_t i = 0; i + 1 < clip.size(); ++i) {
            glm::dvec4 a = clip[i];
            glm::dvec4 b = clip[i + 1];
            if (a.w < 0.5 && b.w < 0.5)
                continue;
            if (a.w < 0.5)
                a = a + (b - a) * ((0.5 - a.w) / (b.w - a.w));
            else if (b.w < 0.5)
                b = b + (a - b) * ((0.5 - b.w) / (a.w - b.w));
            const glm::dvec2 s0((a.x / a.w + 1.0) / 2.0 * view.width, (1.0 - a.y / a.w) / 2.0 * view.height);
            const glm::dvec2 s1((b.x / b.w + 1.0) / 2.0 * view.width, (1.0 - b.y / b.w) / 2.0 * view.height);
            const double len = glm::length(s1 - s0);
            if (!(len >= 0.000001))
                continue;
            const float z0 = float(logarithmicDepth(a.w, view.logFc));
            const float z1 = float(logarithmicDepth(b.w, view.logFc));
            const glm::dvec2 n = glm::dvec2(-(s1.y - s0.y), s1.x - s0.x) / len * r;
            const auto vertex = [&](const glm::dvec2 &s, float z, double distance, double across) {
                StreamVertex v{};
                v.x = float(s.x / view.width * 2.0 - 1.0);
                v.y = float(1.0 - s.y / view.height * 2.0);
                v.z = z;
                v.r = item.colour[0];
                v.g = item.colour[1];
                v.b = item.colour[2];
                v.a = item.colour[3];
                v.along = float(distance);
                v.across = float(across);
                vertices.push_back(v);
            };
            vertex(s0 + n, z0, along, r);
            vertex(s0 - n, z0, along, -r);
            vertex(s1 + n, z1, along + len, r);
            vertex(s1 + n, z1, along + len, r);
            vertex(s0 - n, z0, along, -r);
            vertex(s1 - n, z1, along + len, -r);
            along += len;
        }
        const GLsizei count = GLsizei(vertices.size()) - first;
        if (count > 0)
            batches.push_back({first, count, float(h), float(item.dash * ratio), float(item.gap * ratio)});
    }
    if (vertices.empty())
        return;
    const GLuint program = m_lineProgram;
    glUseProgram(program);
    setBlending(true);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    glBindVertexArray(m_streamVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_streamBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(StreamVertex)), vertices.data(), GL_STREAM_DRAW);
    const GLint halfWidth = uniform(program, "u_halfWidth");
    const GLint dash = uniform(program, "u_dash");
    for (const LineBatch &batch : batches) {
        glUniform1f(halfWidth, batch.halfWidth);
        glUniform2f(dash, batch.dash, batch.gap);
        glDrawArrays(GL_TRIANGLES, batch.first, batch.count);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    setBlending(false);
}

void Renderer::drawSprites(const FrameView &view, const std::vector<SpriteItem> &items)
{
    drawSprites(view, [&items](const SpritePut &put) {
        for (const SpriteItem &item : items)
            put(item);
    });
}

void Renderer::drawSprites(const FrameView &view, const SpriteWalk &walk)
{
    drawPendingSky();
    m_symbolsDrawn = 0;
    m_symbolPixels = 0.0;
    m_spriteUploadBytes = 0;
    m_layersLaid = 0;
    m_symbolsLayered = 0;
    m_chunksUncovered = 0;
    if (!walk)
        return;
    GLint target = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    m_passTarget = GLuint(target);
    m_drawingInLayer = false;
    m_layerUsable = prepareSymbolLayer(view);
    const GLuint program = m_spriteProgram;
    glUseProgram(program);
    glUniform1i(uniform(program, "u_texture"), 0);
    setBlending(true);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(m_spriteVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_spriteBuffer);
    m_spriteChunk.clear();
    m_spriteNext.clear();
    m_chunkScreens.clear();
    m_nextScreens.clear();
    m_runsDrawing.clear();
    m_sinceWait = 0;
    const std::size_t chunk = m_spriteChunkSize;
    walk([&](const SpriteItem &item) {
        m_spriteNext.push_back(item);
        if (m_spriteNext.size() >= chunk)
            advanceSpriteChunk(view);
    });
    advanceSpriteChunk(view);
    const bool covering = coveringNext();
    if (covering)
        m_symbolCover.reset(view.width, view.height);
    drawSpriteChunk(view, covering);
    drawSymbolsInLayer(false);
    for (void *fence : m_runsDrawing)
        glDeleteSync(static_cast<GLsync>(fence));
    m_runsDrawing.clear();
    // Chunk buffers grown for a crowd of symbols go with the pass that
    // needed them.
    for (std::vector<SpriteItem> *buffer : {&m_spriteChunk, &m_spriteNext}) {
        if (buffer->capacity() > 4096)
            std::vector<SpriteItem>().swap(*buffer);
        buffer->clear();
    }
    for (std::vector<std::optional<FrameView::ScreenPosition>> *buffer : {&m_chunkScreens, &m_nextScreens}) {
        if (buffer->capacity() > 4096)
            std::vector<std::optional<FrameView::ScreenPosition>>().swap(*buffer);
        buffer->clear();
    }
    // Let the driver drop the corners' storage until the next frame.
    glBufferData(GL_ARRAY_BUFFER, 0, nullptr, GL_STREAM_DRAW);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    setBlending(false);
}

struct Renderer::PlacedSprite {
    SpriteQuad quad;
    const RendererIcon *icon = nullptr;
    double xs[4], ys[4]; // the corners in screen pixels, y down
    // What is drawn of the quad: an unturned symbol leaves out its rows and
    // columns of pixels that would sample only blank texels (they would
    // draw nothing), and the texture's edges move with its corners.
    SpriteQuad drawn;
    UvBox uv = kWholeTexture;
};

bool Renderer::placeSprite(const FrameView &view, const SpriteItem &item, const std::optional<FrameView::ScreenPosition> &screen,
                           PlacedSprite &placed) const
{
    if (item.icon < 0 || item.icon >= int(m_icons.size()) || !screen)
        return false;
    const RendererIcon &icon = m_icons[size_t(item.icon)];
    const double w = icon.width / icon.pixelScale * view.pixelRatio * item.scale;
    const double h = icon.height / icon.pixelScale * view.pixelRatio * item.scale;
    placed.quad = spriteQuad(view, w, h, icon.anchorX, icon.anchorY, *screen, item.rotation);
    placed.icon = &icon;
    for (int k = 0; k < 4; ++k) {
        placed.xs[k] = (double(placed.quad.corners[2 * k]) + 1.0) * 0.5 * view.width;
        placed.ys[k] = (1.0 - double(placed.quad.corners[2 * k + 1])) * 0.5 * view.height;
    }
    placed.drawn = placed.quad;
    placed.uv = kWholeTexture;
    if (!m_leaveOutBlankEdges || item.rotation != 0.0f || !(w > 0.0 && h > 0.0) || icon.width <= 0 || icon.height <= 0)
        return true;
    // The quad's top left corner lies on a whole pixel: whole pixels are
    // left out, and every pixel kept samples where it did.
    const double left = std::round(placed.xs[0]);
    const double top = std::round(placed.ys[0]);
    const auto [x0, x1] = pixelsWithin(icon.reach.x0, icon.reach.x1, w, icon.width);
    const auto [y0, y1] = pixelsWithin(icon.reach.y0, icon.reach.y1, h, icon.height);
    float *c = placed.drawn.corners; // top left, top right, bottom right, bottom left
    if (x0 > 0.0) {
        c[0] = c[6] = float((left + x0) / view.width * 2.0 - 1.0);
        placed.uv[0] = float(x0 / w);
    }
    if (x1 < w) {
        c[2] = c[4] = float((left + x1) / view.width * 2.0 - 1.0);
        placed.uv[2] = float(x1 / w);
    }
    if (y0 > 0.0) {
        c[1] = c[3] = float(1.0 - (top + y0) / view.height * 2.0);
        placed.uv[1] = float(y0 / h);
    }
    if (y1 < h) {
        c[5] = c[7] = float(1.0 - (top + y1) / view.height * 2.0);
        placed.uv[3] = float(y1 / h);
    }
    return true;
}

void Renderer::coverNextSprites(const FrameView &view)
{
    PlacedSprite placed;
    for (std::size_t i = m_spriteNext.size(); i-- > 0;) {
        const SpriteItem &item = m_spriteNext[i];
        if (item.rotation == 0.0f && placeSprite(view, item, m_nextScreens[i], placed))
            m_symbolCover.cover(placed.xs[0], placed.ys[0], placed.xs[1] - placed.xs[0], placed.ys[3] - placed.ys[0],
                                placed.icon->cover);
    }
}

void Renderer::advanceSpriteChunk(const FrameView &view)
{
    m_nextScreens.clear();
    m_nextScreens.reserve(m_spriteNext.size());
    for (const SpriteItem &item : m_spriteNext)
        m_nextScreens.push_back(view.worldToScreen(item.position));
    // A symbol of the chunk to draw is left out where the chunk after it
    // paints over it: every symbol of that chunk draws later, and one left
    // out there lies under later ones still, so what it covers is painted
    // over all the same.
    if (!m_spriteChunk.empty()) {
        const bool covering = coveringNext();
        if (covering) {
            m_symbolCover.reset(view.width, view.height);
            coverNextSprites(view);
        }
        drawSpriteChunk(view, covering);
    }
    m_spriteChunk.swap(m_spriteNext);
    m_chunkScreens.swap(m_nextScreens);
    m_spriteNext.clear();
    m_nextScreens.clear();
}

bool Renderer::coveringNext()
{
    if (!m_leaveOutHidden)
        return false;
    if (m_chunksUncovered == 0)
        return true;
    --m_chunksUncovered;
    return false;
}

void Renderer::drawSpriteChunk(const FrameView &view, bool covering)
{
    const std::vector<SpriteItem> &items = m_spriteChunk;
    if (items.empty())
        return;
    struct SpriteBatch {
        const RendererIcon *icon;
        GLint first;
        GLsizei count;
        UvBox uv;
        bool layered; // drawn into the symbol layer
    };
    // The corners are written straight into storage the driver holds: no
    // copy of them stays beside it. Room for every symbol of the chunk;
    // those that do not show are left out and the rest of the room goes
    // unused. New storage for each chunk, so that the driver may still draw
    // the one before from its own. The symbols are walked from the last
    // drawn to the first, filling the room from its end, so that a symbol
    // that those after it paint over completely is known and left out; the
    // rest keep their order.
    const GLsizeiptr room = GLsizeiptr(items.size() * sizeof(SpriteQuad));
    m_spriteUploadBytes = std::max(m_spriteUploadBytes, std::size_t(room));
    glBufferData(GL_ARRAY_BUFFER, room, nullptr, GL_STREAM_DRAW);
    auto *quads =
        static_cast<SpriteQuad *>(glMapBufferRange(GL_ARRAY_BUFFER, 0, room, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    std::vector<SpriteBatch> batches;
    GLint first = GLint(items.size());
    std::size_t placedCount = 0, hiddenCount = 0;
    if (quads) {
        PlacedSprite placed;
        for (std::size_t i = items.size(); i-- > 0;) {
            const SpriteItem *item = &items[i];
            if (!placeSprite(view, *item, m_chunkScreens[i], placed))
                continue;
            ++placedCount;
            if (covering) {
                const auto [left, right] = std::minmax({placed.xs[0], placed.xs[1], placed.xs[2], placed.xs[3]});
                const auto [top, bottom] = std::minmax({placed.ys[0], placed.ys[1], placed.ys[2], placed.ys[3]});
                if (m_symbolCover.hidden(left, top, right, bottom)) {
                    ++hiddenCount;
                    continue;
                }
                if (item->rotation == 0.0f)
                    m_symbolCover.cover(placed.xs[0], placed.ys[0], placed.xs[1] - placed.xs[0], placed.ys[3] - placed.ys[0],
                                        placed.icon->cover);
            }
            // A run shares the texture's edges at its corners. A symbol of the
            // run's icon whose cut differs from the run's (another size or a
            // turn) is drawn whole, and so are the symbols of that icon
            // after it whose cut differs from a run of whole quads: an icon
            // drawn at many sizes makes two runs, not one a symbol.
            const GLuint texture = placed.icon->texture;
            const bool sameIcon = !batches.empty() && batches.back().icon->texture == texture;
            if (sameIcon && batches.back().uv != placed.uv) {
                placed.drawn = placed.quad;
                placed.uv = kWholeTexture;
            }
            quads[--first] = placed.drawn;
            const float *c = placed.drawn.corners;
            m_symbolPixels += std::abs(double(c[2] - c[0]) * double(c[7] - c[1]) - double(c[3] - c[1]) * double(c[6] - c[0])) *
                              0.25 * view.width * view.height;
            const bool layered = m_layerUsable && item->rotation == 0.0f && onWholePixels(placed.drawn, view);
            if (!sameIcon || batches.back().uv != placed.uv || batches.back().layered != layered) {
                batches.push_back({placed.icon, first, 1, placed.uv, layered});
            } else {
                batches.back().first = first;
                ++batches.back().count;
            }
        }
        std::reverse(batches.begin(), batches.end());
        // Covering costs about what drawing does on this thread: where it
        // leaves out few symbols (a crowd whose every symbol shows an edge),
        // the chunks after it are drawn without, until one is covered again.
        if (covering && hiddenCount * kCoverPays < placedCount)
            m_chunksUncovered = kChunksUncovered;
        // A buffer whose contents were lost while mapped draws nothing this
        // time; the next frame writes it again.
        if (glUnmapBuffer(GL_ARRAY_BUFFER) != GL_TRUE)
            batches.clear();
    }
    m_spriteChunk.clear();
    m_chunkScreens.clear();
    // The chunk's corners: two floats a vertex, four vertices a symbol.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    for (const SpriteBatch &batch : batches)
        m_symbolsDrawn += std::size_t(batch.count);
    // In runs of at most m_spriteRun symbols, counted across chunks, the
    // order of the symbols, and so the picture, as it is. Each run goes to
    // the driver once the run two before it has been drawn: the driver
    // draws one run while it takes in the next, and holds at most two.
    const auto waitFor = [](GLsync fence) {
        while (glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000) == GL_TIMEOUT_EXPIRED) {
        }
        glDeleteSync(fence);
    };
    // A row of batches that may go through the layer does so only when it
    // holds at least m_layerRun symbols: each time the pass enters the
    // layer it copies the whole picture into it and back. A row that opens
    // the chunk while the chunk before left the pass in the layer goes on
    // in it whatever its length: staying costs no copy, and leaving would
    // lay the layer and draw the row by another pipeline.
    std::vector<bool> throughLayer(batches.size(), false);
    for (std::size_t b = 0; b < batches.size();) {
        std::size_t end = b, symbols = 0;
        for (; end < batches.size() && batches[end].layered; ++end)
            symbols += std::size_t(batches[end].count);
        const bool goesOn = b == 0 && m_drawingInLayer;
        for (std::size_t k = b; k < end; ++k)
            throughLayer[k] = symbols >= m_layerRun || goesOn;
        b = end > b ? end : b + 1;
    }
    const GLint uvBox = uniform(m_spriteProgram, "u_uvBox");
    for (std::size_t b = 0; b < batches.size(); ++b) {
        const SpriteBatch &batch = batches[b];
        drawSymbolsInLayer(throughLayer[b]);
        if (m_drawingInLayer)
            m_symbolsLayered += std::size_t(batch.count);
        glBindTexture(GL_TEXTURE_2D, batch.icon->texture);
        glUniform4fv(uvBox, 1, batch.uv.data());
        for (GLint done = 0; done < batch.count;) {
            GLint count = batch.count - done;
            if (m_spriteRun > 0)
                count = GLint(std::min<std::size_t>(std::size_t(count), m_spriteRun - m_sinceWait));
            // Each draw takes its symbols' vertices from the first one's.
            for (GLint from = 0; from < count; from += GLint(detail::kSpritesPerDraw)) {
                const GLint n = std::min(count - from, GLint(detail::kSpritesPerDraw));
                glDrawElementsBaseVertex(GL_TRIANGLES, 6 * n, GL_UNSIGNED_SHORT, nullptr, 4 * (batch.first + done + from));
            }
            done += count;
            m_sinceWait += std::size_t(count);
            if (m_spriteRun > 0 && m_sinceWait >= m_spriteRun) {
                if (m_runsDrawing.size() >= 2) {
                    waitFor(static_cast<GLsync>(m_runsDrawing.front()));
                    m_runsDrawing.erase(m_runsDrawing.begin());
                }
                if (GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0))
                    m_runsDrawing.push_back(fence);
                glFlush();
                m_sinceWait = 0;
            }
        }
    }
}

bool Renderer::prepareSymbolLayer(const FrameView &view)
{
    if (!m_symbolLayerOn || view.width <= 0 || view.height <= 0)
        return false;
    if (!m_layerProgram) {
        std::string log;
        m_layerProgram = detail::makeProgram(shaders::kSymbolLayerVertex, shaders::kSymbolLayerFragment, log);
        if (!m_layerProgram) {
            m_symbolLayerOn = false;
            return false;
        }
    }
    if (m_layerTexture && m_layerWidth == view.width && m_layerHeight == view.height)
        return true;
    if (!m_layerTexture)
        glGenTextures(1, &m_layerTexture);
    if (!m_layerFramebuffer)
        glGenFramebuffers(1, &m_layerFramebuffer);
    glBindTexture(GL_TEXTURE_2D, m_layerTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, view.width, view.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, m_layerFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_layerTexture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, m_passTarget);
    m_layerWidth = complete ? view.width : 0;
    m_layerHeight = complete ? view.height : 0;
    return complete;
}

void Renderer::drawSymbolsInLayer(bool layer)
{
    layer = layer && m_layerUsable;
    if (layer == m_drawingInLayer)
        return;
    m_drawingInLayer = layer;
    if (!layer) {
        laySymbolLayer();
        return;
    }
    // The layer starts as the picture so far (a multisampled one resolved),
    // so that each symbol blends onto the colours it would have blended
    // onto in the framebuffer.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_passTarget);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_layerFramebuffer);
    while (glGetError() != GL_NO_ERROR) {
    }
    glBlitFramebuffer(0, 0, m_layerWidth, m_layerHeight, 0, 0, m_layerWidth, m_layerHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (glGetError() != GL_NO_ERROR) {
        // A framebuffer the layer cannot be copied from (a multisampled
        // one of another format): its symbols are drawn onto it, now and
        // from now on.
        m_symbolLayerOn = m_layerUsable = m_drawingInLayer = false;
        glBindFramebuffer(GL_FRAMEBUFFER, m_passTarget);
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_layerFramebuffer);
}

void Renderer::laySymbolLayer()
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_passTarget);
    glUseProgram(m_layerProgram);
    glUniform1i(uniform(m_layerProgram, "u_layer"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_layerTexture);
    setBlending(false);
    glBindVertexArray(m_emptyVertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    ++m_layersLaid;
    // Back to the symbol pass's own state for the symbols drawn after.
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(m_spriteProgram);
    glBindVertexArray(m_spriteVertexArray);
    setBlending(true);
}

int Renderer::addIcon(const SpriteImage &image)
{
    RendererIcon icon;
    if (image.width > 0 && image.height > 0 && image.rgba.size() >= size_t(image.width) * size_t(image.height) * 4u) {
        vesk::map::tiles::ImageAsset asset;
        asset.width = image.width;
        asset.height = image.height;
        asset.channels = 4;
        asset.bytesPerChannel = 1;
        asset.pixelData.resize(size_t(image.width) * size_t(image.height) * 4u);
        std::memcpy(asset.pixelData.data(), image.rgba.data(), asset.pixelData.size());
        icon.texture = uploadTexture(asset, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 1.0f);
        if (icon.texture) {
            glBindTexture(GL_TEXTURE_2D, icon.texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    }
    icon.width = image.width;
    icon.height = image.height;
    icon.pixelScale = image.pixelScale > 0.0 ? image.pixelScale : 1.0;
    icon.anchorX = image.anchorX;
    icon.anchorY = image.anchorY;
    if (icon.texture) {
        icon.cover = iconCover(image.rgba.data(), image.width, image.height);
        icon.reach = sampleReach(image.rgba.data(), image.width, image.height);
    }
    if (!m_freeIcons.empty()) {
        const int index = m_freeIcons.back();
        m_freeIcons.pop_back();
        m_icons[size_t(index)] = icon;
        return index;
    }
    m_icons.push_back(icon);
    return int(m_icons.size()) - 1;
}

void Renderer::removeIcon(int index)
{
    if (index < 0 || size_t(index) >= m_icons.size() ||
        std::find(m_freeIcons.begin(), m_freeIcons.end(), index) != m_freeIcons.end())
        return;
    RendererIcon &icon = m_icons[size_t(index)];
    if (icon.texture)
        glDeleteTextures(1, &icon.texture);
    icon = RendererIcon{};
    m_freeIcons.push_back(index);
}

} // namespace vesk::map::engine
