/*
 * Draws the frames of the map with OpenGL: it loads the entry points, builds the shader programs,
 * and draws terrain, models and the sky into a framebuffer the caller names. A frame starts with
 * beginFrame, which empties the trash and clears; the terrain pass follows, then the model passes,
 * and restoreGlState ends it. The sky is recorded by drawSky and drawn late by drawPendingSky, so
 * that it fills just the pixels left at the cleared depth. GL names released elsewhere travel
 * through the mutex-guarded trash and are deleted here, where the context is current. Uniform
 * locations and terrain programs are cached between frames, keyed by program name and by variant.
 */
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
#include <limits>

#include <malloc.h>

namespace vesk::map::engine {

// Colour and alpha blend by different factors so that the framebuffer's own alpha stays a
// coverage. Drawing with alpha 0.5 over an opaque pixel gives 0.5 + 1 × 0.5 = 1; using the source
// alpha as the factor for both would give 0.25 + 0.5 = 0.75 and leave the pixel partly
// transparent.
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
using detail::makeProgram;
using detail::setBlending;
using detail::startFrameState;
using detail::StreamVertex;

// One value for the whole process: initialize writes it from the context's limit, and texture
// uploads read it, directly or through maxAnisotropy(). 1 means no anisotropic filtering.
float g_maxAnisotropy = 1.0f;

// A software rasteriser builds each frame's scene (its bins of triangles
// and state) in heap blocks that it frees when the frame is drawn. With
// the C library's thresholds left to adapt to the allocations it has
// seen, the freed top of the heap can go back to the system after every
// frame and be taken again in the next, the new pages zeroed one fault
// at a time: some 2,000 faults (8 MB) and a heap trim for every settled
// 1280 x 720 frame. The thresholds are fixed once instead: freed memory at
// the top of a heap stays until 64 MiB of it are unused, and blocks below
// 2 MiB come from the heaps. Larger blocks (overlay tile images and the
// driver's copies of them, made and freed by the thousand while the view
// moves) are mapped on their own and go back to the system
// when freed: kept in the heaps, they would leave every worker's heap
// holding the most it ever held, as such a heap is never trimmed.
void keepDriverHeap()
{
    // The thresholds belong to the process, not to a renderer, so the static initialiser sets them
    // on the first call and later calls do nothing. Setting either one also ends the C library's
    // own adapting of them.
    static const bool kept = [] {
        mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
        return true;
    }();
    (void)kept;
}

// Bridges glad's C callback to the resolver object: `userptr` is the address of the GlResolver
// handed to initialize, which has to live until the load call returns.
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
    // Starts as false, so a status query that writes nothing counts as a failed build.
    GLint ok = GL_FALSE;
    getInteger(object, status, &ok);
    if (ok == GL_TRUE)
        return true;
    GLint length = 0;
    getInteger(object, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the closing zero and may be 0 when there is no log. At least
    // one zeroed char keeps `text.data()` a valid empty string, and building the string from that
    // pointer stops at the first zero, so no padding reaches the log.
    std::vector<char> text(size_t(std::max(length, 1)), '\0');
    getLog(object, GLsizei(text.size()), nullptr, text.data());
    log += std::string(text.data());
    return false;
}

// Returns a compiled shader that the caller must delete, or 0 with the reason added to `log`. A
// shader that fails is deleted here, so nothing is left to release on 0.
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

// Narrows a matrix for the shaders. Callers multiply view and model matrices in double first:
// Earth-fixed positions are around 6.4 million metres, where neighbouring floats are 0.5 m apart,
// and the large translations have to cancel before the precision is given up.
glm::mat4 toFloat(const glm::dmat4 &m) { return glm::mat4(m); }

// One uploaded draw with its own vertex array, indexed or not.
void drawGpuDraw(const GpuDraw &draw)
{
    // The index buffer binding is part of the vertex array, so binding the array is enough, and
    // the null pointer below means byte 0 of that buffer.
    glBindVertexArray(draw.vertexArray);
    if (draw.indexType != 0)
        glDrawElements(draw.mode, draw.count, draw.indexType, nullptr);
    else
        glDrawArrays(draw.mode, 0, draw.count);
}

} // namespace

// Compiles both stages before testing either, so one failure still reports the log of the other.
// Returns a linked program owned by the caller, or 0 with all objects deleted.
GLuint detail::makeProgram(const char *vertexSource, const char *fragmentSource, std::string &log)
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
    // A shader that is deleted while attached stays alive until its program goes, so the program
    // now holds the last claim on both and callers have just one name to release.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    if (objectBuilt(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, log))
        return program;
    glDeleteProgram(program);
    return 0;
}

// The bound framebuffer cleared to `clear` and the far depth, and the state
// every frame starts from: depth test, no blending, no culling, multisample.
void detail::startFrameState(const std::array<float, 3> &clear)
{
    // Clearing obeys the scissor box and the colour and depth masks, so these are reset first; a
    // scissor or a closed mask left by another user of the context would leave parts of the last
    // frame standing.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(clear[0], clear[1], clear[2], 1.0f);
    // The sky pass relies on this value: it draws where the depth is still exactly 1.
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glEnable(GL_MULTISAMPLE);
}

float maxAnisotropy() { return g_maxAnisotropy; }

// The entry points are null pointers until glad has loaded them, so two of them stand for the
// whole set.
bool glLoaded() { return glGenVertexArrays != nullptr && glBufferData != nullptr; }

// The driver's answers come in as functions so that a query is made just when its extension is
// listed; asking for the values of an absent extension raises a GL error. The two memory queries
// report kilobytes, and negative readings count as 0: 8,388,608 KB becomes 8,589,934,592 bytes.
// With no memory extension the result keeps its default.
GlCapabilities readCapabilities(const std::vector<std::string> &extensions, const std::function<float()> &maxAnisotropyQuery,
                                const std::function<int64_t()> &nvidiaDedicatedKb,
                                const std::function<int64_t()> &atiFreeTextureKb)
{
    GlCapabilities caps;
    for (const std::string &name : extensions) {
        if (name == "GL_EXT_texture_filter_anisotropic") {
            const float driver = maxAnisotropyQuery();
            // A driver's 32 is cut to 16, and a reading that is not finite becomes 1, because
            // clamping a NaN would pass it on.
            caps.maxAnisotropy = std::isfinite(driver) ? std::clamp(driver, 1.0f, 16.0f) : 1.0f;
        } else if (name == "GL_NVX_gpu_memory_info") {
            caps.gpuMemoryBytes = std::max<int64_t>(0, nvidiaDedicatedKb()) * 1024;
        } else if (name == "GL_ATI_meminfo") {
            // This reading is free memory, not the size of the card, so it just fills a gap: a
            // value already found through the other extension stays, whichever of the two is
            // listed first.
            if (caps.gpuMemoryBytes == 0)
                caps.gpuMemoryBytes = std::max<int64_t>(0, atiFreeTextureKb()) * 1024;
        }
    }
    return caps;
}

// May be called from any thread, as it makes no GL call and takes the lock. Textures are taken
// from the tile's own list and not from the draws: a draw merely refers to one of them, and
// queueing both would delete a name twice.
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

// Name 0 stands for no texture and is dropped. Exceptions are swallowed because the function is
// noexcept, where a failed allocation would otherwise end the process; the name then stays
// undeleted.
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

// The preparer shares the trash and is built from m_trash, so m_trash must be declared before
// m_preparer in the class.
Renderer::Renderer() : m_trash(std::make_shared<Trash>()), m_preparer(std::make_shared<Preparer>(m_trash)) {}

// Needs the context current. Without a successful initialize it makes no GL call, since the entry
// points may still be null.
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
    // The terrain program is left out of this list because it belongs to a variant deleted in the
    // loop above; naming it here would delete it twice.
    for (GLuint program : {m_modelProgram, m_lineProgram, m_spriteProgram, m_skyProgram, m_layerProgram})
        if (program)
            glDeleteProgram(program);
    if (m_layerFramebuffer)
        glDeleteFramebuffers(1, &m_layerFramebuffer);
    if (m_layerTexture)
        glDeleteTextures(1, &m_layerTexture);
    for (GLuint array : {m_emptyVertexArray, m_streamVertexArray, m_spriteVertexArray})
        if (array)
            glDeleteVertexArrays(1, &array);
    for (GLuint buffer : {m_streamBuffer, m_spriteBuffer, m_spriteCorners})
        if (buffer)
            glDeleteBuffers(1, &buffer);
}

// Must run with the context current, before any pass. A repeated call after success does nothing
// and reports success; each failure leaves m_initialised false. The driver's name and extensions
// are read first, because they choose the settings, and the programs and shared buffers are built
// after that.
base::Status Renderer::initialize(const GlResolver &resolver)
{
    if (m_initialised)
        return {};
    int version = 0;
    if (resolver)
        version = gladLoadGLUserPtr(resolveThrough, const_cast<GlResolver *>(&resolver));
    // A resolver can find some entry points and return null for others, so a version alone is not
    // enough; several that the renderer calls are tested as well. With an empty resolver the
    // version stays 0 and the call fails here.
    if (version == 0 || !glCreateShader || !glGenVertexArrays || !glDrawElements || !glGetStringi || !glBlendFuncSeparate ||
        !glVertexAttrib1f || !glGenerateMipmap) {
        return base::Status::failure("the OpenGL entry points could not be loaded");
    }
    // The two numbers are joined as tens and units: 3.3 gives 33 and is refused, 4.1 gives 41 and
    // passes.
    if (GLAD_VERSION_MAJOR(version) * 10 + GLAD_VERSION_MINOR(version) < 41) {
        return base::Status::failure("the context offers OpenGL " + std::to_string(GLAD_VERSION_MAJOR(version)) + "." +
                                     std::to_string(GLAD_VERSION_MINOR(version)) + ", below the 4.1 it needs");
    }

    // The driver names itself in this string. A software rasteriser gets other settings than a
    // GPU: another sprite run length, the terrain handed over in parts, and the symbol layer
    // switched on.
    if (const GLubyte *name = glGetString(GL_RENDERER)) {
        const std::string renderer(reinterpret_cast<const char *>(name));
        for (const char *software : {"llvmpipe", "softpipe", "swrast", "SwiftShader"})
            if (renderer.find(software) != std::string::npos) {
                m_spriteRun = kSoftwareSpriteRun;
                m_terrainParts = detail::kSoftwareTerrainParts;
                m_symbolLayerOn = true;
            }
        if (m_spriteRun == kSoftwareSpriteRun)
            keepDriverHeap();
    }

    // In a core profile the extensions can be read one by one only, not as a single string.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    std::vector<std::string> extensions;
    for (GLint i = 0; i < count; ++i)
        if (const GLubyte *name = glGetStringi(GL_EXTENSIONS, GLuint(i)))
            extensions.emplace_back(reinterpret_cast<const char *>(name));
    const GlCapabilities caps = readCapabilities(
        extensions,
        [] {
            // The starting values in these queries stand when the driver rejects the query and
            // writes nothing.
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
            // This query writes four numbers, so the array must hold four; the first one, the
            // total free memory of the pool, is used.
            GLint kb[4] = {0, 0, 0, 0};
            glGetIntegerv(GL_TEXTURE_FREE_MEMORY_ATI, kb);
            return int64_t(kb[0]);
        });
    // A context without the extension reads 1 and does not lower what an earlier renderer found:
    // with 16 stored, a reading of 1 leaves 16, while a reading of 8 replaces it.
    if (caps.maxAnisotropy > 1.0f || g_maxAnisotropy < 1.0f)
        g_maxAnisotropy = caps.maxAnisotropy;
    m_gpuMemoryBytes = caps.gpuMemoryBytes;
    // Errors raised by the queries above are discarded, so that a later error check does not blame
    // them on its own calls.
    while (glGetError() != GL_NO_ERROR) {
    }

    std::string log;
    // The variant with no overlay and no drape is built now, so a driver that rejects the terrain
    // shaders fails here with a log rather than in the first frame. Its program is owned by the
    // variant table; m_terrainProgram is a second name for it.
    const TerrainVariant *bare = terrainVariant(0, false, false, true, &log);
    m_terrainProgram = bare ? bare->program : 0;
    m_modelProgram = makeProgram(shaders::kModelVertex, shaders::kModelFragment, log);
    m_lineProgram = makeProgram(shaders::kLineVertex, shaders::kLineFragment, log);
    m_spriteProgram = makeProgram(shaders::kSpriteVertex, shaders::kSpriteFragment, log);
    m_skyProgram = makeProgram(shaders::kSkyVertex, shaders::kSkyFragment, log);
    if (!m_terrainProgram || !m_modelProgram || !m_lineProgram || !m_spriteProgram || !m_skyProgram) {
        // Releases whichever programs did build. The variant table is then reset because it still
        // holds the deleted terrain program, and the uniform cache is cleared because GL may give
        // the same program name out again, with other locations.
        for (GLuint *program : {&m_terrainProgram, &m_modelProgram, &m_lineProgram, &m_spriteProgram, &m_skyProgram}) {
            if (*program)
                glDeleteProgram(*program);
            *program = 0;
        }
        m_terrainVariants = {};
        m_uniforms.clear();
        return base::Status::failure("a shader did not compile: " + log);
    }
    // A core profile refuses to draw without a bound vertex array, even when the shader reads no
    // attributes; the sky pass binds this empty one.
    glGenVertexArrays(1, &m_emptyVertexArray);
    glGenVertexArrays(1, &m_streamVertexArray);
    glGenBuffers(1, &m_streamBuffer);
    glBindVertexArray(m_streamVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_streamBuffer);
    // Attribute location, number of floats and byte offset within StreamVertex: 3 floats end at
    // byte 12, 2 more at 20, 4 more at 36 and the last 2 at 44. The table must change together
    // with the struct and with the locations in the shaders.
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
    // The sprite pass reads one vec2 per vertex, four vertices a symbol;
    // drawSprites points it at each chunk's storage.
    glGenVertexArrays(1, &m_spriteVertexArray);
    glGenBuffers(1, &m_spriteBuffer);
    glBindVertexArray(m_spriteVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_spriteBuffer);
    glEnableVertexAttribArray(0);
    // The corners of the symbols' triangles as indices: a rasteriser that
    // keeps the vertices of a draw it has shaded shades each corner once.
    const std::vector<GLushort> corners = detail::spriteCornerIndices();
    glGenBuffers(1, &m_spriteCorners);
    // The element buffer binding is stored in the bound vertex array, so this must happen while
    // the sprite array is bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_spriteCorners);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(corners.size() * sizeof(GLushort)), corners.data(), GL_STATIC_DRAW);
    // The vertex array is unbound before the element buffer. The other way round, the sprite array
    // would record the 0 and lose its corner indices.
    glBindVertexArray(0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_initialised = true;
    return {};
}

// Looks a location up once for each pair of program and name and keeps it. A name the program
// lacks, or that its compiler removed, is kept as −1, which the glUniform calls ignore, so callers
// need no test. Entries are valid as long as the program lives.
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

// One name for each slot of the table, in slot order, with 0 where no program exists.
std::vector<uint32_t> Renderer::terrainVariants() const
{
    std::vector<uint32_t> names;
    for (const TerrainVariant &variant : m_terrainVariants)
        names.push_back(variant.program);
    return names;
}

// Builds a program the first time its combination is asked for, so a session compiles just the
// combinations it draws. The result points into the renderer's table and is not owned by the
// caller; null means an overlay count outside 0 to 8 or shaders that did not build.
Renderer::TerrainVariant *Renderer::terrainVariant(int overlays, bool drape0, bool drape1, bool fragmentDepth, std::string *log)
{
    if (overlays < 0 || overlays > 8)
        return nullptr;
    TerrainVariant &variant = m_terrainVariants[size_t(terrainVariantIndex(overlays, drape0, drape1, fragmentDepth))];
    if (!variant.built) {
        // Set before the build is tried, so a combination that fails is not compiled again for
        // each tile of each frame.
        variant.built = true;
        std::string ignored;
        const std::string vertex = shaders::terrainVertex(fragmentDepth);
        const std::string fragment = shaders::terrainFragment(overlays, drape0, drape1, fragmentDepth);
        variant.program = makeProgram(vertex.c_str(), fragment.c_str(), log ? *log : ignored);
        if (variant.program) {
            const GLuint program = variant.program;
            // Sampler uniforms can be set on the program in use only, so the caller's program is
            // remembered here and put back after.
            GLint inUse = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &inUse);
            glUseProgram(program);
            // Texture units are fixed for the life of the program: 0 to 7 for overlays, 8 and 9
            // for the two drapes. drawTerrain binds its textures to these same units.
            for (int i = 0; i < 8; ++i)
                glUniform1i(uniform(program, "u_tex" + std::to_string(i)), i);
            glUniform1i(uniform(program, "u_drape0"), 8);
            glUniform1i(uniform(program, "u_drape1"), 9);
            glUseProgram(GLuint(inUse));
            // These locations are kept in the variant because they are needed for each tile; the
            // ones set once a pass go through the cache of uniform().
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

// The program must already be in use, because glUniform calls act on the current program whatever
// name the locations came from.
void Renderer::setViewUniforms(uint32_t program, const FrameView &view)
{
    const glm::mat4 projection = toFloat(view.projection);
    glUniformMatrix4fv(uniform(program, "u_projection"), 1, GL_FALSE, glm::value_ptr(projection));
    glUniform1f(uniform(program, "u_logFc"), float(view.logFc));
}

// The lists are swapped out under the lock and deleted after it is released, so a thread adding
// names waits for three swaps and not for the driver. Must run with the context current.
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

// Call before the passes of a frame. Old names are deleted first, so their memory can be used
// again by this frame's uploads.
void Renderer::beginFrame(uint32_t framebuffer, const FrameView &view, const std::array<float, 3> &clear)
{
    emptyTrash();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Asking the driver can make it wait for pending work, so the sample count is read when the
    // framebuffer name changes or the stored count is negative, and is kept otherwise. The
    // framebuffer has to be bound first, as the query answers for the bound one.
    if (framebuffer != m_sampledFramebuffer || m_framebufferSamples < 0) {
        GLint samples = 0;
        glGetIntegerv(GL_SAMPLES, &samples);
        m_framebufferSamples = std::max(0, int(samples));
        m_sampledFramebuffer = framebuffer;
    }
    glViewport(0, 0, view.width, view.height);
    // A sky left over from a frame that was not finished must not show up in this one, and a
    // verdict about the last frame's terrain says nothing about this view.
    m_pendingSky.reset();
    m_terrainFillsView = false;
    startFrameState(clear);
}

// Ends the frame. The sky is drawn here when no earlier pass has drawn it, which is the case for a
// frame without translucent models; after that the bindings are dropped for whoever uses the
// context next.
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

// Replaces, or with an empty value removes, one of the two drapes; other indices are ignored. The
// old texture goes to the trash and is deleted the next time that is emptied.
void Renderer::setDrape(int index, const std::optional<Drape> &drape)
{
    if (index != 0 && index != 1)
        return;
    DrapeTexture &slot = m_drapes[size_t(index)];
    if (slot.texture) {
        m_trash->addTexture(slot.texture);
        slot.texture = 0;
    }
    // The copy below relies on this size: 2 × 2 pixels need 16 bytes. An image that does not fit
    // its stated size leaves the slot empty, as the old texture has already been let go.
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
    // Clamping keeps filtering at an edge from mixing in colours from the opposite side. The
    // passes treat a texture of 0 as no drape, so the box stored below has no effect then.
    slot.texture = uploadTexture(image, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, g_maxAnisotropy);
    slot.west = drape->west;
    slot.south = drape->south;
    slot.east = drape->east;
    slot.north = drape->north;
}

// Works in two rounds. The first goes over the tiles to find what the globe hides, which index
// runs are visible and how many indices each tile gives; the second draws, choosing a shader
// variant for each tile. The counts must be complete before drawing starts, because the points at
// which work is flushed to the driver are chosen from all of them.
void Renderer::drawTerrain(const FrameView &view, const std::vector<const GpuTile *> &tiles,
                           const std::unordered_map<const void *, OverlayDraw> &overlays, const std::array<float, 4> &base,
                           const RasterLookup &raster)
{
    // The number of this pass, compared with each variant's stamp to tell whether its pass-wide
    // uniforms are up to date.
    ++m_terrainPasses;
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    // The value an attribute takes when a draw's vertex array does not supply it: tiles without a
    // shade per vertex are drawn with 1. It is context state and not part of a vertex array, so it
    // is set once for the pass.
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
    // Binds a variant's program unless it is already bound. Uniform values stay with a program, so
    // when tiles alternate between two variants, each gets the view and base colour once and later
    // switches cost a glUseProgram alone.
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

    // An overlay that will be drawn on the current tile; the flags are integers because they are
    // sent as integer uniforms.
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
    // Collects the textures of the tile with the most overlays in this pass; on a tie the first
    // such tile stays.
    m_widestTileTextures.clear();
    // The index runs each draw gives, its chunks outside the view left out
    // (the driver would shade their vertices only to clip them away), and
    // the indices each tile gives in all.
    // What the terrain hides behind the globe, from the height ranges kept
    // with its drawn tiles; nothing when a tile has no height grid or a
    // draw's edges are not known.
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest, longestEdge = 0.0;
    bool heightsKnown = true;
    for (const GpuTile *tile : tiles) {
        if (!tile || !tile->isTerrain)
            continue;
        if (!tile->terrain || !tile->terrain->heightRange) {
            heightsKnown = false;
            break;
        }
        lowest = std::min(lowest, double(tile->terrain->heightRange->lowest));
        highest = std::max(highest, double(tile->terrain->heightRange->highest));
        for (const GpuDraw &draw : tile->draws) {
            // The longest edge is in model units and the transform may scale it, so it is
            // multiplied by the transform's largest stretch. A negative length means unknown, and
            // one unknown or non-finite edge gives up the occluder for the whole pass.
            const double edge = draw.reach.longestEdge * detail::largestStretch(draw.transform);
            heightsKnown = heightsKnown && draw.reach.longestEdge >= 0.0 && std::isfinite(edge);
            longestEdge = std::max(longestEdge, edge);
        }
        if (!heightsKnown)
            break;
    }
    const detail::GlobeOccluder occluder =
        heightsKnown ? detail::terrainOccluder(view.eye, lowest, highest, longestEdge) : detail::GlobeOccluder{};
    // When the globe covers the view, drawPendingSky leaves the sky out; the drawing round
    // withdraws this again if it has to skip a tile.
    m_terrainFillsView = detail::ballFillsView(view, occluder);
    // The runs of all draws lie in one flat list with two lists of starts. With a first tile of
    // two draws giving 1 and 3 runs and a second tile of one draw giving 2, the draw starts are 0,
    // 1, 4, 6 and the tile starts 0, 2, 3. The members keep their storage from frame to frame.
    m_terrainIndexCounts.assign(tiles.size(), 0);
    m_terrainRuns.clear();
    m_drawRunStarts.clear();
    m_tileDrawStarts.assign(tiles.size() + 1, 0);
    for (size_t t = 0; t < tiles.size(); ++t) {
        m_tileDrawStarts[t] = m_drawRunStarts.size();
        if (!tiles[t] || !tiles[t]->isTerrain)
            continue;
        for (const GpuDraw &draw : tiles[t]->draws) {
            m_drawRunStarts.push_back(m_terrainRuns.size());
            const std::vector<TriangleReach> none;
            // Runs are ranges of an index buffer, so a draw without indices is passed on without
            // chunks and is not split.
            const bool chunked = draw.indexType != 0;
            for (const detail::IndexRun &run :
                 detail::visibleRuns(chunked ? draw.chunks : none, draw.count, view.projection * view.view * draw.transform,
                                     draw.transform, occluder)) {
                m_terrainRuns.push_back(run);
                m_terrainIndexCounts[t] += run.count;
            }
        }
    }
    // The closing entries let the last tile and the last draw find their end in the same way as
    // the others, by reading the next start.
    m_tileDrawStarts[tiles.size()] = m_drawRunStarts.size();
    m_drawRunStarts.push_back(m_terrainRuns.size());
    // A software rasteriser is given what came before the terrain (the
    // frame's clear) and then the first tile that draws at once: its
    // threads clear and rasterise while the rest of the first part is taken
    // in, rather than waiting for a third of the terrain.
    if (m_terrainParts > 1)
        glFlush();
    const std::vector<bool> flushes = detail::terrainFlushesStartingEarly(m_terrainIndexCounts, m_terrainParts);
    for (size_t t = 0; t < tiles.size(); ++t) {
        const GpuTile *tile = tiles[t];
        // The flush due after the tile before this one. It comes ahead of the skip test below, so
        // a skipped tile does not swallow it.
        if (t > 0 && flushes[t - 1])
            glFlush();
        // A tile with no visible index is left before its overlays are looked up, so it does not
        // cause a shader variant to be built.
        if (!tile || !tile->isTerrain || m_terrainIndexCounts[t] == 0)
            continue;
        kept.clear();
        for (const OverlayAttachment &attachment : tile->overlays) {
            const auto it = overlays.find(attachment.overlay);
            // Written as a negated comparison so that an opacity of NaN is left out too.
            if (it == overlays.end() || !it->second.shown || !(it->second.opacity > 0.0f))
                continue;
            const RasterTexture *texture = raster ? raster(attachment) : nullptr;
            if (!texture || texture->texture == 0)
                continue;
            kept.push_back({it->second.order, &attachment, texture->texture, it->second.opacity, it->second.premultiplied ? 1 : 0,
                            it->second.vibrant ? 1 : 0});
        }
        // Overlays of equal order stay in the order they were attached, so they do not swap places
        // from one frame to the next.
        std::stable_sort(kept.begin(), kept.end(), [](const TileOverlay &a, const TileOverlay &b) { return a.order < b.order; });
        // The shader has eight overlay units. The list is sorted upwards, so the lowest ones are
        // dropped: of ten overlays ordered 0 to 9, those ordered 0 and 1 go.
        if (kept.size() > 8)
            kept.erase(kept.begin(), kept.end() - 8);
        // Far enough from the eye for the size of its triangles, a tile
        // takes its depth at the vertices, and the driver tests it before
        // shading; otherwise the fragment stage writes it exactly.
        bool fragmentDepth = tile->draws.empty();
        for (const GpuDraw &draw : tile->draws)
            fragmentDepth = fragmentDepth || !detail::depthAtVertices(draw.reach, draw.transform, view.eye);
        TerrainVariant *variant = terrainVariant(int(kept.size()), drape0, drape1, fragmentDepth);
        // A tile whose shader could not be built leaves a hole in the terrain, so the sky must be
        // drawn after all, even if the globe covers the view.
        if (!variant) {
            m_terrainFillsView = false;
            continue;
        }
        use(*variant);
        if (kept.size() > m_widestTileTextures.size()) {
            m_widestTileTextures.clear();
            for (const TileOverlay &overlay : kept)
                m_widestTileTextures.push_back(overlay.texture);
        }
        // All eight entries are sent whatever the count, and the unused ones are zeros, so nothing
        // from the tile before stays in the program.
        GLint uvSet[8] = {};
        GLfloat transScale[32] = {};
        GLfloat opacity[8] = {};
        GLint premul[8] = {};
        GLint vibrant[8] = {};
        for (size_t i = 0; i < kept.size(); ++i) {
            glActiveTexture(GLenum(GL_TEXTURE0 + i));
            glBindTexture(GL_TEXTURE_2D, kept[i].texture);
            uvSet[i] = kept[i].attachment->uvSet;
            // Each overlay takes one vec4: translation in x and y, scale in z and w.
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
            // The box is sent relative to the tile's origin, with the subtraction done in double.
            // Near longitude 120 neighbouring floats are about 0.000008 degrees apart, close to a
            // metre on the ground, while a small difference such as 120.25 − 120.5 = −0.25 keeps
            // far finer steps.
            drapeBox[d * 4 + 0] = float(drape.west - tile->origin.x);
            drapeBox[d * 4 + 1] = float(drape.south - tile->origin.y);
            drapeBox[d * 4 + 2] = float(drape.east - tile->origin.x);
            drapeBox[d * 4 + 3] = float(drape.north - tile->origin.y);
        }
        glUniform1iv(variant->drapeOn, 2, drapeOn);
        glUniform4fv(variant->drapeBox, 2, drapeBox);

        // Steps through the draws in the order of the first round, skipped ones included;
        // otherwise a draw would pick up its neighbour's runs.
        size_t drawIndex = m_tileDrawStarts[t];
        for (const GpuDraw &draw : tile->draws) {
            const size_t begin = m_drawRunStarts[drawIndex], end = m_drawRunStarts[drawIndex + 1];
            ++drawIndex;
            if (begin == end)
                continue;
            const glm::mat4 mv = toFloat(view.view * draw.transform);
            glUniformMatrix4fv(variant->modelView, 1, GL_FALSE, glm::value_ptr(mv));
            // A draw that is visible as a whole goes out in one plain call, which also serves
            // draws without indices.
            if (end - begin == 1 && m_terrainRuns[begin].count == draw.count) {
                drawGpuDraw(draw);
                continue;
            }
            const size_t size = draw.indexType == GL_UNSIGNED_BYTE ? 1 : draw.indexType == GL_UNSIGNED_SHORT ? 2 : 4;
            m_runCounts.clear();
            m_runOffsets.clear();
            for (size_t r = begin; r < end; ++r) {
                m_runCounts.push_back(m_terrainRuns[r].count);
                // GL wants a byte offset into the index buffer, passed as a pointer. The second
                // chunk of 128 triangles starts at index 384, which is byte 768 with 16-bit
                // indices and byte 1536 with 32-bit ones.
                m_runOffsets.push_back(reinterpret_cast<const void *>(uintptr_t(m_terrainRuns[r].first) * size));
            }
            glBindVertexArray(draw.vertexArray);
            glMultiDrawElements(draw.mode, m_runCounts.data(), draw.indexType, m_runOffsets.data(), GLsizei(m_runCounts.size()));
        }
    }
    glBindVertexArray(0);
    // Counts downwards so that unit 0 is the active one when the pass ends.
    for (int unit = 9; unit >= 0; --unit) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

// Draws the models of one layer, called once for opaque and once for translucent draws. Terrain
// tiles in the list are skipped, and on return culling and blending are off and faces wind
// counter-clockwise, as startFrameState sets them.
void Renderer::drawModels(const FrameView &view, const std::vector<const GpuTile *> &tiles, float opacity, bool translucentPass,
                          const glm::dvec3 &sun)
{
    // Translucent surfaces blend with what is already there, so the sky must be behind them first.
    // It comes ahead of the state set below because drawing it changes the program, depth state
    // and blending.
    if (translucentPass)
        drawPendingSky();
    const GLuint program = m_modelProgram;
    glUseProgram(program);
    setViewUniforms(program, view);
    glUniform1i(uniform(program, "u_texture"), 0);
    glUniform1f(uniform(program, "u_opacity"), opacity);
    // The 3 × 3 part turns the direction without moving it. A sun vector of zero stays zero, as
    // normalising it would give NaN.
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
    const GLint displayColours = uniform(program, "u_displayColours");
    const GLint points = uniform(program, "u_points");
    // Points of point clouds are a few device pixels across at any range
    // (an odd number, so that each covers whole pixels about its own); the
    // fragment stage lets each pixel show its nearest point.
    glEnable(GL_PROGRAM_POINT_SIZE);
    // Gives 3 pixels at a pixel ratio of 1, since (3 − 1) / 2 = 1 and 2 × 1 + 1 = 3. A ratio of 2
    // gives 2.5, rounded to 3, so 7 pixels. The clamp keeps the size between 1 and 15.
    glUniform1f(uniform(program, "u_pointSize"),
                float(2.0 * std::clamp(std::round((3.0 * view.pixelRatio - 1.0) / 2.0), 0.0, 7.0) + 1.0));
    // The size of one pixel at a distance of 1: with tanY 0.27 and 720 rows it is 0.00075, so 0.75
    // m at 1 km.
    glUniform1f(uniform(program, "u_pixelSpread"), float(2.0 * view.tanY / double(std::max(view.height, 1))));
    for (const GpuTile *tile : tiles) {
        if (!tile || tile->isTerrain)
            continue;
        for (const GpuDraw &draw : tile->draws) {
            // A layer opacity below 1 makes all its draws translucent. The same test in both
            // passes puts a draw into exactly one of them.
            const bool blended = draw.translucent || opacity < 1.0f;
            if (blended != translucentPass)
                continue;
            // Line primitives are passed over.
            if (draw.mode != GL_TRIANGLES && draw.mode != GL_TRIANGLE_STRIP && draw.mode != GL_TRIANGLE_FAN &&
                draw.mode != GL_POINTS)
                continue;
            glUniform4f(baseColour, draw.baseColour[0], draw.baseColour[1], draw.baseColour[2], draw.baseColour[3]);
            glUniform1i(hasColour, draw.hasColour ? 1 : 0);
            glUniform1i(hasTexture, draw.hasTexture ? 1 : 0);
            glUniform1i(lit, draw.lit ? 1 : 0);
            glUniform1i(mask, draw.alphaMask ? 1 : 0);
            glUniform1f(cutoff, draw.alphaCutoff);
            glUniform1i(displayColours, draw.displayColours ? 1 : 0);
            glUniform1i(points, draw.mode == GL_POINTS ? 1 : 0);
            glBindTexture(GL_TEXTURE_2D, draw.hasTexture ? draw.texture : 0);
            // Points are drawn whole into the pixels they cover: with
            // multisampling a square point covers a share of the samples of
            // the pixels at its edges, and each pixel of a dense cloud would
            // show a mean of its neighbours' colours.
            if (draw.mode == GL_POINTS)
                glDisable(GL_MULTISAMPLE);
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
                // The inverse transpose keeps normals at right angles to their surface when a
                // transform scales the axes unequally, where the plain matrix would tilt them.
                const glm::mat3 normal = glm::mat3(glm::transpose(glm::inverse(glm::dmat3(mv))));
                glUniformMatrix4fv(modelView, 1, GL_FALSE, glm::value_ptr(mvFloat));
                glUniformMatrix3fv(normalMatrix, 1, GL_FALSE, glm::value_ptr(normal));
                // A transform with a negative determinant mirrors the model and reverses its
                // winding: a scale of (−1, 1, 1) has determinant −1. Each instance decides for
                // itself, replacing the setting made for the draw, or culling would remove its
                // front faces.
                if (!draw.doubleSided && !draw.instances.empty())
                    glFrontFace((glm::determinant(glm::dmat3(transform)) < 0.0) ? GL_CW : GL_CCW);
                drawGpuDraw(draw);
            }
            if (draw.mode == GL_POINTS)
                glEnable(GL_MULTISAMPLE);
        }
    }
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_PROGRAM_POINT_SIZE);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    setBlending(false);
}

// Draws nothing yet: it converts the view and sun to the floats the shader takes and keeps them
// for drawPendingSky. A second call before that replaces the first.
void Renderer::drawSky(const FrameView &view, const glm::dvec3 &sun, double eyeHeight, const std::array<float, 3> &clear)
{
    PendingSky sky;
    sky.right = {float(view.right.x), float(view.right.y), float(view.right.z)};
    sky.up = {float(view.up.x), float(view.up.y), float(view.up.z)};
    sky.forward = {float(view.forward.x), float(view.forward.y), float(view.forward.z)};
    sky.tan = {float(view.tanX), float(view.tanY)};
    const double eyeLength = glm::length(view.eye);
    const glm::dvec3 eyeDirection = eyeLength > 0.0 ? view.eye / eyeLength : glm::dvec3(0.0, 0.0, 1.0);
    // Heights below 1 m, and ones that are not finite, become 1 m, so the eye stays just above the
    // ground sphere.
    const double height = std::isfinite(eyeHeight) ? std::max(1.0, eyeHeight) : 1.0;
    // The sky uses a sphere of 6371 km radius, so the eye is placed along its true direction at
    // that radius plus its height: 10,000 m gives 6381 km from the centre.
    const glm::dvec3 eyeKm = eyeDirection * (height / 1000.0 + 6371.0);
    sky.eyeKm = {float(eyeKm.x), float(eyeKm.y), float(eyeKm.z)};
    const double sunLength = glm::length(sun);
    // A zero vector has no direction, and dividing by its length would give NaN; a fixed axis
    // takes its place.
    const glm::dvec3 sunUnit = sunLength > 0.0 ? sun / sunLength : glm::dvec3(1.0, 0.0, 0.0);
    sky.sun = {float(sunUnit.x), float(sunUnit.y), float(sunUnit.z)};
    sky.clear = clear;
    m_pendingSky = sky;
}

// Called wherever the sky has to be in place. The record is cleared before drawing, so further
// calls in the frame return at once. The terrain pass must have run by then, as it decides whether
// any sky can be seen.
void Renderer::drawPendingSky()
{
    if (!m_pendingSky)
        return;
    const PendingSky sky = *m_pendingSky;
    m_pendingSky.reset();
    if (m_terrainFillsView)
        return;
    // The sky triangle lies on the far plane: it passes only where the depth
    // is still the cleared 1, and the fragments of covered pixels are
    // dropped before the shader runs.
    glEnable(GL_DEPTH_TEST);
    // The cleared depth equals the sky's own depth of 1, so the usual GL_LESS would reject the sky
    // everywhere.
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
    // Back to the depth state the other passes expect; with the mask left closed, the next clear
    // would not reach the depth buffer.
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
}

} // namespace vesk::map::engine
