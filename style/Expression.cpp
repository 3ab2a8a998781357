#include "style/Expression.h"

#include "style/ExpressionNodes.h"

#include <cmath>

namespace vesk::style {

bool passesFilter(const ExpressionPtr &filter, const EvalContext &context)
{
    return !filter || isTruthy(filter->evaluate(context));
}

Colour evaluateColour(const ExpressionPtr &expression, const EvalContext &context, const Colour &fallback)
{
    if (!expression)
        return fallback;
    const std::optional<Colour> colour = toColour(expression->evaluate(context));
    return colour ? *colour : fallback;
}

double evaluateNumber(const ExpressionPtr &expression, const EvalContext &context, double fallback)
{
    if (!expression)
        return fallback;
    const std::optional<double> number = toNumber(expression->evaluate(context));
    if (!number || !std::isfinite(*number))
        return fallback;
    return *number;
}

std::vector<double> evaluateNumberList(const ExpressionPtr &expression, const EvalContext &context)
{
    std::vector<double> numbers;
    if (!expression)
        return numbers;
    const Value value = expression->evaluate(context);
    if (value.kind() != Value::Kind::List)
        return numbers;
    for (const Value &element : value.list()) {
        if (const std::optional<double> number = toNumber(element))
            numbers.push_back(*number);
    }
    return numbers;
}

ExpressionPtr makeConstant(Value value)
{
    return nodes::constant(std::move(value));
}

} // namespace vesk::style
