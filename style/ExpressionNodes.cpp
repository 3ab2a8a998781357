/*
 * Implements the nodes of an expression tree and the factory functions that build them. Evaluation
 * starts at the root with a context and asks the children in turn; Predicate and Selector answer
 * requests for a truth value, a number or a colour directly, from a boolean test or from the
 * output picked. Constructors do ahead what does not depend on the feature: they intern property
 * keys, flatten constant haystacks and tabulate answers that rest on the geometry type alone.
 * Evaluation is const and only reads what the constructors stored.
 */
#include "style/ExpressionNodes.h"
#include "style/ExpressionOperands.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::style {

namespace {

using namespace leaf;

// A node whose value is always a boolean, the answer of Node::test.
template <typename Node>
class Predicate : public Expression {
public:
    Value evaluate(const EvalContext &context) const final { return Value(test(context)); }
    bool evaluateTruthy(const EvalContext &context) const final { return test(context); }
    std::optional<double> evaluateAsNumber(const EvalContext &context) const final { return test(context) ? 1.0 : 0.0; }
    std::optional<Colour> evaluateAsColour(const EvalContext &) const final { return std::nullopt; }

private:
    // Node must declare its own test. Without one, the call would find this function again through
    // the base class and recurse without end.
    bool test(const EvalContext &context) const { return static_cast<const Node *>(this)->test(context); }
};

// A predicate whose only input from the feature is its geometry type: its
// answer for each of the four kinds (none, point, line, polygon), worked out
// once when compiled.
class ByGeometryType {
public:
    // The test is called here four times and not kept, so a lambda may capture a node still under
    // construction, provided the members it reads are already set. The contexts carry no
    // properties, so the answer must depend on the geometry type alone.
    template <typename Test>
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
template <typename Node>
class Selector : public Expression {
public:
    // The chosen operand is asked in the form the caller wants, so a number or a truth value need
    // not be wrapped in a Value first.
    Value evaluate(const EvalContext &context) const final { return select(context).evaluate(context); }
    bool evaluateTruthy(const EvalContext &context) const final { return select(context).truthy(context); }
    std::optional<double> evaluateAsNumber(const EvalContext &context) const final { return select(context).number(context); }
    std::optional<Colour> evaluateAsColour(const EvalContext &context) const final { return select(context).colour(context); }

private:
    // The result is a reference, so Node::select has to return an operand the node holds, not a
    // temporary.
    const Operand &select(const EvalContext &context) const { return static_cast<const Node *>(this)->select(context); }
};

class Has final : public Predicate<Has> {
public:
    Has(std::string key, bool expected) : m_key(std::move(key)), m_id(internPropertyKey(m_key)), m_expected(expected) {}
    bool test(const EvalContext &context) const
    {
        // Only the first source that is set is asked, in the order indexed, keyed, properties; a
        // key missing from it is not looked for in the next. The first two are searched by
        // interned key, the last by name. With no source the property counts as absent, so "!has"
        // answers true.
        const bool present = context.indexed ? context.indexed->find(m_id) != nullptr
                             : context.keyed ? context.keyed->find(m_id) != nullptr
                                             : context.properties && context.properties->find(m_key) != context.properties->end();
        return present == m_expected;
    }

private:
    // Must stay declared before m_id, whose initializer reads it after key has been moved from.
    std::string m_key;
    PropertyKey m_id;
    bool m_expected;
};

class Compare final : public Predicate<Compare> {
public:
    Compare(nodes::CompareOp op, ExpressionPtr left, ExpressionPtr right)
        : m_op(op), m_left(std::move(left)), m_right(std::move(right))
    {
        // The geometry type against a constant or itself.
        const bool typeOnly = (m_left.isGeometryType() || m_left.constant()) &&
                              (m_right.isGeometryType() || m_right.constant()) &&
                              (m_left.isGeometryType() || m_right.isGeometryType());
        // With ["==", "$type", "Polygon"], for example, later tests only look up one of four
        // stored booleans. compute can run here because the operator and both operands are set
        // before the constructor body.
        if (typeOnly)
            m_byType.emplace([this](const EvalContext &context) { return compute(context); });
    }
    bool test(const EvalContext &context) const { return m_byType ? m_byType->answer(context) : compute(context); }

private:
    bool compute(const EvalContext &context) const
    {
        // Values that already exist are compared in place. Otherwise both sides are read, and the
        // storages outlive the call to decide because read may return a reference into them.
        const Value *a = m_left.peek(context);
        const Value *b = m_right.peek(context);
        if (a && b)
            return decide(*a, *b);
        Value leftStorage, rightStorage;
        return decide(m_left.read(context, leftStorage), m_right.read(context, rightStorage));
    }

    // Equality accepts any pair of values. An ordering needs a number on both sides or a string on
    // both; for other pairs all four ordering operators answer false, so a false "<" does not
    // imply a true ">=".
    bool decide(const Value &a, const Value &b) const
    {
        switch (m_op) {
        case nodes::CompareOp::Equal: return valuesEqual(a, b);
        case nodes::CompareOp::NotEqual: return !valuesEqual(a, b);
        default: break;
        }
        // The order of compareValues, constants' numbers taken from compiling.
        const std::optional<double> x = m_left.constant() ? m_left.constant()->number() : numberOf(a);
        const std::optional<double> y = m_right.constant() ? m_right.constant()->number() : numberOf(b);
        // Holds -1, 0 or 1: 3 against 5 gives -1, which satisfies "<" and "<=", and equal operands
        // give 0, which satisfies "<=" and ">=".
        int order = 0;
        if (x && y) {
            order = *x < *y ? -1 : (*x > *y ? 1 : 0);
        } else if (a.kind() == Value::Kind::String && b.kind() == Value::Kind::String) {
            const int text = a.string().compare(b.string());
            order = text < 0 ? -1 : (text > 0 ? 1 : 0);
        } else {
            return false;
        }
        switch (m_op) {
        case nodes::CompareOp::Less: return order < 0;
        case nodes::CompareOp::LessEqual: return order <= 0;
        case nodes::CompareOp::Greater: return order > 0;
        default: return order >= 0;
        }
    }

    nodes::CompareOp m_op;
    Operand m_left;
    Operand m_right;
    std::optional<ByGeometryType> m_byType;
};

class Logic final : public Predicate<Logic> {
public:
    Logic(nodes::LogicOp op, std::vector<ExpressionPtr> children) : m_op(op), m_children(operands(std::move(children))) {}
    bool test(const EvalContext &context) const
    {
        // Children are evaluated in order, and only until the answer is settled. With no children,
        // All, None and Not answer true and Any answers false.
        switch (m_op) {
        case nodes::LogicOp::All:
            for (const Operand &child : m_children) {
                if (!child.truthy(context))
                    return false;
            }
            return true;
        case nodes::LogicOp::Any:
            for (const Operand &child : m_children) {
                if (child.truthy(context))
                    return true;
            }
            return false;
        case nodes::LogicOp::None:
            for (const Operand &child : m_children) {
                if (child.truthy(context))
                    return false;
            }
            return true;
        // Reads the first child only; further children are ignored.
        case nodes::LogicOp::Not: return m_children.empty() || !m_children.front().truthy(context);
        }
        return false;
    }

private:
    nodes::LogicOp m_op;
    std::vector<Operand> m_children;
};

class In final : public Predicate<In> {
public:
    In(ExpressionPtr needle, std::vector<ExpressionPtr> haystack, bool expected)
        : m_needle(std::move(needle)), m_haystack(operands(std::move(haystack))), m_expected(expected)
    {
        // A haystack of constants is flattened once into the values it
        // offers: a list's elements, any other constant itself.
        m_constantHaystack = std::all_of(m_haystack.begin(), m_haystack.end(),
                                         [](const Operand &child) { return !child.present() || child.constant(); });
        // Flattening goes one level deep: ["literal", ["a", "b"]] offers "a" and "b", while a list
        // inside a list stays one candidate. An empty haystack also counts as constant and offers
        // nothing.
        if (m_constantHaystack) {
            for (const Operand &child : m_haystack) {
                if (!child.present())
                    continue;
                const Value &candidate = child.constant()->value();
                if (candidate.kind() == Value::Kind::List)
                    m_candidates.insert(m_candidates.end(), candidate.list().begin(), candidate.list().end());
                else
                    m_candidates.push_back(candidate);
            }
            // Has to come after the candidates are filled, since building the table already runs
            // compute over them.
            if (m_needle.isGeometryType())
                m_byType.emplace([this](const EvalContext &context) { return compute(context); });
        }
    }
    bool test(const EvalContext &context) const { return m_byType ? m_byType->answer(context) : compute(context); }

private:
    bool compute(const EvalContext &context) const
    {
        if (const Value *needle = m_needle.peek(context))
            return decide(*needle, context);
        return decide(m_needle.evaluate(context), context);
    }

    bool decide(const Value &needle, const EvalContext &context) const
    {
        bool found = false;
        if (m_constantHaystack) {
            for (const Value &candidate : m_candidates) {
                if (valuesEqual(needle, candidate)) {
                    found = true;
                    break;
                }
            }
            // A miss answers false for "in" and true for "!in", as m_expected is true for the
            // first and false for the second.
            return found == m_expected;
        }
        // At least one child depends on the context here, so the children are read again on each
        // call, lists searched by element and other values compared whole.
        for (const Operand &child : m_haystack) {
            if (!child.present())
                continue;
            Value candidateStorage;
            const Value &candidate = child.read(context, candidateStorage);
            if (candidate.kind() == Value::Kind::List) {
                for (const Value &element : candidate.list()) {
                    if (valuesEqual(needle, element)) {
                        found = true;
                        // Leaves the element loop only; the check of found below ends the outer
                        // one.
                        break;
                    }
                }
            } else {
                found = valuesEqual(needle, candidate);
            }
            if (found)
                break;
        }
        return found == m_expected;
    }

    Operand m_needle;
    std::vector<Operand> m_haystack;
    bool m_expected;
    bool m_constantHaystack = false;
    ValueList m_candidates;
    std::optional<ByGeometryType> m_byType;
};

class Match final : public Selector<Match> {
public:
    Match(ExpressionPtr input, std::vector<nodes::MatchBranch> branches, ExpressionPtr fallback)
        : m_input(std::move(input)), m_fallback(std::move(fallback))
    {
        m_outputs.reserve(branches.size());
        for (nodes::MatchBranch &branch : branches) {
            // The labels take the index their output is about to get, so the output must be added
            // after them. A branch with "a" and "b" followed by one with "c" gives the labels 0, 0
            // and 1.
            for (Value &label : branch.labels)
                m_labels.push_back(Label{std::move(label), m_outputs.size()});
            m_outputs.emplace_back(std::move(branch.output));
        }
    }
    const Operand &select(const EvalContext &context) const
    {
        if (const Value *input = m_input.peek(context))
            return choose(*input);
        // The input may be a temporary because choose returns a reference to an output or to the
        // fallback, not to the input.
        return choose(m_input.evaluate(context));
    }

private:
    const Operand &choose(const Value &input) const
    {
        // The first equal label wins, so a duplicate in a later branch is not reached.
        for (const Label &label : m_labels) {
            if (valuesEqual(input, label.value))
                return m_outputs[label.output];
        }
        return m_fallback;
    }

    // The labels of all branches in the order written, each with the index
    // of its branch's output.
    struct Label {
        Value value;
        std::size_t output;
    };
    Operand m_input;
    std::vector<Label> m_labels;
    std::vector<Operand> m_outputs;
    Operand m_fallback;
};

class Case final : public Selector<Case> {
public:
    Case(std::vector<nodes::CaseBranch> branches, ExpressionPtr fallback) : m_fallback(std::move(fallback))
    {
        for (nodes::CaseBranch &branch : branches)
            m_branches.push_back(Branch{Operand(std::move(branch.condition)), Operand(std::move(branch.output))});
    }
    const Operand &select(const EvalContext &context) const
    {
        // Conditions are tested in the order written, and those after the first true one are not
        // evaluated.
        for (const Branch &branch : m_branches) {
            if (branch.condition.truthy(context))
                return branch.output;
        }
        return m_fallback;
    }

private:
    struct Branch {
        Operand condition;
        Operand output;
    };
    std::vector<Branch> m_branches;
    Operand m_fallback;
};

// Finding the first child that is not null already yields its value. As a Selector, the node would
// return the operand instead, and the child would be evaluated a second time.
class Coalesce final : public Expression {
public:
    explicit Coalesce(std::vector<ExpressionPtr> children) : m_children(operands(std::move(children))) {}
    Value evaluate(const EvalContext &context) const override
    {
        // Absent children read as null and are passed over like nulls.
        for (const Operand &child : m_children) {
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
    std::vector<Operand> m_children;
};

class Step final : public Selector<Step> {
public:
    Step(ExpressionPtr input, ExpressionPtr defaultOutput, std::vector<nodes::Stop> stops)
        : m_input(std::move(input)), m_defaultOutput(std::move(defaultOutput))
    {
        // The two vectors run in parallel: index i in both belongs to the same stop.
        m_inputs.reserve(stops.size());
        m_outputs.reserve(stops.size());
        for (nodes::Stop &stop : stops) {
            m_inputs.push_back(stop.input);
            m_outputs.emplace_back(std::move(stop.output));
        }
    }
    const Operand &select(const EvalContext &context) const
    {
        // The scan moves on while a stop's input is at or below x. With inputs 5 and 10, an x of 4
        // gives the default, 5 and 7 give the first output, and 10 gives the second.
        const double x = numericInput(m_input, context);
        const Operand *output = &m_defaultOutput;
        for (std::size_t i = 0; i < m_inputs.size(); ++i) {
            if (m_inputs[i] > x)
                break;
            output = &m_outputs[i];
        }
        return *output;
    }

private:
    Operand m_input;
    Operand m_defaultOutput;
    std::vector<double> m_inputs; // in the order written
    std::vector<Operand> m_outputs;
};

class ListOf final : public Expression {
public:
    explicit ListOf(std::vector<ExpressionPtr> children) : m_children(operands(std::move(children))) {}
    Value evaluate(const EvalContext &context) const override
    {
        ValueList list;
        list.reserve(m_children.size());
        // An absent child still adds a null, so the elements keep their positions. The list is
        // built anew on each evaluation, even when its children are constants.
        for (const Operand &child : m_children)
            list.push_back(child.evaluate(context));
        return Value(std::move(list));
    }

private:
    std::vector<Operand> m_children;
};

} // namespace

namespace nodes {

ExpressionPtr constant(Value value) { return std::make_shared<Constant>(std::move(value)); }

ExpressionPtr get(std::string key) { return std::make_shared<Get>(std::move(key)); }

ExpressionPtr has(std::string key, bool expected) { return std::make_shared<Has>(std::move(key), expected); }

ExpressionPtr zoom() { return std::make_shared<Zoom>(); }

ExpressionPtr geometryType() { return std::make_shared<GeometryType>(); }

// Either operand may be an empty pointer, as the compiler passes one for an operand that was not
// written.
ExpressionPtr compare(CompareOp op, ExpressionPtr left, ExpressionPtr right)
{
    return std::make_shared<Compare>(op, std::move(left), std::move(right));
}

ExpressionPtr logic(LogicOp op, std::vector<ExpressionPtr> children) { return std::make_shared<Logic>(op, std::move(children)); }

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

ExpressionPtr coalesce(std::vector<ExpressionPtr> children) { return std::make_shared<Coalesce>(std::move(children)); }

// defaultOutput also serves when there are no stops.
ExpressionPtr step(ExpressionPtr input, ExpressionPtr defaultOutput, std::vector<Stop> stops)
{
    return std::make_shared<Step>(std::move(input), std::move(defaultOutput), std::move(stops));
}

ExpressionPtr listOf(std::vector<ExpressionPtr> children) { return std::make_shared<ListOf>(std::move(children)); }

} // namespace nodes

} // namespace vesk::style
