#pragma once

// Compiled style expressions and the per-feature entry points that evaluate
// them. Trees are built by compileExpression (ExpressionCompiler.h) or, for a
// fixed value, by makeConstant; evaluation never fails and never throws.

#include "style/Value.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vesk::style {

// One feature at one zoom. `properties` is not owned and may be null (no
// feature at hand); geometryType is 1 point, 2 line, 3 polygon, else none.
struct EvalContext {
    double zoom = 0.0;
    const PropertyMap *properties = nullptr;
    std::int32_t geometryType = 0;
};

class Expression {
public:
    virtual ~Expression() = default;
    virtual Value evaluate(const EvalContext &context) const = 0;
};

using ExpressionPtr = std::shared_ptr<Expression>;

// An empty filter passes; otherwise the truthiness of its value.
bool passesFilter(const ExpressionPtr &filter, const EvalContext &context);
Colour evaluateColour(const ExpressionPtr &expression, const EvalContext &context, const Colour &fallback);
// The fallback also replaces an infinite or NaN result.
double evaluateNumber(const ExpressionPtr &expression, const EvalContext &context, double fallback);
// The list elements that convert to numbers, in order; empty for a non-list.
std::vector<double> evaluateNumberList(const ExpressionPtr &expression, const EvalContext &context);

ExpressionPtr makeConstant(Value value);

} // namespace vesk::style
