#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::style {

// PMTiles compression codes.
inline constexpr std::uint8_t kCompressionUnknown = 0;
inline constexpr std::uint8_t kCompressionNone = 1;
inline constexpr std::uint8_t kCompressionGzip = 2;
inline constexpr std::uint8_t kCompressionBrotli = 3;
inline constexpr std::uint8_t kCompressionZstd = 4;

// Largest output a gzip stream may inflate to (64 MiB). A stream that would
// grow past it is refused, so a small hostile stream cannot ask for an
// unbounded amount of memory.
inline constexpr std::size_t kMaxDecompressedBytes = std::size_t{64} << 20;

// The bytes of a tile or directory after undoing the given compression:
// codes 0 and 1 copy the bytes, code 2 inflates one gzip member (window bits
// 31, no zlib or raw deflate) that must reach its end, every other code gives
// no result. Bytes after the end of the gzip member are ignored.
std::optional<std::string> decompressTile(std::string_view bytes, std::uint8_t compression);

// The same with a caller's own output limit in bytes.
std::optional<std::string> decompressTile(std::string_view bytes, std::uint8_t compression, std::size_t maxOutputBytes);

} // namespace vesk::style
