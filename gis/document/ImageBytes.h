#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace vesk::gis::document {

// The pixels of an image in QImage::Format_RGBA8888, 4 bytes a pixel with
// rows from the top and none of the padding QImage keeps at the end of a
// line. An image in another format is converted first.
std::vector<uint8_t> rgbaBytes(const QImage &image);

} // namespace vesk::gis::document
