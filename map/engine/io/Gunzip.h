#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::map::engine {

// Largest inflated result gunzipBytes gives by default (64 MiB).
inline constexpr size_t kMaximumInflatedBytes = size_t(64) << 20;

// Inflates gzip or zlib data (detected from the header). The first
// compressed member ends the output; bytes after it are ignored. Gives
// nothing for corrupt data, data that is neither gzip nor zlib, empty
// input, data that ends before its stream does, and output that would grow
// beyond `maximumBytes`.
std::optional<std::vector<std::byte>> gunzipBytes(std::span<const std::byte> bytes, size_t maximumBytes = kMaximumInflatedBytes);
std::optional<std::string> gunzipBytes(std::string_view bytes, size_t maximumBytes = kMaximumInflatedBytes);

} // namespace vesk::map::engine
