#include "style/ExpressionNodes.h"
#include "style/ExpressionOperands.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::style {

namespace {

using namespace leaf;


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

ExpressionPtr listOf(std::vector<ExpressionPtr> children)
{
    return std::make_shared<ListOf>(std::move(children));
}

} // namespace nodes

} // namespace vesk::style
