/*
 * Maps tile type codes to names and guesses the code of image bytes from their signatures. Each
 * signature test checks the length first, so short or empty input falls through to unknown.
 */
#include "style/pmtiles/TileType.h"

namespace vesk::style {

const char *tileTypeName(std::uint8_t type)
{
    switch (type) {
    case kTileTypeMvt: return "mvt";
    case kTileTypePng: return "png";
    case kTileTypeJpeg: return "jpeg";
    case kTileTypeWebp: return "webp";
    case kTileTypeAvif: return "avif";
    default: return "unknown";
    }
}

} // namespace vesk::style

namespace vesk::style {

std::uint8_t sniffTileType(std::string_view bytes)
{
    // Plain char may be signed, and 0x89 would then compare as a negative number.
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 8 && byteAt(0) == 0x89 && bytes.substr(1, 3) == "PNG")
        return vesk::style::kTileTypePng;
    if (bytes.size() >= 3 && byteAt(0) == 0xFF && byteAt(1) == 0xD8 && byteAt(2) == 0xFF)
        return vesk::style::kTileTypeJpeg;
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return vesk::style::kTileTypeWebp;
    // The first four bytes hold the box size, which varies, so matching starts at offset 4.
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp" && (bytes.substr(8, 4) == "avif" || bytes.substr(8, 4) == "avis"))
        return vesk::style::kTileTypeAvif;
    return vesk::style::kTileTypeUnknown;
}

} // namespace vesk::style
