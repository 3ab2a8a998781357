/*
 * Turns a JSON table of style expressions into cases, runs a case through the expression compiler
 * and compares results as JSON. A loaded case goes to evaluateHere, which compiles and evaluates
 * it in the way its mode asks and encodes the outcome with encodeValue. sameResult can then set
 * that outcome beside an expected value in the same encoding. Nothing is shared between calls, so
 * cases can run in any order.
 */
#include "tests/style/ExpressionCases.h"

#include "style/ExpressionCompiler.h"
#include "tests/support/TestEnvironment.h"

#include <cmath>
#include <stdexcept>

namespace vesk::style::test {

using nlohmann::json;

std::string expressionCasesPath() { return (vesk::test::sourceDir() / "tests/style/expression_cases.json").string(); }

std::vector<ExpressionCase> loadExpressionCases()
{
    const json table = json::parse(vesk::test::readFile(expressionCasesPath()));
    std::vector<ExpressionCase> cases;
    for (const json &entry : table) {
        ExpressionCase c;
        // The name is the one required key: at() throws without it, while the other keys have
        // defaults.
        c.name = entry.at("name").get<std::string>();
        c.expr = entry.contains("expr") ? entry.at("expr") : json();
        c.mode = entry.value("mode", std::string("value"));
        c.zoom = entry.value("zoom", 0.0);
        // No "props" leaves the optional empty and the evaluation gets a null pointer, whereas an
        // empty object gives it an empty map.
        if (entry.contains("props")) {
            PropertyMap properties;
            for (const auto &[key, value] : entry.at("props").items())
                properties.emplace(key, valueFromJson(value));
            c.properties = std::move(properties);
        }
        c.geometryType = entry.value("geom", 0);
        c.checkedAgainstReference = entry.value("oracle", false);
        c.referenceBehaviour = entry.value("reference", std::string());
        // An "expect" of null is a real expected value and differs from having no "expect" at all.
        if (entry.contains("expect"))
            c.expected = entry.at("expect");
        cases.push_back(std::move(c));
    }
    return cases;
}

json encodeValue(const Value &value)
{
    switch (value.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return value.boolean();
    case Value::Kind::Number: return value.number();
    case Value::Kind::String: return value.string();
    case Value::Kind::Colour: {
        const Colour &c = value.colour();
        // The wrapping object keeps a colour apart from a plain list of four numbers.
        return json{{"rgba", {c.red, c.green, c.blue, c.alpha}}};
    }
    case Value::Kind::List: {
        json list = json::array();
        for (const Value &element : value.list())
            list.push_back(encodeValue(element));
        return list;
    }
    }
    return nullptr;
}

json evaluateHere(const ExpressionCase &c)
{
    const ExpressionPtr expression = compileExpression(c.expr);
    const EvalContext context{c.zoom, c.properties ? &*c.properties : nullptr, c.geometryType};
    // Filters return before the evaluation below, and passesFilter receives the compiled pointer
    // as it is, even when it is null.
    if (c.mode == "filter")
        return passesFilter(expression, context);
    const Value value = expression ? expression->evaluate(context) : Value();
    if (c.mode == "colour") {
        const std::optional<Colour> colour = toColour(value);
        // A value that does not convert becomes JSON null, as in number mode.
        return colour ? encodeValue(Value(*colour)) : json();
    }
    if (c.mode == "number") {
        const std::optional<double> number = toNumber(value);
        return number ? json(*number) : json();
    }
    if (c.mode != "value")
        throw std::invalid_argument("unknown case mode " + c.mode);
    return encodeValue(value);
}

bool sameResult(const json &a, const json &b, double tolerance)
{
    // Numbers come before the type check because the JSON library gives integers and floats
    // different types, yet 1 and 1.0 must match. The tolerance grows with the larger value but
    // never drops below its size at 1: with 1e-9, numbers near 1000 may differ by about 1e-6, and
    // those under 1 by 1e-9.
    if (a.is_number() && b.is_number()) {
        const double x = a.get<double>();
        const double y = b.get<double>();
        return std::fabs(x - y) <= tolerance * std::max(1.0, std::max(std::fabs(x), std::fabs(y)));
    }
    if (a.type() != b.type())
        return false;
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameResult(a[i], b[i], tolerance))
                return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        // Equal sizes and every key of a found in b together mean that both have the same keys.
        for (const auto &[key, value] : a.items()) {
            if (!b.contains(key) || !sameResult(value, b.at(key), tolerance))
                return false;
        }
        return true;
    }
    return a == b;
}

} // namespace vesk::style::test
