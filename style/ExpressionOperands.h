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
        : value_(std::move(value)), truthy_(isTruthy(value_)), number_(toNumber(value_)), colour_(toColour(value_))
    {
    }
    Value evaluate(const EvalContext &) const override { return value_; }
    bool evaluateTruthy(const EvalContext &) const override { return truthy_; }
    std::optional<double> evaluateAsNumber(const EvalContext &) const override { return number_; }
    std::optional<Colour> evaluateAsColour(const EvalContext &) const override { return colour_; }
    const Value &value() const { return value_; }
    bool truthy() const { return truthy_; }
    const std::optional<double> &number() const { return number_; }
    const std::optional<Colour> &colour() const { return colour_; }

private:
    Value value_;
    bool truthy_;
    std::optional<double> number_;
    std::optional<Colour> colour_;
};

class Get final : public Expression {
public:
    explicit Get(std::string key) : key_(std::move(key)), id_(internPropertyKey(key_)) {}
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
            return context.indexed->find(id_);
        if (context.keyed)
            return context.keyed->find(id_);
        if (!context.properties)
            return nullptr;
        const auto it = context.properties->find(key_);
        return it == context.properties->end() ? nullptr : &it->second;
    }

private:
    std::string key_;
    PropertyKey id_;
};

class GeometryType final : public Expression {
public:
    Value evaluate(const EvalContext &context) const override { return name(context); }
    bool evaluateTruthy(const EvalContext &context) const override { return isTruthy(name(context)); }

    // The name as a value made once per kind, so comparisons copy no text.
    static const Value &name(const EvalContext &context)
    {
        static const Value names[] = {Value(geometryTypeName(0)), Value(geometryTypeName(1)),
                                      Value(geometryTypeName(2)), Value(geometryTypeName(3))};
        return names[kindIndex(context.geometryType)];
    }
    // 1 to 3 for a point, line or polygon; 0 for anything else.
    static int kindIndex(std::int32_t geometryType) { return geometryType >= 1 && geometryType <= 3 ? geometryType : 0; }
};

class Zoom final : public Expression {
public:
    Value evaluate(const EvalContext &context) const override { return Value(context.zoom); }
    bool evaluateTruthy(const EvalContext &context) const override
    {
        return context.zoom != 0.0 && !std::isnan(context.zoom);
    }
    std::optional<double> evaluateAsNumber(const EvalContext &context) const override { return context.zoom; }
    std::optional<Colour> evaluateAsColour(const EvalContext &) const override { return std::nullopt; }
};

// Null, made when the program is loaded (no guard to check on each read).
inline constinit const Value kNullValue;

inline const Value &nullValue()
{
    return kNullValue;
}

// A child read the cheapest way its kind allows: constants answer from the
// conversions made when compiled, properties and the geometry type are read
// in place (no strings or lists copied), the zoom straight from the context;
// any other child is evaluated (into caller-provided storage where a value
// is wanted). An absent child reads as null.
class Operand {
public:
    Operand() = default;
    explicit Operand(ExpressionPtr expression) : expression_(std::move(expression))
    {
        const Expression *node = expression_.get();
        if (!node)
            source_ = Source::Absent;
        else if ((constant_ = dynamic_cast<const Constant *>(node)))
            source_ = Source::Constant;
        else if ((get_ = dynamic_cast<const Get *>(node)))
            source_ = Source::Get;
        else if (dynamic_cast<const GeometryType *>(node))
            source_ = Source::GeometryType;
        else if (dynamic_cast<const Zoom *>(node))
            source_ = Source::Zoom;
        else
            source_ = Source::Other;
    }

    bool present() const { return source_ != Source::Absent; }
    bool isGeometryType() const { return source_ == Source::GeometryType; }
    // Null for any child that is not a constant.
    const Constant *constant() const { return constant_; }

    // The value read in place (a constant, a property, the geometry type or
    // an absent child's null), or null for a child that must be evaluated.
    // The value stays valid while the context is unchanged.
    const Value *peek(const EvalContext &context) const
    {
        if (source_ == Source::Get) {
            const Value *value = get_->find(context);
            return value ? value : &nullValue();
        }
        if (source_ == Source::Constant)
            return &constant_->value();
        if (source_ == Source::GeometryType)
            return &GeometryType::name(context);
        if (source_ == Source::Absent)
            return &nullValue();
        return nullptr;
    }

    // The reference stays valid while `storage` and the context are unchanged.
    const Value &read(const EvalContext &context, Value &storage) const
    {
        if (const Value *value = peek(context))
            return *value;
        storage = expression_->evaluate(context);
        return storage;
    }

    Value evaluate(const EvalContext &context) const
    {
        if (const Value *value = peek(context))
            return *value;
        return expression_->evaluate(context);
    }

    bool truthy(const EvalContext &context) const
    {
        if (source_ == Source::Other)
            return expression_->evaluateTruthy(context);
        if (source_ == Source::Constant)
            return constant_->truthy();
        if (source_ == Source::Get) {
            const Value *value = get_->find(context);
            return value && isTruthy(*value);
        }
        if (source_ == Source::Absent)
            return false;
        return expression_->evaluateTruthy(context);
    }

    std::optional<double> number(const EvalContext &context) const
    {
        if (source_ == Source::Constant)
            return constant_->number();
        if (source_ == Source::Zoom)
            return context.zoom;
        if (source_ == Source::Get) {
            const Value *value = get_->find(context);
            return value ? numberOf(*value) : std::nullopt;
        }
        if (source_ == Source::Absent)
            return std::nullopt;
        return expression_->evaluateAsNumber(context);
    }

    std::optional<Colour> colour(const EvalContext &context) const
    {
        if (source_ == Source::Constant)
            return constant_->colour();
        if (source_ == Source::Get) {
            const Value *value = get_->find(context);
            return value ? toColour(*value) : std::nullopt;
        }
        if (source_ == Source::Absent)
            return std::nullopt;
        return expression_->evaluateAsColour(context);
    }

private:
    enum class Source : std::uint8_t { Absent, Constant, Get, GeometryType, Zoom, Other };

    ExpressionPtr expression_;
    const Constant *constant_ = nullptr;
    const Get *get_ = nullptr;
    Source source_ = Source::Absent;
};

// The numeric input of "step" and "interpolate": 0 when absent or not a number.
inline double numericInput(const Operand &input, const EvalContext &context)
{
    return input.number(context).value_or(0.0);
}

inline std::vector<Operand> operands(std::vector<ExpressionPtr> expressions)
{
    std::vector<Operand> result;
    result.reserve(expressions.size());
    for (ExpressionPtr &expression : expressions)
        result.emplace_back(std::move(expression));
    return result;
}

} // namespace vesk::style::leaf
