// The widgets over the globe: scale bar lengths and texts, the compass, the
// zoom and GPS buttons, grid label placement, the tool pill and read-out
// card.
#include "app/globe/OnMapControls.h"
#include "app/globe/TopCards.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace vesk::app::globe;

namespace {

TEST(ScaleBar, NiceLengthsRoundDownToOneTwoOrFive)
{
    const std::vector<std::pair<double, double>> cases = {
        {1.0, 1.0},   {1.9, 1.0},     {2.0, 2.0},     {4.99, 2.0},      {5.0, 5.0},   {9.99, 5.0},
        {10.0, 10.0}, {120.0, 100.0}, {393.7, 200.0}, {1440.0, 1000.0}, {0.07, 0.05}, {6000.0, 5000.0},
    };
    // The tolerance scales with the expected length, as powers of ten below one have no exact
    // double.
    for (const auto &[x, expected] : cases)
        EXPECT_NEAR(niceScaleLength(x), expected, expected * 1e-12) << x;
}

// Each bar is the nice length that fits 120 px, worked out for its own unit. At 1 metre per pixel
// the span is 120 m, so 100 m and 100 px; it is also 393.7 ft, so 200 ft, which is 60.96 m and
// 60.96 px.
TEST(ScaleBar, BarsAndTextsForMetresPerPixel)
{
    struct Case {
        double metresPerPixel;
        bool metric;
        const char *primary;
        double primaryPx;
        const char *secondary;
        double secondaryPx;
    };
    // The unit follows the length of the span. At 12 metres per pixel it is 1440 m, enough for "1
    // km", but 4724 ft is short of a mile and stays in feet as "2,000 ft". The two rows at 50
    // differ in the metric flag alone, which swaps the primary and secondary bars.
    const std::vector<Case> cases = {
        {1.0, true, "100 m", 100.0, "200 ft", 60.96},
        {12.0, true, "1 km", 1000.0 / 12.0, "2,000 ft", 50.8},
        {50.0, true, "5 km", 100.0, "2 mi", 2 * 1609.344 / 50.0},
        {50.0, false, "2 mi", 2 * 1609.344 / 50.0, "5 km", 100.0},
        {0.004, true, "0.2 m", 50.0, "1 ft", 0.3048 / 0.004},
        {80'000.0, true, "5000 km", 5'000'000.0 / 80'000.0, "5000 mi", 5000 * 1609.344 / 80'000.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.metresPerPixel);
        ScaleBar bar;
        bar.setMetresPerPixel(c.metresPerPixel, c.metric);
        EXPECT_FALSE(bar.isHidden());
        EXPECT_EQ(bar.primaryText().toStdString(), c.primary);
        EXPECT_NEAR(bar.primaryLength(), c.primaryPx, 1e-9);
        EXPECT_EQ(bar.secondaryText().toStdString(), c.secondary);
        EXPECT_NEAR(bar.secondaryLength(), c.secondaryPx, 1e-9);
        // Each bar keeps more than 0.4 of the 120 px span.
        EXPECT_GT(bar.primaryLength(), 48.0);
        // Rounding down loses most just below 5, which becomes 2; that ratio stays above 0.4,
        // hence the lower bound of 48 px. The upper bound is the span itself.
        EXPECT_LE(bar.primaryLength(), 120.0);
        EXPECT_EQ(bar.size(), bar.sizeHint());
    }
}

TEST(ScaleBar, ZeroOrNegativeHidesAndAPositiveValueShowsAgain)
{
    ScaleBar bar;
    EXPECT_TRUE(bar.isHidden());
    EXPECT_TRUE(bar.testAttribute(Qt::WA_TransparentForMouseEvents));
    // NaN needs its own case because each ordered comparison with it is false, so a plain test for
    // zero or less would let it through.
    for (const double bad : {0.0, -3.0, std::nan("")}) {
        // The bar is shown first each time; otherwise it would still be hidden from the previous
        // value and the check below would prove nothing.
        bar.setMetresPerPixel(10.0, true);
        ASSERT_FALSE(bar.isHidden());
        bar.setMetresPerPixel(bad, true);
        EXPECT_TRUE(bar.isHidden()) << bad;
        EXPECT_EQ(bar.primaryLength(), 0.0);
        EXPECT_EQ(bar.secondaryLength(), 0.0);
    }
    bar.setMetresPerPixel(1.0, true);
    EXPECT_FALSE(bar.isHidden());
    // Painting a bar (and a hidden one) does not fail.
    EXPECT_FALSE(bar.grab().isNull());
}

TEST(MapControls, CompassTooltipHeadingAndButtons)
{
    MapControls controls;
    EXPECT_EQ(controls.objectName(), "MapControls");
    CompassButton *compass = controls.compass();
    EXPECT_EQ(compass->toolTip(), "North up");
    EXPECT_EQ(compass->property("role").toString(), "tool");
    EXPECT_EQ(compass->size(), QSize(34, 34));
    EXPECT_EQ(compass->focusPolicy(), Qt::NoFocus);

    // The tooltip brings the heading into 0 to 360 and rounds it: -90 reads 270°, and 725.4 less
    // two turns is 5.4, which reads 5°. The stored heading keeps the value it was given.
    controls.setHeading(-90.0);
    EXPECT_EQ(compass->toolTip(), "North up  ·  the view faces 270°");
    controls.setHeading(-90.04); // below 0.05 degrees: nothing changes
    // Had the small change been taken, this would read -90.04.
    EXPECT_DOUBLE_EQ(compass->heading(), -90.0);
    controls.setHeading(725.4);
    EXPECT_EQ(compass->toolTip(), "North up  ·  the view faces 5°");
    EXPECT_DOUBLE_EQ(compass->heading(), 725.4); // stored unchanged
    EXPECT_FALSE(compass->grab().isNull());

    QSignalSpy north(&controls, &MapControls::northUpRequested);
    QSignalSpy zoom(&controls, &MapControls::zoomRequested);
    compass->click();
    EXPECT_EQ(north.count(), 1);
    auto *in = controls.findChild<QToolButton *>("zoomIn");
    auto *out = controls.findChild<QToolButton *>("zoomOut");
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->toolTip(), "Zoom in  ·  Ctrl++");
    EXPECT_EQ(out->toolTip(), "Zoom out  ·  Ctrl+-");
    in->click();
    out->click();
    // Stops the test here if a signal is missing, since the next checks index both entries.
    ASSERT_EQ(zoom.count(), 2);
    EXPECT_EQ(zoom.at(0).at(0).toDouble(), 1.0);
    EXPECT_EQ(zoom.at(1).at(0).toDouble(), -1.0);
    EXPECT_NE(controls.findChild<QFrame *>("PaletteRule"), nullptr);
}

TEST(GpsControls, LocatingMirrorsWithoutSignallingAndActionsAnchor)
{
    GpsControls gps;
    // The spies are in place before setLocating, so a signal sent by mirroring the state would be
    // counted.
    QSignalSpy toggled(&gps, &GpsControls::locateToggled);
    QSignalSpy actions(&gps, &GpsControls::actionsRequested);
    EXPECT_EQ(gps.locateButton()->toolTip(), "My Location");
    EXPECT_EQ(gps.actionsButton()->toolTip(), "GPS Actions");
    gps.setLocating(true);
    EXPECT_TRUE(gps.locateButton()->isChecked());
    gps.setLocating(true);
    EXPECT_EQ(toggled.count(), 0);
    gps.locateButton()->click(); // the user's own toggle is reported
    ASSERT_EQ(toggled.count(), 1);
    // The button was already checked by setLocating(true), so the click turns it off and the
    // signal carries false.
    EXPECT_FALSE(toggled.at(0).at(0).toBool());
    gps.actionsButton()->click();
    ASSERT_EQ(actions.count(), 1);
    // The anchor is the top right corner of the actions button in screen coordinates, where a menu
    // can open beside it.
    const QPoint anchor = actions.at(0).at(0).toPoint();
    EXPECT_EQ(anchor, gps.actionsButton()->mapToGlobal(QPoint(gps.actionsButton()->width(), 0)));
}

TEST(GridLabels, GraticuleWinsKeepClearAndEdgesAreRespected)
{
    GridLabels labels;
    labels.resize(400, 300);
    EXPECT_TRUE(labels.isHidden());
    EXPECT_TRUE(labels.testAttribute(Qt::WA_TransparentForMouseEvents));
    using Label = GridLabels::Label;
    // After the text come x and y, then whether the label belongs to the top edge (true) or the
    // left one (false), then whether it is a UTM label.
    std::vector<Label> list = {
        {"10°E", 100.0, 0.0, true, false},  // top edge, graticule
        {"32T 5E", 100.4, 0.0, true, true}, // the same place, UTM: one row lower
        {"20°E", 103.0, 0.0, true, false},  // overlaps the first: dropped
        {"45°N", 0.0, 150.0, false, false}, // left edge
        {"46°N", 0.0, 153.0, false, true},  // UTM over a graticule label: dropped
        {"far", 399.0, 0.0, true, false},   // would leave the widget: dropped
        {"clear", 250.0, 0.0, true, false}, // inside the keep-clear rectangle: dropped
    };
    labels.setLabels(list, {QRect(230, 0, 60, 40)});
    EXPECT_FALSE(labels.isHidden());
    std::vector<std::string> drawn;
    std::vector<QRect> boxes;
    // The boxes come in the order of placing, not of the list: graticule labels first, then UTM
    // ones. That is why "32T 5E", second in the list, is last here, and how a graticule label wins
    // a place both want.
    for (const auto &[box, label] : labels.placedBoxes()) {
        drawn.push_back(label->text.toStdString());
        boxes.push_back(box);
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{"10°E", "45°N", "32T 5E"}));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].top(), 4); // top at least 4 px from the edge
    // One pixel of slack, because the centre of a QRect is a whole number and an even width has no
    // middle pixel.
    EXPECT_LE(std::abs(boxes[0].center().x() - 100), 1) << "centred on its line";
    EXPECT_EQ(boxes[1].left(), 4);
    // QRect::bottom() is the last row inside the box, so a greater top means the two boxes share
    // no pixel row.
    EXPECT_GT(boxes[2].top(), boxes[0].bottom()); // the UTM row sits under the graticule row
    EXPECT_FALSE(labels.grab().isNull());

    labels.setLabels({}, {});
    EXPECT_TRUE(labels.isHidden());
}

TEST(TopCards, PillAndCardStatesAndSignals)
{
    ToolPill pill;
    EXPECT_TRUE(pill.isHidden());
    EXPECT_EQ(pill.objectName(), "ToolPill");
    EXPECT_EQ(pill.styleSheet(), "#ToolPill { background:#171b1f; border:1px solid #3e464e; border-radius:6px; }");
    pill.setLiveText("12.3 km");
    EXPECT_TRUE(pill.isHidden()) << "live text does not show a hidden pill";
    // The flags are, in order, whether Undo is shown, whether Done is shown and whether Done is
    // enabled. This call enables a Done that is not shown, and the next one shows a Done that is
    // disabled, so each flag is seen to work alone.
    pill.setState("Click the next point", true, false, true);
    EXPECT_FALSE(pill.isHidden());
    EXPECT_EQ(pill.text(), "Click the next point");
    EXPECT_FALSE(pill.undoButton()->isHidden());
    EXPECT_TRUE(pill.doneButton()->isHidden()) << "Done hidden whatever its enabled state";
    pill.setState("Two points", false, true, false);
    EXPECT_TRUE(pill.undoButton()->isHidden());
    EXPECT_FALSE(pill.doneButton()->isHidden());
    EXPECT_FALSE(pill.doneButton()->isEnabled());
    EXPECT_TRUE(pill.doneButton()->styleSheet().contains("QPushButton:disabled { color:#6e767f; border-color:#2e353b; }"));
    EXPECT_TRUE(pill.doneButton()->styleSheet().startsWith("QPushButton { color:#d97824;"));
    EXPECT_TRUE(pill.undoButton()->styleSheet().startsWith("QPushButton { color:#ffffff;"));
    // Without focus, a click on the pill leaves the keyboard with the widget that had it.
    for (QPushButton *button : {pill.undoButton(), pill.doneButton(), pill.exitButton()})
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    QSignalSpy undo(&pill, &ToolPill::undoRequested);
    QSignalSpy finish(&pill, &ToolPill::finishRequested);
    QSignalSpy exit(&pill, &ToolPill::exitRequested);
    // Shows and enables all the buttons first: click() does nothing on a disabled button, and Done
    // was left disabled above.
    pill.setState("x", true, true, true);
    pill.undoButton()->click();
    pill.doneButton()->click();
    pill.exitButton()->click();
    // Three signals in all, one of them the exit, so no button sets off a second request along
    // with its own.
    EXPECT_EQ(undo.count() + finish.count() + exit.count(), 3);
    EXPECT_EQ(exit.count(), 1);

    ReadoutCard card;
    EXPECT_TRUE(card.isHidden());
    card.setText("Bearing: 045° true\n042° magnetic");
    EXPECT_FALSE(card.isHidden());
    EXPECT_EQ(card.text(), "Bearing: 045° true\n042° magnetic");
    EXPECT_EQ(card.closeButton()->text(), QString(QChar(0x00d7)));
    EXPECT_EQ(card.closeButton()->toolTip(), "Dismiss the measurement");
    QSignalSpy dismiss(&card, &ReadoutCard::dismissRequested);
    // The click is seen only as a request signal; what hides the card in this test is the empty
    // text set afterwards.
    card.closeButton()->click();
    EXPECT_EQ(dismiss.count(), 1);
    card.setText("");
    EXPECT_TRUE(card.isHidden());
}

} // namespace
