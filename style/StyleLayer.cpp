/*
 * Answers what a style layer looks like for one evaluation context: its paint values and its label
 * text. The paint getters pass their expression to shared evaluators along with a default, and
 * some then limit the result to a usable range. A label comes from the text template if there is
 * one, otherwise from the field expression, and is then reduced to its first line that is not
 * blank.
 */
#include "style/VectorStyle.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace vesk::style {

namespace {

constexpr Colour kOpaqueBlack{0.0, 0.0, 0.0, 1.0};
constexpr Colour kTransparent{0.0, 0.0, 0.0, 0.0};

// A whole double as decimal digits ("-" when negative, never "-0").
std::string wholeNumberText(double whole)
{
    // The bound lies below the largest 64-bit integer, about 9.22e18, so the cast is defined. The
    // cast also turns -0.0 into plain 0. Callers pass finite numbers only.
    if (std::fabs(whole) < 9.0e18) {
        const auto integer = static_cast<std::int64_t>(whole);
        return std::to_string(integer);
    }
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, whole, std::chars_format::fixed, 0);
    return std::string(buffer, result.ptr);
}

// What printf's "%f" writes, without the locale's decimal separator.
std::string sixDecimalsText(double number)
{
    // Room for the longest case: a sign, 309 digits, the point and six decimals make 317
    // characters, so the conversion cannot run out of space.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

// ASCII only. None of these bytes occurs inside a multi-byte UTF-8 character, so folding never
// splits one.
bool isFoldedSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The text of a "text-field" value that is not a template: a text as it is,
// anything numeric cut toward zero.
std::string fieldValueText(const Value &value)
{
    if (value.kind() == Value::Kind::String)
        return value.string();
    const std::optional<double> number = toNumber(value);
    // A tile may carry an infinite or NaN number; it has no integer text.
    if (!number || !std::isfinite(*number))
        return std::string();
    // 12.9 gives "12", and -0.5 is cut to -0.0, which is written "0".
    return wholeNumberText(std::trunc(*number));
}

} // namespace

Colour StyleLayer::colour(const EvalContext &context) const { return evaluateColour(colourExpr, context, kOpaqueBlack); }

double StyleLayer::opacity(const EvalContext &context) const
{
    return std::clamp(evaluateNumber(opacityExpr, context, 1.0), 0.0, 1.0);
}

double StyleLayer::lineWidth(const EvalContext &context) const { return evaluateNumber(lineWidthExpr, context, 1.0); }

double StyleLayer::lineGapWidth(const EvalContext &context) const { return evaluateNumber(lineGapWidthExpr, context, 0.0); }

std::vector<double> StyleLayer::lineDashArray(const EvalContext &context) const
{
    return evaluateNumberList(lineDashArrayExpr, context);
}

double StyleLayer::textSize(const EvalContext &context) const { return evaluateNumber(textSizeExpr, context, 16.0); }

Colour StyleLayer::textColour(const EvalContext &context) const { return evaluateColour(textColourExpr, context, kOpaqueBlack); }

double StyleLayer::textOpacity(const EvalContext &context) const
{
    return std::clamp(evaluateNumber(textOpacityExpr, context, 1.0), 0.0, 1.0);
}

Colour StyleLayer::textHaloColour(const EvalContext &context) const
{
    return evaluateColour(textHaloColourExpr, context, kTransparent);
}

double StyleLayer::textHaloWidth(const EvalContext &context) const
{
    // The order of the arguments matters: with 0.0 first, a NaN width compares false and yields
    // 0.0; swapped, the NaN would be returned.
    return std::max(0.0, evaluateNumber(textHaloWidthExpr, context, 0.0));
}

std::string StyleLayer::labelText(const EvalContext &context) const
{
    std::string raw;
    if (!textTemplate.empty())
        raw = expandTextTemplate(textTemplate, context);
    else if (textFieldExpr)
        raw = fieldValueText(textFieldExpr->evaluate(context));

    std::size_t start = 0;
    // A start equal to the size is still a valid, empty piece, and the step past it ends the loop.
    // For "\n Main  St\nX" the first piece is empty and the second gives "Main St"; "X" is never
    // reached.
    while (start <= raw.size()) {
        std::size_t end = raw.find('\n', start);
        if (end == std::string::npos)
            end = raw.size();
        std::string folded = foldWhitespace(std::string_view(raw).substr(start, end - start));
        if (!folded.empty())
            return folded;
        start = end + 1;
    }
    return std::string();
}

// A space is only noted when seen and written just before the next other character. Leading and
// trailing runs therefore vanish and inner runs shrink to one: " a \t b " becomes "a b".
std::string foldWhitespace(std::string_view text)
{
    std::string folded;
    folded.reserve(text.size());
    bool pendingSpace = false;
    for (const char c : text) {
        if (isFoldedSpace(c)) {
            pendingSpace = !folded.empty();
            continue;
        }
        if (pendingSpace)
            folded.push_back(' ');
        pendingSpace = false;
        folded.push_back(c);
    }
    return folded;
}

// In "{ref} x" the closing brace is at 4, so the name is the 3 characters from 1 and copying
// resumes at 5. Inserted text is not scanned again, so braces inside a property value stay
// literal. A brace that is never closed is copied as it stands.
std::string expandTextTemplate(std::string_view textTemplate, const EvalContext &context)
{
    std::string expanded;
    expanded.reserve(textTemplate.size());
    std::size_t i = 0;
    while (i < textTemplate.size()) {
        const char c = textTemplate[i];
        if (c == '{' && i + 1 < textTemplate.size()) {
            const std::size_t close = textTemplate.find('}', i + 1);
            if (close != std::string_view::npos) {
                expanded += templatePropertyText(context, textTemplate.substr(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
        }
        expanded.push_back(c);
        ++i;
    }
    return expanded;
}

// A missing property, or one with no number to give, expands to nothing.
std::string templatePropertyText(const EvalContext &context, std::string_view name)
{
    const Value *found = findProperty(context, name);
    if (!found)
        return std::string();
    const Value &value = *found;
    if (value.kind() == Value::Kind::String)
        return value.string();
    const std::optional<double> number = toNumber(value);
    if (!number)
        return std::string();
    // Whole numbers below the limit drop their decimals, so 12.0 gives "12", while 2.5 goes on to
    // become "2.500000".
    if (*number == std::floor(*number) && std::fabs(*number) < 1e15)
        return wholeNumberText(*number);
    return sixDecimalsText(*number);
}

} // namespace vesk::style
