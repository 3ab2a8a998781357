// How fast a crowd of new markers joins the map: markers already shown
// always stay, new ones join an allowance at a time that halves when the
// map was slow and doubles when it was quick, and a paced layer shows what
// it held back a turn later until all are on the map.
#include "app/team/MarkerPacer.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include "tests/support/EventLoopWait.h"

using vesk::app::team::MarkerPacer;
using vesk::app::team::PacedPoints;
using vesk::gis::document::LivePoint;

namespace {

// How many of `keys` the pacer admits at one refresh.
int admitted(MarkerPacer &pacer, int keys)
{
    pacer.begin();
    int count = 0;
    for (int i = 0; i < keys; ++i)
        count += pacer.admit(QStringLiteral("uid-%1").arg(i)) ? 1 : 0;
    pacer.end();
    return count;
}

} // namespace

TEST(MarkerPacer, NewMarkersJoinAnAllowanceAtATimeThatFollowsTheMap)
{
    MarkerPacer pacer;
    EXPECT_EQ(admitted(pacer, 1000), MarkerPacer::kMinNew);
    EXPECT_TRUE(pacer.waiting());
    pacer.took(MarkerPacer::kBudgetMs + 1); // slow: stays at its floor
    EXPECT_EQ(pacer.allowance(), MarkerPacer::kMinNew);
    EXPECT_EQ(admitted(pacer, 1000), 2 * MarkerPacer::kMinNew) << "those shown stay, a new step joins";
    pacer.took(MarkerPacer::kBudgetMs / 2 - 1); // quick: doubles
    EXPECT_EQ(pacer.allowance(), 2 * MarkerPacer::kMinNew);
    EXPECT_EQ(admitted(pacer, 1000), 4 * MarkerPacer::kMinNew);
    pacer.took(MarkerPacer::kBudgetMs); // within the budget: unchanged
    EXPECT_EQ(pacer.allowance(), 2 * MarkerPacer::kMinNew);
    pacer.took(MarkerPacer::kBudgetMs + 1);
    EXPECT_EQ(pacer.allowance(), MarkerPacer::kMinNew);

    // A marker that left the list and comes back is new again.
    EXPECT_EQ(admitted(pacer, 10), 10);
    EXPECT_FALSE(pacer.waiting());
    pacer.begin();
    for (int i = 0; i < MarkerPacer::kMinNew; ++i)
        ASSERT_TRUE(pacer.admit(QStringLiteral("other-%1").arg(i)));
    pacer.end();
    pacer.begin();
    for (int i = 0; i < MarkerPacer::kMinNew; ++i)
        ASSERT_TRUE(pacer.admit(QStringLiteral("more-%1").arg(i)));
    EXPECT_FALSE(pacer.admit(QStringLiteral("uid-0"))) << "new again, and the step is full";
    EXPECT_TRUE(pacer.end());
    for (int i = 0; i < 30; ++i)
        pacer.took(0);
    EXPECT_EQ(pacer.allowance(), MarkerPacer::kMaxNew) << "capped";
}

TEST(MarkerPacer, APacedLayerShowsWhatItHeldBackUntilAllAreShown)
{
    std::vector<std::size_t> shown;
    PacedPoints layer([&](const std::vector<LivePoint> &points) { shown.push_back(points.size()); }, 1);
    std::vector<LivePoint> crowd(200);
    for (std::size_t i = 0; i < crowd.size(); ++i)
        crowd[i].label = QStringLiteral("Member %1").arg(i);
    layer.show(crowd);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::size_t(MarkerPacer::kMinNew));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return !shown.empty() && shown.back() == crowd.size(); }, 5000));
    for (std::size_t i = 1; i < shown.size(); ++i)
        EXPECT_GT(shown[i], shown[i - 1]) << "each turn adds a step";
    EXPECT_FALSE(layer.pacer().waiting());
    const std::size_t turns = shown.size();
    vesk::test::waitUntil([] { return false; }, 50);
    EXPECT_EQ(shown.size(), turns) << "nothing held back, no more turns";

    // An empty list empties the layer at once.
    layer.show({});
    EXPECT_EQ(shown.back(), 0u);
}

// Layers that share their turns are handed over one a turn of the event
// loop, after the call that gave them their lists, each within its pacer's
// allowance; a layer given a list twice while it waits goes once, with the
// later list, and a layer that goes away while it waits is passed over.
TEST(MarkerPacer, LayersSharingTurnsAreHandedOverOneATurn)
{
    // A turn counter: a timer that is due at every turn.
    int turn = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turn; });
    ticker.start();

    const auto turns = std::make_shared<vesk::app::team::HandOverTurns>();
    struct Shown {
        char layer;
        std::size_t size;
        int turn;
    };
    std::vector<Shown> shown;
    PacedPoints members([&](const std::vector<LivePoint> &points) { shown.push_back({'m', points.size(), turn}); }, 1, turns);
    PacedPoints items([&](const std::vector<LivePoint> &points) { shown.push_back({'i', points.size(), turn}); }, 1, turns);
    auto gone = std::make_unique<PacedPoints>([&](const std::vector<LivePoint> &) { shown.push_back({'g', 0, turn}); }, 1, turns);

    std::vector<LivePoint> crowd(300);
    for (std::size_t i = 0; i < crowd.size(); ++i)
        crowd[i].label = QStringLiteral("Member %1").arg(i);
    members.show(std::vector<LivePoint>(crowd.begin(), crowd.begin() + 10));
    gone->show(crowd);
    items.show(std::vector<LivePoint>(crowd.begin(), crowd.begin() + 5));
    members.show(crowd); // while it waits: the later list, once
    gone.reset();
    EXPECT_TRUE(shown.empty()) << "nothing in the call that gave the lists";
    EXPECT_TRUE(turns->waiting());

    ASSERT_TRUE(vesk::test::waitUntil(
        [&] { return !shown.empty() && shown.back().layer == 'm' && shown.back().size == crowd.size(); }, 5000));
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0].layer, 'm');
    EXPECT_EQ(shown[0].size, std::size_t(MarkerPacer::kMinNew)) << "the allowance bounds the new markers";
    EXPECT_EQ(shown[1].layer, 'i');
    EXPECT_EQ(shown[1].size, 5u);
    for (std::size_t i = 1; i < shown.size(); ++i)
        EXPECT_GT(shown[i].turn, shown[i - 1].turn) << "one hand-over a turn";
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const Shown &s) { return s.layer == 'g'; }), 0);
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const Shown &s) { return s.layer == 'i'; }), 1);

    // Emptied at once, and a list that waited is dropped with it.
    items.show(crowd);
    items.show({});
    ASSERT_EQ(shown.back().layer, 'i');
    EXPECT_EQ(shown.back().size, 0u);
    EXPECT_FALSE(turns->waiting());
}
