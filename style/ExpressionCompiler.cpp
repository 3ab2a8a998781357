/*
 * Turns JSON values into expression trees by recursive descent. compileAt decides by JSON type:
 * scalars become constants, an object with a stops array becomes a zoom function, and an array led
 * by a string goes to compileOperator, which picks a builder by name. The builders call back into
 * compileAt one level deeper, so the depth limit covers the whole recursion. An operand that is
 * not there is handed on as an empty pointer.
 */
#include "style/ExpressionCompiler.h"

#include "style/ColourText.h"
#include "style/ExpressionNodes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

namespace vesk::style {

namespace {

using nlohmann::json;

// Deeper nesting compiles to null, so no input can run the compiler or the
// evaluation of its tree out of stack.
constexpr int kMaxDepth = 128;

ExpressionPtr compileAt(const json &value, int depth);

// An index past the end gives an empty pointer, not a null constant, so that a node can tell an
// absent operand from a written null.
ExpressionPtr compileArgument(const json &array, std::size_t index, int depth)
{
    if (index >= array.size())
        return nullptr;
    return compileAt(array[index], depth + 1);
}

std::vector<ExpressionPtr> compileArguments(const json &array, std::size_t first, int depth)
{
    std::vector<ExpressionPtr> compiled;
    for (std::size_t i = first; i < array.size(); ++i)
        compiled.push_back(compileAt(array[i], depth + 1));
    return compiled;
}

// The left operand of a comparison or the needle of a legacy "in": a string
// names a property, "$type" the geometry type.
ExpressionPtr propertyKeyOperand(const std::string &key)
{
    if (key == "$type")
        return nodes::geometryType();
    return nodes::get(key);
}

// A string on the left is a property name, one on the right a value: ["==", "class", "park"]
// compares the property "class" with the constant "park".
ExpressionPtr compileComparison(nodes::CompareOp op, const json &array, int depth)
{
    ExpressionPtr left;
    if (array.size() > 1 && array[1].is_string())
        left = propertyKeyOperand(array[1].get_ref<const std::string &>());
    else
        left = compileArgument(array, 1, depth);
    return nodes::compare(op, std::move(left), compileArgument(array, 2, depth));
}

ExpressionPtr compileIn(const json &array, bool expected, int depth)
{
    ExpressionPtr needle;
    // The older notation lists its values in place, as in ["in", "class", "a", "b"], where "class"
    // names a property. An array in third place, as in ["in", "a", ["get", "tags"]], marks the
    // expression form, whose string needle is a plain value.
    const bool legacy = array.size() >= 3 && array[1].is_string() && !array[2].is_array() &&
                        !array[1].get_ref<const std::string &>().starts_with('[');
    if (legacy)
        needle = propertyKeyOperand(array[1].get_ref<const std::string &>());
    else
        needle = compileArgument(array, 1, depth);
    return nodes::in(std::move(needle), compileArguments(array, 2, depth), expected);
}

ExpressionPtr compileMatch(const json &array, int depth)
{
    ExpressionPtr input = compileArgument(array, 1, depth);
    std::vector<nodes::MatchBranch> branches;
    std::size_t i = 2;
    // Pairs are taken while both halves are there, which leaves an odd last element for the
    // fallback. In ["match", x, "a", 1, "b", 2, 0] the loop takes indexes 2 and 4 and stops at 6,
    // the 0.
    for (; i + 1 < array.size(); i += 2) {
        nodes::MatchBranch branch;
        const json &labels = array[i];
        // Labels are data and bypass compileAt: an array lists alternatives for one output instead
        // of being compiled as an operator.
        if (labels.is_array()) {
            for (const json &label : labels)
                branch.labels.push_back(valueFromJson(label));
        } else {
            branch.labels.push_back(valueFromJson(labels));
        }
        branch.output = compileAt(array[i + 1], depth + 1);
        branches.push_back(std::move(branch));
    }
    ExpressionPtr fallback = i < array.size() ? compileAt(array[i], depth + 1) : nullptr;
    return nodes::match(std::move(input), std::move(branches), std::move(fallback));
}

ExpressionPtr compileCase(const json &array, int depth)
{
    std::vector<nodes::CaseBranch> branches;
    std::size_t i = 1;
    for (; i + 1 < array.size(); i += 2)
        branches.push_back(nodes::CaseBranch{compileAt(array[i], depth + 1), compileAt(array[i + 1], depth + 1)});
    ExpressionPtr fallback = i < array.size() ? compileAt(array[i], depth + 1) : nullptr;
    return nodes::caseOf(std::move(branches), std::move(fallback));
}

// Threshold/output pairs from index `first`; a pair whose threshold is not a
// number is skipped whole, and a last element without a partner is ignored.
std::vector<nodes::Stop> numberedStops(const json &array, std::size_t first, int depth)
{
    std::vector<nodes::Stop> stops;
    for (std::size_t i = first; i + 1 < array.size(); i += 2) {
        // The loop still advances by two, so the pairs after a skipped one stay aligned.
        if (!array[i].is_number())
            continue;
        stops.push_back(nodes::Stop{array[i].get<double>(), compileAt(array[i + 1], depth + 1)});
    }
    return stops;
}

// Interpolation searches the stops from the lowest up and needs them ascending. The stable sort
// keeps stops with equal inputs in the order written.
void sortStops(std::vector<nodes::Stop> &stops)
{
    std::stable_sort(stops.begin(), stops.end(), [](const nodes::Stop &a, const nodes::Stop &b) { return a.input < b.input; });
}

// Index 2 is the output below the first threshold, so the pairs start at 3. They are passed on in
// the order written.
ExpressionPtr compileStep(const json &array, int depth)
{
    return nodes::step(compileArgument(array, 1, depth), compileArgument(array, 2, depth), numberedStops(array, 3, depth));
}

ExpressionPtr compileInterpolate(const json &array, int depth)
{
    // Only ["exponential", number] changes the base; with 1 the interpolation is linear.
    double base = 1.0;
    if (array.size() > 1) {
        const json &kind = array[1];
        if (kind.is_array() && kind.size() >= 2 && kind[0].is_string() &&
            kind[0].get_ref<const std::string &>() == "exponential" && kind[1].is_number())
            base = kind[1].get<double>();
    }
    std::vector<nodes::Stop> stops = numberedStops(array, 3, depth);
    sortStops(stops);
    return nodes::interpolate(base, compileArgument(array, 2, depth), std::move(stops));
}

double clampUnit(double v) { return std::clamp(v, 0.0, 1.0); }

// The operands are evaluated here, without a feature, into one constant colour. The first three
// are divided by 255, alpha is not: ["rgb", 255, 51, 0] gives 1, 0.2 and 0 with alpha 1.
ExpressionPtr foldRgb(const json &array, int depth)
{
    const std::vector<ExpressionPtr> operands = compileArguments(array, 1, depth);
    if (operands.size() < 3)
        return nodes::constant(Value());
    const EvalContext context{0.0, nullptr, 0};
    const double red = evaluateNumber(operands[0], context, 0.0);
    const double green = evaluateNumber(operands[1], context, 0.0);
    const double blue = evaluateNumber(operands[2], context, 0.0);
    const double alpha = operands.size() > 3 ? evaluateNumber(operands[3], context, 1.0) : 1.0;
    return nodes::constant(
        Value(Colour{clampUnit(red / 255.0), clampUnit(green / 255.0), clampUnit(blue / 255.0), clampUnit(alpha)}));
}

// Requires a "stops" array, which compileAt checks before the call. Stops [5, 1] and [10, 3] with
// base 1 give 2 at zoom 7.5, half way between them.
ExpressionPtr compileZoomFunction(const json &object, int depth)
{
    const auto baseIt = object.find("base");
    const double base = (baseIt != object.end() && baseIt->is_number()) ? baseIt->get<double>() : 1.0;
    std::vector<nodes::Stop> stops;
    for (const json &stop : object.at("stops")) {
        if (!stop.is_array() || stop.size() != 2 || !stop[0].is_number())
            continue;
        stops.push_back(nodes::Stop{stop[0].get<double>(), compileAt(stop[1], depth + 1)});
    }
    sortStops(stops);
    return nodes::interpolate(base, nodes::zoom(), std::move(stops));
}

ExpressionPtr compileOperator(const json &array, int depth)
{
    const std::string &op = array[0].get_ref<const std::string &>();
    const std::size_t size = array.size();

    // Keeps its operand as data, so ["literal", ["a", "b"]] stays a list instead of being read as
    // an operator named "a".
    if (op == "literal")
        return nodes::constant(size < 2 ? Value() : valueFromJson(array[1]));
    if (op == "get") {
        if (size < 2 || !array[1].is_string())
            return nodes::constant(Value());
        return nodes::get(array[1].get<std::string>());
    }
    if (op == "has" || op == "!has") {
        if (size < 2 || !array[1].is_string())
            return nodes::constant(Value(false));
        return nodes::has(array[1].get<std::string>(), op == "has");
    }
    if (op == "zoom")
        return nodes::zoom();
    if (op == "geometry-type")
        return nodes::geometryType();

    static constexpr std::string_view kComparisons[] = {"==", "!=", "<", "<=", ">", ">="};
    // The position in the table is cast to the enum, so the table must keep the order of
    // CompareOp's values.
    for (int i = 0; i < 6; ++i) {
        if (op == kComparisons[i])
            return compileComparison(static_cast<nodes::CompareOp>(i), array, depth);
    }
    static constexpr std::string_view kLogic[] = {"all", "any", "none", "!"};
    for (int i = 0; i < 4; ++i) {
        if (op == kLogic[i])
            return nodes::logic(static_cast<nodes::LogicOp>(i), compileArguments(array, 1, depth));
    }

    if (op == "in" || op == "!in")
        return compileIn(array, op == "in", depth);
    if (op == "match")
        return compileMatch(array, depth);
    if (op == "case")
        return compileCase(array, depth);
    if (op == "coalesce")
        return nodes::coalesce(compileArguments(array, 1, depth));
    if (op == "step")
        return compileStep(array, depth);
    if (op == "interpolate" || op == "interpolate-hcl" || op == "interpolate-lab")
        return compileInterpolate(array, depth);
    // No conversion node is made: the operand's own tree is returned, and its reader asks it for
    // the type it needs.
    if (op == "to-number" || op == "to-string" || op == "to-color" || op == "to-boolean")
        return compileArgument(array, 1, depth);
    if (op == "rgb" || op == "rgba")
        return foldRgb(array, depth);
    return nodes::constant(Value());
}

ExpressionPtr compileAt(const json &value, int depth)
{
    if (depth > kMaxDepth)
        return nodes::constant(Value());
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        // Callers that want a property name take the string before it gets here, where a name that
        // parses as a colour would become one.
        if (const std::optional<Colour> colour = parseColour(text))
            return nodes::constant(Value(*colour));
        return nodes::constant(Value(text));
    }
    if (value.is_object()) {
        const auto stops = value.find("stops");
        if (stops != value.end() && stops->is_array())
            return compileZoomFunction(value, depth);
    }
    if (!value.is_array())
        return nodes::constant(valueFromJson(value));
    // An array without an operator name, such as [1, 2], is a list of compiled elements; an empty
    // array gives an empty list.
    if (value.empty() || !value[0].is_string())
        return nodes::listOf(compileArguments(value, 0, depth));
    return compileOperator(value, depth);
}

} // namespace

ExpressionPtr compileExpression(const nlohmann::json &json) { return compileAt(json, 0); }

} // namespace vesk::style
