// The viewshed pane: its choices, the settings it shows and emits, the
// summary styles and the actions behind its buttons.
#include "app/globe/panes/ViewshedPane.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace {

using vesk::app::globe::GlobeView;
using vesk::app::globe::panes::ViewshedPane;

// Joins each label with its stored value, so one comparison covers wording, number and order: the
// entry for 2000 becomes "2 km=2000".
QStringList items(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i) + "=" + QString::number(box->itemData(i).toDouble());
    return texts;
}

TEST(ViewshedPane, ChoicesAndFirstState)
{
    // The pane accepts null for both actions, which suffices as long as no button is clicked.
    ViewshedPane pane(nullptr, nullptr);
    EXPECT_EQ(items(pane.radiusBox()), QStringList({"2 km=2000", "4 km=4000", "8 km=8000", "16 km=16000"}));
    EXPECT_EQ(items(pane.observerBox()),
              QStringList({"Ground (0 m)=0", "Person (2 m)=2", "Vehicle / mast (10 m)=10", "Tower (30 m)=30"}));
    EXPECT_EQ(items(pane.targetBox()), QStringList({"Ground (0 m)=0", "Person (2 m)=2", "Antenna (10 m)=10"}));
    EXPECT_EQ(pane.summaryLabel()->text(), "No viewshed on the map.");
    EXPECT_EQ(pane.summaryLabel()->property("role").toString(), "hint");
}

TEST(ViewshedPane, ShowsSettingsSilentlyAndEmitsUserChanges)
{
    ViewshedPane pane(nullptr, nullptr);
    QSignalSpy changed(&pane, &ViewshedPane::settingsChanged);
    // A value that is not among the choices selects the first entry, so 5000 shows as 2 km. This
    // row must stay last: it leaves 2 km, ground, ground and no radio, the state from which the
    // changes below start.
    const struct {
        GlobeView::ViewshedSettings settings;
        const char *radius, *observer, *target;
    } cases[] = {
        {{8000, 2, 0, false}, "8 km", "Person (2 m)", "Ground (0 m)"},
        {{16000, 30, 10, true}, "16 km", "Tower (30 m)", "Antenna (10 m)"},
        {{5000, 3, 1, false}, "2 km", "Ground (0 m)", "Ground (0 m)"}, // no such choices
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.radius);
        pane.setSettings(c.settings);
        EXPECT_EQ(pane.radiusBox()->currentText(), c.radius);
        EXPECT_EQ(pane.observerBox()->currentText(), c.observer);
        EXPECT_EQ(pane.targetBox()->currentText(), c.target);
        EXPECT_EQ(pane.radioBox()->isChecked(), c.settings.radio);
    }
    // The spy was connected before the loop, so this covers all the setSettings calls: showing
    // settings must not come back as a user's change.
    EXPECT_EQ(changed.count(), 0);

    // Index 2 is the 10 m mast. Changing the box directly takes the same path as a user's choice
    // and has to emit once.
    pane.observerBox()->setCurrentIndex(2);
    ASSERT_EQ(changed.count(), 1);
    auto s = changed[0][0].value<GlobeView::ViewshedSettings>();
    // The signal carries the whole state as the boxes show it: the radius is 2000 from the
    // selected entry, not the 5000 that was passed in last.
    EXPECT_EQ(s.radiusM, 2000);
    EXPECT_EQ(s.observerM, 10);
    EXPECT_EQ(s.targetM, 0);
    EXPECT_FALSE(s.radio);
    pane.radioBox()->toggle();
    ASSERT_EQ(changed.count(), 2);
    s = changed[1][0].value<GlobeView::ViewshedSettings>();
    // The earlier observer change must still be there, so each signal adds to the state and does
    // not start afresh.
    EXPECT_EQ(s.observerM, 10);
    EXPECT_TRUE(s.radio);
}

TEST(ViewshedPane, SummaryStylesAndButtons)
{
    QAction place("Viewshed");
    place.setToolTip("Click where the observer stands");
    QAction clear("Clear");
    QSignalSpy placed(&place, &QAction::triggered);
    QSignalSpy cleared(&clear, &QAction::triggered);
    ViewshedPane pane(&place, &clear);
    // The empty text stands between two others, so the role has to change to "hint" and then back
    // to "value".
    const struct {
        QString text, shown, role;
    } cases[] = {
        {QString::fromUtf8("Computing from 10.00000°, 20.00000°…"), QString::fromUtf8("Computing from 10.00000°, 20.00000°…"),
         "value"},
        {"", "No viewshed on the map.", "hint"},
        {QString::fromUtf8("≈ 80.12 km² visible within 8 km of 10.00000°, 20.00000°"),
         QString::fromUtf8("≈ 80.12 km² visible within 8 km of 10.00000°, 20.00000°"), "value"},
    };
    for (const auto &c : cases) {
        pane.setSummary(c.text);
        EXPECT_EQ(pane.summaryLabel()->text(), c.shown);
        EXPECT_EQ(pane.summaryLabel()->property("role").toString(), c.role);
    }
    // Both buttons are looked up by object name, so those names in the pane must not change
    // without this test.
    auto *placeButton = pane.findChild<QPushButton *>("placeObserver");
    auto *clearButton = pane.findChild<QPushButton *>("clearViewshed");
    ASSERT_TRUE(placeButton && clearButton);
    EXPECT_EQ(placeButton->text(), "Place Observer on the Map");
    EXPECT_EQ(placeButton->toolTip(), "Click where the observer stands");
    // Each click must trigger its own action exactly once; the two counts would show swapped or
    // doubled connections.
    placeButton->click();
    clearButton->click();
    EXPECT_EQ(placed.count(), 1);
    EXPECT_EQ(cleared.count(), 1);
}

} // namespace
