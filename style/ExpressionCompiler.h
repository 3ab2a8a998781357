#pragma once

// Compiles one JSON value of a style document (a filter, or a paint or layout
// property) into an expression tree. Reads expression arrays, the older filter
// notation and zoom functions ({"stops": ...}); never rejects and never throws:
// what it cannot read becomes a constant.

#include "style/Expression.h"

#include <nlohmann/json_fwd.hpp>

namespace vesk::style {

// Empty only for a conversion operator ("to-number", "to-string", "to-color",
// "to-boolean") without an operand.
ExpressionPtr compileExpression(const nlohmann::json &json);

} // namespace vesk::style
