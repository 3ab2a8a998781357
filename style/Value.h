#pragma once

// The values that style expressions produce, and the conversions between
// their kinds (numbers, colours, truthiness, equality and ordering).

#include <nlohmann/json_fwd.hpp>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::style {

// Straight (not premultiplied) RGBA, each channel meant to lie in 0..1.
struct Colour {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 1.0;
};

class Value;
using ValueList = std::vector<Value>;

// A tagged union of null, bool, number, string, colour and list; the kind
// index follows that order. Strings and lists are owned and copied deeply.
class Value {
public:
    enum class Kind : std::uint8_t { Null = 0, Bool = 1, Number = 2, String = 3, Colour = 4, List = 5 };

    Value() = default;
    Value(bool b) : m_data(b) {}
    Value(double n) : m_data(n) {}
    Value(int n) : m_data(static_cast<double>(n)) {}
    Value(std::string s) : m_data(std::move(s)) {}
    Value(const char *s) : m_data(std::string(s)) {}
    Value(Colour c) : m_data(c) {}
    Value(ValueList l) : m_data(std::move(l)) {}

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Each accessor requires the matching kind.
    bool boolean() const { return std::get<bool>(m_data); }
    double number() const { return std::get<double>(m_data); }
    const std::string &string() const { return std::get<std::string>(m_data); }
    const Colour &colour() const { return std::get<Colour>(m_data); }
    const ValueList &list() const { return std::get<ValueList>(m_data); }

private:
    std::variant<std::monostate, bool, double, std::string, Colour, ValueList> m_data;
};

// One feature's properties, ordered by byte-wise comparison of the names.
using PropertyMap = std::map<std::string, Value, std::less<>>;

std::optional<double> toNumber(const Value &value);
// Trimmed decimal text, optionally ending in "%" (then divided by 100).
std::optional<double> parseNumberText(std::string_view text);
std::optional<Colour> toColour(const Value &value);

// Truthiness, equality and mixing are inline: expressions call them for
// every feature they are evaluated on.
inline bool isTruthy(const Value &value)
{
    switch (value.kind()) {
    case Value::Kind::Null: return false;
    case Value::Kind::Bool: return value.boolean();
    case Value::Kind::Number: return value.number() != 0.0 && !std::isnan(value.number());
    case Value::Kind::String: return !value.string().empty();
    case Value::Kind::List: return !value.list().empty();
    case Value::Kind::Colour: return true;
    }
    return false;
}

// Same kind and same content; colours and lists never compare equal.
inline bool valuesEqual(const Value &a, const Value &b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.boolean() == b.boolean();
    case Value::Kind::Number: return a.number() == b.number();
    case Value::Kind::String: return a.string() == b.string();
    default: return false;
    }
}

// -1, 0 or 1 when the two values have an order, else nothing.
std::optional<int> compareValues(const Value &a, const Value &b);
std::optional<std::string> asString(const Value &value);

inline Colour mixColours(const Colour &from, const Colour &to, double t)
{
    return Colour{from.red + (to.red - from.red) * t, from.green + (to.green - from.green) * t,
                  from.blue + (to.blue - from.blue) * t, from.alpha + (to.alpha - from.alpha) * t};
}

Value valueFromJson(const nlohmann::json &json);
std::string geometryTypeName(std::int32_t geometryType);

} // namespace vesk::style
