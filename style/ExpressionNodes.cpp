#include "style/ExpressionNodes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::style {

namespace {

// A value's number: the conversion of toNumber, with numbers answered inline.
std::optional<double> numberOf(const Value &value)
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
constinit const Value kNullValue;

const Value &nullValue()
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

// A node whose value is always a boolean, the answer of Node::test.
template<typename Node>
class Predicate : public Expression {
public:
    Value evaluate(const EvalContext &context) const final { return Value(test(context)); }
    bool evaluateTruthy(const EvalContext &context) const final { return test(context); }
    std::optional<double> evaluateAsNumber(const EvalContext &context) const final
    {
        return test(context) ? 1.0 : 0.0;
    }
    std::optional<Colour> evaluateAsColour(const EvalContext &) const final { return std::nullopt; }

private:
    bool test(const EvalContext &context) const { return static_cast<const Node *>(this)->test(context); }
};

// A predicate whose only input from the feature is its geometry type: its
// answer for each of the four kinds (none, point, line, polygon), worked out
// once when compiled.
class ByGeometryType {
public:
    template<typename Test>
    explicit ByGeometryType(const Test &test)
    {
        for (std::int32_t type = 0; type < 4; ++type)
            answers_[type] = test(EvalContext{0.0, nullptr, type});
    }
    bool answer(const EvalContext &context) const { return answers_[GeometryType::kindIndex(context.geometryType)]; }

private:
    bool answers_[4] = {};
};

// A node that picks one of its outputs (Node::select; an absent one reads
// as null) and gives that output's value.
template<typename Node>
class Selector : public Expression {
public:
    Value evaluate(const EvalContext &context) const final { return select(context).evaluate(context); }
    bool evaluateTruthy(const EvalContext &context) const final { return select(context).truthy(context); }
    std::optional<double> evaluateAsNumber(const EvalContext &context) const final
    {
        return select(context).number(context);
    }
    std::optional<Colour> evaluateAsColour(const EvalContext &context) const final
    {
        return select(context).colour(context);
    }

private:
    const Operand &select(const EvalContext &context) const
    {
        return static_cast<const Node *>(this)->select(context);
    }
};

class Has final : public Predicate<Has> {
public:
    Has(std::string key, bool expected) : key_(std::move(key)), id_(internPropertyKey(key_)), expected_(expected) {}
    bool test(const EvalContext &context) const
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

class Compare final : public Predicate<Compare> {
public:
    Compare(nodes::CompareOp op, ExpressionPtr left, ExpressionPtr right)
        : op_(op), left_(std::move(left)), right_(std::move(right))
    {
        // The geometry type against a constant or itself.
        const bool typeOnly = (left_.isGeometryType() || left_.constant()) &&
                              (right_.isGeometryType() || right_.constant()) &&
                              (left_.isGeometryType() || right_.isGeometryType());
        if (typeOnly)
            byType_.emplace([this](const EvalContext &context) { return compute(context); });
    }
    bool test(const EvalContext &context) const
    {
        return byType_ ? byType_->answer(context) : compute(context);
    }

private:
    bool compute(const EvalContext &context) const
    {
        const Value *a = left_.peek(context);
        const Value *b = right_.peek(context);
        if (a && b)
            return decide(*a, *b);
        Value leftStorage, rightStorage;
        return decide(left_.read(context, leftStorage), right_.read(context, rightStorage));
    }

    bool decide(const Value &a, const Value &b) const
    {
        switch (op_) {
        case nodes::CompareOp::Equal:
            return valuesEqual(a, b);
        case nodes::CompareOp::NotEqual:
            return !valuesEqual(a, b);
        default:
            break;
        }
        // The order of compareValues, constants' numbers taken from compiling.
        const std::optional<double> x = left_.constant() ? left_.constant()->number() : numberOf(a);
        const std::optional<double> y = right_.constant() ? right_.constant()->number() : numberOf(b);
        int order = 0;
        if (x && y) {
            order = *x < *y ? -1 : (*x > *y ? 1 : 0);
        } else if (a.kind() == Value::Kind::String && b.kind() == Value::Kind::String) {
            const int text = a.string().compare(b.string());
            order = text < 0 ? -1 : (text > 0 ? 1 : 0);
        } else {
            return false;
        }
        switch (op_) {
        case nodes::CompareOp::Less:
            return order < 0;
        case nodes::CompareOp::LessEqual:
            return order <= 0;
        case nodes::CompareOp::Greater:
            return order > 0;
        default:
            return order >= 0;
        }
    }

    nodes::CompareOp op_;
    Operand left_;
    Operand right_;
    std::optional<ByGeometryType> byType_;
};

class Logic final : public Predicate<Logic> {
public:
    Logic(nodes::LogicOp op, std::vector<ExpressionPtr> children) : op_(op), children_(operands(std::move(children)))
    {
    }
    bool test(const EvalContext &context) const
    {
        switch (op_) {
        case nodes::LogicOp::All:
            for (const Operand &child : children_) {
                if (!child.truthy(context))
                    return false;
            }
            return true;
        case nodes::LogicOp::Any:
            for (const Operand &child : children_) {
                if (child.truthy(context))
                    return true;
            }
            return false;
        case nodes::LogicOp::None:
            for (const Operand &child : children_) {
                if (child.truthy(context))
                    return false;
            }
            return true;
        case nodes::LogicOp::Not:
            return children_.empty() || !children_.front().truthy(context);
        }
        return false;
    }

private:
    nodes::LogicOp op_;
    std::vector<Operand> children_;
};

class In final : public Predicate<In> {
public:
    In(ExpressionPtr needle, std::vector<ExpressionPtr> haystack, bool expected)
        : needle_(std::move(needle)), haystack_(operands(std::move(haystack))), expected_(expected)
    {
        // A haystack of constants is flattened once into the values it
        // offers: a list's elements, any other constant itself.
        constantHaystack_ = std::all_of(haystack_.begin(), haystack_.end(), [](const Operand &child) {
            return !child.present() || child.constant();
        });
        if (constantHaystack_) {
            for (const Operand &child : haystack_) {
                if (!child.present())
                    continue;
                const Value &candidate = child.constant()->value();
                if (candidate.kind() == Value::Kind::List)
                    candidates_.insert(candidates_.end(), candidate.list().begin(), candidate.list().end());
                else
                    candidates_.push_back(candidate);
            }
            if (needle_.isGeometryType())
                byType_.emplace([this](const EvalContext &context) { return compute(context); });
        }
    }
    bool test(const EvalContext &context) const
    {
        return byType_ ? byType_->answer(context) : compute(context);
    }

private:
    bool compute(const EvalContext &context) const
    {
        if (const Value *needle = needle_.peek(context))
            return decide(*needle, context);
        return decide(needle_.evaluate(context), context);
    }

    bool decide(const Value &needle, const EvalContext &context) const
    {
        bool found = false;
        if (constantHaystack_) {
            for (const Value &candidate : candidates_) {
                if (valuesEqual(needle, candidate)) {
                    found = true;
                    break;
                }
            }
            return found == expected_;
        }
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

    Operand needle_;
    std::vector<Operand> haystack_;
    bool expected_;
    bool constantHaystack_ = false;
    ValueList candidates_;
    std::optional<ByGeometryType> byType_;
};

class Match final : public Selector<Match> {
public:
    Match(ExpressionPtr input, std::vector<nodes::MatchBranch> branches, ExpressionPtr fallback)
        : input_(std::move(input)), fallback_(std::move(fallback))
    {
        outputs_.reserve(branches.size());
        for (nodes::MatchBranch &branch : branches) {
            for (Value &label : branch.labels)
                labels_.push_back(Label{std::move(label), outputs_.size()});
            outputs_.emplace_back(std::move(branch.output));
        }
    }
    const Operand &select(const EvalContext &context) const
    {
        if (const Value *input = input_.peek(context))
            return choose(*input);
        return choose(input_.evaluate(context));
    }

private:
    const Operand &choose(const Value &input) const
    {
        for (const Label &label : labels_) {
            if (valuesEqual(input, label.value))
                return outputs_[label.output];
        }
        return fallback_;
    }

    // The labels of all branches in the order written, each with the index
    // of its branch's output.
    struct Label {
        Value value;
        std::size_t output;
    };
    Operand input_;
    std::vector<Label> labels_;
    std::vector<Operand> outputs_;
    Operand fallback_;
};

class Case final : public Selector<Case> {
public:
    Case(std::vector<nodes::CaseBranch> branches, ExpressionPtr fallback) : fallback_(std::move(fallback))
    {
        for (nodes::CaseBranch &branch : branches)
            branches_.push_back(Branch{Operand(std::move(branch.condition)), Operand(std::move(branch.output))});
    }
    const Operand &select(const EvalContext &context) const
    {
        for (const Branch &branch : branches_) {
            if (branch.condition.truthy(context))
                return branch.output;
        }
        return fallback_;
    }

private:
    struct Branch {
        Operand condition;
        Operand output;
    };
    std::vector<Branch> branches_;
    Operand fallback_;
};

class Coalesce final : public Expression {
public:
    explicit Coalesce(std::vector<ExpressionPtr> children) : children_(operands(std::move(children))) {}
    Value evaluate(const EvalContext &context) const override
    {
        // Absent children read as null and are passed over like nulls.
        for (const Operand &child : children_) {
            if (const Value *value = child.peek(context)) {
                if (!value->isNull())
                    return *value;
                continue;
            }
            Value value = child.evaluate(context);
            if (!value.isNull())
                return value;
        }
        return Value();
    }

private:
    std::vector<Operand> children_;
};

class Step final : public Selector<Step> {
public:
    Step(ExpressionPtr input, ExpressionPtr defaultOutput, std::vector<nodes::Stop> stops)
        : input_(std::move(input)), defaultOutput_(std::move(defaultOutput))
    {
        inputs_.reserve(stops.size());
        outputs_.reserve(stops.size());
        for (nodes::Stop &stop : stops) {
            inputs_.push_back(stop.input);
            outputs_.emplace_back(std::move(stop.output));
        }
    }
    const Operand &select(const EvalContext &context) const
    {
        const double x = numericInput(input_, context);
        const Operand *output = &defaultOutput_;
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            if (inputs_[i] > x)
                break;
            output = &outputs_[i];
        }
        return *output;
    }

private:
    Operand input_;
    Operand defaultOutput_;
    std::vector<double> inputs_; // in the order written
    std::vector<Operand> outputs_;
};

class Interpolate final : public Expression {
public:
    Interpolate(double base, ExpressionPtr input, std::vector<nodes::Stop> stops)
        : base_(base), exponential_(base != 1.0 && base > 0.0), input_(std::move(input))
    {
        stops_.reserve(stops.size());
        for (nodes::Stop &stop : stops) {
            // Exponential growth across the span that ends at this stop, so
            // evaluation raises the base once instead of twice.
            const double span = stops_.empty() ? 0.0 : stop.input - stops_.back().input;
            Stop compiled{stop.input, Operand(std::move(stop.output)), std::pow(base_, span) - 1.0, Mix::Unknown,
                          0.0, Colour{}};
            if (const Constant *constant = compiled.output.constant()) {
                compiled.number = constant->number().value_or(0.0);
                compiled.colour = constant->colour().value_or(Colour{});
            }
            if (!stops_.empty())
                compiled.mix = mixOf(stops_.back().output.constant(), compiled.output.constant());
            stops_.push_back(std::move(compiled));
            inputs_.push_back(stop.input);
        }
        // Every output a constant number (no colour), or every output a
        // constant colour: every span mixes, every end gives its own.
        const auto every = [this](auto &&test) {
            return !stops_.empty() && std::all_of(stops_.begin(), stops_.end(), [&](const Stop &stop) {
                       const Constant *constant = stop.output.constant();
                       return constant && test(*constant);
                   });
        };
        allNumbers_ = every([](const Constant &c) { return c.number() && !c.colour(); });
        allColours_ = every([](const Constant &c) { return c.colour().has_value(); });
    }
    Value evaluate(const EvalContext &context) const override
    {
        if (stops_.empty())
            return Value();
        const double x = numericInput(input_, context);
        if (const Stop *edge = edgeStop(x))
            return edge->output.evaluate(context);
        const Span span = spanAt(x);
        switch (span.upper->mix) {
        case Mix::Colours:
            return Value(mixColours(span.lower->colour, span.upper->colour, span.t));
        case Mix::Numbers:
            return Value(span.lower->number + (span.upper->number - span.lower->number) * span.t);
        case Mix::Lower:
            return span.lower->output.constant()->value();
        case Mix::Unknown:
            break;
        }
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
        if (allNumbers_)
            return numberAt(numericInput(input_, context));
        if (stops_.empty())
            return std::nullopt;
        const double x = numericInput(input_, context);
        if (const Stop *edge = edgeStop(x))
            return edge->output.number(context);
        const Span span = spanAt(x);
        switch (span.upper->mix) {
        case Mix::Colours:
            return std::nullopt; // a colour is no number
        case Mix::Numbers:
            return span.lower->number + (span.upper->number - span.lower->number) * span.t;
        case Mix::Lower:
            return span.lower->output.constant()->number();
        case Mix::Unknown:
            break;
        }
        const Typed low = typed(*span.lower, context);
        const Typed high = typed(*span.upper, context);
        if (low.colour && high.colour)
            return std::nullopt;
        if (low.number && high.number)
            return *low.number + (*high.number - *low.number) * span.t;
        return low.number;
    }
    std::optional<Colour> evaluateAsColour(const EvalContext &context) const override
    {
        if (allColours_)
            return colourAt(numericInput(input_, context));
        if (stops_.empty())
            return std::nullopt;
        const double x = numericInput(input_, context);
        if (const Stop *edge = edgeStop(x))
            return edge->output.colour(context);
        const Span span = spanAt(x);
        switch (span.upper->mix) {
        case Mix::Colours:
            return mixColours(span.lower->colour, span.upper->colour, span.t);
        case Mix::Numbers:
            return std::nullopt; // a number is no colour
        case Mix::Lower:
            return span.lower->output.constant()->colour();
        case Mix::Unknown:
            break;
        }
        const Typed low = typed(*span.lower, context);
        const Typed high = typed(*span.upper, context);
        if (low.colour && high.colour)
            return mixColours(*low.colour, *high.colour, span.t);
        if (low.number && high.number)
            return std::nullopt;
        return low.colour;
    }

private:
    // What mixing the outputs of a span's two ends gives: colours when both
    // are colours, else numbers when both are numbers, else the lower end's
    // output whole. Known when compiled where both ends are constants.
    enum class Mix : std::uint8_t { Unknown, Colours, Numbers, Lower };
    struct Stop {
        double input;
        Operand output;
        double growth; // base^(input - previous input) - 1; unused for the first stop
        Mix mix = Mix::Unknown; // of the span that ends at this stop
        // A constant output's number and colour, where it has them.
        double number = 0.0;
        Colour colour;
    };
    struct Span {
        const Stop *lower;
        const Stop *upper;
        double t;
    };
    // A stop output as a number and as a colour.
    struct Typed {
        std::optional<double> number;
        std::optional<Colour> colour;
    };

    static Mix mixOf(const Constant *lower, const Constant *upper)
    {
        if (!lower || !upper)
            return Mix::Unknown;
        if (lower->colour() && upper->colour())
            return Mix::Colours;
        if (lower->number() && upper->number())
            return Mix::Numbers;
        return Mix::Lower;
    }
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

    // The number at x where every output is a constant number.
    double numberAt(double x) const
    {
        if (const Stop *edge = edgeStop(x))
            return edge->number;
        const Span span = spanAt(x);
        return span.lower->number + (span.upper->number - span.lower->number) * span.t;
    }
    // The colour at x where every output is a constant colour.
    Colour colourAt(double x) const
    {
        if (const Stop *edge = edgeStop(x))
            return edge->colour;
        const Span span = spanAt(x);
        return mixColours(span.lower->colour, span.upper->colour, span.t);
    }

    // The stop whose output is given whole: at or beyond either end (a NaN
    // input is neither at or below the first stop nor at or above the last;
    // a single stop has no pair to mix), else null. Requires stops.
    [[gnu::always_inline]] const Stop *edgeStop(double x) const
    {
        if (x <= inputs_.front() || inputs_.size() == 1)
            return &stops_.front();
        if (x >= inputs_.back())
            return &stops_.back();
        return nullptr;
    }

    // The pair of stops around x and the fraction of the way between them.
    [[gnu::always_inline]] Span spanAt(double x) const
    {
        const double *inputs = inputs_.data();
        const std::size_t last = inputs_.size() - 1;
        std::size_t upperIndex = 1;
        while (upperIndex < last && !(x <= inputs[upperIndex]))
            ++upperIndex;
        const Stop &lowerStop = stops_[upperIndex - 1];
        const Stop &upperStop = stops_[upperIndex];
        const double lower = inputs[upperIndex - 1];
        const double upper = inputs[upperIndex];
        const double t = exponential_ ? (std::pow(base_, x - lower) - 1.0) / upperStop.growth
                         : upper > lower ? (x - lower) / (upper - lower)
                                         : 0.0;
        return Span{&lowerStop, &upperStop, t};
    }

    double base_;
    bool exponential_;
    bool allNumbers_ = false;
    bool allColours_ = false;
    Operand input_;
    std::vector<Stop> stops_;
    std::vector<double> inputs_; // the stops' inputs, ascending
};

class ListOf final : public Expression {
public:
    explicit ListOf(std::vector<ExpressionPtr> children) : children_(operands(std::move(children))) {}
    Value evaluate(const EvalContext &context) const override
    {
        ValueList list;
        list.reserve(children_.size());
        for (const Operand &child : children_)
            list.push_back(child.evaluate(context));
        return Value(std::move(list));
    }

private:
    std::vector<Operand> children_;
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
