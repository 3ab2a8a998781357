#pragma once

// Text put into XML and HTML by the link writers and item payloads.

#include <string>
#include <string_view>

namespace vesk::base {

// The text with "&", "<", ">" and '"' as entities, and "'" as "&apos;" when
// `apostrophes` is set (kept as it is otherwise); every other byte as it is.
std::string escapeMarkup(std::string_view text, bool apostrophes);

} // namespace vesk::base
