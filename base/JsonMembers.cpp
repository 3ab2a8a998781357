/*
 * Looks a member up only after checking that the value is an object, and converts it only after
 * checking its type, so a mismatch never reaches a nlohmann::json call that throws.
 */
#include "base/JsonMembers.h"

#include <nlohmann/json.hpp>

namespace vesk::base {

std::string jsonStringMember(const nlohmann::json &value, const char *key)
{
    if (!value.is_object())
        return std::string();
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string())
        return std::string();
    return it->get<std::string>();
}

bool jsonBoolMember(const nlohmann::json &value, const char *key)
{
    if (!value.is_object())
        return false;
    const auto it = value.find(key);
    return it != value.end() && it->is_boolean() && it->get<bool>();
}

} // namespace vesk::base
