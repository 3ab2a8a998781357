#pragma once

// Builders of the expression node kinds. The node classes themselves are
// private to the node files (ExpressionNodes.cpp, ExpressionInterpolate.cpp,
// ExpressionOperands.h); only the compiler builds trees from them.

#include "style/Expression.h"

#include <string>
#include <vector>

namespace vesk::style::nodes {

enum class CompareOp : std::int32_t { Equal = 0, NotEqual = 1, Less = 2, LessEqual = 3, Greater = 4, GreaterEqual = 5 };
enum class LogicOp : std::int32_t { All = 0, Any = 1, None = 2, Not = 3 };

struct MatchBranch {
    std::vector<Value> labels;
    ExpressionPtr output;
};

struct CaseBranch {
    ExpressionPtr condition;
    ExpressionPtr output;
};

struct Stop {
    double input = 0.0;
    ExpressionPtr output;
};

ExpressionPtr constant(Value value);
ExpressionPtr get(std::string key);
ExpressionPtr has(std::string key, bool expected);
ExpressionPtr zoom();
ExpressionPtr geometryType();
ExpressionPtr compare(CompareOp op, ExpressionPtr left, ExpressionPtr right);
ExpressionPtr logic(LogicOp op, std::vector<ExpressionPtr> children);
ExpressionPtr in(ExpressionPtr needle, std::vector<ExpressionPtr> haystack, bool expected);
ExpressionPtr match(ExpressionPtr input, std::vector<MatchBranch> branches, ExpressionPtr fallback);
ExpressionPtr caseOf(std::vector<CaseBranch> branches, ExpressionPtr fallback);
ExpressionPtr coalesce(std::vector<ExpressionPtr> children);
// Stops in the order written; they are walked in that order.
ExpressionPtr step(ExpressionPtr input, ExpressionPtr defaultOutput, std::vector<Stop> stops);
// Stops already sorted by input, ascending.
ExpressionPtr interpolate(double base, ExpressionPtr input, std::vector<Stop> stops);
ExpressionPtr listOf(std::vector<ExpressionPtr> children);

} // namespace vesk::style::nodes
