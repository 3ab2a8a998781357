// An image of any kind the decoder reads (PNG, JPEG, WebP), decoded within
// its size bounds.
#include "map/tiles/image/ImageDecoder.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)vesk::map::tiles::readImage(std::as_bytes(std::span(data, size)));
    return 0;
}
