#pragma once

// Compiled style expressions and the per-feature entry points that evaluate
// them. Trees are built by compileExpression (ExpressionCompiler.h) or, for a
// fixed value, by makeConstant; evaluation never fails and never throws.

#include "style/Value.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::style {

// Property names as small integers: a compiled expression names each
// property it reads by id, resolved once when compiled, so a feature whose
// properties are keyed by id answers without comparing text. Ids are
// process-wide and never reused; interning is thread-safe.
using PropertyKey = std::uint32_t;
// The id of a name no expression asked for: it matches no lookup.
inline constexpr PropertyKey kUnaskedPropertyKey = ~PropertyKey{0};
PropertyKey internPropertyKey(std::string_view name);
// The id of a name already interned, or none; never adds one.
std::optional<PropertyKey> findPropertyKey(std::string_view name);

// One feature's properties keyed by interned ids, built once per feature
// (for example from a tile layer's key table); lookups compare integers.
class KeyedProperties {
public:
    KeyedProperties() = default;
    explicit KeyedProperties(const PropertyMap &properties);
    // Adds or replaces one property.
    void set(PropertyKey key, Value value);
    // Null when the feature has no such property.
    const Value *find(PropertyKey key) const;

private:
    std::vector<std::pair<PropertyKey, Value>> m_entries; // ascending by key
};

// One feature's properties as indices into tables its layer shares, the way
// a vector tile stores them: `tags` holds `tagCount` pairs of (key index,
// value index); `keys[k]` is key k's interned id and `values[v]` value v.
// The tables are not owned; every index must lie within them. Where a key
// appears twice the later pair wins. Nothing is copied per feature, so a
// layer's features are evaluated after interning its key table once.
struct IndexedProperties {
    const PropertyKey *keys = nullptr;
    const Value *values = nullptr;
    const std::uint32_t *tags = nullptr;
    std::uint32_t tagCount = 0;

    const Value *find(PropertyKey key) const
    {
        // From the last pair back, two pairs a step.
        const PropertyKey *const keyOf = keys;
        const std::uint32_t *const first = tags;
        const std::uint32_t *tag = first + 2 * std::size_t{tagCount};
        for (; tag - first >= 4; tag -= 4) {
            if (keyOf[tag[-2]] == key)
                return &values[tag[-1]];
            if (keyOf[tag[-4]] == key)
                return &values[tag[-3]];
        }
        if (tag != first && keyOf[tag[-2]] == key)
            return &values[tag[-1]];
        return nullptr;
    }
};

// One feature at one zoom. `properties` is not owned and may be null (no
// feature at hand); geometryType is 1 point, 2 line, 3 polygon, else none.
// `keyed`, when not null, holds the same properties keyed by id and answers
// the compiled expressions' lookups in place of `properties`; `indexed`,
// when not null, answers them in place of both.
struct EvalContext {
    double zoom = 0.0;
    const PropertyMap *properties = nullptr;
    std::int32_t geometryType = 0;
    const KeyedProperties *keyed = nullptr;
    const IndexedProperties *indexed = nullptr;
};

// The value of the named property in whichever source `context` carries
// (indexed, keyed, then by name), or null.
const Value *findProperty(const EvalContext &context, std::string_view name);

class Expression {
public:
    virtual ~Expression() = default;
    virtual Value evaluate(const EvalContext &context) const = 0;

    // The value's truthiness, number and colour, each equal to converting
    // evaluate()'s result (isTruthy, toNumber, toColour). Node kinds whose
    // result kind is known override them to skip building the Value, and
    // constants answer from conversions made once when compiled.
    virtual bool evaluateTruthy(const EvalContext &context) const { return isTruthy(evaluate(context)); }
    virtual std::optional<double> evaluateAsNumber(const EvalContext &context) const { return toNumber(evaluate(context)); }
    virtual std::optional<Colour> evaluateAsColour(const EvalContext &context) const { return toColour(evaluate(context)); }
};

using ExpressionPtr = std::shared_ptr<Expression>;

// An empty filter passes; otherwise the truthiness of its value.
inline bool passesFilter(const ExpressionPtr &filter, const EvalContext &context)
{
    return !filter || filter->evaluateTruthy(context);
}
inline Colour evaluateColour(const ExpressionPtr &expression, const EvalContext &context, const Colour &fallback)
{
    if (!expression)
        return fallback;
    const std::optional<Colour> colour = expression->evaluateAsColour(context);
    return colour ? *colour : fallback;
}
// The fallback also replaces an infinite or NaN result.
inline double evaluateNumber(const ExpressionPtr &expression, const EvalContext &context, double fallback)
{
    if (!expression)
        return fallback;
    const std::optional<double> number = expression->evaluateAsNumber(context);
    if (!number || !std::isfinite(*number))
        return fallback;
    return *number;
}
// The list elements that convert to numbers, in order; empty for a non-list.
std::vector<double> evaluateNumberList(const ExpressionPtr &expression, const EvalContext &context);

ExpressionPtr makeConstant(Value value);

} // namespace vesk::style
