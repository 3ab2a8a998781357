// County and provincial lines without a view: keeping shared borders
// once and dashing at the screen scale.

#include "tests/app/reference/CountyOverlaysFixture.h"

#include <cstddef>

using namespace vesk::test::counties;

namespace {

// The dashing written out step by step, without passing over any period.
void plainDashes(const Polyline &piece, double dash, double gap, const GeoBox &box, std::vector<Polyline> &out)
{
    bool drawing = true;
    double remaining = dash;
    Polyline current;
    auto emitDash = [&] {
        bool inside = false;
        for (const Point &p : current)
            inside = inside || (p.first >= box.west && p.first <= box.east && p.second >= box.south && p.second <= box.north);
        if (current.size() >= 2 && inside)
            out.push_back(current);
    };
    for (std::size_t i = 1; i < piece.size(); ++i) {
        Point p = piece[i - 1];
        const Point q = piece[i];
        double length = metres(p, q);
        if (length == 0)
            continue;
        if (drawing && current.empty())
            current.push_back(p);
        while (remaining < length) {
            const double f = remaining / length;
            p = {p.first + (q.first - p.first) * f, p.second + (q.second - p.second) * f};
            current.push_back(p);
            length -= remaining;
            if (drawing) {
                emitDash();
                current.clear();
                drawing = false;
                remaining = gap;
            } else {
                drawing = true;
                remaining = dash;
            }
        }
        remaining -= length;
        if (drawing)
            current.push_back(q);
        else
            current.clear();
    }
    if (drawing)
        emitDash();
}

} // namespace

TEST(CountyDashes, LengthsAndCountsAtTheScreenScale)
{
    struct Case {
        const char *what;
        Polyline piece;
        double metresPerPixel;
        GeoBox box;
        std::size_t dashes;
    };
    const std::vector<Case> cases = {
        // 111.32 m at 3.5 m on, 3 off: 17 whole periods and a short last dash.
        {"0.001 degree north at 1 m/px", {{10.0, 0.0}, {10.0, 0.001}}, 1.0, kWorld, 18},
        {"the same at 2 m/px", {{10.0, 0.0}, {10.0, 0.001}}, 2.0, kWorld, 9},
        {"shorter than one dash", {{10.0, 0.0}, {10.0, 0.00001}, {10.00001, 0.00002}}, 1.0, kWorld, 1},
        {"outside the box", {{10.0, 0.0}, {10.0, 0.001}}, 1.0, GeoBox{1, 1, 2, 2}, 0},
        // Only the dashes with a point at or below 0.0001 degrees north.
        {"box edge included", {{10.0, 0.0}, {10.0, 0.001}}, 1.0, GeoBox{-1, 9, 0.0001, 11}, 2},
        {"single point", {{10.0, 0.0}}, 1.0, kWorld, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Polyline> out;
        CountyOverlays::dashPolyline(c.piece, 3.5 * c.metresPerPixel, 3.0 * c.metresPerPixel, c.box, out);
        ASSERT_EQ(out.size(), c.dashes);
        for (std::size_t i = 0; i + 1 < out.size(); ++i)
            EXPECT_NEAR(pathMetres(out[i]), 3.5 * c.metresPerPixel, 1e-6) << "dash " << i;
    }
    // The short piece becomes one dash holding every one of its points.
    std::vector<Polyline> out;
    CountyOverlays::dashPolyline({{10.0, 0.0}, {10.0, 0.00001}, {10.00001, 0.00002}}, 3.5, 3.0, kWorld, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 3u);

    // 18 dashes on 0.001 degree: the first starts at the piece's start, each
    // next one 6.5 m further on, the last ends at the piece's end.
    out.clear();
    CountyOverlays::dashPolyline({{10.0, 0.0}, {10.0, 0.001}}, 3.5, 3.0, kWorld, out);
    ASSERT_EQ(out.size(), 18u);
    EXPECT_EQ(out.front().front(), Point(10.0, 0.0));
    EXPECT_NEAR(metres({10.0, 0.0}, out[1].front()), 6.5, 1e-6);
    EXPECT_EQ(out.back().back(), Point(10.0, 0.001));
    EXPECT_NEAR(pathMetres(out.back()), 111.32 - 17 * 6.5, 1e-6);
}

TEST(CountyDashes, PhaseRunsOnAcrossSegments)
{
    // Two segments of 5 m each, 3.5 m on and 1 m off: the first dash ends
    // inside the first segment, the second starts 4.5 m in and turns the
    // corner, the third is the last 1 m.
    const double step = 5.0 / 111320.0;
    const Polyline piece = {{0.0, 0.0}, {0.0, step}, {step, step}};
    std::vector<Polyline> out;
    CountyOverlays::dashPolyline(piece, 3.5, 1.0, kWorld, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].size(), 2u);
    ASSERT_EQ(out[1].size(), 3u);
    EXPECT_NEAR(metres(piece[0], out[1].front()), 4.5, 1e-6);
    EXPECT_EQ(out[1][1], piece[1]);
    EXPECT_NEAR(pathMetres(out[1]), 3.5, 1e-6);
    EXPECT_EQ(out[2].back(), piece[2]);
    EXPECT_NEAR(pathMetres(out[2]), 1.0, 1e-6);
}

TEST(CountyDashes, PassingOverFarPeriodsDrawsWhatTheStepwiseDashingDraws)
{
    // Long straight runs at a fine scale, through, beside and away from a
    // small box: the same dashes, to a few nanodegrees, as the step-by-step
    // walk.
    const GeoBox box{40.001, -105.002, 40.003, -104.999};
    struct Case {
        const char *what;
        Polyline piece;
    };
    const std::vector<Case> cases = {
        {"through the box", {{-106.0, 40.002}, {-104.0, 40.002}}},
        {"into the box and ending there", {{-106.0, 40.0}, {-105.0, 40.002}}},
        {"starting in the box", {{-105.0, 40.002}, {-103.0, 40.5}}},
        {"missing the box", {{-106.0, 41.0}, {-104.0, 41.0}}},
        {"through twice", {{-106.0, 40.002}, {-104.0, 40.002}, {-106.0, 40.0021}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Polyline> fast, plain;
        CountyOverlays::dashPolyline(c.piece, 0.35, 0.3, box, fast);
        plainDashes(c.piece, 0.35, 0.3, box, plain);
        ASSERT_EQ(fast.size(), plain.size());
        for (std::size_t i = 0; i < fast.size(); ++i) {
            ASSERT_EQ(fast[i].size(), plain[i].size());
            for (std::size_t j = 0; j < fast[i].size(); ++j) {
                EXPECT_NEAR(fast[i][j].first, plain[i][j].first, 5e-9);
                EXPECT_NEAR(fast[i][j].second, plain[i][j].second, 5e-9);
            }
        }
    }
}

TEST(CountyShapes, SharedBordersAreKeptWithTheFirstArea)
{
    // A | B side by side sharing x = 1; C a copy of A; D with a repeated
    // point; a line, a point and a two-position ring that add nothing.
    const std::string text = collection({
        feature("A", "Polygon", "[" + ring(square(0, 0, 1)) + "]"),
        feature("B", "Polygon", "[" + ring(square(1, 0, 1)) + "]"),
        feature("C", "Polygon", "[" + ring(square(0, 0, 1)) + "]"),
        feature("D", "Polygon", "[" + ring({{5, 5}, {6, 5}, {6, 5}, {6, 6}, {5, 5}}) + "]"),
        feature("L", "LineString", ring({{7, 7}, {8, 8}})),
        feature("P", "Point", "[9, 9]"),
        feature("E", "Polygon", "[[[20, 20], [21, 21]], " + ring(square(2, 0, 1)) + "]"),
    });
    Overlay overlay(fileWith(text));
    overlay.switchOn();
    const auto &counties = overlay.counties->counties();
    std::vector<QString> names;
    for (const CountyShape &c : counties)
        names.push_back(c.name);
    ASSERT_EQ(names, (std::vector<QString>{"A", "B", "D", "E"}));
    // A keeps its whole ring.
    ASSERT_EQ(counties[0].pieces.size(), 1u);
    EXPECT_EQ(counties[0].pieces[0], square(0, 0, 1));
    // B: its ring starts at (1,0), runs (1,0)-(2,0)-(2,1)-(1,1) and then meets
    // the shared edge (1,1)-(1,0).
    ASSERT_EQ(counties[1].pieces.size(), 1u);
    EXPECT_EQ(counties[1].pieces[0], (Polyline{{1, 0}, {2, 0}, {2, 1}, {1, 1}}));
    // D: the repeated point neither breaks the piece nor stays in it.
    ASSERT_EQ(counties[2].pieces.size(), 1u);
    EXPECT_EQ(counties[2].pieces[0], (Polyline{{5, 5}, {6, 5}, {6, 6}, {5, 5}}));
    // E: the two-position ring is dropped but widens the bounds; its square
    // shares x = 2 with B, so the rest of its outline is one piece.
    EXPECT_EQ(counties[3].maxLon, 21.0);
    EXPECT_EQ(counties[3].maxLat, 21.0);
    EXPECT_EQ(counties[3].minLon, 2.0);
    ASSERT_EQ(counties[3].pieces.size(), 1u);
    EXPECT_EQ(counties[3].pieces[0], (Polyline{{2, 0}, {3, 0}, {3, 1}, {2, 1}}));
}

TEST(CountyShapes, RingSplitWhereItRunsAlongAnEarlierArea)
{
    // B's ring begins in the middle of its own outline and crosses the
    // shared stretch with A in the middle: two pieces, not joined.
    const std::string text = collection({
        feature("A", "Polygon", "[" + ring(square(0, 0, 1)) + "]"),
        feature("B", "MultiPolygon", "[[" + ring({{1.5, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 0}, {1.5, 0}}) + "]]"),
    });
    auto counties = CountyOverlays::readCounties(QByteArray::fromStdString(text));
    CountyOverlays::removeSharedEdges(counties);
    ASSERT_EQ(counties.size(), 2u);
    ASSERT_EQ(counties[1].pieces.size(), 2u);
    EXPECT_EQ(counties[1].pieces[0], (Polyline{{1.5, 0}, {2, 0}, {2, 1}, {1, 1}}));
    EXPECT_EQ(counties[1].pieces[1], (Polyline{{1, 0}, {1.5, 0}}));
}
