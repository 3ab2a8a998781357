// The globe view's on-map widgets in a real window: the controls in their
// corners, the scale bar following the units, the read-out card's place and
// the credit line.
#include "app/globe/GlobeView.h"
#include "app/globe/OnMapControls.h"
#include "app/globe/TopCards.h"
#include "tests/support/GlobeServicesFixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace vesk::app::globe;

namespace {

// A tool that needs two points and counts what the pill asks of it.
class CountingTool : public MapInteraction {
public:
    int points = 0;
    int undone = 0;
    int finished = 0;
    bool done = false;
    QString hint() const override
    {
        return points == 0 ? QStringLiteral("Click the first point") : QStringLiteral("%1 point").arg(points);
    }
    void click(const vesk::map::engine::GeoPoint &, const QPointF &, Qt::KeyboardModifiers) override { ++points; }
    bool canUndo() const override { return points > 0; }
    void undo() override
    {
        ++undone;
        points = std::max(0, points - 1);
    }
    bool canFinish() const override { return true; }
    bool readyToFinish() const override { return points >= 2; }
    void finish() override
    {
        ++finished;
        done = true;
    }
    bool isDone() const override { return done; }
};

TEST(GlobeViewOverlays, ControlsSitInTheCornersAndTheScaleFollowsTheUnits)
{
    GlobeView view{vesk::test::globeServices()};
    view.resize(800, 600);
    view.show();
    QTest::qWait(50);
    auto *gps = view.findChild<GpsControls *>();
    auto *controls = view.findChild<MapControls *>();
    auto *scale = view.findChild<ScaleBar *>();
    ASSERT_TRUE(gps && controls && scale);
    EXPECT_EQ(gps, view.gpsControls());
    EXPECT_EQ(gps->geometry().right(), 800 - 6 - 1);
    EXPECT_EQ(gps->geometry().bottom(), 600 - 6 - 1);
    EXPECT_EQ(controls->geometry().right(), 800 - 6 - 1);
    EXPECT_EQ(controls->geometry().bottom(), gps->y() - 6 - 1);
    view.setMetric(true);
    ASSERT_FALSE(scale->isHidden()) << "the default view has a ground scale";
    EXPECT_TRUE(scale->primaryText().endsWith(" m") || scale->primaryText().endsWith(" km"));
    EXPECT_EQ(scale->x(), 4);
    EXPECT_EQ(scale->geometry().bottom(), 600 - 2 - 1);
    view.setMetric(false);
    EXPECT_TRUE(scale->primaryText().endsWith(" ft") || scale->primaryText().endsWith(" mi"))
        << scale->primaryText().toStdString();

    // A narrow view puts the pill at x 0; the card takes its place when it is gone.
    auto *pill = view.findChild<ToolPill *>();
    auto *card = view.findChild<ReadoutCard *>();
    ASSERT_TRUE(pill && card);
    card->setText("Distance: 1.20 km");
    view.resize(801, 600);
    QTest::qWait(20);
    EXPECT_EQ(card->y(), 10);
    EXPECT_EQ(card->x(), (801 - card->width()) / 2);

    // A tool's hint shows in the pill, the card moves under it; the pill's
    // buttons reach the tool, and Done on a finished tool puts it away.
    auto tool = std::make_shared<CountingTool>();
    view.setInteraction(tool);
    EXPECT_FALSE(pill->isHidden());
    EXPECT_EQ(pill->text(), "Click the first point");
    EXPECT_EQ(pill->y(), 10);
    EXPECT_EQ(card->y(), pill->height() + 16);
    EXPECT_TRUE(pill->undoButton()->isHidden());
    tool->points = 2;
    pill->undoButton()->click();
    EXPECT_EQ(tool->undone, 1);
    EXPECT_EQ(pill->text(), "1 point");
    EXPECT_FALSE(pill->undoButton()->isHidden());
    EXPECT_FALSE(pill->doneButton()->isEnabled()) << "one point is not enough to finish";
    pill->doneButton()->click();
    EXPECT_EQ(tool->finished, 0) << "a greyed Done does nothing";
    tool->points = 3;
    pill->undoButton()->click();
    EXPECT_TRUE(pill->doneButton()->isEnabled());
    pill->doneButton()->click();
    EXPECT_EQ(tool->finished, 1);
    EXPECT_EQ(view.interaction(), nullptr) << "a finished tool is put away";
    EXPECT_TRUE(pill->isHidden());
    EXPECT_EQ(card->y(), 10);

    view.setInteraction(std::make_shared<CountingTool>());
    pill->exitButton()->click();
    EXPECT_EQ(view.interaction(), nullptr);
    EXPECT_TRUE(pill->isHidden());

    // A narrow view puts the pill at x 0.
    view.setInteraction(std::make_shared<CountingTool>());
    view.resize(120, 600);
    QTest::qWait(20);
    EXPECT_EQ(pill->x(), 0);
}

TEST(GlobeViewOverlays, TheCreditLineFollowsTheBasemapAndExtraCredits)
{
    GlobeView view{vesk::test::globeServices()};
    QSignalSpy changed(&view, &GlobeView::attributionChanged);
    const QString basemap = view.attributionText();
    EXPECT_FALSE(basemap.contains('<')) << "credits are cleaned plain text";
    view.setExtraCredits({"Roads © Example"});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(view.attributionText().endsWith("Roads © Example")) << view.attributionText().toStdString();
    view.setExtraCredits({"Roads © Example"});
    EXPECT_EQ(changed.count(), 1) << "the same list twice recomputes nothing";
    view.setExtraCredits({});
    EXPECT_EQ(view.attributionText(), basemap);
    auto *label = view.findChild<QLabel *>("attributionLabel");
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->isHidden());
}

} // namespace

namespace {

TEST(GlobeViewOverlays, OnlyTheNewestPointQueryIsAnswered)
{
    GlobeView view{vesk::test::globeServices()};
    QSignalSpy answers(&view, &GlobeView::pointElevation);
    view.startPointQuery(10.0, 20.0);
    view.startPointQuery(-33.5, 151.25);
    EXPECT_FALSE(view.isSettled()) << "point queries are running";
    for (int i = 0; i < 500 && answers.count() == 0; ++i)
        QTest::qWait(10);
    QTest::qWait(50); // the older answer, had it been passed on, would be here by now
    ASSERT_EQ(answers.count(), 1);
    EXPECT_DOUBLE_EQ(answers.at(0).at(0).toDouble(), -33.5);
    EXPECT_DOUBLE_EQ(answers.at(0).at(1).toDouble(), 151.25);
}

} // namespace
