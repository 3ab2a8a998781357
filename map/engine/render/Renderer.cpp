#include "map/engine/render/Renderer.h"

#include "map/engine/render/Preparer.h"
#include "map/engine/render/RendererPasses.h"
#include "map/engine/render/Shaders.h"
#include "map/engine/render/Staging.h"

#include <glad/gl.h>

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::map::engine {

void detail::setBlending(bool on)
{
    if (on) {
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
}

namespace {

using detail::kSoftwareSpriteRun;
using detail::setBlending;
using detail::StreamVertex;

float g_maxAnisotropy = 1.0f;

GLADapiproc resolveThrough(void *userptr, const char *name)
{
    const auto *resolver = static_cast<const Renderer::GlResolver *>(userptr);
    return reinterpret_cast<GLADapiproc>((*resolver)(name));
}

// True when a shader compiled (GL_COMPILE_STATUS) or a program linked
// (GL_LINK_STATUS); otherwise the object's log is appended to `log`.
bool objectBuilt(GLuint object, GLenum status, PFNGLGETSHADERIVPROC getInteger, PFNGLGETSHADERINFOLOGPROC getLog,
                 std::string &log)
{
    GLint ok = GL_FALSE;
    getInteger(object, status, &ok);
    if (ok == GL_TRUE)
        return true;
    GLint length = 0;
    getInteger(object, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(size_t(std::max(length, 1)), '\0');
    getLog(object, GLsizei(text.size()), nullptr, text.data());
    log += std::string(text.data());
    return false;
}

GLuint compileShader(GLenum type, const char *source, std::string &log)
{
    const GLuint shader = glCreateShader(type);
    if (shader == 0) {
        log += "a shader object could not be made\n";
        return 0;
    }
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    if (objectBuilt(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, log))
        return shader;
    glDeleteShader(shader);
    return 0;
}

GLuint makeProgram(const char *vertexSource, const char *fragmentSource, std::string &log)
{
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexSource, log);
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentSource, log);
    if (vertex == 0 || fragment == 0) {
        if (vertex)
            glDeleteShader(vertex);
        if (fragment)
            glDeleteShader(fragment);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    if (objectBuilt(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, log))
        return program;
    glDeleteProgram(program);
    return 0;
}

glm::mat4 toFloat(const glm::dmat4 &m) { return glm::mat4(m); }

// One uploaded draw with its own vertex array, indexed or not.
void drawGpuDraw(const GpuDraw &draw)
{
    glBindVertexArray(draw.vertexArray);
    if (draw.indexType != 0)
        glDrawElements(draw.mode, draw.count, draw.indexType, nullptr);
    else
        glDrawArrays(draw.mode, 0, draw.count);
}

} // namespace

float maxAnisotropy() { return g_maxAnisotropy; }

bool glLoaded() { return glGenVertexArrays != nullptr && glBufferData != nullptr; }

GlCapabilities readCapabilities(const std::vector<std::string> &extensions,
                                const std::function<float()> &maxAnisotropyQuery,
                                const std::function<int64_t()> &nvidiaDedicatedKb,
                                const std::function<int64_t()> &atiFreeTextureKb)
{
    GlCapabilities caps;
    for (const std::string &name : extensions) {
        if (name == "GL_EXT_texture_filter_anisotropic") {
            const float driver = maxAnisotropyQuery();
            caps.maxAnisotropy = std::isfinite(driver) ? std::clamp(driver, 1.0f, 16.0f) : 1.0f;
        } else if (name == "GL_NVX_gpu_memory_info") {
            caps.gpuMemoryBytes = std::max<int64_t>(0, nvidiaDedicatedKb()) * 1024;
        } else if (name == "GL_ATI_meminfo") {
            if (caps.gpuMemoryBytes == 0)
                caps.gpuMemoryBytes = std::max<int64_t>(0, atiFreeTextureKb()) * 1024;
        }
    }
    return caps;
}

void Renderer::Trash::addTile(const GpuTile &tile) noexcept
{
    try {
        std::lock_guard guard(lock);
        for (const GpuDraw &draw : tile.draws) {
            if (draw.vertexBuffer)
                buffers.push_back(draw.vertexBuffer);
            if (draw.indexBuffer)
                buffers.push_back(draw.indexBuffer);
            if (draw.vertexArray)
                vertexArrays.push_back(draw.vertexArray);
        }
        for (uint32_t texture : tile.textures)
            if (texture)
                textures.push_back(texture);
    } catch (...) {
        // Out of memory or a broken mutex: the names leak with their
        // context rather than being deleted on the wrong thread.
    }
}

void Renderer::Trash::addTexture(uint32_t name) noexcept
{
    if (name == 0)
        return;
    try {
        std::lock_guard guard(lock);
        textures.push_back(name);
    } catch (...) {
    }
}

Renderer::Renderer() : m_trash(std::make_shared<Trash>()), m_preparer(std::make_shared<Preparer>(m_trash)) {}

Renderer::~Renderer()
{
    if (!m_initialised)
        return;
    emptyTrash();
    for (const DrapeTexture &drape : m_drapes)
        if (drape.texture)
            glDeleteTextures(1, &drape.texture);
    for (const RendererIcon &icon : m_icons)
        if (icon.texture)
            glDeleteTextures(1, &icon.texture);
    for (const TerrainVariant &variant : m_terrainVariants)
        if (variant.program)
            glDeleteProgram(variant.program);
    for (GLuint program : {m_modelProgram, m_lineProgram, m_spriteProgram, m_skyProgram})
        if (program)
            glDeleteProgram(program);
    for (GLuint array : {m_emptyVertexArray, m_streamVertexArray, m_spriteVertexArray})
        if (array)
            glDeleteVertexArrays(1, &array);
    for (GLuint buffer : {m_streamBuffer, m_spriteBuffer, m_spriteCorners})
        if (buffer)
            glDeleteBuffers(1, &buffer);
}

base::Status Renderer::initialize(const GlResolver &resolver)
{
    if (m_initialised)
        return {};
    int version = 0;
    if (resolver)
        version = gladLoadGLUserPtr(resolveThrough, const_cast<GlResolver *>(&resolver));
    if (version == 0 || !glCreateShader || !glGenVertexArrays || !glDrawElements || !glGetStringi ||
        !glBlendFuncSeparate || !glVertexAttrib1f || !glGenerateMipmap) {
        return base::Status::failure("the OpenGL entry points could not be loaded");
    }
    if (GLAD_VERSION_MAJOR(version) * 10 + GLAD_VERSION_MINOR(version) < 41) {
        return base::Status::failure("the context offers OpenGL " + std::to_string(GLAD_VERSION_MAJOR(version)) + "." +
                                     std::to_string(GLAD_VERSION_MINOR(version)) + ", below the 4.1 it needs");
    }

    if (const GLubyte *name = glGetString(GL_RENDERER)) {
        const std::string renderer(reinterpret_cast<const char *>(name));
        for (const char *software : {"llvmpipe", "softpipe", "swrast", "SwiftShader"})
            if (renderer.find(software) != std::string::npos)
                m_spriteRun = kSoftwareSpriteRun;
    }

    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    std::vector<std::string> extensions;
    for (GLint i = 0; i < count; ++i)
        if (const GLubyte *name = glGetStringi(GL_EXTENSIONS, GLuint(i)))
            extensions.emplace_back(reinterpret_cast<const char *>(name));
    const GlCapabilities caps = readCapabilities(
        extensions,
        [] {
            GLfloat value = 1.0f;
            glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &value);
            return float(value);
        },
        [] {
            GLint kb = 0;
            glGetIntegerv(GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX, &kb);
            return int64_t(kb);
        },
        [] {
            GLint kb[4] = {0, 0, 0, 0};
            glGetIntegerv(GL_TEXTURE_FREE_MEMORY_ATI, kb);
            return int64_t(kb[0]);
        });
    if (caps.maxAnisotropy > 1.0f || g_maxAnisotropy < 1.0f)
        g_maxAnisotropy = caps.maxAnisotropy;
    m_gpuMemoryBytes = caps.gpuMemoryBytes;
    while (glGetError() != GL_NO_ERROR) {
    }

    std::string log;
    const TerrainVariant *bare = terrainVariant(0, false, false, &log);
    m_terrainProgram = bare ? bare->program : 0;
    m_modelProgram = makeProgram(shaders::kModelVertex, shaders::kModelFragment, log);
    m_lineProgram = makeProgram(shaders::kLineVertex, shaders::kLineFragment, log);
    m_spriteProgram = makeProgram(shaders::kSpriteVertex, shaders::kSpriteFragment, log);
    m_skyProgram = makeProgram(shaders::kSkyVertex, shaders::kSkyFragment, log);
    if (!m_terrainProgram || !m_modelProgram || !m_lineProgram || !m_spriteProgram || !m_skyProgram) {
        for (GLuint *program : {&m_terrainProgram, &m_modelProgram, &m_lineProgram, &m_spriteProgram, &m_skyProgram}) {
            if (*program)
                glDeleteProgram(*program);
            *program = 0;
        }
        m_terrainVariants = {};
        m_uniforms.clear();
        return base::Status::failure("a shader did not compile: " + log);
    }
    glGenVertexArrays(1, &m_emptyVertexArray);
    glGenVertexArrays(1, &m_streamVertexArray);
    glGenBuffers(1, &m_streamBuffer);
    glBindVertexArray(m_streamVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_streamBuffer);
    const struct {
        GLuint location;
        GLint size;
        size_t offset;
    } layout[] = {{0, 3, 0}, {1, 2, 12}, {2, 4, 20}, {3, 2, 36}};
    for (const auto &a : layout) {
        glEnableVertexAttribArray(a.location);
        glVertexAttribPointer(a.location, a.size, GL_FLOAT, GL_FALSE, sizeof(StreamVertex),
                              reinterpret_cast<const void *>(a.offset));
    }
    // The sprite pass reads two vec4 per instance; drawSprites points them
    // at each batch's first instance.
    glGenVertexArrays(1, &m_spriteVertexArray);
    glGenBuffers(1, &m_spriteBuffer);
    glBindVertexArray(m_spriteVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_spriteBuffer);
    for (GLuint location : {0u, 1u}) {
        glEnableVertexAttribArray(location);
        glVertexAttribDivisor(location, 1);
    }
    // The corners of a symbol's two triangles as indices: a rasteriser that
    // keeps the vertices of a draw it has shaded shades each corner once.
    static constexpr GLubyte kCorners[6] = {0, 1, 2, 0, 2, 3};
    glGenBuffers(1, &m_spriteCorners);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_spriteCorners);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kCorners, kCorners, GL_STATIC_DRAW);
    glBindVertexArray(0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_initialised = true;
    return {};
}

int32_t Renderer::uniform(uint32_t program, const std::string &name)
{
    const auto key = std::make_pair(program, name);
    const auto it = m_uniforms.find(key);
    if (it != m_uniforms.end())
        return it->second;
    const GLint location = glGetUniformLocation(program, name.c_str());
    m_uniforms.emplace(key, location);
    return location;
}

std::vector<uint32_t> Renderer::terrainVariants() const
{
    std::vector<uint32_t> names;
    for (const TerrainVariant &variant : m_terrainVariants)
        names.push_back(variant.program);
    return names;
}

Renderer::TerrainVariant *Renderer::terrainVariant(int overlays, bool drape0, bool drape1, std::string *log)
{
    if (overlays < 0 || overlays > 8)
        return nullptr;
    TerrainVariant &variant = m_terrainVariants[size_t(terrainVariantIndex(overlays, drape0, drape1))];
    if (!variant.built) {
        variant.built = true;
        std::string ignored;
        const std::string fragment = shaders::terrainFragment(overlays, drape0, drape1);
        variant.program = makeProgram(shaders::kTerrainVertex, fragment.c_str(), log ? *log : ignored);
        if (variant.program) {
            const GLuint program = variant.program;
            GLint inUse = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &inUse);
            glUseProgram(program);
            for (int i = 0; i < 8; ++i)
                glUniform1i(uniform(program, "u_tex" + std::to_string(i)), i);
            glUniform1i(uniform(program, "u_drape0"), 8);
            glUniform1i(uniform(program, "u_drape1"), 9);
            glUseProgram(GLuint(inUse));
            variant.modelView = uniform(program, "u_modelView");
            variant.count = uniform(program, "u_count");
            variant.uvSet = uniform(program, "u_uvSet");
            variant.transScale = uniform(program, "u_transScale");
            variant.opacity = uniform(program, "u_opacity");
            variant.premul = uniform(program, "u_premul");
            variant.vibrant = uniform(program, "u_vibrant");
            variant.drapeOn = uniform(program, "u_drapeOn");
            variant.drapeBox = uniform(program, "u_drapeBox");
        }
    }
    return variant.program ? &variant : nullptr;
}

namespace {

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
    WarmVertices(const std::vector<float> &data, const std::vector<std::pair<GLuint, GLint>> &attributes,
                 GLuint divisor = 0)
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
        WarmVertices instance({-1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f}, {{0, 4}, {1, 4}}, 1);
        static constexpr GLubyte kCorners[6] = {0, 1, 2, 0, 2, 3};
        GLuint corners = 0;
        glGenBuffers(1, &corners);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, corners);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kCorners, kCorners, GL_STATIC_DRAW);
        glDrawElementsInstanced(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, nullptr, 1);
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

void warmTerrain(const PipelineWarmUp &warmUp, std::string &log)
{
    const int overlays = std::clamp(warmUp.overlays, 0, 8);
    const std::string fragment = shaders::terrainFragment(overlays, warmUp.drape0, warmUp.drape1);
    const GLuint program = makeProgram(shaders::kTerrainVertex, fragment.c_str(), log);
    if (!program)
        return;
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
        // position, the shade), drawn through unsigned short indices.
        const std::pair<GLuint, GLint> attributes[] = {
            {0, 3}, {kOverlay0Location, 2}, {kOverlay1Location, 2}, {kGeoLocation, 2}, {kShadeLocation, 1}};
        const float corners[3][2] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
        std::vector<float> data;
        std::vector<size_t> offsets;
        for (const auto &[location, size] : attributes) {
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
                                  GLsizei(attributes[i].second * sizeof(float)),
                                  reinterpret_cast<const void *>(offsets[i]));
        }
        static constexpr GLushort kIndices[3] = {0, 1, 2};
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kIndices, kIndices, GL_STATIC_DRAW);
        glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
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
    glDeleteProgram(program);
}

// The bound framebuffer cleared to `clear` and the far depth, and the state
// every frame starts from: depth test, no blending, no culling, multisample.
void startFrameState(const std::array<float, 3> &clear)
{
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(clear[0], clear[1], clear[2], 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glEnable(GL_MULTISAMPLE);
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
        case PipelineWarmUp::Pass::Sprites: warmSprites(warmUp, log); break;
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
    base.anisotropy = g_maxAnisotropy;
    std::vector<PipelineWarmUp> wanted;
    const auto add = [&](PipelineWarmUp::Pass pass, std::vector<TextureKind> units, int overlays = 0,
                         bool drape0 = false, bool drape1 = false) {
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
    for (PipelineWarmUp &warmUp : wanted) {
        if (std::find(m_warmUpsGiven.begin(), m_warmUpsGiven.end(), warmUp) != m_warmUpsGiven.end())
            continue;
        m_warmUpsGiven.push_back(warmUp);
        return warmUp;
    }
    return std::nullopt;
}

void Renderer::setViewUniforms(uint32_t program, const FrameView &view)
{
    const glm::mat4 projection = toFloat(view.projection);
    glUniformMatrix4fv(uniform(program, "u_projection"), 1, GL_FALSE, glm::value_ptr(projection));
    glUniform1f(uniform(program, "u_logFc"), float(view.logFc));
}

void Renderer::emptyTrash()
{
    std::vector<uint32_t> buffers, arrays, textures;
    {
        std::lock_guard guard(m_trash->lock);
        buffers.swap(m_trash->buffers);
        arrays.swap(m_trash->vertexArrays);
        textures.swap(m_trash->textures);
    }
    if (!buffers.empty())
        glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
    if (!arrays.empty())
        glDeleteVertexArrays(GLsizei(arrays.size()), arrays.data());
    if (!textures.empty())
        glDeleteTextures(GLsizei(textures.size()), textures.data());
}

void Renderer::beginFrame(uint32_t framebuffer, const FrameView &view, const std::array<float, 3> &clear)
{
    emptyTrash();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (framebuffer != m_sampledFramebuffer || m_framebufferSamples < 0) {
        GLint samples = 0;
        glGetIntegerv(GL_SAMPLES, &samples);
        m_framebufferSamples = std::max(0, int(samples));
        m_sampledFramebuffer = framebuffer;
    }
    glViewport(0, 0, view.width, view.height);
    m_pendingSky.reset();
    startFrameState(clear);
}

void Renderer::restoreGlState()
{
    drawPendingSky();
    glUseProgram(0);
    glBindVertexArray(0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
}

void Renderer::setDrape(int index, const std::optional<Drape> &drape)
{
    if (index != 0 && index != 1)
        return;
    DrapeTexture &slot = m_drapes[size_t(index)];
    if (slot.texture) {
        m_trash->addTexture(slot.texture);
        slot.texture = 0;
    }
    if (!drape || drape->width < 1 || drape->height < 1 ||
        drape->rgba.size() != size_t(drape->width) * size_t(drape->height) * 4u)
        return;
    vesk::map::tiles::ImageAsset image;
    image.width = drape->width;
    image.height = drape->height;
    image.channels = 4;
    image.bytesPerChannel = 1;
    image.pixelData.resize(drape->rgba.size());
    std::memcpy(image.pixelData.data(), drape->rgba.data(), drape->rgba.size());
    slot.texture = uploadTexture(image, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, g_maxAnisotropy);
    slot.west = drape->west;
    slot.south = drape->south;
    slot.east = drape->east;
    slot.north = drape->north;
}

void Renderer::drawTerrain(const FrameView &view, const std::vector<const GpuTile *> &tiles,
                           const std::unordered_map<const void *, OverlayDraw> &overlays,
                           const std::array<float, 4> &base, const RasterLookup &raster)
{
    ++m_terrainPasses;
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glVertexAttrib1f(kShadeLocation, 1.0f);
    glActiveTexture(GL_TEXTURE8);
    glBindTexture(GL_TEXTURE_2D, m_drapes[0].texture);
    glActiveTexture(GL_TEXTURE9);
    glBindTexture(GL_TEXTURE_2D, m_drapes[1].texture);
    const bool drape0 = m_drapes[0].texture != 0;
    const bool drape1 = m_drapes[1].texture != 0;
    // Each tile draws with the variant of its overlay count; a variant gets
    // the pass's uniforms the first time the pass uses it.
    TerrainVariant *current = nullptr;
    const auto use = [&](TerrainVariant &variant) {
        if (&variant == current)
            return;
        current = &variant;
        const GLuint program = variant.program;
        glUseProgram(program);
        if (variant.pass == m_terrainPasses)
            return;
        variant.pass = m_terrainPasses;
        setViewUniforms(program, view);
        glUniform4f(uniform(program, "u_base"), base[0], base[1], base[2], base[3]);
        glUniform1f(uniform(program, "u_hillshade"), m_hillshade);
        glUniform1f(uniform(program, "u_vibrance"), m_vibrance);
    };

    struct TileOverlay {
        int32_t order;
        const OverlayAttachment *attachment;
        GLuint texture;
        float opacity;
        int32_t premultiplied;
        int32_t vibrant;
    };
    std::vector<TileOverlay> kept;
    kept.reserve(16);
    m_widestTileTextures.clear();
    for (const GpuTile *tile : tiles) {
        if (!tile || !tile->isTerrain)
            continue;
        kept.clear();
        for (const OverlayAttachment &attachment : tile->overlays) {
            const auto it = overlays.find(attachment.overlay);
            if (it == overlays.end() || !it->second.shown || !(it->second.opacity > 0.0f))
                continue;
            const RasterTexture *texture = raster ? raster(attachment) : nullptr;
            if (!texture || texture->texture == 0)
                continue;
            kept.push_back({it->second.order, &attachment, texture->texture, it->second.opacity,
                            it->second.premultiplied ? 1 : 0, it->second.vibrant ? 1 : 0});
        }
        std::stable_sort(kept.begin(), kept.end(),
                         [](const TileOverlay &a, const TileOverlay &b) { return a.order < b.order; });
        if (kept.size() > 8)
            kept.erase(kept.begin(), kept.end() - 8);
        TerrainVariant *variant = terrainVariant(int(kept.size()), drape0, drape1);
        if (!variant)
            continue;
        use(*variant);
        if (kept.size() > m_widestTileTextures.size()) {
            m_widestTileTextures.clear();
            for (const TileOverlay &overlay : kept)
                m_widestTileTextures.push_back(overlay.texture);
        }
        GLint uvSet[8] = {};
        GLfloat transScale[32] = {};
        GLfloat opacity[8] = {};
        GLint premul[8] = {};
        GLint vibrant[8] = {};
        for (size_t i = 0; i < kept.size(); ++i) {
            glActiveTexture(GLenum(GL_TEXTURE0 + i));
            glBindTexture(GL_TEXTURE_2D, kept[i].texture);
            uvSet[i] = kept[i].attachment->uvSet;
            transScale[i * 4 + 0] = float(kept[i].attachment->translation.x);
            transScale[i * 4 + 1] = float(kept[i].attachment->translation.y);
            transScale[i * 4 + 2] = float(kept[i].attachment->scale.x);
            transScale[i * 4 + 3] = float(kept[i].attachment->scale.y);
            opacity[i] = kept[i].opacity;
            premul[i] = kept[i].premultiplied;
            vibrant[i] = kept[i].vibrant;
        }
        glUniform1i(variant->count, GLint(kept.size()));
        glUniform1iv(variant->uvSet, 8, uvSet);
        glUniform4fv(variant->transScale, 8, transScale);
        glUniform1fv(variant->opacity, 8, opacity);
        glUniform1iv(variant->premul, 8, premul);
        glUniform1iv(variant->vibrant, 8, vibrant);

        GLint drapeOn[2] = {0, 0};
        GLfloat drapeBox[8] = {};
        for (int d = 0; d < 2; ++d) {
            const DrapeTexture &drape = m_drapes[size_t(d)];
            if (!drape.texture)
                continue;
            drapeOn[d] = 1;
            drapeBox[d * 4 + 0] = float(drape.west - tile->origin.x);
            drapeBox[d * 4 + 1] = float(drape.south - tile->origin.y);
            drapeBox[d * 4 + 2] = float(drape.east - tile->origin.x);
            drapeBox[d * 4 + 3] = float(drape.north - tile->origin.y);
        }
        glUniform1iv(variant->drapeOn, 2, drapeOn);
        glUniform4fv(variant->drapeBox, 2, drapeBox);

        for (const GpuDraw &draw : tile->draws) {
            const glm::mat4 mv = toFloat(view.view * draw.transform);
            glUniformMatrix4fv(variant->modelView, 1, GL_FALSE, glm::value_ptr(mv));
            drawGpuDraw(draw);
        }
    }
    glBindVertexArray(0);
    for (int unit = 9; unit >= 0; --unit) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

void Renderer::drawModels(const FrameView &view, const std::vector<const GpuTile *> &tiles, float opacity,
                          bool translucentPass, const glm::dvec3 &sun)
{
    if (translucentPass)
        drawPendingSky();
    const GLuint program = m_modelProgram;
    glUseProgram(program);
    setViewUniforms(program, view);
    glUniform1i(uniform(program, "u_texture"), 0);
    glUniform1f(uniform(program, "u_opacity"), opacity);
    glm::dvec3 sunView = glm::dmat3(view.view) * sun;
    if (glm::length(sunView) > 0.0)
        sunView = glm::normalize(sunView);
    glUniform3f(uniform(program, "u_sunView"), float(sunView.x), float(sunView.y), float(sunView.z));
    glActiveTexture(GL_TEXTURE0);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    setBlending(translucentPass);

    const GLint modelView = uniform(program, "u_modelView");
    const GLint normalMatrix = uniform(program, "u_normalMatrix");
    const GLint baseColour = uniform(program, "u_baseColour");
    const GLint hasColour = uniform(program, "u_hasColour");
    const GLint hasTexture = uniform(program, "u_hasTexture");
    const GLint lit = uniform(program, "u_lit");
    const GLint mask = uniform(program, "u_mask");
    const GLint cutoff = uniform(program, "u_alphaCutoff");
    // Points of point clouds are a few device pixels across at any range.
    glEnable(GL_PROGRAM_POINT_SIZE);
    glUniform1f(uniform(program, "u_pointSize"), float(std::clamp(3.0 * view.pixelRatio, 1.0, 16.0)));
    for (const GpuTile *tile : tiles) {
        if (!tile || tile->isTerrain)
            continue;
        for (const GpuDraw &draw : tile->draws) {
            const bool blended = draw.translucent || opacity < 1.0f;
            if (blended != translucentPass)
                continue;
            if (draw.mode != GL_TRIANGLES && draw.mode != GL_TRIANGLE_STRIP && draw.mode != GL_TRIANGLE_FAN &&
                draw.mode != GL_POINTS)
                continue;
            glUniform4f(baseColour, draw.baseColour[0], draw.baseColour[1], draw.baseColour[2], draw.baseColour[3]);
            glUniform1i(hasColour, draw.hasColour ? 1 : 0);
            glUniform1i(hasTexture, draw.hasTexture ? 1 : 0);
            glUniform1i(lit, draw.lit ? 1 : 0);
            glUniform1i(mask, draw.alphaMask ? 1 : 0);
            glUniform1f(cutoff, draw.alphaCutoff);
            glBindTexture(GL_TEXTURE_2D, draw.hasTexture ? draw.texture : 0);
            if (draw.doubleSided) {
                glDisable(GL_CULL_FACE);
            } else {
                glEnable(GL_CULL_FACE);
                glCullFace(GL_BACK);
                glFrontFace(draw.clockwise ? GL_CW : GL_CCW);
            }
            // Instances are drawn one by one, each with its own matrices.
            const size_t instances = std::max<size_t>(draw.instances.size(), 1);
            for (size_t i = 0; i < instances; ++i) {
                const glm::dmat4 &transform = draw.instances.empty() ? draw.transform : draw.instances[i];
                const glm::dmat4 mv = view.view * transform;
                const glm::mat4 mvFloat = toFloat(mv);
                const glm::mat3 normal = glm::mat3(glm::transpose(glm::inverse(glm::dmat3(mv))));
                glUniformMatrix4fv(modelView, 1, GL_FALSE, glm::value_ptr(mvFloat));
                glUniformMatrix3fv(normalMatrix, 1, GL_FALSE, glm::value_ptr(normal));
                if (!draw.doubleSided && !draw.instances.empty())
                    glFrontFace((glm::determinant(glm::dmat3(transform)) < 0.0) ? GL_CW : GL_CCW);
                drawGpuDraw(draw);
            }
        }
    }
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_PROGRAM_POINT_SIZE);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    setBlending(false);
}

void Renderer::drawSky(const FrameView &view, const glm::dvec3 &sun, double eyeHeight,
                       const std::array<float, 3> &clear)
{
    PendingSky sky;
    sky.right = {float(view.right.x), float(view.right.y), float(view.right.z)};
    sky.up = {float(view.up.x), float(view.up.y), float(view.up.z)};
    sky.forward = {float(view.forward.x), float(view.forward.y), float(view.forward.z)};
    sky.tan = {float(view.tanX), float(view.tanY)};
    const double eyeLength = glm::length(view.eye);
    const glm::dvec3 eyeDirection = eyeLength > 0.0 ? view.eye / eyeLength : glm::dvec3(0.0, 0.0, 1.0);
    const double height = std::isfinite(eyeHeight) ? std::max(1.0, eyeHeight) : 1.0;
    const glm::dvec3 eyeKm = eyeDirection * (height / 1000.0 + 6371.0);
    sky.eyeKm = {float(eyeKm.x), float(eyeKm.y), float(eyeKm.z)};
    const double sunLength = glm::length(sun);
    const glm::dvec3 sunUnit = sunLength > 0.0 ? sun / sunLength : glm::dvec3(1.0, 0.0, 0.0);
    sky.sun = {float(sunUnit.x), float(sunUnit.y), float(sunUnit.z)};
    sky.clear = clear;
    m_pendingSky = sky;
}

void Renderer::drawPendingSky()
{
    if (!m_pendingSky)
        return;
    const PendingSky sky = *m_pendingSky;
    m_pendingSky.reset();
    // The sky triangle lies on the far plane: it passes only where the depth
    // is still the cleared 1, and the fragments of covered pixels are
    // dropped before the shader runs.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    const GLuint program = m_skyProgram;
    glUseProgram(program);
    const auto vec3 = [&](const char *name, const std::array<float, 3> &v) {
        glUniform3f(uniform(program, name), v[0], v[1], v[2]);
    };
    vec3("u_right", sky.right);
    vec3("u_up", sky.up);
    vec3("u_forward", sky.forward);
    glUniform2f(uniform(program, "u_tan"), sky.tan[0], sky.tan[1]);
    vec3("u_eyeKm", sky.eyeKm);
    vec3("u_sun", sky.sun);
    vec3("u_clear", sky.clear);
    glBindVertexArray(m_emptyVertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
}

} // namespace vesk::map::engine
