#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vesk::gis {

// An attribute value. Other code switches on the index, so the order of the
// alternatives is fixed: 0 null, 1 yes/no, 2 whole number, 3 real number,
// 4 text (UTF-8). A NaN or infinite real number counts as null.
using Value = std::variant<std::monostate, bool, int64_t, double, std::string>;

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
