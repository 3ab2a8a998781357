#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "gis/Text.h"

namespace vesk::gis {

// An attribute value. Other code switches on the index, so the order of the
// alternatives is fixed: 0 null, 1 yes/no, 2 whole number, 3 real number,
// 4 text (UTF-8 as a rule, but any bytes are kept exactly). 24 bytes: a layer
// holds one per field and feature.
using Value = std::variant<std::monostate, bool, int64_t, double, Text>;

static_assert(sizeof(Value) <= 24, "a value is held per field and feature");
// Texts pick the text alternative, never the yes/no one.
static_assert(Value("text").index() == 4);
static_assert(Value(std::string_view("text")).index() == 4);
static_assert(std::is_convertible_v<const std::string &, Text> && std::is_convertible_v<std::string &&, Text>);
static_assert(!std::is_convertible_v<const Text &, std::string>, "a copy of a text is made only when asked for");

// The text of a text value, or an empty view for any other alternative.
inline std::string_view textView(const Value &value) noexcept
{
    const Text *text = std::get_if<Text>(&value);
    return text ? text->view() : std::string_view();
}

// True for the null alternative and for a NaN or infinite double; an empty
// text is not null.
bool isNull(const Value &value);

// The value as a number: bools as 0/1, integers converted, finite doubles,
// texts read with JavaScript's string-to-number rules. Empty for nulls,
// empty texts and texts that are no finite number.
std::optional<double> toNumber(const Value &value);

// The value as text. `digits` below 0 writes doubles in their shortest
// round-trip form; otherwise with that many fraction digits.
std::string valueToText(const Value &value, int digits = -1);

// Sort order of attribute values: -1, 0 or 1. Nulls sort after everything;
// when either side is text both are compared as text byte by byte; otherwise
// both are compared as numbers.
int compareValues(const Value &a, const Value &b);

} // namespace vesk::gis
