/*
 * Encodes small pictures in memory with libpng, TurboJPEG and libwebp, then checks what readImage
 * makes of them. Sound files must decode to 8-bit RGBA while the asset still reports the channels
 * and depth of the source. Damaged files are made by cutting or altering sound ones, and must give
 * an error message and no image. The last test covers the size limits, including a header that
 * claims far more pixels than its data holds.
 */
#include "map/tiles/image/ImageDecoder.h"

#include <csetjmp>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

using namespace vesk::map::tiles;

namespace {

using Bytes = std::vector<std::byte>;

// Write callback for libpng, which delivers the file in pieces. Each piece is appended to the
// Bytes object registered with png_set_write_fn, so that object must outlive the writing.
void appendPng(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    auto *b = reinterpret_cast<const std::byte *>(data);
    out->insert(out->end(), b, b + length);
}

// Encodes a PNG of the given colour type and depth from raw sample rows.
Bytes encodePng(int width, int height, int colorType, int bitDepth, const std::vector<uint8_t> &samples,
                const std::vector<png_color> &palette = {}, const std::vector<uint8_t> &transparency = {})
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so any failure in the calls below
    // ends here, where the structures are freed and an empty result is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "the test image could not be written";
        return {};
    }
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!transparency.empty())
        png_set_tRNS(png, info, transparency.data(), int(transparency.size()), nullptr);
    png_write_info(png, info);
    // The row size comes from libpng because it depends on channels and depth: 4 pixels of 16-bit
    // RGBA take 4 × 4 × 2 = 32 bytes. The samples must therefore be packed without padding.
    const size_t rowBytes = png_get_rowbytes(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, samples.data() + size_t(y) * rowBytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Assumes four one-byte channels per pixel and rows without padding. In an image 4 wide, pixel (2,
// 1) starts at byte (1 × 4 + 2) × 4 = 24. Nothing checks the range, so callers must stay inside
// the picture.
std::array<uint8_t, 4> pixel(const ImageAsset &image, int x, int y)
{
    const size_t i = (size_t(y) * size_t(image.width) + size_t(x)) * 4;
    return {uint8_t(image.pixelData[i]), uint8_t(image.pixelData[i + 1]), uint8_t(image.pixelData[i + 2]),
            uint8_t(image.pixelData[i + 3])};
}

// A 4 × 2 test picture: varied colours so a swapped channel shows.
std::vector<uint8_t> rgbaPicture()
{
    return {255, 0,   0,   255, 0,   255, 0, 128, 0, 0, 255, 0, 10,  20,  30, 40,
            1,   134, 160, 255, 128, 0,   0, 255, 7, 7, 7,   7, 200, 100, 50, 25};
}

// Uses 4:4:4 sampling, so colour is kept at full resolution and does not blend between
// neighbouring pixels. TurboJPEG allocates the buffer because the pointer starts as null, so the
// bytes are copied out before tjFree releases it.
Bytes rgbToJpeg(int width, int height, const std::vector<uint8_t> &rgb, int quality = 100)
{
    tjhandle handle = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, rgb.data(), width, width * 3, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, quality, 0);
    Bytes out(reinterpret_cast<std::byte *>(jpeg), reinterpret_cast<std::byte *>(jpeg) + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

// A progressive JPEG whose last scan is repeated `copies` more times.
Bytes progressiveWithRepeatedScan(int copies)
{
    const std::vector<uint8_t> grey(16 * 16, 128);
    tjhandle handle = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, grey.data(), 16, 16, 16, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY, 75, TJFLAG_PROGRESSIVE);
    const std::string encoded(reinterpret_cast<const char *>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    // FF DA starts a scan. Inside compressed scan data an FF byte is followed by a zero or a
    // restart marker, so searching backwards finds the real start of the last scan. The final two
    // bytes are the end marker, which is left out of the copied scan and added once after all the
    // repeats. With zero copies the result equals the encoder's output.
    const size_t lastScan = encoded.rfind("\xff\xda");
    const std::string scan = encoded.substr(lastScan, encoded.size() - 2 - lastScan);
    std::string out = encoded.substr(0, encoded.size() - 2);
    for (int i = 0; i < copies; ++i)
        out += scan;
    out += "\xff\xd9";
    return Bytes(reinterpret_cast<const std::byte *>(out.data()), reinterpret_cast<const std::byte *>(out.data()) + out.size());
}

// Rewrites the IHDR of a PNG to claim another size (with a valid CRC).
Bytes withClaimedSize(Bytes png, uint32_t width, uint32_t height)
{
    // Writes the value with its highest byte first, as PNG stores integers.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + size_t(i)] = std::byte((v >> (24 - 8 * i)) & 0xff);
    };
    // The 8-byte signature, 4-byte length and 4-byte chunk type put the width at byte 16 and the
    // height at byte 20. The checksum covers the type and the 13 data bytes, 17 in all from byte
    // 12, and is stored right after them at byte 29. Without a new checksum the file would be
    // rejected as damaged before its size mattered.
    put32(16, width);
    put32(20, height);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(png.data()) + 12, 17);
    put32(29, uint32_t(crc));
    return png;
}

} // namespace

TEST(ImageDecoder, DetectsFormatsByMagic)
{
    // The length is passed in because the RIFF samples contain zero bytes, where a string length
    // would stop.
    auto bytes = [](const char *text, size_t n) {
        return Bytes(reinterpret_cast<const std::byte *>(text), reinterpret_cast<const std::byte *>(text) + n);
    };
    EXPECT_EQ(detectImageFormat(bytes("\x89PNG\r\n\x1a\n....", 12)), ImageFormat::Png);
    EXPECT_EQ(detectImageFormat(bytes("\xff\xd8\xff\xe0", 4)), ImageFormat::Jpeg);
    EXPECT_EQ(detectImageFormat(bytes("RIFF\0\0\0\0WEBPVP8 ", 16)), ImageFormat::WebP);
    // RIFF is a container shared with other formats such as WAVE, so the tag at byte 8 has to be
    // checked as well.
    EXPECT_EQ(detectImageFormat(bytes("RIFF\0\0\0\0WAVE", 12)), ImageFormat::Unknown);
    EXPECT_EQ(detectImageFormat(bytes("\x89PN", 3)), ImageFormat::Unknown);
    EXPECT_EQ(detectImageFormat({}), ImageFormat::Unknown);
}

TEST(ImageDecoder, DecodesPngOfEveryKindToRgba)
{
    const auto rgba = rgbaPicture();
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    std::vector<uint8_t> rgba16;
    // The low byte is deliberately far from the high one. Sample 255 is stored as FF00, which
    // rounding to 8 bits would turn into 254, so the expected 255 holds only if the high byte is
    // kept as it is.
    for (uint8_t v : rgba)
        rgba16.insert(rgba16.end(), {v, uint8_t(255 - v)}); // high byte, low byte
    const std::vector<uint8_t> grey = {0, 50, 100, 150, 200, 250, 255, 1};
    const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const std::vector<uint8_t> indices = {0, 1, 2, 0, 1, 2, 0, 1};

    struct Case {
        const char *name;
        Bytes png;
        // These describe the source file, while the decoded image is expected to have 4 channels
        // of one byte in every case.
        int channels, depth;
        std::array<uint8_t, 4> firstPixel, secondPixel;
    };
    // Palette files count as 3 source channels, or 4 with a transparency list, although they store
    // one index per pixel. The list {255, 0} gives alpha for the first two entries, so the second
    // pixel, index 1, becomes green with alpha 0.
    const std::vector<Case> cases = {
        {"rgba 8", encodePng(4, 2, PNG_COLOR_TYPE_RGBA, 8, rgba), 4, 8, {255, 0, 0, 255}, {0, 255, 0, 128}},
        {"rgb 8", encodePng(4, 2, PNG_COLOR_TYPE_RGB, 8, rgb), 3, 8, {255, 0, 0, 255}, {0, 255, 0, 255}},
        {"rgba 16", encodePng(4, 2, PNG_COLOR_TYPE_RGBA, 16, rgba16), 4, 16, {255, 0, 0, 255}, {0, 255, 0, 128}},
        {"grey 8", encodePng(4, 2, PNG_COLOR_TYPE_GRAY, 8, grey), 1, 8, {0, 0, 0, 255}, {50, 50, 50, 255}},
        {"palette", encodePng(4, 2, PNG_COLOR_TYPE_PALETTE, 8, indices, palette), 3, 8, {255, 0, 0, 255}, {0, 255, 0, 255}},
        {"palette with alpha",
         encodePng(4, 2, PNG_COLOR_TYPE_PALETTE, 8, indices, palette, {255, 0}),
         4,
         8,
         {255, 0, 0, 255},
         {0, 255, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto result = readImage(c.png);
        ASSERT_TRUE(result.image) << (result.errors.empty() ? "" : result.errors[0]);
        const ImageAsset &image = *result.image;
        EXPECT_EQ(image.width, 4);
        EXPECT_EQ(image.height, 2);
        EXPECT_EQ(image.channels, 4);
        EXPECT_EQ(image.bytesPerChannel, 1);
        EXPECT_EQ(image.sourceChannels, c.channels);
        EXPECT_EQ(image.sourceBitDepth, c.depth);
        ASSERT_EQ(image.pixelData.size(), 4u * 2u * 4u);
        EXPECT_EQ(pixel(image, 0, 0), c.firstPixel);
        EXPECT_EQ(pixel(image, 1, 0), c.secondPixel);
    }
    // Every pixel of the RGBA picture survives.
    auto exact = readImage(encodePng(4, 2, PNG_COLOR_TYPE_RGBA, 8, rgba));
    ASSERT_TRUE(exact.image);
    for (size_t i = 0; i < rgba.size(); ++i)
        EXPECT_EQ(uint8_t(exact.image->pixelData[i]), rgba[i]) << i;
}

TEST(ImageDecoder, DecodesJpegAndWebp)
{
    std::vector<uint8_t> rgb(16 * 16 * 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The picture consists of four flat 8 by 8 squares that line up with JPEG's 8 by 8
            // blocks. No block contains an edge, which keeps the compression error within the
            // tolerance used below.
            uint8_t *p = &rgb[size_t(y * 16 + x) * 3];
            p[0] = x < 8 ? 220 : 20;
            p[1] = y < 8 ? 200 : 40;
            p[2] = 90;
        }
    auto jpeg = readImage(rgbToJpeg(16, 16, rgb));
    ASSERT_TRUE(jpeg.image);
    EXPECT_EQ(jpeg.image->width, 16);
    EXPECT_EQ(jpeg.image->sourceChannels, 3);
    EXPECT_EQ(jpeg.image->sourceBitDepth, 8);
    const auto corner = pixel(*jpeg.image, 2, 2);
    EXPECT_NEAR(corner[0], 220, 8);
    EXPECT_NEAR(corner[1], 200, 8);
    EXPECT_NEAR(corner[2], 90, 8);
    EXPECT_EQ(corner[3], 255);

    // Zero extra scans gives an ordinary progressive file, which must decode. It is the
    // counterpart of the file with a thousand repeats that must be refused.
    auto progressive = readImage(progressiveWithRepeatedScan(0));
    ASSERT_TRUE(progressive.image);
    EXPECT_EQ(progressive.image->sourceChannels, 1);
    EXPECT_NEAR(int(pixel(*progressive.image, 5, 5)[0]), 128, 2);

    const auto rgba = rgbaPicture();
    uint8_t *encoded = nullptr;
    // The stride is in bytes: 4 pixels × 4 channels = 16.
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), 4, 2, 16, &encoded);
    ASSERT_GT(size, 0u);
    Bytes webpBytes(reinterpret_cast<std::byte *>(encoded), reinterpret_cast<std::byte *>(encoded) + size);
    WebPFree(encoded);
    auto webp = readImage(webpBytes);
    ASSERT_TRUE(webp.image);
    EXPECT_EQ(webp.image->sourceChannels, 4);
    // Lossless WebP may change the colour of fully transparent pixels only.
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // The third pixel has alpha 0, so its colour is not guaranteed to survive and is skipped.
        if (rgba[i + 3] == 0)
            continue;
        for (size_t k = 0; k < 4; ++k)
            EXPECT_EQ(uint8_t(webp.image->pixelData[i + k]), rgba[i + k]) << i + k;
    }
}

TEST(ImageDecoder, BrokenImagesGiveAnErrorNotAPicture)
{
    const Bytes png = encodePng(4, 2, PNG_COLOR_TYPE_RGBA, 8, rgbaPicture());
    Bytes badCrc = png;
    // The file ends with a 12-byte IEND chunk, preceded by the 4-byte checksum of the image data.
    // Twenty bytes from the end is therefore inside the image data, and flipping a bit there makes
    // the stored checksum wrong.
    badCrc[png.size() - 20] ^= std::byte{0x40};
    std::vector<uint8_t> rgb(64 * 64 * 3, 77);
    const Bytes jpeg = rgbToJpeg(64, 64, rgb, 90);
    uint8_t *encoded = nullptr;
    const size_t webpSize = WebPEncodeRGB(rgb.data(), 64, 64, 64 * 3, 80, &encoded);
    Bytes webp(reinterpret_cast<std::byte *>(encoded), reinterpret_cast<std::byte *>(encoded) + webpSize);
    WebPFree(encoded);
    auto text = [](const char *t) {
        return Bytes(reinterpret_cast<const std::byte *>(t), reinterpret_cast<const std::byte *>(t) + std::strlen(t));
    };

    struct Case {
        const char *name;
        Bytes data;
    };
    // The cuts stop at different stages. Eight bytes of PNG are just the signature, 20 end after
    // the width, and removing the last 30 cuts into the image data. Twelve bytes of WebP are
    // enough to recognise the format but hold no picture chunk.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"text", text("<html>not found</html>")},
        {"png signature only", Bytes(png.begin(), png.begin() + 8)},
        {"png cut in its header", Bytes(png.begin(), png.begin() + 20)},
        {"png cut in its data", Bytes(png.begin(), png.end() - 30)},
        {"png with a damaged chunk", badCrc},
        {"png claiming no pixels", withClaimedSize(png, 0, 2)},
        {"jpeg cut short", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 3)},
        {"jpeg header only", Bytes(jpeg.begin(), jpeg.begin() + 4)},
        {"webp cut short", Bytes(webp.begin(), webp.begin() + webp.size() / 2)},
        {"webp header only", Bytes(webp.begin(), webp.begin() + 12)},
        {"progressive jpeg with a thousand repeated scans", progressiveWithRepeatedScan(1000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto result = readImage(c.data);
        EXPECT_FALSE(result.image);
        EXPECT_FALSE(result.errors.empty());
    }
}

TEST(ImageDecoder, HugeClaimedSizesAreRefusedBeforeAllocating)
{
    const Bytes png = encodePng(4, 2, PNG_COLOR_TYPE_RGBA, 8, rgbaPicture());
    // The header checksum is valid, so the claimed size itself must cause the refusal. As RGBA it
    // would need 4 × 10^12 bytes. The message has to quote the claimed size.
    auto result = readImage(withClaimedSize(png, 1000000, 1000000));
    EXPECT_FALSE(result.image);
    ASSERT_FALSE(result.errors.empty());
    EXPECT_NE(result.errors[0].find("1000000 by 1000000"), std::string::npos) << result.errors[0];

    ImageDecodeLimits small;
    // The picture is 4 by 2, so a maximum width of 3 is one too small.
    small.maximumWidth = 3;
    EXPECT_FALSE(readImage(png, small).image);
    // Restoring the defaults removes the width limit of 3, which would otherwise hide the effect
    // of the pixel limit.
    small = {};
    small.maximumPixels = 7;
    EXPECT_FALSE(readImage(png, small).image);
    // The picture has exactly 8 pixels, so a limit equal to the size is still accepted, while 7
    // was refused.
    small.maximumPixels = 8;
    EXPECT_TRUE(readImage(png, small).image);

    std::vector<uint8_t> rgb(32 * 8 * 3, 1);
    // The width of 32 exceeds 16, while the height of 8 and the total of 256 pixels are small, so
    // a JPEG is held to the side limits too.
    EXPECT_FALSE(readImage(rgbToJpeg(32, 8, rgb), ImageDecodeLimits{16, 16, 1 << 20}).image);
}
