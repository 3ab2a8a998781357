// The text of an attribute value: any bytes kept exactly in place or on the
// heap, ordered and hashed like std::string; and a layer whose values are
// hostile (extreme numbers, boundary lengths, invalid UTF-8, NULs) copied,
// moved, sorted, written with GDAL and read back without a byte changed.
#include "gis/FeatureSet.h"
#include "gis/Text.h"
#include "gis/Value.h"
#include "gis/VectorExport.h"
#include "gis/VectorImport.h"

#include <cpl_string.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tests/gis/GisTestTools.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis;

namespace {

// Texts around the in-place limit and well past it, with bytes no UTF-8
// reader accepts and NULs inside.
std::vector<std::string> hostileTexts()
{
    // The explicit lengths keep what follows an embedded NUL: "nul\0in place" is 12 bytes, while a
    // string built from the pointer alone would stop after 3. The entries must stay distinct,
    // since a test below counts them in a set, and adding one with a NUL or invalid UTF-8 changes
    // the number of features dropped in the GeoPackage test.
    return {
        "",
        "a",
        std::string(14, 'b'),
        std::string(15, 'c'),
        std::string(16, 'd'),
        std::string(17, 'e'),
        std::string(10240, 'f') + "end",
        std::string("\xff\xfe\x80 lone", 8),
        std::string("\xc3\x28 bad pair and more than fifteen", 33),
        std::string("\xed\xa0\x80", 3), // a UTF-16 surrogate written as UTF-8
        std::string("nul\0in place", 12),
        std::string("nul\0on the heap, well past fifteen", 34),
        std::string(1, '\0'),
        "Zürich",
        "Zürich and a longer tail",
    };
}

// Comparison functions promise the sign of their result, not its size, so both sides are reduced
// to -1, 0 or 1 before they are compared.
int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Exactly the same value: same alternative, same bits for doubles (so NaN
// equals NaN and -0 differs from 0), same bytes for texts.
::testing::AssertionResult sameValue(const Value &a, const Value &b)
{
    // This check also permits the std::get calls below, which would throw if b held another
    // alternative.
    if (a.index() != b.index())
        return ::testing::AssertionFailure() << "alternative " << a.index() << " against " << b.index();
    if (const double *d = std::get_if<double>(&a)) {
        const double e = std::get<double>(b);
        if (std::memcmp(d, &e, sizeof e) != 0)
            return ::testing::AssertionFailure() << *d << " against " << e;
        return ::testing::AssertionSuccess();
    }
    if (const Text *t = std::get_if<Text>(&a)) {
        const Text &u = std::get<Text>(b);
        if (t->view() != u.view())
            return ::testing::AssertionFailure() << "text of " << t->size() << " bytes against " << u.size();
        return ::testing::AssertionSuccess();
    }
    // What is left here is null, yes/no and whole numbers, for which == is already exact.
    return a == b ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "values differ";
}

// A point layer with one field of each kind; each feature holds one of the
// hostile texts and a run of extreme numbers.
FeatureSet hostileLayer()
{
    FeatureSet set;
    set.name = "hostile";
    set.kind = GeometryKind::Point;
    set.fields = {
        {"label", FieldType::Text}, {"whole", FieldType::Integer}, {"real", FieldType::Double}, {"flag", FieldType::Boolean}};
    // Five whole numbers and seven reals are dealt out by remainder over fifteen texts. Feature 7,
    // for example, gets wholes[2], which is 0, and reals[0], which is -0.0. As 5 and 7 share no
    // factor, no pair of numbers repeats within the layer.
    const int64_t wholes[] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0, -1, 42};
    const double reals[] = {-0.0,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            0.1,
                            -1e308,
                            5e-324};
    const std::vector<std::string> texts = hostileTexts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Feature f;
        // Ids count up from 1 without gaps, so sorting by id later restores the order in which the
        // features were built.
        f.id = int64_t(i) + 1;
        f.geometry = makePoint(8.0 + 0.25 * double(i), 47.0 - 0.125 * double(i));
        f.values = {Value(texts[i]), Value(wholes[i % std::size(wholes)]), Value(reals[i % std::size(reals)]), Value(i % 2 == 0)};
        set.features.push_back(std::move(f));
    }
    // A row of nulls.
    Feature empty;
    // The null row takes the next id, 16 after fifteen texts, and holds a null for every field.
    empty.id = int64_t(texts.size()) + 1;
    empty.geometry = makePoint(1, 2);
    empty.values.assign(set.fields.size(), Value());
    set.features.push_back(std::move(empty));
    return set;
}

// Compares position by position, so a changed order counts as a difference. Ids and values are
// looked at; geometry, fields and layer name are not. The ASSERTs on the sizes guard the indexing
// that follows, and leave just this helper, so the calling test carries on after a failure.
void expectSameLayer(const FeatureSet &a, const FeatureSet &b, const std::string &what)
{
    ASSERT_EQ(a.features.size(), b.features.size()) << what;
    for (std::size_t i = 0; i < a.features.size(); ++i) {
        ASSERT_EQ(a.features[i].values.size(), b.features[i].values.size()) << what;
        EXPECT_EQ(a.features[i].id, b.features[i].id) << what;
        for (std::size_t j = 0; j < a.features[i].values.size(); ++j)
            EXPECT_TRUE(sameValue(a.features[i].values[j], b.features[i].values[j]))
                << what << ": feature " << i << " field " << j;
    }
}

} // namespace

TEST(TextValue, SmallEnoughToHoldOnePerFieldAndFeature)
{
    // Checked while compiling: a change to the layout of Text or Value stops the build instead of
    // failing a run. The 24 bytes are the 16 of the text plus the variant's index, padded to
    // eight.
    static_assert(sizeof(Text) == 16);
    static_assert(sizeof(Value) == 24);
    // A variant moves without throwing only if its alternatives do, so the assertion on Value
    // below rests on this one.
    static_assert(std::is_nothrow_move_constructible_v<Text> && std::is_nothrow_move_assignable_v<Text>);
    static_assert(std::is_nothrow_move_constructible_v<Value>, "vectors of values move, never copy, when they grow");
    // Built from any text, a value is text; from bools and numbers, not.
    const std::string owned = "owned";
    // The index follows the order of the alternatives: null 0, bool 1, whole number 2, double 3,
    // text 4. The literal is the delicate case: a character pointer also converts to bool by a
    // built-in conversion, which would give 1 instead of 4.
    const struct {
        Value value;
        std::size_t index;
    } cases[] = {
        {Value("literal"), 4},
        {Value(owned), 4},
        {Value(std::string("moved")), 4},
        {Value(std::string_view("view")), 4},
        {Value(Text("text")), 4},
        {Value(true), 1},
        {Value(int64_t(3)), 2},
        {Value(2.5), 3},
        {Value(), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.value.index(), c.index);
    // Assigning a text to a value that holds a double must switch the alternative, again to text
    // and not to bool.
    Value assigned = 1.5;
    assigned = "now text";
    EXPECT_EQ(assigned.index(), 4u);
    EXPECT_EQ(textView(assigned), "now text");
    // An empty view therefore does not prove that a value is an empty text; ask isNull or the
    // index when the difference matters.
    EXPECT_EQ(textView(Value(int64_t(7))), "") << "no text for other alternatives";
}

TEST(TextValue, KeepsEveryByteThroughCopiesMovesAndSwaps)
{
    // Each text takes the whole sequence below, so short ones kept in place and long ones on the
    // heap pass through the same copies, moves and swaps.
    for (const std::string &s : hostileTexts()) {
        const Text t(s);
        ASSERT_EQ(t.size(), s.size());
        EXPECT_EQ(t.view(), std::string_view(s));
        EXPECT_EQ(t.str(), s);
        EXPECT_EQ(std::string(t), s);
        EXPECT_EQ(t.empty(), s.empty());
        // For texts with a NUL inside, this terminator is not the first NUL, so a reader of
        // c_str() sees less than size() bytes.
        EXPECT_EQ(t.c_str()[s.size()], '\0') << "a NUL follows the bytes";
        EXPECT_EQ(std::string(t.begin(), t.end()), s);

        Text copy = t;
        EXPECT_EQ(copy.view(), std::string_view(s));
        // Just long texts can show this: bytes kept in place lie inside each object, so their
        // addresses differ anyway. Two texts owning one block would both release it.
        if (s.size() > Text::kInPlace) {
            EXPECT_NE(copy.data(), t.data()) << "a copy of a long text owns its own block";
        }
        Text moved = std::move(copy);
        EXPECT_EQ(moved.view(), std::string_view(s));
        // Stricter than the standard library, which leaves a moved-from string valid but with
        // unspecified contents.
        EXPECT_TRUE(copy.empty()) << "a moved-from text is empty and usable";
        copy = "reused after the move";
        EXPECT_EQ(copy.view(), "reused after the move");

        // The target starts on the heap, so the assignment meets an existing block, whether the
        // new text is short or long.
        Text assigned("something else that is long enough for the heap");
        assigned = t;
        EXPECT_EQ(assigned.view(), std::string_view(s));
        // Assigning a text to itself must not release the block before its bytes have been read.
        Text &self = assigned;
        assigned = self;
        EXPECT_EQ(assigned.view(), std::string_view(s));
        // From here the target goes from t's text to a short one and back by move, so for long
        // texts both changes of storage are covered.
        assigned = Text("short");
        EXPECT_EQ(assigned.view(), "short");
        assigned = std::move(moved);
        EXPECT_EQ(assigned.view(), std::string_view(s));

        Text other("x");
        // For long texts this swaps an in-place text with one on the heap; both must end up with
        // the other's bytes and storage.
        other.swap(assigned);
        EXPECT_EQ(other.view(), std::string_view(s));
        EXPECT_EQ(assigned.view(), "x");

        std::ostringstream out;
        // The stream must receive size() bytes; output that treated the text as a C string would
        // end at the first NUL.
        out << t;
        EXPECT_EQ(out.str(), s);
    }
}

TEST(TextValue, OrdersComparesAndHashesLikeStdString)
{
    // The additions cover a shared prefix ("ab" before "abc"), a difference in the last byte, and
    // a long text that extends the sixteen d's by 0x80. That last byte would be negative if char
    // were compared as signed.
    std::vector<std::string> texts = hostileTexts();
    texts.push_back("abc");
    texts.push_back("abd");
    texts.push_back("ab");
    texts.push_back(std::string(16, 'd') + "\x80");
    for (const std::string &a : texts) {
        for (const std::string &b : texts) {
            // Each pair is tried in both orders, and a text also meets itself. Even then ta and tb
            // are separate objects, so equality has to come from the bytes and not from the
            // address.
            const Text ta(a), tb(b);
            EXPECT_EQ(sign(ta.compare(tb)), sign(a.compare(b)));
            EXPECT_EQ(ta == tb, a == b);
            EXPECT_EQ(ta < tb, a < b) << "bytes order as unsigned, as std::string orders them";
            EXPECT_EQ(ta == b, a == b);
            EXPECT_EQ(b == ta, a == b);
            EXPECT_EQ(ta < std::string_view(b), a < b);
            EXPECT_EQ(sign(compareValues(Value(a), Value(b))), sign(a.compare(b)));
        }
        // Equal texts must hash alike wherever their bytes lie, so the hash has to cover contents,
        // and all of them, including those after a NUL.
        EXPECT_EQ(std::hash<Text>{}(Text(a)), std::hash<std::string>{}(a));
    }
    // Nothing may merge: the empty text and the text of one NUL are different members, and an
    // equality that stopped at the first NUL would lose one of them.
    std::unordered_set<Text> set(texts.begin(), texts.end());
    EXPECT_EQ(set.size(), texts.size());
    for (const std::string &s : texts)
        EXPECT_EQ(set.count(Text(s)), 1u);
}

TEST(TextValue, AHostileLayerSurvivesCopyMoveAndSort)
{
    const FeatureSet original = hostileLayer();
    FeatureSet copy = original;
    expectSameLayer(original, copy, "copy");
    FeatureSet moved = std::move(copy);
    expectSameLayer(original, moved, "move");
    // Growing the vectors moves every value to a new block.
    for (Feature &f : moved.features)
        f.values.reserve(f.values.capacity() * 4 + 8);
    // Asking for more than the present capacity forces a new block, even from zero, where the
    // formula still asks for 8. The loop above does the same to the values inside each feature.
    moved.features.reserve(moved.features.capacity() * 4 + 8);
    expectSameLayer(original, moved, "moved to larger blocks");

    // Sorted by text and sorted back by id: the same layer again.
    std::stable_sort(moved.features.begin(), moved.features.end(),
                     [](const Feature &a, const Feature &b) { return compareValues(a.values[0], b.values[0]) < 0; });
    for (std::size_t i = 1; i < moved.features.size(); ++i)
        EXPECT_LE(compareValues(moved.features[i - 1].values[0], moved.features[i].values[0]), 0);
    EXPECT_TRUE(isNull(moved.features.back().values[0])) << "nulls sort last";
    // Ids are unique, so a plain sort has one possible result and the comparison by position is
    // fair.
    std::sort(moved.features.begin(), moved.features.end(), [](const Feature &a, const Feature &b) { return a.id < b.id; });
    expectSameLayer(original, moved, "sorted and sorted back");
}

TEST(TextValue, AHostileLayerSurvivesAGeoPackageWrittenAndReadBack)
{
    vesk::test::gis::useSystemGdalData();
    const auto folder = vesk::test::makeTempDir("text_values");
    const std::filesystem::path path = folder / "hostile.gpkg";
    const FeatureSet original = hostileLayer();
    std::string error;
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet(path.string(), original), error)) << error;

    const ImportResult read = openDataFile(path.string());
    ASSERT_TRUE(read.error().empty()) << read.error();
    ASSERT_EQ(read.valueOrDefault().size(), 1u);
    const FeatureSet &back = read.valueOrDefault()[0];
    ASSERT_EQ(back.features.size(), original.features.size());
    // Columns are found by name, since the order of the fields read back is not taken for granted.
    // A missing field gives a negative index, which must stop the test before it is used.
    const int label = back.fieldIndex("label");
    const int whole = back.fieldIndex("whole");
    ASSERT_GE(label, 0);
    ASSERT_GE(whole, 0);

    // Features are paired by position, so this also relies on the file giving them back in the
    // order written.
    for (std::size_t i = 0; i < original.features.size(); ++i) {
        const Value &want = original.features[i].values[0];
        const Value &got = back.features[i].values[std::size_t(label)];
        EXPECT_TRUE(sameValue(original.features[i].values[1], back.features[i].values[std::size_t(whole)]))
            << "whole number of feature " << i;
        // The order of these branches matters: null first, then an embedded NUL, then invalid
        // UTF-8. A text cut at its NUL would fail the checks further down, which expect every byte
        // back.
        if (isNull(want)) {
            EXPECT_TRUE(isNull(got)) << i;
            continue;
        }
        const std::string_view text = textView(want);
        if (text.find('\0') != std::string_view::npos) {
            // GDAL's fields are C strings: a text ends at its first NUL.
            EXPECT_EQ(textView(got), text.substr(0, text.find('\0'))) << i;
            continue;
        }
        if (!CPLIsUTF8(text.data(), int(text.size()))) {
            // Read as Latin-1, so every byte is still there.
            ASSERT_TRUE(std::holds_alternative<Text>(got)) << i;
            // Latin-1 gives each of the 256 bytes a character, so the trip reverses: 0xff is read
            // as U+00FF, two bytes in UTF-8, and recoding makes it 0xff again. CPLRecode allocates
            // its result, which is copied into a string before CPLFree.
            char *back = CPLRecode(std::get<Text>(got).c_str(), CPL_ENC_UTF8, CPL_ENC_ISO8859_1);
            EXPECT_EQ(std::string(back), std::string(text)) << "bytes of feature " << i;
            CPLFree(back);
            continue;
        }
        EXPECT_TRUE(sameValue(want, got)) << "text of feature " << i;
    }

    // What GDAL itself reads from a file of ours holding the UTF-8 texts.
    FeatureSet utf8 = original;
    // Drops a text if it holds a NUL, or if it has a byte from 0x80 up without starting with
    // Zürich. That name is seven bytes long, as ü takes two. The null row stays.
    std::erase_if(utf8.features, [](const Feature &f) {
        const std::string_view text = textView(f.values[0]);
        return text.find('\0') != std::string_view::npos ||
               std::any_of(text.begin(), text.end(), [](char c) { return (unsigned char)c >= 0x80; }) &&
                   text.substr(0, 7) != "Z\xc3\xbcrich";
    });
    // Six go: three texts with a NUL and three that are not UTF-8. Ten of the sixteen features
    // remain, and this number must follow any change to hostileTexts.
    ASSERT_EQ(utf8.features.size(), original.features.size() - 6);
    const std::filesystem::path utf8Path = folder / "utf8.gpkg";
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet(utf8Path.string(), utf8), error)) << error;
    const nlohmann::json outside = vesk::test::gis::ogrFeatures(utf8Path);
    ASSERT_EQ(outside["features"].size(), utf8.features.size());
    for (std::size_t i = 0; i < utf8.features.size(); ++i) {
        const auto &properties = outside["features"][i]["properties"];
        const Value &want = utf8.features[i].values[0];
        if (isNull(want)) {
            EXPECT_TRUE(properties["label"].is_null()) << i;
            continue;
        }
        ASSERT_TRUE(properties["label"].is_string()) << i;
        EXPECT_EQ(properties["label"].get<std::string>(), std::string(textView(want))) << "GDAL reads feature " << i;
        // Reading the number as int64_t keeps it exact; the largest value, 2^63 - 1, would not
        // survive a trip through a double.
        EXPECT_EQ(properties["whole"].get<int64_t>(), std::get<int64_t>(utf8.features[i].values[1])) << i;
    }
}
