/*
 * Copies an image's pixels into one contiguous vector, converting the format first where needed; a
 * null image gives an empty vector.
 */
#include "gis/document/ImageBytes.h"

#include <algorithm>

namespace vesk::gis::document {

std::vector<uint8_t> rgbaBytes(const QImage &image)
{
    const QImage rgba = image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
    const std::size_t rowBytes = std::size_t(rgba.width()) * 4;
    std::vector<uint8_t> bytes(rowBytes * std::size_t(rgba.height()));
    // Rows are copied singly because a scan line may be longer than rowBytes.
    for (int y = 0; y < rgba.height(); ++y)
        std::copy_n(rgba.constScanLine(y), rowBytes, bytes.begin() + std::ptrdiff_t(rowBytes * std::size_t(y)));
    return bytes;
}

} // namespace vesk::gis::document
