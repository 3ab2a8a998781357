#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string_view>

namespace vesk::app::globe::weather {

// The value at the end of a path of object keys, or null when a step meets
// something that is not an object or lacks the key. Never throws.
const nlohmann::json *findJsonPath(const nlohmann::json &value, std::initializer_list<std::string_view> keys);

// The node's value when it exists and is a JSON number (integer, unsigned or
// floating); numbers written as strings do not count.
std::optional<double> jsonNumber(const nlohmann::json *node);

} // namespace vesk::app::globe::weather
