#pragma once

#include "map/tiles/image/ImageAsset.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk::map::tiles {

enum class ImageFormat { Unknown, Png, Jpeg, WebP };

// The format by the first bytes (magic numbers), whatever the name says.
ImageFormat detectImageFormat(std::span<const std::byte> data);

// Images larger than this are refused before any pixel memory is taken.
struct ImageDecodeLimits {
    int32_t maximumWidth = 16384;
    int32_t maximumHeight = 16384;
    int64_t maximumPixels = int64_t(64) * 1024 * 1024;
};

struct ImageReaderResult {
    std::optional<ImageAsset> image; // empty when decoding failed
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// Decodes PNG, JPEG or WebP into 8-bit RGBA. Broken or truncated data gives
// no image and an error sentence, never a crash.
ImageReaderResult readImage(std::span<const std::byte> data, const ImageDecodeLimits &limits = {});

} // namespace vesk::map::tiles
