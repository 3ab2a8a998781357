/*
 * Walks parsed JSON by key and reads numbers from it, with null passed along so that the two calls
 * can be nested.
 */
#include "app/globe/weather/JsonPath.h"

namespace vesk::app::globe::weather {

const nlohmann::json *findJsonPath(const nlohmann::json &value, std::initializer_list<std::string_view> keys)
{
    // An empty path returns value itself; the result points into value and must not outlive it.
    const nlohmann::json *node = &value;
    for (std::string_view key : keys) {
        if (!node->is_object())
            return nullptr;
        const auto it = node->find(key);
        if (it == node->end())
            return nullptr;
        node = &*it;
    }
    return node;
}

std::optional<double> jsonNumber(const nlohmann::json *node)
{
    if (!node || !node->is_number())
        return std::nullopt;
    return node->get<double>();
}

} // namespace vesk::app::globe::weather
