// Field statistics, class breaks, class lookup, value lists and colour
// ramps, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gis/measures/ColourRamps.h"
#include "gis/measures/FieldStatistics.h"
#include "gis/measures/ValueLists.h"

using namespace vesk::gis;

namespace {

// Values are stored as given, with no check against `type`; the value list tests rely on this to
// put integers and booleans in a text field. Ids start at 1, so they differ from the positions the
// functions under test take.
FeatureSet oneField(FieldType type, std::vector<Value> values)
{
    FeatureSet set;
    set.kind = GeometryKind::Point;
    set.fields = {{"v", type}};
    int64_t id = 1;
    for (Value &v : values)
        set.features.push_back({id++, makePoint(0, 0), {std::move(v)}});
    return set;
}

const double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

// The null and the NaN both count as null, which leaves 1, 2 and 4: sum 7, mean 7/3, median 2. The
// squared deviations are 16/9, 1/9 and 25/9, together 42/9; divided by the count 3, not by 2, they
// give the 14/9 under the root.
TEST(FieldStatistics, DoubleFieldWithNullsAndNaN)
{
    const FeatureSet set = oneField(FieldType::Double, {1.0, 2.0, Value{}, notANumber, 4.0});
    // A null selection means all features.
    const vesk::gis::measures::FieldStats s = vesk::gis::measures::fieldStatistics(set, 0, nullptr);
    EXPECT_EQ(s.featureCount, 5);
    EXPECT_EQ(s.nullCount, 2);
    EXPECT_EQ(s.uniqueCount, 3);
    EXPECT_TRUE(s.isNumeric);
    EXPECT_DOUBLE_EQ(*s.min, 1.0);
    EXPECT_DOUBLE_EQ(*s.max, 4.0);
    EXPECT_DOUBLE_EQ(*s.sum, 7.0);
    EXPECT_DOUBLE_EQ(*s.mean, 7.0 / 3.0);
    EXPECT_DOUBLE_EQ(*s.median, 2.0);
    EXPECT_NEAR(*s.stdDev, std::sqrt(14.0 / 9.0), 1e-12);
}

TEST(FieldStatistics, BadIndexTextFieldEvenMedianAndSelection)
{
    const FeatureSet numbers = oneField(FieldType::Integer, {int64_t(1), int64_t(2), int64_t(3), int64_t(4)});
    // The set has one field, so 0 is the only valid index. One index on either side of it gives
    // empty statistics, with even the feature count at 0.
    for (const int bad : {-1, 1}) {
        const vesk::gis::measures::FieldStats s = vesk::gis::measures::fieldStatistics(numbers, bad, nullptr);
        EXPECT_EQ(s.featureCount, 0);
        EXPECT_FALSE(s.isNumeric);
        EXPECT_FALSE(s.min.has_value());
    }
    // With an even count the median is the mean of the middle two: (2 + 3) / 2.
    EXPECT_DOUBLE_EQ(*vesk::gis::measures::fieldStatistics(numbers, 0, nullptr).median, 2.5);

    // Statistics go by the field's type and do not parse text: "3" adds nothing numeric here,
    // whereas numericValues() would convert it.
    const FeatureSet texts = oneField(FieldType::Text, {std::string("3"), std::string("x")});
    const vesk::gis::measures::FieldStats t = vesk::gis::measures::fieldStatistics(texts, 0, nullptr);
    EXPECT_EQ(t.uniqueCount, 2);
    EXPECT_FALSE(t.isNumeric);
    EXPECT_FALSE(t.min.has_value());

    const FeatureSet three = oneField(FieldType::Integer, {int64_t(10), int64_t(20), int64_t(30)});
    // The selection holds positions, not ids, in any order. Positions 2 and 0 give 30 + 10 = 40,
    // and 99 is past the end and is skipped without being counted.
    const std::vector<std::size_t> selection{2, 0, 99};
    const vesk::gis::measures::FieldStats picked = vesk::gis::measures::fieldStatistics(three, 0, &selection);
    EXPECT_EQ(picked.featureCount, 2);
    EXPECT_DOUBLE_EQ(*picked.sum, 40.0);
}

// `expected` lists the upper bound of each class, so the last one is the largest finite value. It
// may be shorter than `classes` when bounds coincide or there are too few values.
struct BreaksCase {
    const char *what;
    std::vector<double> values;
    int classes;
    vesk::gis::measures::ClassMethod method;
    std::vector<double> expected;
};

TEST(ClassBreaks, HandCheckedCases)
{
    // For the quantile case the indices are ceil(11i/5)-1 = 2, 4, 6, 8, 10, and as each value
    // equals its index the breaks match those of equal intervals.
    const std::vector<double> zeroToTen{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // In the standard deviation case the mean is 5 and the deviation 2 (squares sum to 32, over 8
    // values), so the breaks are 5 - 2, 5, 5 + 2 and the maximum 9. With infinity and NaN dropped,
    // only 0 and 10 are left to split, at 5. No values, no classes and an unknown method all give
    // an empty list rather than an error.
    const std::vector<BreaksCase> cases = {
        {"equal interval 0..10", zeroToTen, 5, vesk::gis::measures::ClassMethod::EqualInterval, {2, 4, 6, 8, 10}},
        {"quantile 0..10", zeroToTen, 5, vesk::gis::measures::ClassMethod::Quantile, {2, 4, 6, 8, 10}},
        {"all equal, equal interval", {1, 1, 1, 1}, 5, vesk::gis::measures::ClassMethod::EqualInterval, {1}},
        {"all equal, quantile", {1, 1, 1, 1}, 5, vesk::gis::measures::ClassMethod::Quantile, {1}},
        {"all equal, natural", {1, 1, 1, 1}, 5, vesk::gis::measures::ClassMethod::NaturalBreaks, {1}},
        {"all equal, deviation", {1, 1, 1, 1}, 5, vesk::gis::measures::ClassMethod::StandardDeviation, {1}},
        {"standard deviation", {2, 4, 4, 4, 5, 5, 7, 9}, 4, vesk::gis::measures::ClassMethod::StandardDeviation, {3, 5, 7, 9}},
        {"natural breaks, more classes than values", {1, 2, 3}, 5, vesk::gis::measures::ClassMethod::NaturalBreaks, {1, 2, 3}},
        {"natural breaks, three clusters",
         {1, 2, 3, 10, 11, 12, 20, 21, 22},
         3,
         vesk::gis::measures::ClassMethod::NaturalBreaks,
         {3, 12, 22}},
        {"natural breaks, unsorted input",
         {22, 1, 11, 3, 21, 2, 12, 20, 10},
         3,
         vesk::gis::measures::ClassMethod::NaturalBreaks,
         {3, 12, 22}},
        {"non-finite values are dropped",
         {notANumber, 0, std::numeric_limits<double>::infinity(), 10},
         2,
         vesk::gis::measures::ClassMethod::EqualInterval,
         {5, 10}},
        {"no values", {}, 3, vesk::gis::measures::ClassMethod::Quantile, {}},
        {"no classes", {1, 2, 3}, 0, vesk::gis::measures::ClassMethod::EqualInterval, {}},
        {"unknown method", {1, 2, 3}, 2, static_cast<vesk::gis::measures::ClassMethod>(9), {}},
        {"one class", {3, 1, 2}, 1, vesk::gis::measures::ClassMethod::NaturalBreaks, {3}},
        // Quantile of 4 values in 3 classes: indices ceil(4i/3)-1 = 1, 2, 3.
        {"quantile with a repeat merged", {1, 5, 5, 9}, 3, vesk::gis::measures::ClassMethod::Quantile, {5, 9}},
    };
    for (const BreaksCase &c : cases) {
        const std::vector<double> got = vesk::gis::measures::classBreaks(c.values, c.classes, c.method);
        // The sizes must agree before the loop, which indexes `expected` by the length of `got`.
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-12) << c.what << " break " << i;
    }
}

TEST(ClassBreaks, NaturalBreaksSamplesLargeInputsAndKeepsTheExtremes)
{
    // 3000 values in two tight groups far apart: the sample keeps both ends
    // and the split lies between the groups.
    std::vector<double> values;
    for (int i = 0; i < 1500; ++i)
        values.push_back(i * 0.001);
    for (int i = 0; i < 1500; ++i)
        values.push_back(1000.0 + i * 0.001);
    // The values arrive sorted, 0 to 1.499 and then 1000 to 1001.499.
    const std::vector<double> breaks =
        vesk::gis::measures::classBreaks(values, 2, vesk::gis::measures::ClassMethod::NaturalBreaks);
    ASSERT_EQ(breaks.size(), 2u);
    // The bound is looser than the group's end at 1.499, because the sample need not hold that
    // very value.
    EXPECT_LT(breaks[0], 2.0);
    // The last break must be the true maximum, not merely the largest value a sample happened to
    // pick; otherwise the top values would lie above every class.
    EXPECT_DOUBLE_EQ(breaks[1], 1000.0 + 1499 * 0.001);
}

// A value equal to a break belongs to the class that break closes: 2 is in class 0 and 4 in class
// 1, while 5 goes on to the break at 6. A value above the last break, or NaN, falls into the last
// class. Without breaks there is no class, hence -1.
TEST(ClassOf, LooksUpTheFirstBreakNotBelow)
{
    const std::vector<double> breaks{2, 4, 6};
    const std::vector<std::pair<double, int>> cases{{5, 2}, {7, 2}, {1, 0}, {2, 0}, {4, 1}, {notANumber, 2}};
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(vesk::gis::measures::classOf(value, breaks), expected) << value;
    EXPECT_EQ(vesk::gis::measures::classOf(3, {}), -1);
}

// Index 19 is the last entry of the palette; 20 starts again at entry 0, and 21 gives entry 1.
TEST(CategoricalColour, RepeatsEveryTwentyEntries)
{
    EXPECT_EQ(vesk::gis::measures::categoricalColour(0), (vesk::gis::measures::Rgb{0x4e, 0x79, 0xa7}));
    EXPECT_EQ(vesk::gis::measures::categoricalColour(19), (vesk::gis::measures::Rgb{0x17, 0xbe, 0xcf}));
    EXPECT_EQ(vesk::gis::measures::categoricalColour(21), (vesk::gis::measures::Rgb{0xf2, 0x8e, 0x2b}));
    EXPECT_EQ(vesk::gis::measures::categoricalColour(20), vesk::gis::measures::categoricalColour(0));
}

TEST(ColourRamp, SamplesEvenlyWithHalvesRoundedAway)
{
    // A single colour comes from inside the ramp, not from one of its ends; two colours are
    // exactly the ends, as `viridisEnds` shows.
    EXPECT_EQ(vesk::gis::measures::colourRamp("Viridis", 1), (std::vector<vesk::gis::measures::Rgb>{{33, 145, 140}}));
    EXPECT_EQ(vesk::gis::measures::colourRamp("Grays", 3),
              (std::vector<vesk::gis::measures::Rgb>{{247, 247, 247}, {142, 142, 142}, {37, 37, 37}}));
    // The second colour lies midway between the first and the third: (239 + 107) / 2 = 173, (243 +
    // 174) / 2 = 208.5, rounded to 209, and (255 + 214) / 2 = 234.5, rounded to 235. Truncating,
    // or rounding halves to even, would fail here.
    EXPECT_EQ(
        vesk::gis::measures::colourRamp("Blues", 5),
        (std::vector<vesk::gis::measures::Rgb>{{239, 243, 255}, {173, 209, 235}, {107, 174, 214}, {58, 122, 181}, {8, 69, 148}}));
    const std::vector<vesk::gis::measures::Rgb> viridisEnds{{68, 1, 84}, {253, 231, 37}};
    // An unknown name falls back to Viridis instead of giving an empty ramp, so a misspelt name is
    // not noticed by the size of the result.
    EXPECT_EQ(vesk::gis::measures::colourRamp("no such ramp", 2), viridisEnds);
    EXPECT_EQ(vesk::gis::measures::colourRamp("viridis", 2), viridisEnds) << "names are case-sensitive";
    EXPECT_TRUE(vesk::gis::measures::colourRamp("Viridis", 0).empty());
    EXPECT_TRUE(vesk::gis::measures::colourRamp("Viridis", -3).empty());
    // A stop position inside the ramp is hit exactly: Yellow-Orange-Red's
    // inner stops sit at 0.33 and 0.66, so t = 0.5 lies between them.
    EXPECT_EQ(vesk::gis::measures::colourRamp("Yellow-Orange-Red", 3)[1], (vesk::gis::measures::Rgb{253, 172, 76}));
    EXPECT_EQ(vesk::gis::measures::colourRamps().size(), 12u);
}

TEST(ValueLists, NumericValuesSkipWhatDoesNotConvert)
{
    // Of these, "x" and the null are skipped, and true converts to 1.
    FeatureSet set = oneField(FieldType::Text, {std::string("1.5"), std::string("x"), Value{}, int64_t(7), true});
    set.features.push_back({9, makePoint(0, 0), {}}); // a short value list
    // Results keep feature order but leave no gaps, so a position in the list is not a feature's
    // position.
    EXPECT_EQ(vesk::gis::measures::numericValues(set, 0), (std::vector<double>{1.5, 7.0, 1.0}));
    EXPECT_TRUE(vesk::gis::measures::numericValues(set, 1).empty());
    EXPECT_TRUE(vesk::gis::measures::numericValues(set, -1).empty());
}

TEST(ValueLists, UniqueValuesGroupByTextSortAndStopAtTheLimit)
{
    // Of three distinct letters two are returned. The last feature, a second "a", comes after "c"
    // and is still counted: the limit caps the groups, not the features read.
    const FeatureSet letters =
        oneField(FieldType::Text, {std::string("a"), std::string("b"), std::string("c"), std::string("a")});
    const auto limited = vesk::gis::measures::uniqueValues(letters, 0, 2);
    ASSERT_EQ(limited.size(), 2u);
    EXPECT_EQ(std::get<vesk::gis::Text>(limited[0].value), "a");
    EXPECT_EQ(limited[0].count, 2);
    EXPECT_EQ(std::get<vesk::gis::Text>(limited[1].value), "b");
    EXPECT_EQ(limited[1].count, 1);

    // Eight values make five groups with counts 1, 2, 2, 1 and 2. The empty text and the text
    // "null" are ordinary values and must not merge with the real null.
    FeatureSet mixed = oneField(FieldType::Text, {std::string("b"), Value{}, std::string(""), std::string("null"),
                                                  std::string("5"), int64_t(5), notANumber, std::string("b")});
    const auto groups = vesk::gis::measures::uniqueValues(mixed, 0, 256);
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(std::get<vesk::gis::Text>(groups[0].value), "");
    EXPECT_EQ(std::get<vesk::gis::Text>(groups[1].value), "5");
    EXPECT_EQ(groups[1].count, 2) << "the text 5 and the integer 5 are one group";
    EXPECT_EQ(std::get<vesk::gis::Text>(groups[2].value), "b");
    EXPECT_EQ(groups[2].count, 2);
    EXPECT_EQ(std::get<vesk::gis::Text>(groups[3].value), "null");
    EXPECT_TRUE(isNull(groups[4].value)) << "nulls sort last";
    EXPECT_EQ(groups[4].count, 2) << "null and NaN share one group";
    // The set has one field, so index 3 does not exist and the result is empty.
    EXPECT_TRUE(vesk::gis::measures::uniqueValues(mixed, 3, 256).empty());
}
