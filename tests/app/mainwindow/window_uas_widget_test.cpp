// The UAS pane in the main window: its side page and the "UAS" ribbon tab
// made of its actions, `--panel uas` and `--uas`, the drawings it asks for
// turned into points, and its live layers in the GIS document.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include "app/kit/SidePanel.h"
#include "app/mainwindow/panes/UasWiring.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/LiveLayers.h"
#include "gis/document/GisDocument.h"
#include "tests/support/RibbonWalk.h"
#include "uas/ui/UasPane.h"
#include "uas/ui/UasVideo.h"
#include "uas/ui/VideoView.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QSettings>
#include <QPushButton>
#include <QToolButton>
#include <QUdpSocket>

#include "tests/app/team/QuietTeamSettings.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk::app::mainwindow;

namespace {

// Adds nothing to its base. The tests that open a window and the live layer test run under it; the
// drawnPath test works on plain geometry and needs no fixture.
class WindowUasTest : public vesk::app::test::QuietTeamSettings {};

// Binding to port 0 lets the system choose an unused port. The socket closes on return, so the
// number isn't reserved and should be asked for just before it is used.
quint16 freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

// Returns the first layer that is both live and of this name, or null. The document owns the
// layer, so callers ask again after each change instead of keeping the pointer.
const vesk::gis::document::GisLayer *liveLayer(const vesk::gis::document::GisDocument &document, const QString &name)
{
    for (const vesk::gis::document::GisLayer *layer : document.layers())
        if (layer->live && layer->name == name)
            return layer;
    return nullptr;
}

// Counts layers of this name whether live or not, so a second copy left behind by an update would
// show.
int layersNamed(const vesk::gis::document::GisDocument &document, const QString &name)
{
    int n = 0;
    for (const vesk::gis::document::GisLayer *layer : document.layers())
        n += layer->name == name ? 1 : 0;
    return n;
}

} // namespace

TEST_F(WindowUasTest, TheUasTabIsThePanesActionsAndItsPageIsTheUasTool)
{
    MainWindow window{vesk::test::engineServices()};
    auto *pane = window.findChild<vesk::uas::ui::UasPane *>();
    ASSERT_NE(pane, nullptr);
    const auto tabs = vesk::test::readRibbon(*window.shell().ribbon);
    ASSERT_GT(tabs.size(), 4u);
    ASSERT_EQ(tabs[4].name, QStringLiteral("UAS"));
    ASSERT_EQ(tabs[4].groups.size(), 4u);
    const QList<QAction *> actions = pane->actions16();
    // The index runs on across the groups, so the buttons read from left to right must follow the
    // order of the pane's action list.
    int i = 0;
    for (const auto &group : tabs[4].groups)
        for (QToolButton *button : group.buttons) {
            ASSERT_LT(i, actions.size());
            // The button must hold the very same QAction and not a copy, so that a change of its
            // text or enabled state reaches the ribbon.
            EXPECT_EQ(button->defaultAction(), actions[i]) << actions[i]->text().toStdString();
            ++i;
        }
    // The loop only catches too many buttons; this catches too few.
    EXPECT_EQ(i, 16);

    // The flight commands wait for an aircraft; the tool opens its page.
    EXPECT_FALSE(tabs[4].groups[1].buttons[0]->isEnabled());
    tabs[4].groups[0].buttons[0]->click();
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    // isVisibleTo asks whether the page would show if the side panel did, which works although the
    // window itself is never shown.
    EXPECT_TRUE(pane->isVisibleTo(window.shell().sidePanel));
    EXPECT_FALSE(window.statusBarOwner()->statusText().contains(QStringLiteral("not part of this build")));

    window.showPane(QStringLiteral("none"));
    // Closing may hide the page or the whole side panel; either is accepted, just not both left
    // open.
    EXPECT_FALSE(pane->isVisibleTo(window.shell().sidePanel) && !window.shell().sidePanel->isHidden());
    EXPECT_TRUE(window.showPane(QStringLiteral("uas")));
    EXPECT_TRUE(pane->isVisibleTo(window.shell().sidePanel));
}

TEST_F(WindowUasTest, TheUasOptionConnectsThePane)
{
    MainWindow window{vesk::test::engineServices()};
    auto *pane = window.findChild<vesk::uas::ui::UasPane *>();
    ASSERT_NE(pane, nullptr);
    // The pane is closed first, so that finding it open below proves that connecting opened it.
    window.showPane(QStringLiteral("none"));
    const quint16 port = freeUdpPort();
    window.commands().connectUas(QStringLiteral("udp:%1").arg(port));
    EXPECT_EQ(pane->link()->state(), vesk::uas::MavLink::Listening);
    EXPECT_TRUE(pane->isVisibleTo(window.shell().sidePanel));
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    auto *status = pane->findChild<QLabel *>(QStringLiteral("linkStatus"));
    EXPECT_EQ(status->text(), QStringLiteral("Listening on UDP %1 for an aircraft\u2026").arg(port));
    // Entry 1 is one action for both directions: its text turns to disconnecting while the link
    // listens, and triggering it then closes the link.
    EXPECT_EQ(pane->actions16()[1]->text(), QStringLiteral("Dis&connect Aircraft"));
    pane->actions16()[1]->trigger();
    EXPECT_EQ(pane->link()->state(), vesk::uas::MavLink::Closed);
    // A bare "tcp" gives no address to connect to, so the link must stay closed.
    window.commands().connectUas(QStringLiteral("tcp"));
    EXPECT_EQ(pane->link()->state(), vesk::uas::MavLink::Closed);
}

TEST_F(WindowUasTest, WatchVideoPlaysInTheUasVideoTabWithThePanesOverlay)
{
    MainWindow window{vesk::test::engineServices()};
    auto *pane = window.findChild<vesk::uas::ui::UasPane *>();
    auto *video = window.findChild<vesk::uas::ui::UasVideo *>();
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(video, nullptr);
    QTabWidget *tabs = window.shell().taskTabs;
    // indexOf gives -1 when the player isn't among the tabs, so the position is asserted before
    // its neighbours are read.
    const int at = tabs->indexOf(video);
    ASSERT_GE(at, 0);
    EXPECT_EQ(tabs->tabText(at), QStringLiteral("UAS Video"));
    EXPECT_EQ(tabs->tabText(at - 1), QStringLiteral("Elevation Profile"));
    EXPECT_EQ(tabs->tabText(at + 1), QStringLiteral("Messages"));
    // Nothing to watch without an address.
    EXPECT_FALSE(pane->actions16()[15]->isEnabled());
    auto *address = pane->findChild<QLineEdit *>(QStringLiteral("videoEdit"));
    address->setText(QStringLiteral("udp://127.0.0.1:%1").arg(freeUdpPort()));
    // setText() doesn't emit editingFinished, which Qt sends on Return or on loss of focus, so the
    // signal is sent by hand to have the address taken over.
    emit address->editingFinished();
    ASSERT_TRUE(pane->actions16()[15]->isEnabled());
    pane->actions16()[15]->trigger();
    EXPECT_FALSE(tabs->isHidden());
    EXPECT_EQ(tabs->currentWidget(), static_cast<QWidget *>(video));
    // Nothing sends to this port, so this only says that playback was started, not that a picture
    // has come.
    EXPECT_TRUE(video->isPlaying());
    EXPECT_EQ(video->url().toString(), address->text());
    EXPECT_EQ(QSettings().value(QStringLiteral("uas/video")).toString(), address->text());
    // The pane's overlay lines reach the player.
    emit pane->overlayChanged({QStringLiteral("UAS-1  Guided  ARMED")}, {});
    EXPECT_EQ(video->view()->topLeft(), QStringList{QStringLiteral("UAS-1  Guided  ARMED")});
    // Snapshot results go to the status line.
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // No frame arrives from the stream, so a picture is handed to the view directly to give the
    // snapshot something to save.
    video->view()->setImage(picture);
    auto *snapshot = video->findChild<QPushButton *>(QStringLiteral("snapshotButton"));
    // click() does nothing on a disabled button, so it is enabled by hand first.
    snapshot->setEnabled(true);
    snapshot->click();
    EXPECT_TRUE(window.statusBarOwner()->statusText().startsWith(QStringLiteral("Snapshot saved to ")))
        << window.statusBarOwner()->statusText().toStdString();
    EXPECT_TRUE(window.statusBarOwner()->statusText().contains(QStringLiteral("/VESK Dididovevov/UAS-1 ")));
}

TEST(UasWiring, DrawingsBecomePointsWithoutTheirClosingRepeat)
{
    using vesk::gis::Coord;
    using vesk::gis::Geometry;
    using vesk::gis::GeometryKind;
    using Pairs = std::vector<std::pair<double, double>>;
    // Coord takes longitude first, while the expected pairs are latitude first: {1, 10} here
    // becomes {10, 1} in the results.
    const auto line = [](std::vector<Coord> coords) {
        Geometry g;
        g.kind = GeometryKind::Line;
        g.parts.push_back(std::move(coords));
        return g;
    };
    Geometry polygon;
    polygon.kind = GeometryKind::Polygon;
    // The first polygon has an outer ring and a hole, and a second polygon follows. Only the first
    // outer ring may come back, without its closing repeat.
    polygon.polygons = {{{{1, 10}, {2, 10}, {2, 11}, {1, 10}}, {{1.5, 10.2}, {1.6, 10.2}, {1.6, 10.3}}},
                        {{{5, 5}, {6, 5}, {6, 6}}}};
    Geometry point;
    point.kind = GeometryKind::Point;
    point.parts = {{{1, 2}}};
    // A last point equal to the first is dropped, so the closed line of four gives three points.
    // Two equal points both stay, as dropping one would leave no line. A point or an empty shape
    // gives an empty path.
    const struct {
        const char *name;
        Geometry geometry;
        Pairs expected;
    } cases[] = {
        {"closed line of four", line({{1, 10}, {2, 10}, {2, 11}, {1, 10}}), {{10, 1}, {10, 2}, {11, 2}}},
        {"two equal points", line({{3, 4}, {3, 4}}), {{4, 3}, {4, 3}}},
        {"open line", line({{3, 4}, {5, 6}, {7, 8}}), {{4, 3}, {6, 5}, {8, 7}}},
        {"outer ring of the first polygon", polygon, {{10, 1}, {10, 2}, {11, 2}}},
        {"a point", point, {}},
        {"an empty line", Geometry{GeometryKind::Line, {}, {}}, {}},
        {"a polygon without rings", Geometry{GeometryKind::Polygon, {}, {{}}}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(drawnPath(c.geometry), c.expected) << c.name;
}

TEST_F(WindowUasTest, LiveLayersAreReplacedWholeAndTracksBecomeLayers)
{
    // The pane's live layers are the workbench's (its hooks call them with
    // the contact layer look), so the same rules hold for them.
    vesk::gis::document::GisDocument document;
    // The helper works on the document it is given, so the results are read from the document and
    // not from the helper.
    vesk::app::workbench::LiveLayers live(document);
    vesk::gis::document::LivePoint aircraft;
    aircraft.lat = 47;
    aircraft.lon = 8;
    aircraft.label = QStringLiteral("UAS-1");
    aircraft.detail = QStringLiteral("Guided \u00b7 30 m");
    aircraft.colour = QStringLiteral("#f97316");
    aircraft.symbol = QStringLiteral("uas:#f97316");
    aircraft.heading = 90;
    vesk::gis::document::LivePoint home;
    home.lat = 47.001;
    home.lon = 8.001;
    home.label = QStringLiteral("Launch");
    live.setPoints(QStringLiteral("UAS"), {aircraft, home}, true, 16.0, 12, false);
    const vesk::gis::document::GisLayer *layer = liveLayer(document, QStringLiteral("UAS"));
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->features.features.size(), 2u);
    // Icon and rotation are taken per feature from the fields "icon" and "course", so one layer
    // can hold aircraft with different symbols and headings.
    EXPECT_EQ(layer->style.iconField, QStringLiteral("icon"));
    EXPECT_EQ(layer->style.rotationField, QStringLiteral("course"));
    const int icon = layer->features.fieldIndex("icon");
    // A negative index must stop the test here, since the cast to size_t below would turn it into
    // a huge one.
    ASSERT_GE(icon, 0);
    EXPECT_EQ(std::get<vesk::gis::Text>(layer->features.features[0].values[size_t(icon)]), "uas:#f97316");
    EXPECT_EQ(layer->features.features[0].geometry.parts[0][0].lon, 8);
    // Replaced whole: one point now, in the same layer.
    live.setPoints(QStringLiteral("UAS"), {home}, true, 16.0, 12, false);
    // The layer is looked up again after the update, as the earlier pointer may no longer be the
    // layer in the document.
    layer = liveLayer(document, QStringLiteral("UAS"));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->features.features.size(), 1u);
    // One layer of that name shows that the second call reused or replaced the first layer and
    // didn't add another.
    EXPECT_EQ(layersNamed(document, QStringLiteral("UAS")), 1);
    // An empty list never makes a layer.
    live.setLines(QStringLiteral("UAS Track"), {}, QColor(QStringLiteral("#f97316")), 2.0, true);
    EXPECT_EQ(liveLayer(document, QStringLiteral("UAS Track")), nullptr);
    vesk::gis::document::LiveLine track;
    // A line holds a list of paths, here one with two positions. They are longitude first, unlike
    // the points above, whose lat and lon are set by name.
    track.paths = {{{8, 47}, {8.001, 47.001}}};
    track.label = QStringLiteral("UAS-1 track");
    live.setLines(QStringLiteral("UAS Track"), {track}, QColor(QStringLiteral("#f97316")), 2.0, true);
    layer = liveLayer(document, QStringLiteral("UAS Track"));
    ASSERT_NE(layer, nullptr);
    // The color and width passed to setLines must arrive as the layer's own style.
    EXPECT_EQ(layer->style.stroke, QColor(QStringLiteral("#f97316")));
    EXPECT_EQ(layer->style.width, 2.0);
    live.remove(QStringLiteral("UAS Track"));
    EXPECT_EQ(liveLayer(document, QStringLiteral("UAS Track")), nullptr);
}
