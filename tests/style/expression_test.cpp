// Expression compilation and evaluation against the expected values of the
// shared case table, plus the behaviours the table cannot express (NaN and
// infinite inputs, the entry points' fallbacks, hostile nesting, threads).
#include "style/Expression.h"
#include "style/ExpressionCompiler.h"
#include "tests/style/ExpressionCases.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <thread>

namespace vesk::style {
namespace {

using nlohmann::json;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Compiles and evaluates in one step. An expression that compiles to nothing gives a default Value
// here, so a test that must tell the two apart calls compileExpression itself.
Value evaluate(const json &expression, const PropertyMap *properties = nullptr, double zoom = 0.0, std::int32_t geometryType = 0)
{
    const ExpressionPtr compiled = compileExpression(expression);
    return compiled ? compiled->evaluate(EvalContext{zoom, properties, geometryType}) : Value();
}

TEST(StyleExpression, CaseTableExpectations)
{
    const std::vector<test::ExpressionCase> cases = test::loadExpressionCases();
    ASSERT_FALSE(cases.empty());
    for (const test::ExpressionCase &c : cases) {
        // A case may leave its expected value out. The reference comparison covers the cases
        // marked for it and insists on an expected value for the rest.
        if (!c.expected)
            continue;
        SCOPED_TRACE(c.name);
        const json got = test::evaluateHere(c);
        EXPECT_TRUE(test::sameResult(got, *c.expected)) << "got " << got.dump() << ", expected " << c.expected->dump();
    }
}

// The typed entry points and the id-keyed property lookups are shortcuts:
// on every case of the table they must give what converting the plain
// result of a name-keyed evaluation gives.
TEST(StyleExpression, TypedAndKeyedEvaluationAgreeWithPlainEvaluation)
{
    const std::vector<test::ExpressionCase> cases = test::loadExpressionCases();
    ASSERT_FALSE(cases.empty());
    for (const test::ExpressionCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ExpressionPtr compiled = compileExpression(c.expr);
        // A case that compiles to nothing has no tree whose entry points could be compared.
        if (!compiled)
            continue;
        const PropertyMap *properties = c.properties ? &*c.properties : nullptr;
        // The contexts below hold pointers to this object, to the case's map and to the tag
        // tables, so all of them are declared outside the inner loop and outlive each evaluation.
        const KeyedProperties keyed = properties ? KeyedProperties(*properties) : KeyedProperties();
        const EvalContext plain{c.zoom, properties, c.geometryType};
        const EvalContext byId{c.zoom, properties, c.geometryType, &keyed};
        // The same properties as a tile layer's tables: names interned into
        // `keys`, no name-keyed map to fall back on.
        std::vector<PropertyKey> keys;
        // Each property becomes one pair of tags, an index into keys and then an index into
        // values. Two properties give the tags 0, 0, 1, 1, and the pair count passed on is 4 / 2 =
        // 2.
        std::vector<Value> values;
        std::vector<std::uint32_t> tags;
        if (properties) {
            for (const auto &[name, v] : *properties) {
                tags.push_back(static_cast<std::uint32_t>(keys.size()));
                tags.push_back(static_cast<std::uint32_t>(values.size()));
                keys.push_back(internPropertyKey(name));
                values.push_back(v);
            }
        }
        const IndexedProperties indexed{keys.data(), values.data(), tags.data(), static_cast<std::uint32_t>(tags.size() / 2)};
        // With the name map null, a property can be found only through the index tables. A case
        // without properties passes no table either, so lookups must cope with having no source at
        // all.
        const EvalContext byIndex{c.zoom, nullptr, c.geometryType, nullptr, properties ? &indexed : nullptr};
        const Value value = compiled->evaluate(plain);
        const json expected = test::encodeValue(value);
        // The plain context is in the list too, because the typed entry points have to agree with
        // the plain result even when no keyed lookup is involved.
        for (const EvalContext &context : {plain, byId, byIndex}) {
            EXPECT_TRUE(test::sameResult(test::encodeValue(compiled->evaluate(context)), expected, 0.0));
            EXPECT_EQ(compiled->evaluateTruthy(context), isTruthy(value));
            const std::optional<double> number = compiled->evaluateAsNumber(context);
            const std::optional<double> wantNumber = toNumber(value);
            ASSERT_EQ(number.has_value(), wantNumber.has_value());
            // NaN is unequal to itself, so when a NaN is wanted only the presence of a number is
            // checked, by the assertion above.
            if (number && !std::isnan(*wantNumber))
                EXPECT_EQ(*number, *wantNumber);
            const std::optional<Colour> colour = compiled->evaluateAsColour(context);
            const std::optional<Colour> wantColour = toColour(value);
            ASSERT_EQ(colour.has_value(), wantColour.has_value());
            // The components are compared exactly: the typed path has to reach the same doubles as
            // converting the plain value, not merely close ones.
            if (colour) {
                EXPECT_EQ(colour->red, wantColour->red);
                EXPECT_EQ(colour->green, wantColour->green);
                EXPECT_EQ(colour->blue, wantColour->blue);
                EXPECT_EQ(colour->alpha, wantColour->alpha);
            }
        }
    }
}

TEST(StyleExpression, KeyedPropertiesFindAddAndReplace)
{
    KeyedProperties keyed(PropertyMap{{"b", Value(2.0)}, {"a", Value("x")}});
    const PropertyKey a = internPropertyKey("a");
    const PropertyKey b = internPropertyKey("b");
    const PropertyKey c = internPropertyKey("keyed-test-c");
    // Interning a name again must give the same key and another name a different one, since
    // lookups compare keys in place of names.
    EXPECT_EQ(internPropertyKey("a"), a);
    EXPECT_NE(a, b);
    ASSERT_NE(keyed.find(a), nullptr);
    EXPECT_EQ(keyed.find(a)->string(), "x");
    EXPECT_EQ(keyed.find(b)->number(), 2.0);
    // The name is interned, but the set holds no value for it: having a key does not mean having
    // the property.
    EXPECT_EQ(keyed.find(c), nullptr);
    // The first set adds a key the object did not have and the second replaces a value, here even
    // with one of another kind. The value of b is read again afterwards to show that neither call
    // disturbed its neighbours.
    keyed.set(c, Value(true));
    keyed.set(a, Value(5.0));
    EXPECT_TRUE(keyed.find(c)->boolean());
    EXPECT_EQ(keyed.find(a)->number(), 5.0);
    EXPECT_EQ(keyed.find(b)->number(), 2.0);
    // Keyed properties answer in place of the map.
    const PropertyMap other{{"a", Value(1.0)}};
    // The map says a is 1 and the keyed set says 5, so a result of 5 shows which one was asked.
    // The filter below looks for a key that only the keyed set holds.
    const EvalContext context{0.0, &other, 0, &keyed};
    EXPECT_EQ(compileExpression(json::parse(R"(["get", "a"])"))->evaluate(context).number(), 5.0);
    EXPECT_TRUE(passesFilter(compileExpression(json::parse(R"(["has", "keyed-test-c"])")), context));
}

// Features of every pair count up to seven, the key asked for at each
// position, absent, or named twice (the later pair wins): find answers
// what the last pair naming the key holds.
TEST(StyleExpression, IndexedPropertiesFindTheLastPairNamingTheKey)
{
    const PropertyKey asked = internPropertyKey("indexed-test-asked");
    const PropertyKey other = internPropertyKey("indexed-test-other");
    // Layer key 0 is the asked key, 1 another; value v holds the number v.
    const std::vector<PropertyKey> keys{asked, other};
    // Pair p below always points at value p, so the number found tells which pair the lookup
    // stopped at.
    std::vector<Value> values;
    for (int v = 0; v < 8; ++v)
        values.emplace_back(static_cast<double>(v));
    for (std::uint32_t count = 0; count <= 7; ++count) {
        // Bit p of `at` set: pair p names the asked key.
        for (std::uint32_t at = 0; at < (1u << count); ++at) {
            std::vector<std::uint32_t> tags;
            int last = -1;
            for (std::uint32_t p = 0; p < count; ++p) {
                const bool names = (at >> p) & 1u;
                tags.push_back(names ? 0 : 1);
                tags.push_back(p);
                if (names)
                    last = static_cast<int>(p);
            }
            // For count 0 the tag vector is empty and its data pointer may be null, so find must
            // not read through it before looking at the count.
            const IndexedProperties indexed{keys.data(), values.data(), tags.data(), count};
            const Value *found = indexed.find(asked);
            SCOPED_TRACE("pairs " + std::to_string(count) + ", asked at " + std::to_string(at));
            if (last < 0) {
                EXPECT_EQ(found, nullptr);
            } else {
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(found->number(), last);
            }
            // This key must match no pair, whichever of the two names the pairs carry.
            EXPECT_EQ(indexed.find(kUnaskedPropertyKey), nullptr);
        }
    }
}

// Equality follows the usual rule that NaN equals nothing, itself included, but <= and >= hold for
// it, as they do when each is the negation of the opposite strict comparison: 3 < NaN is false, so
// NaN <= 3 comes out true. Rewriting them as "less or equal" in plain floating point would change
// which features a filter keeps.
TEST(StyleExpression, NaNComparesOnlyByOrder)
{
    const PropertyMap properties{{"n", Value(kNaN)}};
    EXPECT_FALSE(isTruthy(evaluate(json::parse(R"(["==", ["get", "n"], ["get", "n"]])"), &properties)));
    EXPECT_TRUE(isTruthy(evaluate(json::parse(R"(["!=", ["get", "n"], ["get", "n"]])"), &properties)));
    EXPECT_TRUE(isTruthy(evaluate(json::parse(R"(["<=", ["get", "n"], 3])"), &properties)));
    EXPECT_TRUE(isTruthy(evaluate(json::parse(R"([">=", ["get", "n"], 3])"), &properties)));
    EXPECT_FALSE(isTruthy(evaluate(json::parse(R"(["<", ["get", "n"], 3])"), &properties)));
    // A NaN also counts as false when it is used as a condition.
    EXPECT_FALSE(isTruthy(evaluate(json::parse(R"(["get", "n"])"), &properties)));
}

TEST(StyleExpression, NaNInputOfAOneStopInterpolation)
{
    // A NaN input is neither at or below the first stop nor at or above the
    // last; a single stop must still give its own output.
    const PropertyMap properties{{"n", Value(kNaN)}};
    struct Case {
        const char *expression;
        double zoom;
        double expected;
    };
    // The first two cases get their NaN from the property n. The third is a stops function without
    // a property, so its NaN arrives as the context's zoom.
    const Case cases[] = {
        {R"(["interpolate", ["linear"], ["get", "n"], 5, 7])", 0.0, 7.0},
        {R"(["interpolate", ["exponential", 2], ["get", "n"], 5, 7])", 0.0, 7.0},
        {R"({"stops": [[5, 7]]})", kNaN, 7.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        const Value value = evaluate(json::parse(c.expression), &properties, c.zoom);
        ASSERT_EQ(value.kind(), Value::Kind::Number);
        EXPECT_EQ(value.number(), c.expected);
    }
    // The fallback is blue and the stop is red, so red at 1 and blue at 0 prove that the stop's
    // own colour came back and not the fallback.
    const Colour colour =
        evaluateColour(compileExpression(json::parse(R"(["interpolate", ["linear"], ["get", "n"], 5, "#ff0000"])")),
                       EvalContext{0.0, &properties, 1}, Colour{0, 0, 1, 1});
    EXPECT_EQ(colour.red, 1.0);
    EXPECT_EQ(colour.blue, 0.0);
}

// The fallback 7 is not among the stored values, so getting 7 shows that it was used. It stands in
// for infinite and NaN results, for the text "Infinity" and for a null expression, while the text
// "2.5" is converted and kept.
TEST(StyleExpression, EvaluateNumberFallsBackOnNonFiniteResults)
{
    const PropertyMap properties{{"inf", Value(kInf)}, {"nan", Value(kNaN)}, {"text", Value("Infinity")}, {"ok", Value("2.5")}};
    const EvalContext context{0.0, &properties, 0};
    EXPECT_EQ(evaluateNumber(compileExpression(json::parse(R"(["get", "inf"])")), context, 7.0), 7.0);
    EXPECT_EQ(evaluateNumber(compileExpression(json::parse(R"(["get", "nan"])")), context, 7.0), 7.0);
    EXPECT_EQ(evaluateNumber(compileExpression(json::parse(R"(["get", "text"])")), context, 7.0), 7.0);
    EXPECT_EQ(evaluateNumber(compileExpression(json::parse(R"(["get", "ok"])")), context, 7.0), 2.5);
    EXPECT_EQ(evaluateNumber(nullptr, context, 7.0), 7.0);
    // An interpolation whose exponential base overflows yields NaN, which falls back too.
    EXPECT_EQ(evaluateNumber(compileExpression(json::parse(R"(["interpolate", ["exponential", 1e300], ["zoom"], 0, 0, 10, 1])")),
                             EvalContext{5.0, nullptr, 0}, 7.0),
              7.0);
}

TEST(StyleExpression, EvaluateColourFallsBack)
{
    // The four components all differ, so a check of one component is enough to recognise the
    // fallback, and none of them equals a component of the red parsed below.
    const Colour fallback{0.1, 0.2, 0.3, 0.4};
    const EvalContext context;
    const Colour fromNull = evaluateColour(nullptr, context, fallback);
    EXPECT_EQ(fromNull.blue, 0.3);
    const Colour fromWord = evaluateColour(compileExpression("nonsense"), context, fallback);
    EXPECT_EQ(fromWord.alpha, 0.4);
    // A number is a valid expression but has no conversion to a colour, so it falls back just as
    // an unknown word does.
    const Colour fromNumber = evaluateColour(compileExpression(5), context, fallback);
    EXPECT_EQ(fromNumber.red, 0.1);
    const Colour parsed = evaluateColour(compileExpression("#ff0000"), context, fallback);
    EXPECT_EQ(parsed.red, 1.0);
    EXPECT_EQ(parsed.alpha, 1.0);
}

// Elements that do not convert to a number are dropped and the others close up, so positions can
// shift: [2, "x", "3"] gives two numbers. In the second list true counts as 1, null is dropped and
// "50%" becomes 0.5.
TEST(StyleExpression, EvaluateNumberListKeepsConvertibleElements)
{
    const EvalContext context;
    EXPECT_EQ(evaluateNumberList(compileExpression(json::parse(R"(["literal", [2, "x", "3"]])")), context),
              (std::vector<double>{2, 3}));
    EXPECT_EQ(evaluateNumberList(compileExpression(json::parse(R"([2, true, null, "50%"])")), context),
              (std::vector<double>{2, 1, 0.5}));
    // A single number is not wrapped into a list of one; anything but a list gives an empty
    // result, as does a null expression.
    EXPECT_TRUE(evaluateNumberList(compileExpression(5), context).empty());
    EXPECT_TRUE(evaluateNumberList(nullptr, context).empty());
    // JSON has no way to write infinity, so it is brought in through a property.
    const PropertyMap properties{{"dash", Value(ValueList{Value(kInf), Value(1.0)})}};
    const std::vector<double> kept =
        evaluateNumberList(compileExpression(json::parse(R"(["get", "dash"])")), EvalContext{0, &properties, 0});
    ASSERT_EQ(kept.size(), 2u); // no finiteness test on list elements
    EXPECT_TRUE(std::isinf(kept[0]));
}

// No filter at all lets a feature pass, whereas a filter that gives a false value stops it. The
// comparison fails because the context carries no properties, 0 is false, and a non-empty text is
// true.
TEST(StyleExpression, PassesFilter)
{
    EXPECT_TRUE(passesFilter(nullptr, EvalContext{}));
    EXPECT_FALSE(passesFilter(compileExpression(json::parse(R"(["==", "class", "park"])")), EvalContext{}));
    EXPECT_FALSE(passesFilter(compileExpression(0), EvalContext{}));
    EXPECT_TRUE(passesFilter(compileExpression("x"), EvalContext{}));
}

TEST(StyleExpression, CompilerFoldsConstantColoursAndKeepsWords)
{
    // The argument converts to a JSON string and is not parsed as JSON text. A string that reads
    // as a colour comes out as a colour value; the words and the blank below do not, and remain
    // strings.
    const Value colour = evaluate("rgba(0, 0, 0, 0.4)");
    ASSERT_EQ(colour.kind(), Value::Kind::Colour);
    EXPECT_DOUBLE_EQ(colour.colour().alpha, 0.4);
    EXPECT_EQ(evaluate("park").kind(), Value::Kind::String);
    EXPECT_EQ(evaluate(" ").kind(), Value::Kind::String);
    EXPECT_EQ(evaluate(true).kind(), Value::Kind::Bool);
    EXPECT_EQ(evaluate(3).number(), 3.0);
}

TEST(StyleExpression, ConversionOperatorsWithoutOperandCompileToNothing)
{
    for (const char *op : {"to-number", "to-string", "to-color", "to-boolean"}) {
        SCOPED_TRACE(op);
        // The result is a null pointer and not a tree that gives null, so a caller such as
        // evaluateColour takes its fallback. With one operand the same operator compiles.
        EXPECT_EQ(compileExpression(json::array({op})), nullptr);
        EXPECT_NE(compileExpression(json::array({op, 1})), nullptr);
    }
    // Inside another operator the empty operand evaluates to null.
    EXPECT_TRUE(evaluate(json::parse(R"(["coalesce", ["to-number"], "x"])")).string() == "x");
}

// The compiler turns text that reads as a colour into a colour, but makeConstant must not, so code
// that builds a constant directly gets back the value it gave.
TEST(StyleExpression, MakeConstantKeepsTextAsText)
{
    const ExpressionPtr constant = makeConstant(Value("#ffffff"));
    const Value value = constant->evaluate(EvalContext{});
    ASSERT_EQ(value.kind(), Value::Kind::String);
    EXPECT_EQ(value.string(), "#ffffff");
}

TEST(StyleExpression, OnlyTheFirstMatchingBranchIsEvaluated)
{
    // The unknown operator of the later branch would give null, so a result
    // proves the branch order was kept.
    const PropertyMap properties{{"k", Value(2.0)}};
    // The value 2 matches both the label list [1, 2] and the later label 2, so the answer depends
    // on the order in which the labels are tried.
    EXPECT_EQ(evaluate(json::parse(R"(["match", ["get", "k"], [1, 2], "first", 2, "second", "none"])"), &properties).string(),
              "first");
    // The conditions false, 0 and the empty string all count as false, which passes over the
    // outputs 1, 2 and 3. The property k is 2, which counts as true, so the fourth pair gives the
    // result.
    EXPECT_EQ(evaluate(json::parse(R"(["case", false, 1, 0, 2, "", 3, ["get", "k"], "hit", "miss"])"), &properties).string(),
              "hit");
}

TEST(StyleExpression, HostileNestingNeitherCrashesNorLoops)
{
    // Tens of thousands of nested operators: the compiler cuts the tree at a
    // fixed depth, so compiling and evaluating stay within the stack.
    const int depth = 50000;
    // The text is put together by loops because the nesting has to be far deeper than the
    // compiler's limit: 50000 openings, the innermost true, then as many closing brackets.
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "[\"!\",";
    text += "true";
    text.append(depth, ']');
    const json nested = json::parse(text);
    const ExpressionPtr compiled = compileExpression(nested);
    ASSERT_NE(compiled, nullptr);
    // Only the kind is checked. Since the tree is cut before it reaches the innermost true, the
    // result need not be that value negated 50000 times.
    const Value value = compiled->evaluate(EvalContext{});
    EXPECT_EQ(value.kind(), Value::Kind::Bool);

    // Arrays that start with a number are lists and not operator calls, so this nesting takes
    // another path through the compiler. The outermost list must survive the cut.
    std::string lists;
    for (int i = 0; i < depth; ++i)
        lists += "[1,";
    lists += "2";
    lists.append(depth, ']');
    const ExpressionPtr compiledLists = compileExpression(json::parse(lists));
    EXPECT_EQ(compiledLists->evaluate(EvalContext{}).kind(), Value::Kind::List);

    // Inside literal the brackets are data, which the compiler does not treat as operators, so
    // their depth has to be bounded as well. The one extra closing bracket ends the literal call
    // itself.
    std::string literal = "[\"literal\",";
    for (int i = 0; i < depth; ++i)
        literal += "[";
    literal.append(depth, ']');
    literal += "]";
    EXPECT_EQ(evaluate(json::parse(literal)).kind(), Value::Kind::List);
}

TEST(StyleExpression, WrongArgumentTypesNeverThrow)
{
    // Every operator with operands of every JSON kind in every position.
    const char *operators[] = {"literal",
                               "get",
                               "has",
                               "!has",
                               "zoom",
                               "geometry-type",
                               "==",
                               "!=",
                               "<",
                               "<=",
                               ">",
                               ">=",
                               "all",
                               "any",
                               "none",
                               "!",
                               "in",
                               "!in",
                               "match",
                               "case",
                               "coalesce",
                               "step",
                               "interpolate",
                               "interpolate-hcl",
                               "interpolate-lab",
                               "to-number",
                               "to-string",
                               "to-color",
                               "to-boolean",
                               "rgb",
                               "rgba",
                               "unknown"};
    // The set mixes scalars, a text that is a colour, empty and filled containers, a stops
    // function and two real expressions, so that an operand can fail at compile time or only once
    // it is evaluated.
    const json operands[] = {nullptr,
                             true,
                             1.5,
                             -3,
                             "x",
                             "#fff",
                             json::array(),
                             json::array({1, 2}),
                             json::object(),
                             json{{"stops", json::array({json::array({1, 2})})}},
                             json::array({"get", "k"}),
                             json::array({"zoom"})};
    // The name k gives a text here and NaN in the next map, so the same compiled tree meets
    // operands of different kinds.
    const PropertyMap properties{{"k", Value("v")}, {"x", Value(1.0)}};
    // Non-finite numbers from a tile and a NaN zoom reach every operand too.
    const PropertyMap nonFinite{{"k", Value(kNaN)}, {"x", Value(kInf)}};
    for (const char *op : operators) {
        for (const json &a : operands) {
            for (const json &b : operands) {
                // The count includes the operator, so an expression has from none to four
                // operands, taken in turn from a and b: count 4 gives [op, a, b, a]. Over 32
                // operators and 12 by 12 operand pairs that makes 23040 expressions.
                for (std::size_t count = 1; count <= 5; ++count) {
                    json expression = json::array({op});
                    for (std::size_t i = 1; i < count; ++i)
                        expression.push_back(i % 2 ? a : b);
                    // Compiling to nothing is a permitted outcome and the values are ignored; only
                    // an exception fails the test. The evaluations cover ordinary properties, a
                    // default context, a NaN zoom and an infinite negative zoom.
                    EXPECT_NO_THROW({
                        const ExpressionPtr compiled = compileExpression(expression);
                        if (compiled) {
                            compiled->evaluate(EvalContext{3.0, &properties, 2});
                            compiled->evaluate(EvalContext{});
                            compiled->evaluate(EvalContext{kNaN, &nonFinite, 1});
                            compiled->evaluate(EvalContext{-kInf, &nonFinite, 3});
                        }
                    }) << expression.dump();
                }
            }
        }
    }
}

// Evaluation must not change the tree, because all the threads share it without a lock. Each of
// them builds its own properties and context.
TEST(StyleExpression, OneTreeEvaluatesFromManyThreads)
{
    const ExpressionPtr tree = compileExpression(json::parse(R"(
        ["interpolate", ["linear"], ["get", "n"], 0, "#000000", 100, "#ffffff"])"));
    std::vector<std::thread> threads;
    // Every thread writes to its own element only and the vector is never resized, so no lock is
    // needed. The elements are read after all the threads have been joined.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by copy because the loop changes t while the threads run;
        // everything captured by reference outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i <= 100; ++i) {
                const PropertyMap properties{{"n", Value(static_cast<double>(i))}};
                const Colour c = evaluateColour(tree, EvalContext{0, &properties, 1}, Colour{});
                // From black at 0 to white at 100 the red component is i / 100, so n = 25 must
                // give 0.25. The small tolerance covers the rounding in the interpolation.
                if (std::fabs(c.red - i / 100.0) > 1e-12)
                    ++failures[t];
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}

} // namespace
} // namespace vesk::style
