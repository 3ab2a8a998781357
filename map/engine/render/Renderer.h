#pragma once

#include "base/Result.h"
#include "map/engine/render/FrameView.h"
#include "map/engine/render/GpuResources.h"
#include "map/engine/render/Sprites.h"
#include "map/engine/render/SymbolCover.h"
#include "map/tiles/image/ImageAsset.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::map::engine {

class Preparer;
struct StagedTile;
namespace detail {
struct IndexRun;
}

// One pipeline the renderer may draw with later, to be drawn once ahead of
// time in another context of the same driver. A driver that builds the
// machine code of a pipeline at its first draw (software rasterisers do,
// a tenth of a second each) keeps what it built in its shader cache, so
// the renderer's own first draw finds it there. Everything that makes the
// driver build anew is here: the pass, the framebuffer's samples, the
// terrain variant and the kind of texture on each of its units.
struct PipelineWarmUp {
    enum class Pass { Lines, Sprites, Terrain };
    struct TextureKind {
        int channels = 4;
        bool powerOfTwo = false;
        friend bool operator==(const TextureKind &, const TextureKind &) = default;
    };
    Pass pass = Pass::Lines;
    int samples = 0;
    int overlays = 0; // terrain: the overlays drawn, their kinds in `units`
    bool drape0 = false;
    bool drape1 = false;
    std::vector<TextureKind> units; // terrain: the overlays' then the drapes'; else the one texture
    float anisotropy = 1.0f;
    bool symbolLayer = false; // sprites: drawn through the symbol layer
    friend bool operator==(const PipelineWarmUp &, const PipelineWarmUp &) = default;
};

// Draws `warmUp` into a small framebuffer of its own and releases every
// object it made. Needs a current OpenGL 4.1 core context of the driver
// the renderer draws with (any thread) and the entry points loaded; makes
// no call on the renderer. False with the reason when a program did not
// build or the framebuffer is incomplete.
bool drawWarmUp(const PipelineWarmUp &warmUp, std::string *reason = nullptr);

// The engine's OpenGL 4.1 core renderer. GL objects are made and deleted on
// the GL thread only; names let go of elsewhere wait in the trash queue until
// the next frame starts. Construction makes no GL call.
class Renderer {
public:
    // Names waiting for deletion on the GL thread, and the bytes of the
    // raster overlay textures alive now. Shared with the preparer, so that
    // releases after the renderer is gone still find a queue.
    struct Trash {
        std::mutex lock;
        std::vector<uint32_t> buffers;
        std::vector<uint32_t> vertexArrays;
        std::vector<uint32_t> textures;
        std::atomic<int64_t> gpuBytes{0};

        // Both may be called from any thread and never throw.
        void addTile(const GpuTile &tile) noexcept;
        void addTexture(uint32_t name) noexcept;
    };

    // Finds the texture of an attached raster tile that has finished loading;
    // null when it is still loading or has none.
    using RasterLookup = std::function<const RasterTexture *(const OverlayAttachment &)>;
    using GlResolver = std::function<void *(const char *)>;

    Renderer();
    // With `initialised` set, needs the GL context current.
    ~Renderer();
    Renderer(const Renderer &) = delete;
    Renderer &operator=(const Renderer &) = delete;

    // Loads the GL entry points through the resolver, reads the optional
    // extensions and builds the five programs. A failure gives the reason
    // and leaves the renderer uninitialised.
    base::Status initialize(const GlResolver &resolver);
    bool initialised() const { return m_initialised; }
    int64_t gpuMemoryBytes() const { return m_gpuMemoryBytes; }
    int64_t gpuBytes() const { return m_trash->gpuBytes.load(); }
    const std::shared_ptr<Trash> &trash() const { return m_trash; }
    const std::shared_ptr<Preparer> &preparer() const { return m_preparer; }

    // GL-thread operations.
    void emptyTrash();
    void beginFrame(uint32_t framebuffer, const FrameView &view, const std::array<float, 3> &clear);
    // The sky of the frame. It is drawn once the opaque surfaces are down
    // (before the first blended pass, at the latest by restoreGlState) and
    // only where they left the far depth, so covered pixels cost nothing;
    // the picture is the one of a sky drawn first.
    void drawSky(const FrameView &view, const glm::dvec3 &sun, double eyeHeight, const std::array<float, 3> &clear);
    void drawTerrain(const FrameView &view, const std::vector<const GpuTile *> &tiles,
                     const std::unordered_map<const void *, OverlayDraw> &overlays, const std::array<float, 4> &base,
                     const RasterLookup &raster);
    void drawModels(const FrameView &view, const std::vector<const GpuTile *> &tiles, float opacity, bool translucentPass,
                    const glm::dvec3 &sun);
    void drawLines(const FrameView &view, const std::vector<LineItem> &items);
    // The symbol pass. `walk` gives the frame's symbols in drawing order,
    // each through the `put` it is handed; the pass takes them in chunks of
    // at most spriteChunk() symbols in two chunk buffers it reuses, and
    // draws each chunk once the one after it is in, so that the pass holds
    // no more than two chunks' symbols and the driver one chunk's however
    // many the frame draws.
    using SpritePut = std::function<void(const SpriteItem &)>;
    using SpriteWalk = std::function<void(const SpritePut &put)>;
    void drawSprites(const FrameView &view, const SpriteWalk &walk);
    void drawSprites(const FrameView &view, const std::vector<SpriteItem> &items);
    // How many symbols make a chunk (at least 1; tests make it small). The
    // picture is the same whatever it is.
    void setSpriteChunk(std::size_t symbols) { m_spriteChunkSize = std::max<std::size_t>(symbols, 1); }
    std::size_t spriteChunk() const { return m_spriteChunkSize; }
    // The largest corner storage (32 bytes a symbol), in bytes, the last
    // symbol pass gave the driver at once.
    std::size_t spriteUploadBytes() const { return m_spriteUploadBytes; }
    // How many symbols make a run the driver is given at once (0: all in
    // one). A software rasteriser sorts every triangle it is given into
    // screen tiles and keeps them until they are drawn, some 450 bytes a
    // symbol; on one the pass gives it runs of 20,000 symbols and, before
    // each, waits for the run two before it, so that it draws one run while
    // taking in the next and a view of 200,000 holds a fifth of what one
    // run would. The picture is the same either way.
    void setSpriteRun(std::size_t symbols) { m_spriteRun = symbols; }
    std::size_t spriteRun() const { return m_spriteRun; }
    // How many parts the terrain pass gives the driver one after the other
    // (1: all at once), split between tiles by their triangles. A software
    // rasteriser sorts a frame's triangles into screen tiles on this thread
    // and starts drawing them on its own threads only once it is given
    // them, so the terrain, most of a frame's triangles, goes to one in
    // three parts: it draws each while it takes in the next. The picture
    // is the same either way.
    void setTerrainParts(int parts) { m_terrainParts = std::max(parts, 1); }
    int terrainParts() const { return m_terrainParts; }
    // Whether the symbol pass leaves out symbols that later symbols paint
    // over completely (on unless a test compares the two); the picture is
    // the same either way. A symbol is left out for those after it in its
    // own chunk and the next; after a chunk that left out hardly any, the
    // next few are drawn without looking. How many symbols the last pass
    // drew.
    void setHiddenSymbolsLeftOut(bool on) { m_leaveOutHidden = on; }
    std::size_t symbolsDrawn() const { return m_symbolsDrawn; }
    // Whether unturned symbols are drawn without their rows and columns of
    // pixels that sample only blank texels (on unless a test compares the
    // two); the picture is the same either way. The screen pixels the
    // quads the last pass drew covered, as their areas add up.
    void setBlankEdgesLeftOut(bool on) { m_leaveOutBlankEdges = on; }
    double symbolPixels() const { return m_symbolPixels; }
    // Whether unturned symbols whose quads lie on whole pixels are drawn
    // into a layer of one sample a pixel and no depth that starts as a copy
    // of the picture so far and is then copied back over it (turned ones
    // and those off whole pixels are drawn onto the framebuffer between
    // layers, in their order). A software rasteriser draws such a layer by
    // its plain path for textured rectangles and blends once a pixel, not
    // once a sample, so it is on for one; off otherwise. The picture is the
    // same; on a multisampled framebuffer the pixels whose samples differ
    // (edges drawn before the symbols) take the mean of their samples. How
    // many layers the last pass laid.
    void setSymbolLayer(bool on) { m_symbolLayerOn = on; }
    bool symbolLayer() const { return m_symbolLayerOn; }
    // The fewest such symbols in a row of a chunk that go through the layer
    // (a shorter row is drawn onto the framebuffer): entering the layer
    // copies the picture into it and back, which pays for a crowd only.
    // How many layers the last pass laid, and how many of its symbols were
    // drawn into them.
    void setSymbolLayerRun(std::size_t symbols) { m_layerRun = std::max<std::size_t>(symbols, 1); }
    int symbolLayersLaid() const { return m_layersLaid; }
    std::size_t symbolsThroughLayer() const { return m_symbolsLayered; }
    void restoreGlState();
    void setDrape(int index, const std::optional<Drape> &drape);
    // An icon's index; a removed icon's index is given to a later one.
    int addIcon(const SpriteImage &image);
    // Deletes the icon's texture; its index then draws nothing until given
    // again. An index not held is passed over.
    void removeIcon(int index);
    int iconsHeld() const { return int(m_icons.size() - m_freeIcons.size()); }

    // The five programs, for tests that check their release; the terrain's
    // is its variant for tiles without overlays or drapes.
    std::array<uint32_t, 5> programs() const
    {
        return {m_terrainProgram, m_modelProgram, m_lineProgram, m_spriteProgram, m_skyProgram};
    }
    // Every terrain program variant built so far (0 for those not built).
    std::vector<uint32_t> terrainVariants() const;
    std::array<uint32_t, 2> drapeTextures() const { return {m_drapes[0].texture, m_drapes[1].texture}; }

    // The next pipeline not yet drawn that the content shown now may call
    // for next (one more overlay, a drape, lines, symbols), or nothing once
    // each has been given. Each is given once; the tiles with one more
    // overlay of drawn features and the symbols of such an image come
    // first. GL thread, after a frame.
    std::optional<PipelineWarmUp> nextWarmUp();

    // The cached location of a uniform; -1 when the program lacks it.
    int32_t uniform(uint32_t program, const std::string &name);

private:
    // The projection and the logarithmic depth constant of the view, for a
    // program in use that draws with logarithmic depth.
    void setViewUniforms(uint32_t program, const FrameView &view);

    // A terrain program variant and the locations its tiles set. Built on
    // first use; `built` stays set after a failure so that it is tried once.
    struct TerrainVariant {
        uint32_t program = 0;
        bool built = false;
        uint64_t pass = 0; // the terrain pass that last set its frame uniforms
        int32_t modelView = -1, count = -1, uvSet = -1, transScale = -1, opacity = -1, premul = -1, vibrant = -1, drapeOn = -1,
                drapeBox = -1;
    };
    // By overlay count, drapes shown and the form of the depth (written by
    // the fragment stage, or given at the vertices).
    static constexpr int kTerrainVariants = 9 * 4 * 2;
    static int terrainVariantIndex(int overlays, bool drape0, bool drape1, bool fragmentDepth)
    {
        return (overlays * 4 + (drape0 ? 2 : 0) + (drape1 ? 1 : 0)) * 2 + (fragmentDepth ? 1 : 0);
    }
    // The variant, built when needed; null when it does not build.
    TerrainVariant *terrainVariant(int overlays, bool drape0, bool drape1, bool fragmentDepth, std::string *log = nullptr);

    // What drawSky was given, until the sky is drawn.
    struct PendingSky {
        std::array<float, 3> right, up, forward, eyeKm, sun, clear;
        std::array<float, 2> tan;
    };
    void drawPendingSky();

    struct DrapeTexture {
        uint32_t texture = 0;
        double west = 0.0, south = 0.0, east = 0.0, north = 0.0;
    };
    struct RendererIcon {
        uint32_t texture = 0;
        int32_t width = 0;
        int32_t height = 0;
        double pixelScale = 1.0;
        double anchorX = 0.5;
        double anchorY = 0.5;
        IconCover cover;   // where the icon is fully opaque
        SampleReach reach; // where its samples can read anything but blank texels
    };

    std::shared_ptr<Trash> m_trash;
    std::shared_ptr<Preparer> m_preparer;
    bool m_initialised = false;
    std::size_t m_spriteRun = 0;
    int m_terrainParts = 1;
    std::vector<std::int64_t> m_terrainIndexCounts; // of the tiles of the last terrain pass
    // The frame's terrain covers every pixel, nearer than the far plane:
    // the sky, drawn after it where the depth is still the far one, would
    // shade nothing.
    bool m_terrainFillsView = false;
    // The index runs the terrain pass gives, by draw: the runs of draw d
    // from m_drawRunStarts[d] to m_drawRunStarts[d + 1], the draws of tile t
    // from m_tileDrawStarts[t] on. At most a run for each chunk of the
    // pass's draws; kept from pass to pass for their storage.
    std::vector<detail::IndexRun> m_terrainRuns;
    std::vector<size_t> m_drawRunStarts;
    std::vector<size_t> m_tileDrawStarts;
    std::vector<int32_t> m_runCounts; // of the draw being given
    std::vector<const void *> m_runOffsets;
    // The symbol pass holds two chunks: the one to draw next, and the one
    // being taken in after it, whose symbols may paint over those of the
    // first. It carries from chunk to chunk the runs the driver draws and
    // how many symbols the driver was given since the pass last waited.
    static constexpr std::size_t kSpriteChunk = 32768;
    std::size_t m_spriteChunkSize = kSpriteChunk;
    std::vector<SpriteItem> m_spriteChunk;
    std::vector<SpriteItem> m_spriteNext;
    // Where the symbols of the two chunks fall on the screen, one entry a
    // symbol (none for one behind the eye): each is projected once, when
    // its chunk is taken in, for both its cover and its draw.
    std::vector<std::optional<FrameView::ScreenPosition>> m_chunkScreens;
    std::vector<std::optional<FrameView::ScreenPosition>> m_nextScreens;
    std::vector<void *> m_runsDrawing; // GLsync of the runs given, oldest first
    std::size_t m_sinceWait = 0;
    std::size_t m_spriteUploadBytes = 0;
    // Where a symbol draws: its instance and icon; false for one that draws
    // nothing (an unknown icon, a place behind the eye).
    struct PlacedSprite;
    bool placeSprite(const FrameView &view, const SpriteItem &item, const std::optional<FrameView::ScreenPosition> &screen,
                     PlacedSprite &placed) const;
    // Covers what the symbols of the chunk taken in write opaquely, from the
    // last to the first.
    void coverNextSprites(const FrameView &view);
    // Draws the chunk to draw next; `covering`, leaving out what the cover
    // already holds and what its own later symbols paint over.
    void drawSpriteChunk(const FrameView &view, bool covering);
    // Whether the next chunk is covered: symbols are left out, and the last
    // covered chunk left out at least one in kCoverPays of its symbols (one
    // that left out fewer has the kChunksUncovered chunks after it drawn
    // without).
    bool coveringNext();
    static constexpr std::size_t kCoverPays = 16;
    static constexpr int kChunksUncovered = 7;
    int m_chunksUncovered = 0;
    // Draws the chunk to draw next under the cover of the chunk after it,
    // and makes that one the next to draw.
    void advanceSpriteChunk(const FrameView &view);
    bool m_leaveOutHidden = true;
    bool m_leaveOutBlankEdges = true;
    // The symbol layer: its framebuffer and texture, made at first use and
    // remade at a new view size, and the program that lays it. During a
    // pass, the framebuffer the pass draws onto, whether the layer may be
    // used and whether draws go into it now.
    bool m_symbolLayerOn = false;
    uint32_t m_layerFramebuffer = 0;
    uint32_t m_layerTexture = 0;
    uint32_t m_layerProgram = 0;
    int32_t m_layerWidth = 0;
    int32_t m_layerHeight = 0;
    uint32_t m_passTarget = 0;
    bool m_layerUsable = false;
    bool m_drawingInLayer = false;
    int m_layersLaid = 0;
    std::size_t m_symbolsLayered = 0;
    static constexpr std::size_t kLayerRun = 4096;
    std::size_t m_layerRun = kLayerRun;
    // Makes the layer fit the view; false when it cannot be made.
    bool prepareSymbolLayer(const FrameView &view);
    // Sends the draws that follow into the layer (copying the picture into
    // it) or onto the framebuffer (laying the layer over it first).
    void drawSymbolsInLayer(bool layer);
    void laySymbolLayer();
    std::size_t m_symbolsDrawn = 0;
    double m_symbolPixels = 0.0;
    SymbolCover m_symbolCover;
    int64_t m_gpuMemoryBytes = 0;
    float m_hillshade = 0.35f;
    float m_vibrance = 1.25f;
    uint32_t m_terrainProgram = 0;
    uint32_t m_modelProgram = 0;
    uint32_t m_lineProgram = 0;
    uint32_t m_spriteProgram = 0;
    uint32_t m_skyProgram = 0;
    std::array<TerrainVariant, kTerrainVariants> m_terrainVariants{};
    uint64_t m_terrainPasses = 0;
    std::optional<PendingSky> m_pendingSky;
    uint32_t m_emptyVertexArray = 0;
    uint32_t m_streamVertexArray = 0;
    uint32_t m_streamBuffer = 0;
    uint32_t m_spriteVertexArray = 0;
    uint32_t m_spriteBuffer = 0;
    uint32_t m_spriteCorners = 0; // element buffer of the corner numbers of the triangles of kSpritesPerDraw symbols
    std::map<std::pair<uint32_t, std::string>, int32_t> m_uniforms;
    std::array<DrapeTexture, 2> m_drapes;
    std::vector<RendererIcon> m_icons;
    std::vector<int> m_freeIcons; // indices of removed icons
    // What the warm-ups are made from: the samples of the framebuffer drawn
    // into, the overlay textures of the last terrain pass's tile with the
    // most of them, and the warm-ups given so far.
    // At most this many warm-ups are given in a renderer's life (each
    // draws a few texels; the list of those given is searched at each).
    static constexpr std::size_t kMaxWarmUps = 96;
    uint32_t m_sampledFramebuffer = 0;
    int m_framebufferSamples = -1;
    std::vector<uint32_t> m_widestTileTextures;
    std::vector<PipelineWarmUp> m_warmUpsGiven;
};

// The next mipmap level of 8-bit pixels (rows of width × channels bytes):
// half the width and height rounded down, at least 1, each texel the
// rounded mean of its 2 × 2 source texels (an odd last row or column is
// left out; a side of 1 repeats its texel).
MipLevel halvedLevel(const uint8_t *pixels, int width, int height, int channels);
// Every mipmap level below an 8-bit image of 1 to 4 channels, each the
// `halvedLevel` of the one above, down to one texel; empty for an image
// `uploadTexture` cannot use or of one texel. Pure: any thread makes it,
// so that the GL thread only hands the levels to the driver.
std::vector<MipLevel> mipmapChain(const vesk::map::tiles::ImageAsset &image);
// GL-thread helpers every texture path shares. `uploadTexture` returns 0
// for an image it cannot use (empty, not 8-bit, more than 4 channels, or
// fewer pixel bytes than width × height × channels). Every texture gets
// its smaller levels from `mipmapChain`, never from the driver (a software
// driver builds a drawing program for glGenerateMipmap in each context on
// first use, a tenth of a second or more of the GL thread). The second
// form takes levels made ahead, on any thread, for this image; levels that
// do not fit it are made again here.
uint32_t uploadTexture(const vesk::map::tiles::ImageAsset &image, int32_t wrapS, int32_t wrapT, float anisotropy);
uint32_t uploadTexture(const vesk::map::tiles::ImageAsset &image, const std::vector<MipLevel> &levels, int32_t wrapS,
                       int32_t wrapT, float anisotropy);
// Whether `levels` is the chain of sizes `mipmapChain` makes for an image of
// `width` × `height` texels of `channels` bytes.
bool mipmapChainFits(const std::vector<MipLevel> &levels, int width, int height, int channels);
// Estimated GPU bytes of a mipmapped texture of the image.
int64_t textureBytes(const vesk::map::tiles::ImageAsset &image);
// Anisotropy every mipmapped upload but icons applies: 1 until start-up
// finds anisotropic filtering, then the driver's maximum up to 16.
float maxAnisotropy();
// Staged arrays to GL objects (GL thread, entry points loaded); the caller
// owns the result.
GpuTile *uploadStagedTile(const StagedTile &staged);
// Whether the GL entry points have been loaded in this process.
bool glLoaded();

// What start-up learns from the extension list; pure so tests can hand in
// their own driver answers.
struct GlCapabilities {
    float maxAnisotropy = 1.0f;
    int64_t gpuMemoryBytes = 0;
};
GlCapabilities readCapabilities(const std::vector<std::string> &extensions, const std::function<float()> &maxAnisotropyQuery,
                                const std::function<int64_t()> &nvidiaDedicatedKb,
                                const std::function<int64_t()> &atiFreeTextureKb);

} // namespace vesk::map::engine
