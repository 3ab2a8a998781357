/*
 * Converts between typed text and attribute values. valueFromFieldText ends in a value, in null or
 * in a refusal, and callers must ask refused() before storing, since a refused result also carries
 * a null value. Integers are tried exactly first and go through a double only when the text is not
 * plain base-10.
 */
#include "gis/document/AttributeText.h"

#include "base/Utf8Text.h"

#include <charconv>
#include <cmath>
#include <string>

#include "base/JsNumber.h"

namespace vesk::gis::document {

namespace {

using vesk::gis::FieldType;
using vesk::gis::Value;

// At most this many characters of refused text are quoted back to the user.
constexpr qsizetype kQuotedChars = 40;

QString quoted(const QString &text)
{
    // Measured in UTF-16 units; the ellipsis comes on top of the limit.
    if (text.size() <= kQuotedChars)
        return text;
    const QStringView view(text);
    const std::size_t cut = vesk::base::utf16PrefixLength({view.utf16(), std::size_t(view.size())}, kQuotedChars);
    return text.left(qsizetype(cut)) + QStringLiteral("…");
}

FieldTextValue notANumber(const QString &text)
{
    FieldTextValue result;
    result.refusal = QStringLiteral("\"%1\" is not a number; the value was not changed.").arg(quoted(text));
    return result;
}

// Exactly a base-10 integer with an optional sign. Empty when the text is
// something else; `outOfRange` is set when it is an integer beyond 64 bits.
std::optional<int64_t> decimalInteger(const std::string &text, bool &outOfRange)
{
    outOfRange = false;
    std::string_view digits(text);
    // std::from_chars reads a leading minus but no plus.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+')
        return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    // Must come before the range check. An overflowing number is still consumed to its end, so
    // "99999999999999999999" goes on to report outOfRange, while "4.5" stops at the point and is
    // left to the double path.
    if (end != digits.data() + digits.size())
        return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        outOfRange = true;
        return std::nullopt;
    }
    if (error != std::errc())
        return std::nullopt;
    return value;
}

} // namespace

FieldTextValue valueFromFieldText(const QString &text, FieldType type)
{
    const QString trimmed = text.trimmed();
    FieldTextValue result;
    if (trimmed.isEmpty())
        return result;
    const std::string utf8 = trimmed.toStdString();
    switch (type) {
    case FieldType::Integer: {
        bool outOfRange = false;
        // A double holds every integer only up to 2^53; read through one, "9007199254740993" would
        // end in 2.
        if (const auto whole = decimalInteger(utf8, outOfRange)) {
            result.value = *whole;
            return result;
        }
        // Without this, "-9223372036854775809" would go on to the double path, round to exactly
        // -2^63, pass the range check there and be stored as a different number.
        if (outOfRange)
            return result;
        const double number = base::jsStringToNumber(utf8);
        if (std::isnan(number))
            return notANumber(trimmed);
        // "1e999" reads as infinity: a number, so not refused, but stored as null.
        if (!std::isfinite(number))
            return result;
        const double rounded = std::round(number); // halves away from zero
        // Only values inside [-2^63, 2^63) convert without undefined behaviour.
        if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
            return result;
        result.value = static_cast<int64_t>(rounded);
        return result;
    }
    case FieldType::Double: {
        const double number = base::jsStringToNumber(utf8);
        if (std::isnan(number))
            return notANumber(trimmed);
        if (std::isfinite(number))
            result.value = number;
        return result;
    }
    case FieldType::Boolean:
        result.value = trimmed.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || trimmed == QLatin1String("1") ||
                       trimmed.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
        return result;
    // Dates are not parsed, so a Date field takes the text as typed.
    default: result.value = utf8; return result;
    }
}

QString fieldValueText(const vesk::gis::Value &value)
{
    // valueFromFieldText reads the empty text as null again, so null survives a round trip through
    // an editor.
    if (vesk::gis::isNull(value))
        return QString();
    return QString::fromStdString(vesk::gis::valueToText(value));
}

} // namespace vesk::gis::document
