/*
 * Interprets attribute values for null tests, conversion and sorting by switching on the index of
 * the variant. Non-finite doubles are treated like nulls throughout, and compareValues relies on
 * that when it takes numbers without checking them.
 */
#include "gis/Value.h"

#include <cmath>

#include "base/JsNumber.h"

namespace vesk::gis {

bool isNull(const Value &value)
{
    if (value.index() == 0)
        return true;
    if (const double *d = std::get_if<double>(&value))
        return !std::isfinite(*d);
    return false;
}

std::optional<double> toNumber(const Value &value)
{
    switch (value.index()) {
    case 1: return std::get<bool>(value) ? 1.0 : 0.0;
    // Whole numbers beyond 2^53 may be rounded here.
    case 2: return static_cast<double>(std::get<int64_t>(value));
    case 3: {
        const double d = std::get<double>(value);
        if (!std::isfinite(d))
            return std::nullopt;
        return d;
    }
    case 4: {
        const std::string_view text = std::get<Text>(value).view();
        // Caught before the conversion, because JavaScript's rules read an empty text as 0.
        if (text.empty())
            return std::nullopt;
        const double d = base::jsStringToNumber(text);
        if (!std::isfinite(d))
            return std::nullopt;
        return d;
    }
    default: return std::nullopt;
    }
}

std::string valueToText(const Value &value, int digits)
{
    switch (value.index()) {
    case 1: return std::get<bool>(value) ? "true" : "false";
    case 2: return std::to_string(std::get<int64_t>(value));
    case 3: {
        const double d = std::get<double>(value);
        if (!std::isfinite(d))
            return {};
        return digits < 0 ? base::jsNumberToString(d) : base::jsToFixed(d, digits);
    }
    case 4: return std::get<Text>(value).str();
    default: return {};
    }
}

int compareValues(const Value &a, const Value &b)
{
    // Nulls are settled first, which also keeps NaN out of the comparisons below, where it would
    // seem equal to every number.
    const bool nullA = isNull(a);
    const bool nullB = isNull(b);
    if (nullA && nullB)
        return 0;
    if (nullA)
        return 1;
    if (nullB)
        return -1;
    // One text is enough to compare both sides as text: the number 10 sorts before the text "9",
    // because '1' comes before '9'.
    if (a.index() == 4 || b.index() == 4) {
        // Texts are read in place; only a number on the other side is written out.
        const std::string ownA = a.index() == 4 ? std::string() : valueToText(a, -1);
        const std::string ownB = b.index() == 4 ? std::string() : valueToText(b, -1);
        const std::string_view ta = a.index() == 4 ? textView(a) : std::string_view(ownA);
        const std::string_view tb = b.index() == 4 ? textView(b) : std::string_view(ownB);
        const int c = ta.compare(tb); // char_traits<char>::compare orders bytes as unsigned
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Neither side is null or text here, so toNumber has a result for both. Yes/no values take
    // part as 1 and 0, so true equals 1.
    const double na = *toNumber(a);
    const double nb = *toNumber(b);
    if (na < nb)
        return -1;
    if (na > nb)
        return 1;
    return 0;
}

} // namespace vesk::gis
