#pragma once

// The leaf nodes of style expressions (constants, property reads, the
// geometry type, the zoom) and `Operand`, which reads a child node the
// cheapest way its kind allows. Shared by the node files of this folder
// (ExpressionNodes.cpp, ExpressionInterpolate.cpp); nothing else uses them.

#include "style/ExpressionNodes.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::style::leaf {

// A value's number: the conversion of toNumber, with numbers answered inline.
inline std::optional<double> numberOf(const Value &value)
{
    if (value.kind() == Value::Kind::Number)
        return value.number();
    return toNumber(value);
}

class Constant final : public Expression {
public:
    explicit Constant(Value value)
        : m_value(std::move(value)), m_truthy(isTruthy(m_value)), m_number(toNumber(m_value)), m_colour(toColour(m_value))
    {}
    Value evaluate(const EvalContext &) const override { return m_value; }
    bool evaluateTruthy(const EvalContext &) const override { return m_truthy; }
    std::optional<double> evaluateAsNumber(const EvalContext &) const override { return m_number; }
    std::optional<Colour> evaluateAsColour(const EvalContext &) const override { return m_colour; }
    const Value &value() const { return m_value; }
    bool truthy() const { return m_truthy; }
    const std::optional<double> &number() const { return m_number; }
    const std::optional<Colour> &colour() const { return m_colour; }

private:
    Value m_value;
    bool m_truthy;
    std::optional<double> m_number;
    std::optional<Colour> m_colour;
};

// The two typed reads of a node, for code written once for numbers and
// colours: what a value, a constant and a node give as T, and how two of
// them mix at a fraction t of the way between.
template <class T>
struct ReadAs;

template <>
struct ReadAs<double> {
    static std::optional<double> of(const Value &value) { return numberOf(value); }
    static const std::optional<double> &of(const Constant &constant) { return constant.number(); }
    static std::optional<double> of(const Expression &node, const EvalContext &context) { return node.evaluateAsNumber(context); }
    static double mix(double from, double to, double t) { return from + (to - from) * t; }
};

template <>
struct ReadAs<Colour> {
    static std::optional<Colour> of(const Value &value) { return toColour(value); }
    static const std::optional<Colour> &of(const Constant &constant) { return constant.colour(); }
    static std::optional<Colour> of(const Expression &node, const EvalContext &context) { return node.evaluateAsColour(context); }
    static Colour mix(const Colour &from, const Colour &to, double t) { return mixColours(from, to, t); }
};

class Get final : public Expression {
public:
    explicit Get(std::string key) : m_key(std::move(key)), m_id(internPropertyKey(m_key)) {}
    Value evaluate(const EvalContext &context) const override
    {
        const Value *value = find(context);
        return value ? *value : Value();
    }
    bool evaluateTruthy(const EvalContext &context) const override
    {
        const Value *value = find(context);
        return value && isTruthy(*value);
    }
    std::optional<double> evaluateAsNumber(const EvalContext &context) const override
    {
        const Value *value = find(context);
        return value ? numberOf(*value) : std::nullopt;
    }
    std::optional<Colour> evaluateAsColour(const EvalContext &context) const override
    {
        const Value *value = find(context);
        return value ? toColour(*value) : std::nullopt;
    }
    const Value *find(const EvalContext &context) const
    {
        if (context.indexed)
            return context.indexed->find(m_id);
        if (context.keyed)
            return context.keyed->find(m_id);
        if (!context.properties)
            return nullptr;
        const auto it = context.properties->find(m_key);
        return it == context.properties->end() ? nullptr : &it->second;
    }

private:
    std::string m_key;
    PropertyKey m_id;
};

class GeometryType final : public Expression {
public:
    Value evaluate(const EvalContext &context) const override { return name(context); }
    bool evaluateTruthy(const EvalContext &context) const override { return isTruthy(name(context)); }

    // The name as a value made once per kind, so comparisons copy no text.
    static const Value &name(const EvalContext &context)
    {
        static const Value names[] = {Value(geometryTypeName(0)), Value(geometryTypeName(1)), Value(geometryTypeName(2)),
                                      Value(geometryTypeName(3))};
        return names[kindIndex(context.geometryType)];
    }
    // 1 to 3 for a point, line or polygon; 0 for anything else.
    static int kindIndex(std::int32_t geometryType) { return geometryType >= 1 && geometryType <= 3 ? geometryType : 0; }
};

class Zoom final : public Expression {
public:
    Value evaluate(const EvalContext &context) const override { return Value(context.zoom); }
    bool evaluateTruthy(const EvalContext &context) const override { return context.zoom != 0.0 && !std::isnan(context.zoom); }
    std::optional<double> evaluateAsNumber(const EvalContext &context) const override { return context.zoom; }
    std::optional<Colour> evaluateAsColour(const EvalContext &) const override { return std::nullopt; }
};

// Null, made when the program is loaded (no guard to check on each read).
inline constinit const Value kNullValue;

inline const Value &nullValue() { return kNullValue; }

// A child read the cheapest way its kind allows: constants answer from the
// conversions made when compiled, properties and the geometry type are read
// in place (no strings or lists copied), the zoom straight from the context;
// any other child is evaluated (into caller-provided storage where a value
// is wanted). An absent child reads as null.
class Operand {
public:
    Operand() = default;
    explicit Operand(ExpressionPtr expression) : m_expression(std::move(expression))
    {
        const Expression *node = m_expression.get();
        if (!node)
            m_source = Source::Absent;
        else if ((m_constant = dynamic_cast<const Constant *>(node)))
            m_source = Source::Constant;
        else if ((m_get = dynamic_cast<const Get *>(node)))
            m_source = Source::Get;
        else if (dynamic_cast<const GeometryType *>(node))
            m_source = Source::GeometryType;
        else if (dynamic_cast<const Zoom *>(node))
            m_source = Source::Zoom;
        else
            m_source = Source::Other;
    }

    bool present() const { return m_source != Source::Absent; }
    bool isGeometryType() const { return m_source == Source::GeometryType; }
    // Null for any child that is not a constant.
    const Constant *constant() const { return m_constant; }

    // The value read in place (a constant, a property, the geometry type or
    // an absent child's null), or null for a child that must be evaluated.
    // The value stays valid while the context is unchanged.
    const Value *peek(const EvalContext &context) const
    {
        if (m_source == Source::Get) {
            const Value *value = m_get->find(context);
            return value ? value : &nullValue();
        }
        if (m_source == Source::Constant)
            return &m_constant->value();
        if (m_source == Source::GeometryType)
            return &GeometryType::name(context);
        if (m_source == Source::Absent)
            return &nullValue();
        return nullptr;
    }

    // The reference stays valid while `storage` and the context are unchanged.
    const Value &read(const EvalContext &context, Value &storage) const
    {
        if (const Value *value = peek(context))
            return *value;
        storage = m_expression->evaluate(context);
        return storage;
    }

    Value evaluate(const EvalContext &context) const
    {
        if (const Value *value = peek(context))
            return *value;
        return m_expression->evaluate(context);
    }

    bool truthy(const EvalContext &context) const
    {
        if (m_source == Source::Other)
            return m_expression->evaluateTruthy(context);
        if (m_source == Source::Constant)
            return m_constant->truthy();
        if (m_source == Source::Get) {
            const Value *value = m_get->find(context);
            return value && isTruthy(*value);
        }
        if (m_source == Source::Absent)
            return false;
        return m_expression->evaluateTruthy(context);
    }

    // The child read as a number (T double) or a colour (T Colour).
    template <class T>
    std::optional<T> as(const EvalContext &context) const
    {
        if (m_source == Source::Constant)
            return ReadAs<T>::of(*m_constant);
        if constexpr (std::is_same_v<T, double>) {
            if (m_source == Source::Zoom)
                return context.zoom;
        }
        if (m_source == Source::Get) {
            const Value *value = m_get->find(context);
            return value ? ReadAs<T>::of(*value) : std::nullopt;
        }
        if (m_source == Source::Absent)
            return std::nullopt;
        return ReadAs<T>::of(*m_expression, context);
    }
    std::optional<double> number(const EvalContext &context) const { return as<double>(context); }
    std::optional<Colour> colour(const EvalContext &context) const { return as<Colour>(context); }

private:
    enum class Source : std::uint8_t { Absent, Constant, Get, GeometryType, Zoom, Other };

    ExpressionPtr m_expression;
    const Constant *m_constant = nullptr;
    const Get *m_get = nullptr;
    Source m_source = Source::Absent;
};

// The numeric input of "step" and "interpolate": 0 when absent or not a number.
inline double numericInput(const Operand &input, const EvalContext &context) { return input.number(context).value_or(0.0); }

inline std::vector<Operand> operands(std::vector<ExpressionPtr> expressions)
{
    std::vector<Operand> result;
    result.reserve(expressions.size());
    for (ExpressionPtr &expression : expressions)
        result.emplace_back(std::move(expression));
    return result;
}

} // namespace vesk::style::leaf
