#pragma once

// Typed member reads of JSON where a member of the wrong type counts as
// absent. Neither function throws.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace vesk::base {

// The string member `key` of an object; empty otherwise.
std::string jsonStringMember(const nlohmann::json &value, const char *key);
// The boolean member `key` of an object; false otherwise.
bool jsonBoolMember(const nlohmann::json &value, const char *key);

} // namespace vesk::base
