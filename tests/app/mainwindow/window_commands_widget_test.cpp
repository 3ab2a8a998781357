// The text the main window answers: the tab, pane, overlay and night
// commands, links, the search box with its place search on 127.0.0.1, and
// the measuring, profile, point and viewshed hooks.
#include "app/kit/NotificationCenter.h"
#include "app/mainwindow/MainWindow.h"
#include "app/globe/GlobeView.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/owners/GlobeCommands.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/mainwindow/WindowLog.h"

#include "app/globe/CoordinateTexts.h"
#include "app/kit/Ribbon.h"
#include "app/kit/SidePanel.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/panes/CoordinatePane.h"
#include "gis/document/GisDocument.h"
#include "base/UrlText.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>

using namespace vesk::app::mainwindow;
using vesk::test::logTexts;

// Rows run in order on one window, so what an earlier row opened or switched on is still there for
// the next row and for the checks after the loop.
TEST_F(MainWindowTest, TextCommandsAsATable)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    struct Case {
        const char *command; // "tab:", "pane:", "overlay:", "night:"
        const char *argument;
        bool acts;
        const char *status; // empty: the status line is left as it was
    };
    // The rows fix how loosely a word is matched. A tab answers to the short form "Vi", and a pane
    // name may have capitals and spaces around it (" Contents "), but an overlay id must match
    // exactly: "graticule" is taken and "Graticule" refused. An unknown pane or overlay is named
    // in the status line, while an unknown tab just returns false.
    const Case cases[] = {
        {"tab:", "search", true, ""},
        {"tab:", "Vi", true, ""},
        {"tab:", "analysis", true, ""},
        {"tab:", "range & bearing", true, ""},
        {"tab:", "plugins", true, ""},
        {"tab:", "kitchen", false, ""},
        {"pane:", "basemaps", true, ""},
        {"pane:", " Contents ", true, ""},
        {"pane:", "none", true, ""},
        {"pane:", "Table", true, ""},
        {"pane:", "symbology", true, ""},
        {"pane:", "coordinates", true, ""},
        {"pane:", "teamsync", true, ""},
        {"pane:", "Server:Users", true, ""},
        {"pane:", "server", true, ""},
        {"pane:", "plugins", true, ""},
        {"pane:", "kitchen", false, "No pane called \"kitchen\": contents, pointinfo, viewshed, receiver or none."},
        {"overlay:", "graticule", true, ""},
        {"overlay:", "Graticule", false, "No overlay called \"Graticule\"."},
        {"overlay:", "sky", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + c.argument);
        // A known text goes in first, so a command that writes nothing can be told from one that
        // clears or replaces the status line.
        window.setStatus(QStringLiteral("before"));
        const QString command = QString::fromLatin1(c.command);
        const QString argument = QString::fromUtf8(c.argument);
        bool acted = false;
        // The prefix picks the window call that answers it. Overlays are switched on here, not
        // toggled, so a repeated row would not turn one off.
        if (command == QLatin1String("tab:"))
            acted = window.shell().ribbon->showTab(argument);
        else if (command == QLatin1String("pane:"))
            acted = window.showPane(argument);
        else if (command == QLatin1String("overlay:"))
            acted = window.setOverlay(argument, true);
        EXPECT_EQ(acted, c.acts);
        // An empty expected status stands for "unchanged": its first character is the terminating
        // zero, so the comparison falls back to the "before" set above.
        EXPECT_EQ(window.statusBarOwner()->statusText(), *c.status ? QString::fromUtf8(c.status) : QStringLiteral("before"));
    }
    // The "graticule" row switched the overlay on through its id; the menu entry has to follow,
    // and the refused "Graticule" row must not have undone it.
    EXPECT_TRUE(window.action(QStringLiteral("Lat/Lon &Graticule"))->isChecked());

    // The pane commands' effects.
    window.showPane(QStringLiteral("basemaps"));
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    window.showPane(QStringLiteral("none"));
    // "none" has to close both places a pane can show: the side panel that "basemaps" opened and
    // the separate contents panel, which the side panel's state says nothing about.
    EXPECT_TRUE(window.shell().sidePanel->isHidden());
    EXPECT_TRUE(window.shell().contentsPanel->isHidden());
    window.showPane(QStringLiteral("layers"));
    // "layers" is another word for the contents pane, so it brings back the contents panel and not
    // a page of the side panel.
    EXPECT_FALSE(window.shell().contentsPanel->isHidden());
    // The workbench's panes show through the window's pages and tabs.
    window.showPane(QStringLiteral("table"));
    EXPECT_FALSE(window.shell().taskTabs->isHidden());
    // The attribute table is the first of the task tabs, and asking for it must also bring that
    // tab to the front.
    EXPECT_EQ(window.shell().taskTabs->currentIndex(), 0);
    window.showPane(QStringLiteral("coordinates"));
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    // The side panel must hold the workbench's own coordinate pane; being visible alone could mean
    // that some other page is open.
    EXPECT_TRUE(window.shell().sidePanel->isAncestorOf(window.workbench()->panes().coordinatePane));

    // Night modes go through the menu, never through the style sheet.
    const QString sheet = qApp->styleSheet();
    // Words are read whatever their case ("DIM"), and "dim" and "sepia" share filter 1. "off"
    // comes last, so the loop also shows the filter going back to 0 from a set one.
    for (const auto &[word, filter] : {std::pair{"red", 2}, std::pair{"DIM", 1}, std::pair{"sepia", 1}, std::pair{"off", 0}}) {
        window.commands().setNightMode(QString::fromLatin1(word));
        EXPECT_EQ(window.globe()->nightFilter(), filter) << word;
        EXPECT_EQ(qApp->styleSheet(), sheet);
    }
}

TEST_F(MainWindowTest, LinksAsATable)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    struct Case {
        const char *link;
        bool acts;
        const char *lastLog;
        double lat, lon;
    };
    // Coordinates are logged with six decimals, so -110.5885 reads -110.588500. The point 0, 0
    // counts as out of range although both numbers are valid degrees. Map and assignment links are
    // understood but not opened, so they get their own sentence instead of a refusal code.
    const Case cases[] = {
        {"geo:44.428,-110.5885", true, "Opened the shared point at 44.428000, -110.588500.", 44.428, -110.5885},
        {"quorvale://point?lat=43.7&lon=-110.8&name=Trailhead", true, "Opened \"Trailhead\" at 43.700000, -110.800000.", 43.7,
         -110.8},
        {"quorvale://point?lat=0&lon=0", false, "That link could not be opened: coordinate-out-of-range.", 0, 0},
        {"quorvale://map?code=M42", false, "Shared maps open in the phone and web apps; this one carries code M42.", 0, 0},
        {"quorvale://assignment?id=T7", false, "Assignments open in the phone and web apps; this one is T7.", 0, 0},
        {"https://example.org/go/point?lat=1&lon=2", false, "That link could not be opened: foreign-host.", 0, 0},
        {"ftp://x", false, "That link could not be opened: unsupported-scheme.", 0, 0},
        {"quorvale://dance", false, "That link could not be opened: unknown-action.", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        // Notices pile up over the rows because the window is shared, so each row compares with
        // the count just before its own link.
        const std::size_t notices = window.notifications()->notifications().size();
        EXPECT_EQ(window.openLinkText(QString::fromUtf8(c.link)), c.acts);
        EXPECT_EQ(logTexts(window).last(), QString::fromUtf8(c.lastLog));
        // A refused link also says why in a notice, which no later status
        // line takes away.
        const bool refused = QString::fromUtf8(c.lastLog).startsWith(QStringLiteral("That link could not be opened"));
        // Map and assignment links return false too, but they do not have the refusal prefix and
        // must add no notice. For a refused link this also guarantees that there is a front
        // element to read below.
        ASSERT_EQ(window.notifications()->notifications().size(), notices + (refused ? 1 : 0));
        if (refused) {
            // The newest notice stands at the front of the list, so the front one belongs to this
            // row's link.
            EXPECT_EQ(window.notifications()->notifications().front().title, QStringLiteral("Link not opened"));
            EXPECT_EQ(window.notifications()->notifications().front().text, QString::fromUtf8(c.lastLog));
        }
        if (c.acts) {
            // Opening a point logs two lines: the move itself ("Go to ...") and then the "Opened
            // ..." line checked above, which leaves the move second from the end.
            EXPECT_TRUE(logTexts(window).at(logTexts(window).size() - 2).startsWith(QStringLiteral("Go to ")));
            EXPECT_TRUE(window.globeCommands()->viewChosen());
        }
    }
}

TEST_F(MainWindowTest, SearchBoxGoesToCoordinatesAndSearchesPlaces)
{
    // The server answers each request with an empty JSON list, so a search runs its full course
    // and ends in the "No place called" message.
    vesk::test::LoopbackHttpServer places([](const vesk::test::LoopbackHttpServer::Request &) {
        vesk::test::LoopbackHttpServer::Response response;
        response.body = "[]";
        return response;
    });
    qputenv("VESK_PLACE_SEARCH_URL", QByteArray::fromStdString(places.url("")));
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const int before = int(window.statusBarOwner()->logLines().size());
    window.onSearchSubmitted(QStringLiteral("   "));
    EXPECT_EQ(window.statusBarOwner()->logLines().size(), before) << "blank does nothing";
    EXPECT_EQ(places.requestCount(), 0u);
    // A UTM position: zone 12T, then easting and northing in metres. It must be recognised as a
    // coordinate and logged with its kind.
    window.onSearchSubmitted(QStringLiteral("12T 514739 4949332"));
    EXPECT_TRUE(logTexts(window).last().startsWith(QStringLiteral("Go to ")));
    EXPECT_TRUE(logTexts(window).last().endsWith(QStringLiteral("(UTM)")));
    EXPECT_EQ(places.requestCount(), 0u) << "a coordinate is no place name";

    // A name, and a text too long to be a coordinate, go to the place search trimmed.
    const QString longText = QStringLiteral("44.4280, -110.5885 ") + QString(250, QLatin1Char('x'));
    // The long text opens with a readable coordinate but is 269 characters in all (19 and then 250
    // x's). It must be searched for whole, not cut down to the coordinate at its start.
    for (const QString &typed : {QStringLiteral("  Old Faithful "), longText}) {
        // Counted before submitting, so the wait below ends on this round's request and not on the
        // one from the round before.
        const std::size_t asked = places.requestCount();
        window.onSearchSubmitted(typed);
        EXPECT_FALSE(window.shell().searchEdit->property("invalid").toBool()) << "a search is no failed go-to";
        // Read before the event loop runs again: the reply cannot have arrived yet, so the line
        // must still say that the search is under way.
        EXPECT_EQ(window.statusBarOwner()->statusText(), QStringLiteral("Searching for %1\u2026").arg(typed.trimmed()));
        ASSERT_TRUE(vesk::test::waitUntil([&] { return places.requestCount() > asked; }, 10000));
        const auto query = vesk::base::parseQuery(places.requests().back().query);
        ASSERT_FALSE(query.empty());
        // The typed text travels as the first query parameter. Comparing it after decoding shows
        // that the inner space and the full length survive the trip.
        EXPECT_EQ(query[0].second, typed.trimmed().toStdString());
        // Looked for in the log: another message (a refused map request of
        // the globe, say) may take the status line in the meantime.
        ASSERT_TRUE(vesk::test::waitUntil(
            [&] { return logTexts(window).contains(QStringLiteral("No place called %1 was found.").arg(typed.trimmed())); },
            10000));
    }
    // Both searches have been answered by now, so the address and the server can go while the
    // window stays open for the rest of the test.
    qunsetenv("VESK_PLACE_SEARCH_URL");
    places.stop();

    // "Go to Coordinate" opens a collapsed ribbon on the Search tab.
    window.shell().ribbon->setCollapsed(true);
    window.shell().searchEdit->setText(QStringLiteral("44.4280, -110.5885"));
    window.action(QString::fromUtf8("&Go to Coordinate…"))->trigger();
    EXPECT_FALSE(window.shell().ribbon->isCollapsed());
    EXPECT_EQ(window.shell().ribbon->currentIndex(), 1);
    // The old text is kept but fully selected, so the next key typed replaces it.
    EXPECT_EQ(window.shell().searchEdit->selectedText(), QStringLiteral("44.4280, -110.5885"));
}

// The measuring, profile, point and viewshed hooks read their typed text as
// the command line gives it, and say exactly what they could not use.
TEST_F(MainWindowTest, MeasureProfileAndPointHooksReadTheirText)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    struct Case {
        const char *hook; // "measure", "profile", "inspect", "viewshed"
        const char *text;
        const char *status; // empty: the status line is left as it was
    };
    // The expected texts come from the same function that words coordinate errors, so the rows
    // check that a hook passes the message on unchanged. Both strings must outlive the table,
    // whose rows keep pointers into them.
    const std::string unreadable = vesk::app::globe::coordinateErrorText(QStringLiteral("over there")).toStdString();
    const std::string empty = vesk::app::globe::coordinateErrorText(QString()).toStdString();
    // The tool word is checked before the points and quoted in lower case ("WALK" gives "walk").
    // Empty pieces between semicolons are skipped: "10,20;;10.1,20.1" is two points and enough for
    // a profile. One unreadable point refuses the whole line, even with two good ones beside it.
    // Blank text gets the error for an empty coordinate.
    const std::vector<Case> cases = {
        {"measure", "walk; 1,2; 3,4", "\"walk\" is not a measure tool: distance, area or bearing, then its points."},
        {"measure", "WALK;1,2;3,4", "\"walk\" is not a measure tool: distance, area or bearing, then its points."},
        {"measure", "", "\"\" is not a measure tool: distance, area or bearing, then its points."},
        {"measure", "area; 10,20; 11,21", "A area needs 3 or more coordinates, separated by semicolons."},
        {"measure", "bearing; 10,20", "A bearing needs 2 or more coordinates, separated by semicolons."},
        {"measure", "distance; 10,20; over there; 11,21", unreadable.c_str()},
        {"measure", "Distance;; 10,20 ; 10.1,20.1", ""},
        {"profile", "10,20", "An elevation profile needs a line: two or more coordinates, separated by semicolons."},
        {"profile", "10,20;over there", unreadable.c_str()},
        {"profile", "10,20;;10.1,20.1", ""},
        {"inspect", "  ", empty.c_str()},
        {"inspect", "over there", unreadable.c_str()},
        {"inspect", "10, 20", ""},
        {"viewshed", "over there", unreadable.c_str()},
        {"viewshed", "10, 20", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hook) + " " + c.text);
        window.setStatus(QStringLiteral("before"));
        const QString text = QString::fromUtf8(c.text);
        // Held as a std::string so that the comparisons below look at the letters and not at
        // pointers.
        const std::string hook = c.hook;
        if (hook == "measure")
            window.commands().measureFromText(text);
        else if (hook == "profile")
            window.commands().profileFromText(text);
        else if (hook == "inspect")
            window.commands().inspectText(text);
        else
            window.commands().viewshedFromText(text);
        // A hook that could use its text leaves the status line alone, so "before" must still
        // stand there.
        EXPECT_EQ(window.statusBarOwner()->statusText().toStdString(), *c.status ? std::string(c.status) : std::string("before"));
    }
}

TEST_F(MainWindowTest, OpeningImageryTextAddsTheCatalogueSource)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const std::size_t before = window.workbench()->document()->layers().size();
    window.commands().openData(QStringLiteral("imagery:no-such-source"));
    EXPECT_EQ(window.statusBarOwner()->statusText(), QStringLiteral("No imagery source with id 'no-such-source'."));
    // An unknown id must leave the document as it was, with no empty layer added before the lookup
    // failed.
    EXPECT_EQ(window.workbench()->document()->layers().size(), before);
    window.commands().openData(QStringLiteral("imagery:OpenTopoMap"));
    // Stops the test here if no layer came, since the last check reads the back of the list and
    // takes it for the new layer.
    ASSERT_EQ(window.workbench()->document()->layers().size(), before + 1);
    EXPECT_TRUE(window.statusBarOwner()->statusText().startsWith(QStringLiteral("Added ")))
        << window.statusBarOwner()->statusText().toStdString();
    // The new layer must carry a service description, which tells it from a layer that was merely
    // given a name.
    ASSERT_TRUE(window.workbench()->document()->layers().back()->service.has_value());
}
