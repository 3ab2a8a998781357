#include "style/ExpressionNodes.h"

#include <cmath>
#include <utility>

namespace vesk::style {

namespace {

Value evaluateChild(const ExpressionPtr &child, const EvalContext &context)
{
    return child ? child->evaluate(context) : Value();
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
        return value ? toNumber(*value) : std::nullopt;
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
        const std::int32_t type = context.geometryType;
        return type >= 1 && type <= 3 ? names[type] : names[0];
    }
};

const Value &nullValue()
{
    static const Value null;
    return null;
}

// A child whose value is read in place when it is a constant or a property,
// so evaluation copies no strings or lists for them; any other child is
// evaluated into caller-provided storage. An absent child reads as null.
class Operand {
public:
    Operand() = default;
    explicit Operand(ExpressionPtr expression) : expression_(std::move(expression))
    {
        constant_ = dynamic_cast<const Constant *>(expression_.get());
        get_ = dynamic_cast<const Get *>(expression_.get());
        geometryType_ = dynamic_cast<const GeometryType *>(expression_.get()) != nullptr;
    }

    bool present() const { return expression_ != nullptr; }

    // The reference stays valid while `storage` and the context are unchanged.
    const Value &read(const EvalContext &context, Value &storage) const
    {
        if (constant_)
            return constant_->value();
        if (get_) {
            const Value *value = get_->find(context);
            return value ? *value : nullValue();
        }
        if (geometryType_)
            return GeometryType::name(context);
        storage = expression_ ? expression_->evaluate(context) : Value();
        return storage;
    }

    Value evaluate(const EvalContext &context) const { return expression_ ? expression_->evaluate(context) : Value(); }

    bool truthy(const EvalContext &context) const
    {
        if (constant_)
            return constant_->truthy();
        return expression_ && expression_->evaluateTruthy(context);
    }

    std::optional<double> number(const EvalContext &context) const
    {
        if (constant_)
            return constant_->number();
        return expression_ ? expression_->evaluateAsNumber(context) : std::nullopt;
    }

    std::optional<Colour> colour(const EvalContext &context) const
    {
        if (constant_)
            return constant_->colour();
        return expression_ ? expression_->evaluateAsColour(context) : std::nullopt;
    }

    // Null for any child that is not a constant.
    const Constant *constant() const { return constant_; }

private:
    ExpressionPtr expression_;
    const Constant *constant_ = nullptr;
    const Get *get_ = nullptr;
    bool geometryType_ = false;
};

// The numeric input of "step" and "interpolate": 0 when absent or not a number.
double numericInput(const Operand &input, const EvalContext &context)
{
    return input.number(context).value_or(0.0);
}

std::vector<Operand> operands(std::vector<ExpressionPtr> expressions)
{
    std::vector<Operand> result;
    result.reserve(expressions.size());
    for (ExpressionPtr &expression : expressions)
        result.emplace_back(std::move(expression));
    return result;
}

// A node whose value is always a boolean.
class Predicate : public Expression {
public:
    virtual bool test(const EvalContext &context) const = 0;
    Value evaluate(const EvalContext &context) const final { return Value(test(context)); }
    bool evaluateTruthy(const EvalContext &context) const final { return test(context); }
    std::optional<double> evaluateAsNumber(const EvalContext &context) const final
    {
        return test(context) ? 1.0 : 0.0;
    }
    std::optional<Colour> evaluateAsColour(const EvalContext &) const final { return std::nullopt; }
};

// A node that picks one of its outputs (or none, read as null) and gives
// that output's value.
class Selector : public Expression {
public:
    virtual const Expression *select(const EvalContext &context) const = 0;
    Value evaluate(const EvalContext &context) const final
    {
        const Expression *output = select(context);
        return output ? output->evaluate(context) : Value();
    }
    bool evaluateTruthy(const EvalContext &context) const final
    {
        const Expression *output = select(context);
        return output && output->evaluateTruthy(context);
    }
    std::optional<double> evaluateAsNumber(const EvalContext &context) const final
    {
        const Expression *output = select(context);
        return output ? output->evaluateAsNumber(context) : std::nullopt;
    }
    std::optional<Colour> evaluateAsColour(const EvalContext &context) const final
    {
        const Expression *output = select(context);
        return output ? output->evaluateAsColour(context) : std::nullopt;
    }
};

class Has final : public Predicate {
public:
    Has(std::string key, bool expected) : key_(std::move(key)), id_(internPropertyKey(key_)), expected_(expected) {}
    bool test(const EvalContext &context) const override
    {
        const bool present = context.indexed ? context.indexed->find(id_) != nullptr
                             : context.keyed ? context.keyed->find(id_) != nullptr
                                             : context.properties && context.properties->find(key_) != context.properties->end();
        return present == expected_;
    }

private:
    std::string key_;
    PropertyKey id_;
    bool expected_;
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

class Compare final : public Predicate {
public:
    Compare(nodes::CompareOp op, ExpressionPtr left, ExpressionPtr right)
        : op_(op), left_(std::move(left)), right_(std::move(right))
    {
    }
    bool test(const EvalContext &context) const override
    {
        Value leftStorage, rightStorage;
        const Value &a = left_.read(context, leftStorage);
        const Value &b = right_.read(context, rightStorage);
        switch (op_) {
        case nodes::CompareOp::Equal:
            return valuesEqual(a, b);
        case nodes::CompareOp::NotEqual:
            return !valuesEqual(a, b);
        default:
            break;
        }
        const std::optional<int> order = compareValues(a, b);
        if (!order)
            return false;
        switch (op_) {
        case nodes::CompareOp::Less:
            return *order < 0;
        case nodes::CompareOp::LessEqual:
            return *order <= 0;
        case nodes::CompareOp::Greater:
            return *order > 0;
        default:
            return *order >= 0;
        }
    }

private:
    nodes::CompareOp op_;
    Operand left_;
    Operand right_;
};

class Logic final : public Predicate {
public:
    Logic(nodes::LogicOp op, std::vector<ExpressionPtr> children) : op_(op), children_(operands(std::move(children)))
    {
    }
    bool test(const EvalContext &context) const override
    {
        switch (op_) {
        case nodes::LogicOp::All:
            for (const Operand &child : children_) {
                if (!child.present() || !child.truthy(context))
                    return false;
            }
            return true;
        case nodes::LogicOp::Any:
            for (const Operand &child : children_) {
                if (child.present() && child.truthy(context))
                    return true;
            }
            return false;
        case nodes::LogicOp::None:
            for (const Operand &child : children_) {
                if (child.present() && child.truthy(context))
                    return false;
            }
            return true;
        case nodes::LogicOp::Not:
            if (children_.empty() || !children_.front().present())
                return true;
            return !children_.front().truthy(context);
        }
        return false;
    }

private:
    nodes::LogicOp op_;
    std::vector<Operand> children_;
};

class In final : public Predicate {
public:
    In(ExpressionPtr needle, std::vector<ExpressionPtr> haystack, bool expected)
        : needle_(std::move(needle)), haystack_(operands(std::move(haystack))), expected_(expected)
    {
    }
    bool test(const EvalContext &context) const override
    {
        Value needleStorage;
        const Value &needle = needle_.read(context, needleStorage);
        bool found = false;
        for (const Operand &child : haystack_) {
            if (!child.present())
                continue;
            Value candidateStorage;
            const Value &candidate = child.read(context, candidateStorage);
            if (candidate.kind() == Value::Kind::List) {
                for (const Value &element : candidate.list()) {
                    if (valuesEqual(needle, element)) {
                        found = true;
                        break;
                    }
                }
            } else {
                found = valuesEqual(needle, candidate);
            }
            if (found)
                break;
        }
        return found == expected_;
    }

private:
    Operand needle_;
    std::vector<Operand> haystack_;
    bool expected_;
};

class Match final : public Selector {
public:
    Match(ExpressionPtr input, std::vector<nodes::MatchBranch> branches, ExpressionPtr fallback)
        : input_(std::move(input)), branches_(std::move(branches)), fallback_(std::move(fallback))
    {
    }
    const Expression *select(const EvalContext &context) const override
    {
        Value inputStorage;
        const Value &input = input_.read(context, inputStorage);
        for (const nodes::MatchBranch &branch : branches_) {
            for (const Value &label : branch.labels) {
                if (valuesEqual(input, label))
                    return branch.output.get();
            }
        }
        return fallback_.get();
    }

private:
    Operand input_;
    std::vector<nodes::MatchBranch> branches_;
    ExpressionPtr fallback_;
};

class Case final : public Selector {
public:
    Case(std::vector<nodes::CaseBranch> branches, ExpressionPtr fallback) : fallback_(std::move(fallback))
    {
        for (nodes::CaseBranch &branch : branches)
            branches_.push_back(Branch{Operand(std::move(branch.condition)), std::move(branch.output)});
    }
    const Expression *select(const EvalContext &context) const override
    {
        for (const Branch &branch : branches_) {
            if (branch.condition.present() && branch.condition.truthy(context))
                return branch.output.get();
        }
        return fallback_.get();
    }

private:
    struct Branch {
        Operand condition;
        ExpressionPtr output;
    };
    std::vector<Branch> branches_;
    ExpressionPtr fallback_;
};

class Coalesce final : public Expression {
public:
    explicit Coalesce(std::vector<ExpressionPtr> children) : children_(std::move(children)) {}
    Value evaluate(const EvalContext &context) const override
    {
        for (const ExpressionPtr &child : children_) {
            if (!child)
                continue;
            Value value = child->evaluate(context);
            if (!value.isNull())
                return value;
        }
        return Value();
    }

private:
    std::vector<ExpressionPtr> children_;
};

class Step final : public Selector {
public:
    Step(ExpressionPtr input, ExpressionPtr defaultOutput, std::vector<nodes::Stop> stops)
        : input_(std::move(input)), defaultOutput_(std::move(defaultOutput)), stops_(std::move(stops))
    {
    }
    const Expression *select(const EvalContext &context) const override
    {
        const double x = numericInput(input_, context);
        const Expression *output = defaultOutput_.get();
        for (const nodes::Stop &stop : stops_) {
            if (stop.input > x)
                break;
            output = stop.output.get();
        }
        return output;
    }

private:
    Operand input_;
    ExpressionPtr defaultOutput_;
    std::vector<nodes::Stop> stops_;
};

class Interpolate final : public Expression {
public:
    Interpolate(double base, ExpressionPtr input, std::vector<nodes::Stop> stops) : base_(base), input_(std::move(input))
    {
        for (nodes::Stop &stop : stops) {
            // Exponential growth across the span that ends at this stop, so
            // evaluation raises the base once instead of twice.
            const double span = stops_.empty() ? 0.0 : stop.input - stops_.back().input;
            stops_.push_back(Stop{stop.input, Operand(std::move(stop.output)), std::pow(base_, span) - 1.0});
        }
    }
    Value evaluate(const EvalContext &context) const override
    {
        if (stops_.empty())
            return Value();
        const double x = numericInput(input_, context);
        if (const Stop *edge = edgeStop(x))
            return edge->output.evaluate(context);
        const Span span = spanAt(x);
        Value lowStorage, highStorage;
        const Value &low = span.lower->output.read(context, lowStorage);
        const Value &high = span.upper->output.read(context, highStorage);
        const Typed lowTyped = typed(*span.lower, low);
        const Typed highTyped = typed(*span.upper, high);
        if (lowTyped.colour && highTyped.colour)
            return Value(mixColours(*lowTyped.colour, *highTyped.colour, span.t));
        if (lowTyped.number && highTyped.number)
            return Value(*lowTyped.number + (*highTyped.number - *lowTyped.number) * span.t);
        return low;
    }
    std::optional<double> evaluateAsNumber(const EvalContext &context) const override
    {
        if (stops_.empty())
            return std::nullopt;
        const double x = numericInput(input_, context);
        if (const Stop *edge = edgeStop(x))
            return edge->output.number(context);
        const Span span = spanAt(x);
        const Typed low = typed(*span.lower, context);
        const Typed high = typed(*span.upper, context);
        if (low.colour && high.colour)
            return std::nullopt; // a colour is no number
        if (low.number && high.number)
            return *low.number + (*high.number - *low.number) * span.t;
        return low.number;
    }
    std::optional<Colour> evaluateAsColour(const EvalContext &context) const override
    {
        if (stops_.empty())
            return std::nullopt;
        const double x = numericInput(input_, context);
        if (const Stop *edge = edgeStop(x))
            return edge->output.colour(context);
        const Span span = spanAt(x);
        const Typed low = typed(*span.lower, context);
        const Typed high = typed(*span.upper, context);
        if (low.colour && high.colour)
            return mixColours(*low.colour, *high.colour, span.t);
        if (low.number && high.number)
            return std::nullopt; // a number is no colour
        return low.colour;
    }

private:
    struct Stop {
        double input;
        Operand output;
        double growth; // base^(input - previous input) - 1; unused for the first stop
    };
    struct Span {
        const Stop *lower;
        const Stop *upper;
        double t;
    };
    // A stop output as a number and as a colour; constant outputs were
    // converted when compiled.
    struct Typed {
        std::optional<double> number;
        std::optional<Colour> colour;
    };

    static Typed typed(const Stop &stop, const Value &value)
    {
        if (const Constant *constant = stop.output.constant())
            return Typed{constant->number(), constant->colour()};
        return Typed{toNumber(value), toColour(value)};
    }
    static Typed typed(const Stop &stop, const EvalContext &context)
    {
        if (const Constant *constant = stop.output.constant())
            return Typed{constant->number(), constant->colour()};
        Value storage;
        return typed(stop, stop.output.read(context, storage));
    }

    // The stop whose output is given whole: at or beyond either end (a NaN
    // input is neither at or below the first stop nor at or above the last;
    // a single stop has no pair to mix), else null. Requires stops.
    const Stop *edgeStop(double x) const
    {
        if (x <= stops_.front().input || stops_.size() == 1)
            return &stops_.front();
        if (x >= stops_.back().input)
            return &stops_.back();
        return nullptr;
    }

    // The pair of stops around x and the fraction of the way between them.
    Span spanAt(double x) const
    {
        std::size_t upperIndex = 1;
        while (upperIndex + 1 < stops_.size() && !(x <= stops_[upperIndex].input))
            ++upperIndex;
        const Stop &lowerStop = stops_[upperIndex - 1];
        const Stop &upperStop = stops_[upperIndex];
        const double lower = lowerStop.input;
        const double upper = upperStop.input;
        double t = upper > lower ? (x - lower) / (upper - lower) : 0.0;
        if (base_ != 1.0 && base_ > 0.0)
            t = (std::pow(base_, x - lower) - 1.0) / upperStop.growth;
        return Span{&lowerStop, &upperStop, t};
    }

    double base_;
    Operand input_;
    std::vector<Stop> stops_;
};

class ListOf final : public Expression {
public:
    explicit ListOf(std::vector<ExpressionPtr> children) : children_(std::move(children)) {}
    Value evaluate(const EvalContext &context) const override
    {
        ValueList list;
        list.reserve(children_.size());
        for (const ExpressionPtr &child : children_)
            list.push_back(evaluateChild(child, context));
        return Value(std::move(list));
    }

private:
    std::vector<ExpressionPtr> children_;
};

} // namespace

namespace nodes {

ExpressionPtr constant(Value value)
{
    return std::make_shared<Constant>(std::move(value));
}

ExpressionPtr get(std::string key)
{
    return std::make_shared<Get>(std::move(key));
}

ExpressionPtr has(std::string key, bool expected)
{
    return std::make_shared<Has>(std::move(key), expected);
}

ExpressionPtr zoom()
{
    return std::make_shared<Zoom>();
}

ExpressionPtr geometryType()
{
    return std::make_shared<GeometryType>();
}

ExpressionPtr compare(CompareOp op, ExpressionPtr left, ExpressionPtr right)
{
    return std::make_shared<Compare>(op, std::move(left), std::move(right));
}

ExpressionPtr logic(LogicOp op, std::vector<ExpressionPtr> children)
{
    return std::make_shared<Logic>(op, std::move(children));
}

ExpressionPtr in(ExpressionPtr needle, std::vector<ExpressionPtr> haystack, bool expected)
{
    return std::make_shared<In>(std::move(needle), std::move(haystack), expected);
}

ExpressionPtr match(ExpressionPtr input, std::vector<MatchBranch> branches, ExpressionPtr fallback)
{
    return std::make_shared<Match>(std::move(input), std::move(branches), std::move(fallback));
}

ExpressionPtr caseOf(std::vector<CaseBranch> branches, ExpressionPtr fallback)
{
    return std::make_shared<Case>(std::move(branches), std::move(fallback));
}

ExpressionPtr coalesce(std::vector<ExpressionPtr> children)
{
    return std::make_shared<Coalesce>(std::move(children));
}

ExpressionPtr step(ExpressionPtr input, ExpressionPtr defaultOutput, std::vector<Stop> stops)
{
    return std::make_shared<Step>(std::move(input), std::move(defaultOutput), std::move(stops));
}

ExpressionPtr interpolate(double base, ExpressionPtr input, std::vector<Stop> stops)
{
    return std::make_shared<Interpolate>(base, std::move(input), std::move(stops));
}

ExpressionPtr listOf(std::vector<ExpressionPtr> children)
{
    return std::make_shared<ListOf>(std::move(children));
}

} // namespace nodes

} // namespace vesk::style
