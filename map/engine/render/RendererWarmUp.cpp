// Pipelines drawn ahead of time: what the map may draw next, drawn once
// into a small framebuffer of its own, so that the driver has built each
// pipeline's code before the map's first draw with it.

#include "map/engine/render/Renderer.h"

#include "map/engine/render/RendererPasses.h"
#include "map/engine/render/Shaders.h"
#include "map/engine/render/Staging.h"

#include <glad/gl.h>

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::map::engine {
namespace {

using detail::makeProgram;
using detail::setBlending;
using detail::startFrameState;
using detail::StreamVertex;
using TextureKind = PipelineWarmUp::TextureKind;

// The kind of the 2D texture `name` as a driver's pipeline sees it; a name
// no longer in use counts as a four-channel image of any size.
TextureKind textureKind(GLuint name)
{
    TextureKind kind;
    if (name == 0 || !glIsTexture(name))
        return kind;
    glBindTexture(GL_TEXTURE_2D, name);
    GLint width = 0, height = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, 0);
    kind.channels = format == GL_R8 ? 1 : format == GL_RG8 ? 2 : format == GL_RGB8 ? 3 : 4;
    const auto powerOfTwo = [](GLint side) { return side > 0 && (side & (side - 1)) == 0; };
    kind.powerOfTwo = powerOfTwo(width) && powerOfTwo(height);
    return kind;
}

// A small image of `kind` (4 × 4 texels for a power of two, else 3 × 3)
// uploaded as the renderer uploads its own: the mipmap levels, the filters
// and the wrapping that pick the driver's pipeline are the same.
GLuint warmTexture(const TextureKind &kind, float anisotropy)
{
    vesk::map::tiles::ImageAsset image;
    image.width = image.height = kind.powerOfTwo ? 4 : 3;
    image.channels = std::clamp(kind.channels, 1, 4);
    image.bytesPerChannel = 1;
    image.pixelData.assign(size_t(image.width * image.height * image.channels), std::byte{0x80});
    return uploadTexture(image, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, anisotropy);
}

// A vertex array over one buffer of floats, `sizes` floats per attribute
// at the locations given, interleaved.
struct WarmVertices {
    GLuint array = 0;
    GLuint buffer = 0;
    WarmVertices(const std::vector<float> &data, const std::vector<std::pair<GLuint, GLint>> &attributes, GLuint divisor = 0)
    {
        GLint stride = 0;
        for (const auto &attribute : attributes)
            stride += attribute.second;
        glGenVertexArrays(1, &array);
        glBindVertexArray(array);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
        size_t offset = 0;
        for (const auto &[location, size] : attributes) {
            glEnableVertexAttribArray(location);
            glVertexAttribPointer(location, size, GL_FLOAT, GL_FALSE, GLsizei(stride * sizeof(float)),
                                  reinterpret_cast<const void *>(offset * sizeof(float)));
            glVertexAttribDivisor(location, divisor);
            offset += size_t(size);
        }
    }
    ~WarmVertices()
    {
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDeleteBuffers(1, &buffer);
        glDeleteVertexArrays(1, &array);
    }
    WarmVertices(const WarmVertices &) = delete;
    WarmVertices &operator=(const WarmVertices &) = delete;
};

void warmLines(std::string &log)
{
    const GLuint program = makeProgram(shaders::kLineVertex, shaders::kLineFragment, log);
    if (!program)
        return;
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, "u_halfWidth"), 2.0f);
    glUniform2f(glGetUniformLocation(program, "u_dash"), 0.0f, 0.0f);
    setBlending(true);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    // x, y, depth, u, v, rgba, along, across: the line pass's vertex.
    std::vector<float> data;
    for (const auto &[x, y] : {std::pair{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}})
        data.insert(data.end(), {x, y, 0.5f, 0.0f, 0.0f, 1.0f, 0.5f, 0.2f, 1.0f, 0.0f, 0.0f});
    static_assert(sizeof(StreamVertex) == 11 * sizeof(float));
    {
        WarmVertices vertices(data, {{0, 3}, {1, 2}, {2, 4}, {3, 2}});
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    setBlending(false);
    glUseProgram(0);
    glDeleteProgram(program);
}

void warmSprites(const PipelineWarmUp &warmUp, std::string &log)
{
    const GLuint program = makeProgram(shaders::kSpriteVertex, shaders::kSpriteFragment, log);
    if (!program)
        return;
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "u_texture"), 0);
    setBlending(true);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glActiveTexture(GL_TEXTURE0);
    const GLuint texture = warmTexture(warmUp.units.empty() ? TextureKind{} : warmUp.units.front(), 1.0f);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    {
        // One symbol over the whole target: its corners top left, top
        // right, bottom right, bottom left.
        WarmVertices symbol({-1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f}, {{0, 2}});
        static constexpr GLushort kCorners[6] = {0, 1, 2, 0, 2, 3};
        GLuint corners = 0;
        glGenBuffers(1, &corners);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, corners);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kCorners, kCorners, GL_STATIC_DRAW);
        glDrawElementsBaseVertex(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr, 0);
        glBindVertexArray(0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glDeleteBuffers(1, &corners);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    setBlending(false);
    glUseProgram(0);
    glDeleteProgram(program);
}

// Symbols through the symbol layer: the picture copied into a layer of
// one sample and no depth, a symbol drawn there, the layer copied back.
void warmSymbolLayer(const PipelineWarmUp &warmUp, GLsizei side, std::string &log)
{
    GLint target = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    GLuint layer = 0, framebuffer = 0;
    glGenTextures(1, &layer);
    glBindTexture(GL_TEXTURE_2D, layer);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, layer, 0);
    const GLuint program = makeProgram(shaders::kSymbolLayerVertex, shaders::kSymbolLayerFragment, log);
    if (program && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(target));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        glBlitFramebuffer(0, 0, side, side, 0, 0, side, side, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        warmSprites(warmUp, log);
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "u_layer"), 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, layer);
        GLuint array = 0;
        glGenVertexArrays(1, &array);
        glBindVertexArray(array);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &array);
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
    if (program)
        glDeleteProgram(program);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &layer);
}

// Both forms of the terrain's depth are drawn: a view's tiles take either
// by their distance, and a moving view soon draws both.
void warmTerrain(const PipelineWarmUp &warmUp, std::string &log)
{
    const int overlays = std::clamp(warmUp.overlays, 0, 8);
    GLuint programs[2] = {0, 0};
    for (const bool fragmentDepth : {true, false}) {
        const std::string vertex = shaders::terrainVertex(fragmentDepth);
        const std::string fragment = shaders::terrainFragment(overlays, warmUp.drape0, warmUp.drape1, fragmentDepth);
        const GLuint program = makeProgram(vertex.c_str(), fragment.c_str(), log);
        if (!program) {
            for (GLuint made : programs)
                if (made)
                    glDeleteProgram(made);
            return;
        }
        programs[fragmentDepth ? 0 : 1] = program;
        glUseProgram(program);
        for (int i = 0; i < 8; ++i)
            glUniform1i(glGetUniformLocation(program, ("u_tex" + std::to_string(i)).c_str()), i);
        glUniform1i(glGetUniformLocation(program, "u_drape0"), 8);
        glUniform1i(glGetUniformLocation(program, "u_drape1"), 9);
        const glm::mat4 identity(1.0f);
        glUniformMatrix4fv(glGetUniformLocation(program, "u_modelView"), 1, GL_FALSE, glm::value_ptr(identity));
        glUniformMatrix4fv(glGetUniformLocation(program, "u_projection"), 1, GL_FALSE, glm::value_ptr(identity));
        glUniform1f(glGetUniformLocation(program, "u_logFc"), 1.0f);
        glUniform1i(glGetUniformLocation(program, "u_count"), overlays);
    }
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glVertexAttrib1f(kShadeLocation, 1.0f);
    // The overlays on units 0 up, the drapes on 8 and 9, as the pass binds them.
    std::vector<GLuint> textures;
    std::vector<GLenum> units;
    size_t next = 0;
    const auto bind = [&](GLenum unit) {
        const TextureKind kind = next < warmUp.units.size() ? warmUp.units[next] : TextureKind{};
        ++next;
        glActiveTexture(unit);
        textures.push_back(warmTexture(kind, warmUp.anisotropy));
        units.push_back(unit);
        glActiveTexture(unit);
        glBindTexture(GL_TEXTURE_2D, textures.back());
    };
    for (int i = 0; i < overlays; ++i)
        bind(GLenum(GL_TEXTURE0 + i));
    if (warmUp.drape0)
        bind(GL_TEXTURE8);
    if (warmUp.drape1)
        bind(GL_TEXTURE9);
    {
        // A terrain tile's arrays as uploaded: each attribute in a section
        // of its own (position, the two overlay coordinates, the geographic
        // position, the shade), drawn through unsigned short indices. A
        // driver reads sections of one buffer that lie within a couple of
        // kilobytes of each other as one interleaved array and builds
        // another vertex pipeline for that; a tile's sections lie a whole
        // section of its vertices apart, so these lie kSectionSpan apart.
        constexpr size_t kSectionSpan = 4096 / sizeof(float);
        const std::pair<GLuint, GLint> attributes[] = {
            {0, 3}, {kOverlay0Location, 2}, {kOverlay1Location, 2}, {kGeoLocation, 2}, {kShadeLocation, 1}};
        const float corners[3][2] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
        std::vector<float> data;
        std::vector<size_t> offsets;
        for (const auto &[location, size] : attributes) {
            data.resize(offsets.size() * kSectionSpan, 0.0f);
            offsets.push_back(data.size() * sizeof(float));
            for (const auto &corner : corners)
                for (GLint k = 0; k < size; ++k)
                    data.push_back(location == 0 ? (k < 2 ? corner[k] : 0.5f) : 0.5f);
        }
        GLuint array = 0, buffers[2] = {0, 0};
        glGenVertexArrays(1, &array);
        glBindVertexArray(array);
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
        for (size_t i = 0; i < std::size(attributes); ++i) {
            glEnableVertexAttribArray(attributes[i].first);
            glVertexAttribPointer(attributes[i].first, attributes[i].second, GL_FLOAT, GL_FALSE,
                                  GLsizei(attributes[i].second * sizeof(float)), reinterpret_cast<const void *>(offsets[i]));
        }
        static constexpr GLushort kIndices[3] = {0, 1, 2};
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kIndices, kIndices, GL_STATIC_DRAW);
        for (GLuint program : programs) {
            glUseProgram(program);
            glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
        }
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glDeleteBuffers(2, buffers);
        glDeleteVertexArrays(1, &array);
    }
    for (size_t i = units.size(); i-- > 0;) {
        glActiveTexture(units[i]);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    if (!textures.empty())
        glDeleteTextures(GLsizei(textures.size()), textures.data());
    glUseProgram(0);
    for (GLuint program : programs)
        glDeleteProgram(program);
}

} // namespace

bool drawWarmUp(const PipelineWarmUp &warmUp, std::string *reason)
{
    constexpr GLsizei kSide = 8;
    GLuint framebuffer = 0;
    GLuint buffers[2] = {0, 0};
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(2, buffers);
    const GLenum formats[2] = {GL_RGBA8, GL_DEPTH24_STENCIL8};
    const GLenum attachments[2] = {GL_COLOR_ATTACHMENT0, GL_DEPTH_STENCIL_ATTACHMENT};
    for (int i = 0; i < 2; ++i) {
        glBindRenderbuffer(GL_RENDERBUFFER, buffers[i]);
        if (warmUp.samples > 0)
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, warmUp.samples, formats[i], kSide, kSide);
        else
            glRenderbufferStorage(GL_RENDERBUFFER, formats[i], kSide, kSide);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachments[i], GL_RENDERBUFFER, buffers[i]);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    std::string log;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        log = "the framebuffer is incomplete";
    } else {
        glViewport(0, 0, kSide, kSide);
        startFrameState({0.0f, 0.0f, 0.0f});
        switch (warmUp.pass) {
        case PipelineWarmUp::Pass::Lines: warmLines(log); break;
        case PipelineWarmUp::Pass::Sprites:
            if (warmUp.symbolLayer)
                warmSymbolLayer(warmUp, kSide, log);
            else
                warmSprites(warmUp, log);
            break;
        case PipelineWarmUp::Pass::Terrain: warmTerrain(warmUp, log); break;
        }
        // The driver builds at the draw and may draw later: done here, so
        // that what it built is kept before the objects go.
        glFinish();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(2, buffers);
    glDeleteFramebuffers(1, &framebuffer);
    while (glGetError() != GL_NO_ERROR) {
    }
    if (reason)
        *reason = log;
    return log.empty();
}

std::optional<PipelineWarmUp> Renderer::nextWarmUp()
{
    if (!m_initialised || m_framebufferSamples < 0 || m_warmUpsGiven.size() >= kMaxWarmUps)
        return std::nullopt;
    PipelineWarmUp base;
    base.samples = m_framebufferSamples;
    base.anisotropy = maxAnisotropy();
    std::vector<PipelineWarmUp> wanted;
    const auto add = [&](PipelineWarmUp::Pass pass, std::vector<TextureKind> units, int overlays = 0, bool drape0 = false,
                         bool drape1 = false) {
        PipelineWarmUp warmUp = base;
        warmUp.pass = pass;
        warmUp.units = std::move(units);
        warmUp.overlays = overlays;
        warmUp.drape0 = drape0;
        warmUp.drape1 = drape1;
        wanted.push_back(std::move(warmUp));
    };
    // The images a new overlay or drape most likely brings: drawn features
    // and pictures with alpha, then photographs without, at any size.
    const TextureKind candidates[] = {{4, false}, {4, true}, {3, true}, {3, false}};
    add(PipelineWarmUp::Pass::Lines, {});
    add(PipelineWarmUp::Pass::Sprites, {{4, false}});
    add(PipelineWarmUp::Pass::Sprites, {{4, true}});
    // Symbols on whole pixels go through the layer, the others straight on.
    if (m_symbolLayerOn)
        for (const TextureKind &kind : {TextureKind{4, false}, TextureKind{4, true}}) {
            add(PipelineWarmUp::Pass::Sprites, {kind});
            wanted.back().symbolLayer = true;
        }

    std::vector<TextureKind> overlays;
    for (GLuint texture : m_widestTileTextures)
        overlays.push_back(textureKind(texture));
    const int n = int(overlays.size());
    const bool drape0 = m_drapes[0].texture != 0;
    const bool drape1 = m_drapes[1].texture != 0;
    std::vector<TextureKind> drapes;
    for (const DrapeTexture &drape : m_drapes)
        if (drape.texture)
            drapes.push_back(textureKind(drape.texture));
    glActiveTexture(GL_TEXTURE0);
    if (n < 8) {
        for (const TextureKind &kind : candidates) {
            std::vector<TextureKind> units = overlays;
            units.push_back(kind);
            units.insert(units.end(), drapes.begin(), drapes.end());
            add(PipelineWarmUp::Pass::Terrain, std::move(units), n + 1, drape0, drape1);
        }
    }
    if (!drape0) {
        for (const TextureKind &kind : {candidates[0], candidates[1]}) {
            std::vector<TextureKind> units = overlays;
            units.push_back(kind);
            units.insert(units.end(), drapes.begin(), drapes.end());
            add(PipelineWarmUp::Pass::Terrain, std::move(units), n, true, drape1);
        }
    }
    // What the frame bringing a view's tiles most likely draws with comes
    // first: its tiles with one more overlay (drawn features or a picture
    // with alpha), and symbols of such an image, through the layer when
    // symbols go there.
    const auto rank = [&](const PipelineWarmUp &warmUp) {
        if (warmUp.pass == PipelineWarmUp::Pass::Terrain && warmUp.overlays == n + 1 && size_t(n) < warmUp.units.size() &&
            warmUp.units[size_t(n)] == candidates[0])
            return 0;
        if (warmUp.pass == PipelineWarmUp::Pass::Sprites && warmUp.symbolLayer == m_symbolLayerOn &&
            warmUp.units == std::vector<TextureKind>{candidates[0]})
            return 1;
        return 2;
    };
    std::stable_sort(wanted.begin(), wanted.end(),
                     [&rank](const PipelineWarmUp &a, const PipelineWarmUp &b) { return rank(a) < rank(b); });
    for (PipelineWarmUp &warmUp : wanted) {
        if (std::find(m_warmUpsGiven.begin(), m_warmUpsGiven.end(), warmUp) != m_warmUpsGiven.end())
            continue;
        m_warmUpsGiven.push_back(warmUp);
        return warmUp;
    }
    return std::nullopt;
}

} // namespace vesk::map::engine
