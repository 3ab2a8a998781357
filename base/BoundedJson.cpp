/*
 * Counts brackets in one flat pass over the text first, and hands only text within the limit to
 * the nlohmann parser, which alone decides whether it is valid JSON.
 */
#include "base/BoundedJson.h"

namespace vesk::base {

bool jsonNestingWithin(std::string_view text, int limit)
{
    // A first value that is not an array or object has no nesting at all.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || (text[first] != '[' && text[first] != '{'))
        return true;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text.substr(first)) {
        // Brackets inside a string do not count, and an escaped quote does not end it: ["\"["]
        // stays at depth 1.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            // The first value has closed, so what follows is not scanned; parseBoundedJson leaves
            // trailing text for the parser to refuse.
            if (--depth <= 0)
                return true;
            break;
        default: break;
        }
    }
    return true;
}

std::optional<nlohmann::json> parseBoundedJson(std::string_view text)
{
    if (!jsonNestingWithin(text))
        return std::nullopt;
    // With exceptions off, a syntax error yields a discarded value instead of a throw.
    nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

} // namespace vesk::base
