// Every window action with its text, shortcut, ribbon label and tooltip as
// the window makes them, row by row.
#include "app/mainwindow/MainWindow.h"

#include "map/overlays/OverlayFactories.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QKeySequence>
#include <QSettings>
#include <gtest/gtest.h>

using namespace vesk::app::mainwindow;

namespace {

// Compares a table of expected texts with the actions a freshly built window hands out. Each row
// is one action, and its text is also the key by which the action is looked up, so ampersands and
// ellipses have to match exactly. A first pass checks shortcut, icon, ribbon label and tooltip,
// the last of these against what expectedToolTip builds from the row. A second pass checks that
// the window's own actions with a shortcut are added to the window. The settings are cleared
// before the window is built and again at the end.
struct Row {
    const char *text;
    // A standard key such as QKeySequence::ZoomIn becomes the platform's first binding for it, so
    // the expected keys follow the system the test runs on. An empty sequence means that the
    // action must have no shortcut.
    QKeySequence shortcut;
    const char *label;  // ribbon label; null for a plain action
    const char *tip;    // the tip before the shortcut is appended
    bool whole = false; // the tip is the whole tooltip as written
    bool icon = true;   // false where the action has no icon of its own
};

// Joins tip and keys as the window is expected to: "UTM zones and the MGRS grid" with Ctrl+U gives
// "UTM zones and the MGRS grid  ·  Ctrl+U". NativeText spells the keys in the platform's own way.
QString expectedToolTip(const Row &row)
{
    const QString tip = QString::fromUtf8(row.tip);
    const QString keys = row.shortcut.toString(QKeySequence::NativeText);
    // A whole tip already names its keys, so adding them would show them twice. Without a shortcut
    // the separator would be left hanging at the end.
    if (row.whole || keys.isEmpty())
        return tip;
    // The form of arg with two strings fills both places in one pass, so a percent sign inside the
    // tip is not taken for a place marker.
    return QStringLiteral("%1  \u00b7  %2").arg(tip, keys);
}

} // namespace

TEST(WindowActionTexts, EveryActionHasItsTextShortcutLabelAndTip)
{
    // The window has to be built on empty settings, whatever an earlier test stored.
    QSettings().clear();
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const QKeySequence none;
    // Fields left out at the end of a row take their defaults: not whole, and with an icon. A
    // doubled ampersand, as in the Sun and Shade row, stands for a visible one, while a single one
    // marks the access key. A new action needs a row here to be checked, since the loops go by
    // this table and not by the window's own list.
    const Row rows[] = {
        {"&Go to Coordinate…", QKeySequence::Find, nullptr, nullptr},
        {"Zoom &In", QKeySequence::ZoomIn, "Zoom In", "Zoom in"},
        {"Zoom &Out", QKeySequence::ZoomOut, "Zoom Out", "Zoom out"},
        {"Lat/Lon &Graticule", QKeySequence("Ctrl+G"), "Lat/Lon Grid", "Parallels and meridians"},
        {"&UTM / MGRS Grid", QKeySequence("Ctrl+U"), "UTM Grid", "UTM zones and the MGRS grid"},
        {"&Pan and Look", QKeySequence(Qt::Key_Escape), nullptr, nullptr},
        {"&North Up", none, "North Up", "Turn the view to face north"},
        {"&3D View", none, "3D View", "Tilt the view to look across the ground; off looks straight down"},
        {"&Contents", QKeySequence("Ctrl+1"), "Contents", "The layers the map is made of"},
        {"Receiver &Status", QKeySequence("Ctrl+2"), "Status", "The receiver's state and its last fix"},
        {"&Basemaps", none, "Basemaps", "Choose the basemap, in the pane on the right"},
        {"&Message Log", QKeySequence("Ctrl+J"), "Message Log", "What the application has said"},
        {"Slope &Angle", none, nullptr, nullptr, false, false},
        {"Slope As&pect", none, nullptr, nullptr, false, false},
        {"Sun && &Shade", none, nullptr, nullptr},
        {"Custom &Terrain Coloring", none, nullptr, nullptr},
        {"&Color-Blind Palette", none, "Color-Blind", "Palettes that stay apart for red-green color blindness"},
        {"3D &Buildings", none, "Buildings", "Buildings raised to their heights"},
        {"3D &Trees", none, "Trees", "Trees in OpenStreetMap's woods"},
        {"S&ky", none, "Sky", "An atmosphere, the sun and the stars"},
        {"Cycle &Night Mode", QKeySequence("Ctrl+Shift+N"), nullptr, nullptr},
        {"Measure &Distance", QKeySequence("Ctrl+Shift+D"), "Distance", "Measure a distance along a line of clicks"},
        {"Measure &Area", QKeySequence("Ctrl+Shift+A"), "Area", "Measure the area inside a shape of clicks"},
        {"Measure &Bearing", QKeySequence("Ctrl+Shift+B"), "Bearing", "The true and magnetic bearing from one click to the next"},
        {"Elevation &Profile", QKeySequence("Ctrl+Shift+E"), "Profile", "The elevation profile along a line of clicks"},
        {"Clear &Measurement", none, "Clear", "Take the measurement off the map"},
        {"&Viewshed", QKeySequence("Ctrl+Shift+V"), "Viewshed", "What can be seen from a point: click the observer's position"},
        {"Point &Info", QKeySequence("Ctrl+Shift+I"), "Point Info",
         "A point's position in every format, its elevation and its daylight: click the ground"},
        {"Viewshed &Parameters", none, "Parameters", "The viewshed's radius and heights"},
        {"&Clear Viewshed", none, "Clear Viewshed", "Take the viewshed off the map"},
        {"Open &Offline Map…", QKeySequence::Open, "Offline Map", "Open a PMTiles map archive from disk, as a basemap"},
        {"Open &Terrain Archive…", none, "Terrain Archive", "Open a terrarium elevation archive from disk"},
        {"Add &3D Tiles…", none, "3D Tiles",
         "Add an OGC 3D Tiles tileset: a tileset.json by URL or from disk, or a Cesium ion asset"},
        {"Team &Sync…", none, "Team Sync", "Share a live map with your team on one session code: positions and markers"},
        {"&Chat…", none, "Chat", "Message everyone connected: Team Sync, nearby TAK devices and a TAK server"},
        {"&Team…", none, "TAK Server", "Share your position with ATAK, WinTAK and iTAK, nearby or on a TAK server"},
        {"&Download Area…", none, "Download Area", "Save an area's basemap and terrain to use without a connection"},
        {"&Reset Layout", none, "Reset Layout", "Put the panes back where they started"},
        {"&Collapse Ribbon", QKeySequence("Ctrl+F1"), "Collapse Ribbon",
         "Show only the tab names, for more map  \u00b7  Ctrl+F1, or double-click a tab", true},
        {"E&xit", QKeySequence::Quit, nullptr, nullptr},
        {"&About VESK Dididovevov", none, nullptr, nullptr},
        {"&Documentation", QKeySequence::HelpContents, "Documentation", "The VESK Dididovevov guide, in your browser  \u00b7  F1",
         true},
        {"&Keyboard Shortcuts", QKeySequence("Ctrl+/"), "Shortcuts", "Every keyboard shortcut  \u00b7  Ctrl+/", true},
        {"Send &Feedback…", none, "Feedback", "Tell us what is broken or what would help"},
        {"&Connect Receiver…", QKeySequence("Ctrl+Shift+G"), "Connect", "Connect a USB or paired Bluetooth GNSS receiver"},
        {"&Replay NMEA Log…", none, "Replay Log", "Replay a recorded NMEA log as if a receiver were connected"},
        {"&Disconnect Receiver", none, "Disconnect", "Disconnect the receiver"},
    };
    for (const Row &row : rows) {
        // All rows fail on the same few lines, so the trace puts the row's text into the message.
        SCOPED_TRACE(row.text);
        QAction *action = window.action(QString::fromUtf8(row.text));
        // A failed ASSERT leaves the whole test, so neither the lines below nor the second loop
        // can meet a null action.
        ASSERT_TRUE(action);
        EXPECT_EQ(action->shortcut(), row.shortcut);
        // Compared both ways: a missing icon fails, and so does an icon on a row that says there
        // is none.
        EXPECT_EQ(action->icon().isNull(), !row.icon);
        // Qt makes up an icon text and a tooltip from the action's text when none are set, so
        // comparing a plain action with empty strings would fail.
        if (!row.label)
            continue;
        EXPECT_EQ(action->iconText(), QString::fromUtf8(row.label));
        EXPECT_EQ(action->toolTip(), expectedToolTip(row));
    }
    // Shortcut keys answer anywhere in the window.
    for (const Row &row : rows) {
        QAction *action = window.action(QString::fromUtf8(row.text));
        // An action's shortcut works through the widgets the action has been added to, so being a
        // child of the window is not enough. Actions with another parent are passed over here.
        if (!row.shortcut.isEmpty() && action->parent() == &window)
            EXPECT_TRUE(window.actions().contains(action)) << row.text;
    }
    // Keeps settings stored during this test from reaching the next one.
    QSettings().clear();
}
