// Images and staged tiles to GL objects: texture uploads with their
// mipmap levels made on the CPU, the GPU bytes they are estimated at, and a staged tile's
// arrays and draws.
#include "map/engine/render/Renderer.h"

#include "map/engine/render/Staging.h"

#include <glad/gl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vesk::map::engine {

// Each output texel averages a 2 × 2 block of the source, channel by channel. Sides round down but
// never go below 1, so 5 × 3 becomes 2 × 1. The caller must pass tightly packed rows, positive
// sizes and one byte per channel.
MipLevel halvedLevel(const uint8_t *pixels, int width, int height, int channels)
{
    MipLevel level;
    level.width = std::max(1, width / 2);
    level.height = std::max(1, height / 2);
    level.pixels.resize(size_t(level.width) * size_t(level.height) * size_t(channels));
    const size_t rowBytes = size_t(width) * size_t(channels);
    uint8_t *out = level.pixels.data();
    for (int y = 0; y < level.height; ++y) {
        // The clamp matters when a side is 1: the second row or column would lie outside the
        // image, so the first is read twice. The added 2 rounds to nearest: texels 1, 2, 3 and 4
        // sum to 10, and 12 / 4 gives 3.
        const uint8_t *top = pixels + size_t(std::min(2 * y, height - 1)) * rowBytes;
        const uint8_t *bottom = pixels + size_t(std::min(2 * y + 1, height - 1)) * rowBytes;
        for (int x = 0; x < level.width; ++x) {
            const size_t left = size_t(std::min(2 * x, width - 1)) * size_t(channels);
            const size_t right = size_t(std::min(2 * x + 1, width - 1)) * size_t(channels);
            for (int c = 0; c < channels; ++c)
                *out++ = uint8_t((unsigned(top[left + c]) + top[right + c] + bottom[left + c] + bottom[right + c] + 2) / 4);
        }
    }
    return level;
}

namespace {

// Gatekeeper for the CPU mipmaps and the upload: 1 to 4 channels of one byte each, and at least as
// many bytes as the size calls for. Extra bytes are accepted.
bool usableImage(const vesk::map::tiles::ImageAsset &image)
{
    if (image.width <= 0 || image.height <= 0 || image.bytesPerChannel != 1 || image.channels < 1 || image.channels > 4)
        return false;
    // Widened before multiplying, so that large sides can't overflow int.
    const uint64_t needed = uint64_t(image.width) * uint64_t(image.height) * uint64_t(image.channels);
    return image.pixelData.size() >= needed;
}

} // namespace

// Makes the levels below the full image, which itself is not in the list: 5 × 3 gives 2 × 1 and 1
// × 1. The list is empty for an unusable image and also for a 1 × 1 one.
std::vector<MipLevel> mipmapChain(const vesk::map::tiles::ImageAsset &image)
{
    std::vector<MipLevel> levels;
    if (!usableImage(image))
        return levels;
    const auto *pixels = reinterpret_cast<const uint8_t *>(image.pixelData.data());
    int width = image.width;
    int height = image.height;
    while (width > 1 || height > 1) {
        levels.push_back(halvedLevel(pixels, width, height, image.channels));
        width = levels.back().width;
        height = levels.back().height;
        // The next level is halved from this one, not from the full image. The pointer is taken
        // anew after each push_back, once the level is in its final place for that round.
        pixels = levels.back().pixels.data();
    }
    return levels;
}

// Replays the halving from the full size and wants exactly those levels, down to 1 × 1. A 4 × 2
// image needs 2 × 1 then 1 × 1; a missing, extra or wrongly sized level fails. An empty list fits
// only a 1 × 1 image.
bool mipmapChainFits(const std::vector<MipLevel> &levels, int width, int height, int channels)
{
    for (const MipLevel &level : levels) {
        if (width <= 1 && height <= 1)
            return false;
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        if (level.width != width || level.height != height ||
            level.pixels.size() != size_t(width) * size_t(height) * size_t(channels))
            return false;
    }
    return width <= 1 && height <= 1;
}

// With no levels given, the fit test fails for anything larger than 1 × 1, so the chain is made
// during the upload.
uint32_t uploadTexture(const vesk::map::tiles::ImageAsset &image, int32_t wrapS, int32_t wrapT, float anisotropy)
{
    return uploadTexture(image, {}, wrapS, wrapT, anisotropy);
}

uint32_t uploadTexture(const vesk::map::tiles::ImageAsset &image, const std::vector<MipLevel> &levels, int32_t wrapS,
                       int32_t wrapT, float anisotropy)
{
    // Both refusals come before a texture name is generated, so returning 0 leaves nothing to
    // delete.
    if (!usableImage(image))
        return 0;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (maxSize > 0 && (image.width > maxSize || image.height > maxSize))
        return 0;
    std::vector<MipLevel> madeHere;
    const std::vector<MipLevel> *chain = &levels;
    // Levels prepared earlier are used only if they match the image; otherwise the halving is done
    // here, on the calling thread.
    if (!mipmapChainFits(levels, image.width, image.height, image.channels)) {
        madeHere = mipmapChain(image);
        chain = &madeHere;
    }
    static constexpr GLenum formats[4] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    static constexpr GLint internalFormats[4] = {GL_R8, GL_RG8, GL_RGB8, GL_RGBA8};
    // usableImage has already limited channels to 1 to 4, which keeps this index inside the
    // tables.
    const GLenum format = formats[image.channels - 1];
    const GLint internalFormat = internalFormats[image.channels - 1];
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows are packed without padding. Under GL's default alignment of 4, a 3-texel RGB row of 9
    // bytes would be read as 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The filter and the last level are known before the first level is
    // given, so the driver makes the storage of the whole chain at once:
    // levels given against its guess had a software renderer hold most
    // textures twice while they were made.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    // Level 0 is not in the chain, so its size is also the index of the last level.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(chain->size()));
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, image.width, image.height, 0, format, GL_UNSIGNED_BYTE,
                 image.pixelData.data());
    GLint index = 1;
    for (const MipLevel &level : *chain)
        glTexImage2D(GL_TEXTURE_2D, index++, internalFormat, level.width, level.height, 0, format, GL_UNSIGNED_BYTE,
                     level.pixels.data());
    // One channel is sampled as opaque grey, two as grey with alpha, so shaders can read them like
    // RGBA.
    if (image.channels == 1) {
        const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    } else if (image.channels == 2) {
        const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT);
    if (anisotropy > 1.0f)
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

int64_t textureBytes(const vesk::map::tiles::ImageAsset &image)
{
    // Three channels are counted as four, as if padded by the driver, and the mipmaps add about a
    // third: 256 × 256 RGB gives 262144 × 4 / 3 = 349525 bytes.
    const int64_t b = image.channels == 3 ? 4 : image.channels;
    return int64_t(image.width) * int64_t(image.height) * b * 4 / 3;
}

// Needs a current GL context. The caller owns the returned tile and the GL objects it names.
GpuTile *uploadStagedTile(const StagedTile &staged)
{
    auto tile = std::make_unique<GpuTile>();
    tile->isTerrain = staged.isTerrain;
    tile->origin = glm::dvec2(staged.originLongitude, staged.originLatitude);
    tile->terrain = staged.terrain;
    // A missing or refused image still takes a slot, as 0, so that textureSlot keeps pointing at
    // the right entry.
    for (const StagedTexture &texture : staged.textures)
        tile->textures.push_back(
            texture.image ? uploadTexture(*texture.image, texture.levels, texture.wrapS, texture.wrapT, maxAnisotropy()) : 0u);
    for (const StagedDraw &draw : staged.draws) {
        GpuDraw gpu;
        glGenVertexArrays(1, &gpu.vertexArray);
        glBindVertexArray(gpu.vertexArray);
        glGenBuffers(1, &gpu.vertexBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, gpu.vertexBuffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(draw.vertexBytes.size()), draw.vertexBytes.data(), GL_STATIC_DRAW);
        for (const AttributeLayout &a : draw.attributes) {
            glEnableVertexAttribArray(GLuint(a.location));
            glVertexAttribPointer(GLuint(a.location), a.size, a.type, a.normalized ? GL_TRUE : GL_FALSE, a.stride,
                                  reinterpret_cast<const void *>(uintptr_t(a.offset)));
        }
        // Bound while the vertex array is bound, which records the index buffer as part of its
        // state.
        if (!draw.indexBytes.empty()) {
            glGenBuffers(1, &gpu.indexBuffer);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.indexBuffer);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(draw.indexBytes.size()), draw.indexBytes.data(), GL_STATIC_DRAW);
        }
        // The vertex array goes first: unbinding the index buffer while it was still bound would
        // detach the indices from it.
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        gpu.mode = draw.mode;
        gpu.indexType = draw.indexType;
        gpu.count = draw.count;
        static_cast<DrawLook &>(gpu) = draw;
        if (draw.textureSlot >= 0 && size_t(draw.textureSlot) < tile->textures.size())
            gpu.texture = tile->textures[size_t(draw.textureSlot)];
        // A draw whose slot is out of range or whose upload gave 0 is drawn as untextured.
        gpu.hasTexture = draw.hasTexture && gpu.texture != 0;
        // A negative determinant means the transform mirrors, as a scale of (-1, 1, 1) does, and
        // this reverses the winding of the triangles.
        gpu.clockwise = glm::determinant(glm::dmat3(draw.transform)) < 0.0;
        tile->draws.push_back(gpu);
    }
    return tile.release();
}

} // namespace vesk::map::engine
