/*
 * Converts JSON and expression values into the kinds that expressions work with. A conversion that
 * has no sensible answer returns an empty optional instead of throwing, so callers choose their
 * own fallback. Ordering builds on the number conversion, which in turn reads text through
 * parseNumberText.
 */
#include "style/Value.h"

#include "base/JsNumber.h"
#include "style/ColourText.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

namespace vesk::style {

namespace {

// Lists nested deeper than this turn into null, so no outside document can
// make a value whose copy or destruction runs the stack out.
constexpr int kMaxListDepth = 128;

// The white space of the C locale, whatever locale the process runs in.
bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The outermost array is at depth 0, so 128 lists can nest and an array inside the innermost of
// them becomes null.
Value valueFromJsonAt(const nlohmann::json &json, int depth)
{
    switch (json.type()) {
    case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
    // Integers become doubles too, so those beyond 2^53 may be rounded.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return Value(json.get<double>());
    case nlohmann::json::value_t::string: return Value(json.get_ref<const std::string &>());
    case nlohmann::json::value_t::array: {
        if (depth >= kMaxListDepth)
            return Value();
        ValueList list;
        list.reserve(json.size());
        for (const auto &element : json)
            list.push_back(valueFromJsonAt(element, depth + 1));
        return Value(std::move(list));
    }
    // Objects end here as well and become null.
    default: return Value();
    }
}

} // namespace

std::optional<double> parseNumberText(std::string_view text)
{
    while (!text.empty() && isCSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isCSpace(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    bool percent = false;
    // The sign is taken off before parsing and applied afterwards: "50%" is parsed as 50 and
    // returns 0.5.
    if (text.back() == '%') {
        percent = true;
        text.remove_suffix(1);
    }
    const std::optional<double> number = vesk::base::jsParseNumber(text);
    if (!number)
        return std::nullopt;
    return percent ? *number / 100.0 : *number;
}

// Null, colours and lists have no number; null in particular does not count as 0.
std::optional<double> toNumber(const Value &value)
{
    switch (value.kind()) {
    case Value::Kind::Number: return value.number();
    case Value::Kind::Bool: return value.boolean() ? 1.0 : 0.0;
    case Value::Kind::String: return parseNumberText(value.string());
    default: return std::nullopt;
    }
}

std::optional<Colour> toColour(const Value &value)
{
    if (value.kind() == Value::Kind::Colour)
        return value.colour();
    if (value.kind() == Value::Kind::String)
        return parseColour(value.string());
    return std::nullopt;
}

// Numbers are tried first, even for two strings: "10" against "9" gives 1, where comparing bytes
// would give -1. A boolean takes part as 1 or 0.
std::optional<int> compareValues(const Value &a, const Value &b)
{
    const std::optional<double> x = toNumber(a);
    const std::optional<double> y = toNumber(b);
    if (x && y) {
        if (*x < *y)
            return -1;
        if (*x > *y)
            return 1;
        return 0;
    }
    // Reached when at least one side is not numeric, so "10" against "abc" is ordered by bytes.
    if (a.kind() == Value::Kind::String && b.kind() == Value::Kind::String) {
        const int order = a.string().compare(b.string());
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    return std::nullopt;
}

std::optional<std::string> asString(const Value &value)
{
    if (value.kind() == Value::Kind::String)
        return value.string();
    return std::nullopt;
}

Value valueFromJson(const nlohmann::json &json) { return valueFromJsonAt(json, 0); }

// The numbers are the geometry types of vector tiles. The tile decoder stores types above 3 as 0,
// which gives an empty name here.
std::string geometryTypeName(std::int32_t geometryType)
{
    switch (geometryType) {
    case 1: return "Point";
    case 2: return "LineString";
    case 3: return "Polygon";
    default: return std::string();
    }
}

} // namespace vesk::style
