#pragma once

// The table of expression cases shared by the unit test (expected values) and
// the reference test (the outside implementation's values): loading it,
// evaluating a case with our implementation, and comparing results.

#include "style/Value.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vesk::style::test {

struct ExpressionCase {
    std::string name;
    nlohmann::json expr;
    std::string mode; // "value", "filter", "colour" or "number"
    double zoom = 0.0;
    std::optional<PropertyMap> properties;
    int geometryType = 0;
    bool checkedAgainstReference = false;
    // For a deliberate difference (not checked against the reference): what
    // the reference does with the case, "refuses" or "differs" (another value).
    std::string referenceBehaviour;
    std::optional<nlohmann::json> expected;
};

std::string expressionCasesPath();
std::vector<ExpressionCase> loadExpressionCases();

// A value in the table's encoding: colours as {"rgba": [r, g, b, a]}.
nlohmann::json encodeValue(const Value &value);

// Our result for the case, in the table's encoding.
nlohmann::json evaluateHere(const ExpressionCase &c);

// Deep equality with numbers compared to a relative tolerance.
bool sameResult(const nlohmann::json &a, const nlohmann::json &b, double tolerance = 1e-9);

} // namespace vesk::style::test
