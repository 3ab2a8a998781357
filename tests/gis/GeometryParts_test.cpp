// The lists a geometry holds its parts, coordinates and polygons in,
// checked against std::vector, and how they convert.
#include "gis/FeatureSet.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

using namespace vesk::gis;

namespace {

// A list type a geometry holds its parts, coordinates or polygons in,
// checked step by step against std::vector doing the same: growing out of
// the in-place slot or the empty box, shrinking back, inserting and erasing
// (also elements taken from the list itself), copies and moves.
template <class Ints> // of std::string, an element that owns memory
void expectLikeStdVector()
{
    struct Step {
        const char *what;
        void (*apply)(Ints &, std::vector<std::string> &);
    };
    const std::string longText(40, 'x'); // past the short-string room
    static std::string text;
    text = longText;
    const Step steps[] = {
        {"push into the slot", [](Ints &a, std::vector<std::string> &b) { a.push_back(text + "1"); b.push_back(text + "1"); }},
        {"push out of the slot", [](Ints &a, std::vector<std::string> &b) { a.push_back("2"); b.push_back("2"); }},
        {"push its own front while full",
            [](Ints &a, std::vector<std::string> &b) {
                a.shrink_to_fit();
                a.push_back(a.front());
                b.push_back(b.front());
            }},
        {"emplace", [](Ints &a, std::vector<std::string> &b) { a.emplace_back(3, 'e'); b.emplace_back(3, 'e'); }},
        {"insert in the middle",
            [](Ints &a, std::vector<std::string> &b) {
                a.insert(a.begin() + 1, "mid");
                b.insert(b.begin() + 1, "mid");
            }},
        {"insert its own range at the front",
            [](Ints &a, std::vector<std::string> &b) {
                a.insert(a.begin(), a.begin() + 1, a.end());
                b.insert(b.begin(), b.begin() + 1, b.end());
            }},
        {"insert a list into room already there",
            [](Ints &a, std::vector<std::string> &b) {
                a.reserve(a.size() + 2);
                a.insert(a.begin() + 2, {"p", "q"});
                b.insert(b.begin() + 2, {"p", "q"});
            }},
        {"erase a range",
            [](Ints &a, std::vector<std::string> &b) {
                a.erase(a.begin() + 1, a.begin() + 4);
                b.erase(b.begin() + 1, b.begin() + 4);
            }},
        {"erase one", [](Ints &a, std::vector<std::string> &b) { a.erase(a.begin()); b.erase(b.begin()); }},
        {"resize down", [](Ints &a, std::vector<std::string> &b) { a.resize(1); b.resize(1); }},
        {"shrink back into the slot", [](Ints &a, std::vector<std::string> &) { a.shrink_to_fit(); }},
        {"resize up with a value",
            [](Ints &a, std::vector<std::string> &b) {
                a.resize(5, a.front());
                b.resize(5, b.front());
            }},
        {"pop", [](Ints &a, std::vector<std::string> &b) { a.pop_back(); b.pop_back(); }},
        {"assign a list", [](Ints &a, std::vector<std::string> &b) { a = {"only"}; b = {"only"}; }},
        {"copy of one",
            [](Ints &a, std::vector<std::string> &b) {
                const Ints copy = a;
                a = copy;
                b = std::vector<std::string>(b);
            }},
        {"move of one leaves the source empty",
            [](Ints &a, std::vector<std::string> &b) {
                a.shrink_to_fit(); // back in the slot
                Ints taken = std::move(a);
                EXPECT_TRUE(a.empty());
                a = std::move(taken);
                EXPECT_TRUE(taken.empty());
                (void)b;
            }},
        {"grow by resize", [](Ints &a, std::vector<std::string> &b) { a.resize(40); b.resize(40); }},
        {"move of many",
            [](Ints &a, std::vector<std::string> &b) {
                Ints taken(std::move(a));
                EXPECT_TRUE(a.empty());
                a.swap(taken);
                (void)b;
            }},
        {"from and to std::vector",
            [](Ints &a, std::vector<std::string> &b) {
                const auto plain = static_cast<std::vector<std::string>>(a);
                a = Ints(plain);
                b = plain;
            }},
        {"clear", [](Ints &a, std::vector<std::string> &b) { a.clear(); b.clear(); }},
        {"push after clear", [](Ints &a, std::vector<std::string> &b) { a.push_back("z"); b.push_back("z"); }},
    };
    Ints mine;
    std::vector<std::string> theirs;
    for (const Step &step : steps) {
        step.apply(mine, theirs);
        ASSERT_EQ(std::vector<std::string>(mine.begin(), mine.end()), theirs) << step.what;
        ASSERT_EQ(mine.size(), theirs.size()) << step.what;
        ASSERT_EQ(mine.empty(), theirs.empty()) << step.what;
        if (!theirs.empty()) {
            EXPECT_EQ(mine.front(), theirs.front()) << step.what;
            EXPECT_EQ(mine.back(), theirs.back()) << step.what;
            EXPECT_EQ(mine.at(mine.size() - 1), theirs.back()) << step.what;
        }
        EXPECT_THROW((void)mine.at(mine.size()), std::out_of_range) << step.what;
        EXPECT_GE(mine.capacity(), mine.size()) << step.what;
    }
}

} // namespace

TEST(GeometryParts, BehaveLikeStdVector)
{
    {
        SCOPED_TRACE("InlineVector");
        expectLikeStdVector<InlineVector<std::string>>();
    }
    {
        SCOPED_TRACE("BoxedVector");
        expectLikeStdVector<BoxedVector<std::string>>();
    }
}

// The polygon list of a geometry without polygons is one pointer and holds
// no block; emptied, it gives its block back; moved, the block (and so every
// ring in it) moves along unchanged.
TEST(GeometryParts, PolygonListIsOnePointerAndHoldsNothingWhenEmpty)
{
    static_assert(sizeof(PolygonList) == sizeof(void *));
    Geometry point = makePoint(1, 2);
    EXPECT_EQ(point.polygons.data(), nullptr);
    EXPECT_EQ(point.polygons.capacity(), 0u);
    EXPECT_EQ(point.polygons.begin(), point.polygons.end());
    const Geometry copy = point;
    EXPECT_EQ(copy.polygons.data(), nullptr);

    Geometry area = makePolygon({{0, 0}, {1, 0}, {1, 1}});
    area.polygons.push_back({{{5, 5}, {6, 5}, {6, 6}}, {{5.2, 5.2}, {5.4, 5.2}, {5.4, 5.4}}});
    const auto *firstRing = area.polygons[1][0].data();
    Geometry moved = std::move(area);
    EXPECT_TRUE(area.polygons.empty());
    EXPECT_EQ(area.polygons.data(), nullptr);
    ASSERT_EQ(moved.polygons.size(), 2u);
    EXPECT_EQ(moved.polygons[1][0].data(), firstRing);
    EXPECT_EQ(moved.polygons[1][1][2].lat, 5.4);

    Geometry copied = moved;
    ASSERT_EQ(copied.polygons.size(), 2u);
    EXPECT_NE(copied.polygons.data(), moved.polygons.data()) << "a copy is deep";
    copied.polygons[0][0][0].lon = 9;
    EXPECT_EQ(moved.polygons[0][0][0].lon, 0.0);

    copied.polygons.erase(copied.polygons.begin(), copied.polygons.end());
    EXPECT_TRUE(copied.polygons.empty());
    copied.polygons.shrink_to_fit();
    EXPECT_EQ(copied.polygons.data(), nullptr);
    copied.polygons.clear();
    EXPECT_EQ(copied.polygons.data(), nullptr);
}

// A part becomes a std::vector only when asked by name, so a reference of
// std::vector type cannot bind to a part and copy it unseen; a std::vector
// (or a list in braces) still makes a part.
static_assert(!std::is_convertible_v<const CoordList &, std::vector<Coord>>);
static_assert(!std::is_convertible_v<const PartList &, std::vector<std::vector<Coord>>>);
static_assert(std::is_constructible_v<std::vector<Coord>, const CoordList &>);
static_assert(std::is_convertible_v<std::vector<Coord>, CoordList>);
static_assert(std::is_convertible_v<std::initializer_list<Coord>, CoordList>);
