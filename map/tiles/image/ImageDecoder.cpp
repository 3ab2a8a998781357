/*
 * Turns PNG, JPEG or WebP bytes into an ImageAsset of tightly packed RGBA rows through libpng,
 * TurboJPEG and libwebp. readImage picks the decoder from the leading bytes, and each decoder
 * takes the same path: read the header, pass its size through checkSize, allocate width * height *
 * 4 bytes, decode, and only then move the picture into result.image. A failure leaves result.image
 * empty and adds a sentence to result.errors. The PNG path differs in that libpng reports errors
 * by longjmp, so its working state lives in a PngDecode that the caller owns.
 */
#include "map/tiles/image/ImageDecoder.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

namespace vesk::map::tiles {
namespace {

bool startsWith(std::span<const std::byte> data, const char *magic, size_t offset = 0)
{
    // strlen sets the length compared, so a magic number passed here must not contain a zero byte.
    const size_t n = std::strlen(magic);
    // Must come before memcmp, which would otherwise read past the end: "WEBP" at offset 8 needs
    // at least 12 bytes.
    if (data.size() < offset + n)
        return false;
    return std::memcmp(data.data() + offset, magic, n) == 0;
}

// Checks the size the header states before any pixel memory is taken.
bool checkSize(int64_t width, int64_t height, const ImageDecodeLimits &limits, ImageReaderResult &result)
{
    if (width <= 0 || height <= 0) {
        result.errors.push_back("The image has no pixels.");
        return false;
    }
    // The product is taken in 64 bits and only after both sides have passed, so it cannot
    // overflow. With the default limits 16384 by 16384 passes both side tests but is refused for
    // its 268,435,456 pixels, while 8192 by 8192 is exactly the 67,108,864 allowed.
    if (width > limits.maximumWidth || height > limits.maximumHeight || width * height > limits.maximumPixels) {
        result.errors.push_back("The image is " + std::to_string(width) + " by " + std::to_string(height) +
                                " pixels, more than can be decoded.");
        return false;
    }
    return true;
}

// ---- PNG ----

struct PngSource {
    std::span<const std::byte> data;
    size_t position = 0;
    std::string error;
};

// libpng's read callback has no way to report a short read: it either delivers exactly `length`
// bytes or leaves through png_error.
void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    // Comparing with what is left, instead of adding length to position, cannot wrap, because
    // position never passes data.size().
    if (source->data.size() - source->position < length)
        png_error(png, "The PNG data ends early.");
    std::memcpy(out, source->data.data() + source->position, length);
    source->position += length;
}

// libpng requires that an error handler does not return. This one keeps the first message and
// jumps to the setjmp branch in decodePng, which cleans up.
void pngError(png_structp png, png_const_charp message)
{
    auto *source = static_cast<PngSource *>(png_get_error_ptr(png));
    if (source && source->error.empty())
        source->error = message ? message : "PNG error";
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints to stderr; PNG warnings are dropped and do not
// reach result.warnings.
void pngWarning(png_structp, png_const_charp) {}

// Whatever decodePng needs after a longjmp is kept here, outside its stack frame: the jump runs no
// destructors, and locals changed since setjmp would have indeterminate values.
struct PngDecode {
    PngSource source;
    ImageAsset image;
    std::vector<png_bytep> rows;
    // Set when checkSize has already written its sentence, so that the error branch does not add a
    // second one.
    bool sizeRefused = false;
};

void decodePng(PngDecode &d, const ImageDecodeLimits &limits, ImageReaderResult &result)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.source, pngError, pngWarning);
    if (!png) {
        result.errors.push_back("The PNG decoder could not start.");
        return;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        result.errors.push_back("The PNG decoder could not start.");
        return;
    }
    PngDecode *const state = &d;
    // setjmp returns 0 when first called; each later png_error comes back here with 1. The branch
    // may rely on png, info and state because none of them changes between setjmp and the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (!state->sizeRefused)
            result.errors.push_back("The PNG image cannot be decoded: " + state->source.error);
        state->image.pixelData.clear();
        return;
    }
    png_set_read_fn(png, &state->source, pngRead);
    // Pixel counts are checked against our own limits below.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    // A tRNS chunk counts as an alpha channel in sourceChannels: an RGB image reports 4 with it
    // and 3 without.
    const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    int sourceChannels = 0;
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: sourceChannels = hasTransparency ? 2 : 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: sourceChannels = 2; break;
    case PNG_COLOR_TYPE_PALETTE: sourceChannels = hasTransparency ? 4 : 3; break;
    case PNG_COLOR_TYPE_RGB: sourceChannels = hasTransparency ? 4 : 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: sourceChannels = 4; break;
    default: sourceChannels = 0; break;
    }
    if (!checkSize(width, height, limits, result)) {
        state->sizeRefused = true;
        // The message is never shown; the call is made to reach the one cleanup branch above.
        png_error(png, "size");
    }

    // These transforms bring each colour type to four 8-bit channels: expand unpacks palettes,
    // low-depth grey and tRNS, strip_16 drops the low byte of 16-bit samples, and the 0xff filler
    // is added only where there is no alpha yet. They take effect in png_read_update_info, so they
    // must be set before it.
    png_set_expand(png);
    png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // libpng writes this many bytes through each row pointer, and the pointers below lie width * 4
    // apart; a longer row would run into the next one and, at the last row, past the buffer.
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "unexpected row layout");

    state->image.width = int32_t(width);
    state->image.height = int32_t(height);
    state->image.channels = 4;
    state->image.bytesPerChannel = 1;
    state->image.sourceChannels = sourceChannels;
    state->image.sourceBitDepth = bitDepth;
    // The row pointers below point into this vector, so it must have its final size before they
    // are taken.
    state->image.pixelData.resize(size_t(width) * height * 4);
    state->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        state->rows[y] = reinterpret_cast<png_bytep>(state->image.pixelData.data() + size_t(y) * width * 4);
    png_read_image(png, state->rows.data());
    // Reads on to the end chunk, so a file cut off after its last pixel row still fails and gives
    // no image.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    result.image = std::move(state->image);
}

// ---- JPEG ----

void decodeJpeg(std::span<const std::byte> data, const ImageDecodeLimits &limits, ImageReaderResult &result)
{
    tjhandle handle = tjInitDecompress();
    if (!handle) {
        result.errors.push_back("The JPEG decoder could not start.");
        return;
    }
    auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    const unsigned long size = static_cast<unsigned long>(data.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colorspace) != 0) {
        result.errors.push_back(std::string("The JPEG image cannot be decoded: ") + tjGetErrorStr2(handle));
        tjDestroy(handle);
        return;
    }
    if (!checkSize(width, height, limits, result)) {
        tjDestroy(handle);
        return;
    }
    ImageAsset image;
    image.width = width;
    image.height = height;
    // CMYK and YCCK files report 4 for their four colour components, although the pixels still
    // come out as RGBA.
    image.sourceChannels = colorspace == TJCS_GRAY ? 1 : colorspace == TJCS_CMYK || colorspace == TJCS_YCCK ? 4 : 3;
    image.sourceBitDepth = 8;
    image.pixelData.resize(size_t(width) * size_t(height) * 4);
    // Every scan of a progressive image passes over the whole picture, and
    // nothing in the format bounds their number: a small file with thousands
    // of repeated scans would take minutes. Real images have a dozen or so.
    if (tjDecompress2(handle, bytes, size, reinterpret_cast<unsigned char *>(image.pixelData.data()), width, width * 4, height,
                      TJPF_RGBA, TJFLAG_LIMITSCANS) != 0) {
        // Copied into a string because the text belongs to the handle, which is destroyed before
        // the message is last used on the failure path.
        const std::string message = tjGetErrorStr2(handle);
        const bool fatal = tjGetErrorCode(handle) == TJERR_FATAL;
        // A stream that stops early decodes with its missing rows filled in:
        // that is a broken image, not a picture.
        if (fatal || message.find("Premature end") != std::string::npos) {
            result.errors.push_back("The JPEG image cannot be decoded: " + message);
            tjDestroy(handle);
            return;
        }
        // Other non-fatal trouble keeps the decoded picture and is passed on as a warning.
        result.warnings.push_back(message);
    }
    tjDestroy(handle);
    result.image = std::move(image);
}

// ---- WebP ----

void decodeWebp(std::span<const std::byte> data, const ImageDecodeLimits &limits, ImageReaderResult &result)
{
    auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes, data.size(), &features) != VP8_STATUS_OK) {
        result.errors.push_back("The WebP image cannot be decoded: its header is broken.");
        return;
    }
    if (!checkSize(features.width, features.height, limits, result))
        return;
    ImageAsset image;
    image.width = features.width;
    image.height = features.height;
    image.sourceChannels = features.has_alpha ? 4 : 3;
    image.sourceBitDepth = 8;
    image.pixelData.resize(size_t(features.width) * size_t(features.height) * 4);
    // Returns null on failure; the buffer size and the stride of width * 4 keep the writes inside
    // pixelData.
    if (!WebPDecodeRGBAInto(bytes, data.size(), reinterpret_cast<uint8_t *>(image.pixelData.data()), image.pixelData.size(),
                            features.width * 4)) {
        result.errors.push_back("The WebP image cannot be decoded.");
        return;
    }
    result.image = std::move(image);
}

} // namespace

ImageFormat detectImageFormat(std::span<const std::byte> data)
{
    if (startsWith(data, "\x89PNG\r\n\x1a\n"))
        return ImageFormat::Png;
    if (startsWith(data, "\xff\xd8\xff"))
        return ImageFormat::Jpeg;
    // RIFF is a container that other formats, such as WAV, use as well, so the form type after the
    // four-byte size must match too.
    if (startsWith(data, "RIFF") && startsWith(data, "WEBP", 8))
        return ImageFormat::WebP;
    return ImageFormat::Unknown;
}

ImageReaderResult readImage(std::span<const std::byte> data, const ImageDecodeLimits &limits)
{
    ImageReaderResult result;
    switch (detectImageFormat(data)) {
    case ImageFormat::Png: {
        // Lives on the heap, out of reach of the longjmp, and is freed when this case ends,
        // whether decoding worked or not.
        auto decode = std::make_unique<PngDecode>();
        decode->source.data = data;
        decodePng(*decode, limits, result);
        break;
    }
    case ImageFormat::Jpeg: decodeJpeg(data, limits, result); break;
    case ImageFormat::WebP: decodeWebp(data, limits, result); break;
    case ImageFormat::Unknown: result.errors.push_back("The data is not a PNG, JPEG or WebP image."); break;
    }
    return result;
}

} // namespace vesk::map::tiles
