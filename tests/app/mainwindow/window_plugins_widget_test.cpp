// The plugins in the main window: the actions, installing a plugin folder
// made here, the consent question behind its seam, starting the installed
// plugins on the first turn of the event loop, and the plugins' entries of
// the point menu.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "tests/app/mainwindow/WindowLog.h"

#include "ui/kit/Kit.h"
#include "app/team/FoldedInbox.h"
#include "app/team/TeamSession.h"
#include "app/team/ui/TeamPane.h"
#include "links/cot/CotWriter.h"
#include "app/mainwindow/panes/PaneBuilders.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/Value.h"
#include "gis/document/GisDocument.h"
#include "map/overlays/OverlayFactories.h"
#include "plugins/PluginHostHooks.h"
#include "plugins/manager/PluginManager.h"
#include "plugins/manager/ui/PluginsPane.h"
#include "app/mainwindow/panes/PluginHost.h"
#include "app/kit/NotificationCenter.h"
#include "app/kit/SidePanel.h"
#include "app/globe/GlobeView.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QDialog>
#include <QStackedWidget>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::app::mainwindow;
using namespace vesk::plugins::manager::ui;
using vesk::test::waitUntil;

namespace {

// The tests below look for the words this module logs: "long" and "menu" with the position, and
// the two labels in this order. The second entry ignores the position it is given and logs a fixed
// word. A change to a label or a logged word has to be made in the install test too.
const char kMain[] = R"(
export function activate(vesk) {
  vesk.map.on('longpress', (at) => console.log('long', at.lat, at.lon));
  vesk.ui.menu({ label: 'Mark here', onSelect: (at) => console.log('menu', at.lat, at.lon) });
  vesk.ui.menu({ label: 'Measure from here', onSelect: () => console.log('second') });
}
)";

// A plugin folder of that id with the main module above; it asks for the
// location, so it needs the user's consent before it first runs.
QString writePlugin(const QString &id)
{
    // The folder is named after the id, and the same id goes into the manifest, so the tests can
    // look the plugin up by the id they passed in.
    const auto folder = vesk::test::makeTempDir("plugin") / id.toStdString();
    vesk::test::writeFile(folder / "plugin.json",
                          QStringLiteral("{\"id\": \"%1\", \"name\": \"Plugin %1\", \"version\": \"1.0.0\", "
                                         "\"permissions\": [\"location\"]}")
                              .arg(id)
                              .toStdString());
    vesk::test::writeFile(folder / "main.js", kMain);
    return QString::fromStdString(folder.string());
}

// Worked out on each call, as Qt derives the data location from the application's names at that
// moment. The fixture deletes this folder around each test; a plugin left in it could be loaded by
// the next test's window.
QString pluginsFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("plugins"));
}

// False both for an id the manager does not know and for a plugin in another state, so a wait can
// poll it before the plugin has been loaded at all.
bool running(vesk::plugins::manager::PluginManager *manager, const QString &id)
{
    vesk::plugins::manager::InstalledPlugin *plugin = manager->find(id);
    return plugin && manager->state(*plugin) == vesk::plugins::manager::PluginState::Running;
}

// Each test builds its own window, but settings and installed plugins live on disk and outlast it,
// so both are cleared before and after a test. A test whose window may ask something calls
// answer() on that window first; otherwise the window keeps the questions it was made with.
class WindowPluginsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        QDir(pluginsFolder()).removeRecursively();
    }
    void TearDown() override
    {
        // The menu runner is shared by the whole process, and a test's runner refers to that
        // test's local variables. Taken away here, it cannot be called once they are gone; this
        // runs even when a fatal check ended the test early.
        vesk::ui::kit::setMenuRunner({});
        QDir(pluginsFolder()).removeRecursively();
        QSettings().clear();
    }

    // Answers the window's questions in place of the user.
    void answer(MainWindow &window)
    {
        // The question is recorded and answered from `allow` at the moment it is asked, so a test
        // may change the answer after this call. The fixture is captured by pointer, which holds
        // because the tests' windows are destroyed before it.
        window.dialogs.pluginConsent = [this](const vesk::plugins::PluginManifest &, const QString &text) {
            consentQuestions << text;
            return allow;
        };
        // Kept as "title: text". A test that expects no blocking message box checks that this list
        // stayed empty.
        window.dialogs.warningBox = [this](const QString &title, const QString &text) { warnings << title + ": " + text; };
    }

    QStringList consentQuestions;
    QStringList warnings;
    bool allow = true;
};

} // namespace

// Each action is triggered as a menu would trigger it. The file and text questions are replaced by
// recorders that answer as if the user had cancelled, so the test sees what would be asked and no
// plugin is made or installed.
TEST_F(WindowPluginsTest, TheFourActionsShowThePluginsPageAndAskThroughThePane)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    answer(window);
    PluginHost *host = window.pluginHost();
    ASSERT_NE(host, nullptr);
    vesk::plugins::manager::ui::PluginsPane *pane = host->pane();
    ASSERT_NE(pane, nullptr);
    ASSERT_GE(host->pluginsPage(), 0);
    EXPECT_TRUE(window.shell().sidePanel->isAncestorOf(pane));
    // The catalogue at a closed loopback port, so nothing leaves this computer.
    pane->services().catalogAddress = [] { return QUrl(QStringLiteral("http://127.0.0.1:9/catalog.json")); };
    pane->services().fallbackAddress = QUrl(QStringLiteral("http://127.0.0.1:9/index.json"));
    pane->services().allowLoopbackHttp = true;
    QStringList asked;
    // An empty file name is what Qt's own file dialogs return when cancelled, so the install ends
    // after the question.
    window.dialogs.openFileIn = [&](const QString &caption, const QString &, const QString &filter) {
        asked << caption + QStringLiteral(" | ") + filter;
        return QString();
    };
    // No value means the question was cancelled, which differs from an empty name that was
    // confirmed. The suggested text is recorded as well, so the default "My Plugin" is checked
    // along with the title and the label.
    pane->services().dialogs.askText = [&](QWidget *, const QString &title, const QString &label,
                                           const QString &text) -> std::optional<QString> {
        asked << title + QStringLiteral(" | ") + label + QStringLiteral(" | ") + text;
        return std::nullopt;
    };
    const struct {
        const char *text;
        const char *iconText;
        const char *tip;
        const char *asks;   // what the pane asks; empty: nothing
        const char *dialog; // the window that opens; empty: none
    } rows[] = {
        {"&Plugins…", "Plugins", "Install, turn on and off, and write plugins", "", ""},
        {"&Install Plugin…", "Install", "Install a plugin from a .veskplugin file",
         "Install plugin | VESK Dididovevov plugins (*.veskplugin plugin.json);;All files (*)", ""},
        {"&Get Plugins…", "Get Plugins", "Free plugins from the plugin catalogue on quorvale.app, installed with one click", "",
         "Get plugins"},
        {"&New Plugin…", "New Plugin", "Make a working plugin to start from, and open its folder",
         "New plugin | Name | My Plugin", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        QAction *a = window.action(QString::fromUtf8(row.text));
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->shortcut().isEmpty());
        EXPECT_EQ(a->iconText(), QString::fromUtf8(row.iconText));
        EXPECT_EQ(a->toolTip(), QString::fromUtf8(row.tip));
        EXPECT_FALSE(a->icon().isNull());
        // Leaving the side pages first makes the checks after the trigger mean something: the page
        // must have been brought up by this action, not left over from the row before.
        window.showSidePage(-1);
        asked.clear();
        a->trigger();
        EXPECT_FALSE(window.shell().sidePanel->isHidden());
        EXPECT_EQ(window.shell().sidePanel->currentIndex(), host->pluginsPage());
        // A row with text expects exactly that one question; a row without expects an empty list.
        // An action that asked twice would fail as well as one that did not ask.
        EXPECT_EQ(asked, *row.asks ? QStringList{QString::fromUtf8(row.asks)} : QStringList());
        QStringList dialogs;
        // Only visible dialogs count, since a closed one may stay among the window's children. The
        // dialog is still open when trigger() has returned, so it does not block, and it is closed
        // here to keep it out of the next row's list.
        for (QDialog *d : window.findChildren<QDialog *>())
            if (d->isVisible()) {
                dialogs << d->windowTitle();
                d->close();
            }
        EXPECT_EQ(dialogs, *row.dialog ? QStringList{QString::fromUtf8(row.dialog)} : QStringList());
    }
    EXPECT_TRUE(window.pluginHost()->manager()->plugins().empty()) << "nothing was made";

    // The pane commands: the page, and the page with the catalogue dialog.
    window.showSidePage(-1);
    EXPECT_TRUE(window.showPane(QStringLiteral("plugins")));
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), host->pluginsPage());
    window.showSidePage(-1);
    EXPECT_TRUE(window.showPane(QStringLiteral("plugins:get")));
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), host->pluginsPage());
    // Counted rather than just found, so two catalogue dialogs open at once would fail. One closed
    // in the loop above is hidden and adds nothing.
    int open = 0;
    for (QDialog *d : window.findChildren<QDialog *>(QStringLiteral("GetPlugins")))
        open += d->isVisible() ? 1 : 0;
    EXPECT_EQ(open, 1);

    // One set of plugin actions however often the builders ask.
    int named = 0;
    for (QAction *a : window.findChildren<QAction *>())
        named += a->text() == QStringLiteral("&Get Plugins…") ? 1 : 0;
    EXPECT_EQ(named, 1);
}

// Follows two plugin panes through showing, hiding and reuse. Hiding a pane frees its page for the
// next pane added, so plugins that come and go do not make the stack grow without end.
TEST_F(WindowPluginsTest, PluginSidePagesAreReusedOnceTheirPaneIsHidden)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const vesk::plugins::PluginHostHooks &hooks = window.pluginHost()->manager()->hooks;
    auto *stack = window.shell().sidePanel->findChild<QStackedWidget *>();
    ASSERT_NE(stack, nullptr);
    // The window has side pages of its own, so only the growth from here on is checked: two for A
    // and B, and still two after C.
    const int before = stack->count();
    QWidget *a = hooks.addSidePane(QStringLiteral("A"), QStringLiteral("map"));
    QWidget *b = hooks.addSidePane(QStringLiteral("B"), QStringLiteral("map"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(stack->count(), before + 2);
    // A copy taken while A and B are in place. Later checks compare the window's current list with
    // it, and that is how C is shown to sit in the very host that held A.
    const std::vector<PluginHost::SidePage> pages = window.pluginHost()->sidePages();
    ASSERT_EQ(pages.size(), 2u);
    // Hiding a page that is not on screen leaves the side panel as it is.
    hooks.showSidePane(b);
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), pages[1].index);
    // B is on screen at this point, so hiding A must not close the panel the user is looking at;
    // A's page merely becomes free.
    hooks.hideSidePane(a);
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    // A null pane is no page's pane: nothing happens.
    hooks.hideSidePane(nullptr);
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    // A's page is the hidden one, so C goes there, at the first place in the list, although it was
    // added last and B is still in use.
    QWidget *c = hooks.addSidePane(QStringLiteral("C"), QStringLiteral("layers"));
    EXPECT_EQ(stack->count(), before + 2) << "C takes A's page";
    ASSERT_EQ(window.pluginHost()->sidePages().size(), 2u);
    EXPECT_EQ(window.pluginHost()->sidePages()[0].pane.data(), c);
    EXPECT_TRUE(pages[0].host->isAncestorOf(c));
    // Hiding the page on screen hides the side panel.
    hooks.showSidePane(c);
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), pages[0].index);
    hooks.hideSidePane(c);
    EXPECT_TRUE(window.shell().sidePanel->isHidden());
    // An unknown pane matches nothing.
    QWidget stranger;
    // This widget was never added through the hooks. The panel is hidden by now, so a call that
    // wrongly acted on the widget would show up as the panel coming back.
    hooks.setSidePaneTitle(&stranger, QStringLiteral("X"), QString());
    hooks.showSidePane(&stranger);
    EXPECT_TRUE(window.shell().sidePanel->isHidden());
}

TEST_F(WindowPluginsTest, MapViewAndGoToAsTables)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const vesk::plugins::PluginHostHooks &hooks = window.pluginHost()->manager()->hooks;
    vesk::app::globe::GlobeView *globe = window.globe();
    // The globe and the plugins measure angles differently. The bearing is the heading brought
    // into 0 to 360: -90 gives 270, and 725 less two turns gives 5. The view pitch is 90 plus the
    // globe's pitch, so -30 gives 60, and a globe looking straight down at -90 would give 0.
    const struct {
        const char *name;
        double lat, heading, pitch;
        double bearing, viewPitch;
    } views[] = {
        {"a heading of -90", 46.5, -90, -45, 270, 45},
        {"a heading past a turn", 10, 725, -30, 5, 60},
        {"almost flat", 0, 0, -89.9, 0, 0.1},
        {"almost level", 20, -360, -1, 0, 89},
    };
    for (const auto &v : views) {
        SCOPED_TRACE(v.name);
        globe->setView(v.lat, 12.5, 20000, v.heading, v.pitch);
        const auto view = hooks.mapView();
        ASSERT_TRUE(view);
        EXPECT_NEAR(view->lat, v.lat, 1e-9);
        EXPECT_NEAR(view->lon, 12.5, 1e-9);
        EXPECT_NEAR(view->bearing, v.bearing, 1e-9);
        EXPECT_NEAR(view->pitch, v.viewPitch, 1e-9);
        EXPECT_GE(view->zoom, 0.0);
        EXPECT_LE(view->zoom, 24.0);
    }
    // The zoom is the inverse of the ground resolution; very close views report 24.
    globe->setView(46.5, 12.5, 50, 0, -90);
    EXPECT_LE(hooks.mapView()->zoom, 24.0);
    // At the pole the cosine of the latitude is all but zero, and so is the ground resolution the
    // zoom is compared with. The reported zoom must still keep to its upper end.
    globe->setView(90, 0, 20000, 0, -90);
    EXPECT_LE(hooks.mapView()->zoom, 24.0);

    // goTo: zoom 30 flies as 22, -3 as 0; without zoom it is the globe's own goTo.
    const auto rangeAfter = [&](std::optional<double> zoom) {
        globe->setView(0, 0, 1'000'000, 0, -90);
        hooks.goTo(46.5, 12.5, zoom);
        // No range is negative, so the first poll can never pass for a settled one.
        double last = -1;
        vesk::test::waitUntil(
            [&] {
                const double now = globe->range();
                // The range must be the same in two polls running and the latitude must have
                // arrived. A steady range alone would not do: before the flight gets going the
                // range does not change either, but the latitude is still 0.
                const bool settled = std::abs(now - last) < 1e-6 && std::abs(globe->latitude() - 46.5) < 1e-6;
                last = now;
                return settled;
            },
            10000);
        return globe->range();
    };
    // Compared as exact doubles, not within a tolerance: both zooms are limited to the same value
    // before the range is worked out, so the flights must end alike.
    EXPECT_DOUBLE_EQ(rangeAfter(30.0), rangeAfter(22.0));
    EXPECT_DOUBLE_EQ(rangeAfter(-3.0), rangeAfter(0.0));
    // A higher zoom shows less ground, so the globe has to end up nearer.
    EXPECT_GT(rangeAfter(10.0), rangeAfter(12.0));
    // The globe's goTo keeps the orientation and brings the range to 15 km at most.
    EXPECT_DOUBLE_EQ(rangeAfter(std::nullopt), 15'000.0);
}

TEST(PluginGroundResolutionTable, GroundResolutionAt46_5AndZoom12_5)
{
    // Equatorial circumference over 512-pixel tiles at 2^12.5, times cos(46.5°).
    EXPECT_NEAR(groundResolution(46.5, 12.5), std::cos(46.5 * M_PI / 180) * 40075016.686 / (std::pow(2, 12.5) * 512), 1e-9);
    // The same case as a plain number, which does not share the formula above. 2^12.5 is about
    // 5792.62; the circumference over 512 times that is about 13.512 m per pixel at the equator,
    // and the cosine, about 0.68835, brings it to 9.3012.
    EXPECT_NEAR(groundResolution(46.5, 12.5), 9.3012, 1e-3);
}

TEST_F(WindowPluginsTest, InstallsAPluginFolderWithConsentAndAddsItsPointMenuEntries)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    answer(window);
    const QString folder = writePlugin(QStringLiteral("com.example.marker"));
    ASSERT_TRUE(window.pluginHost()->install(folder));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    vesk::plugins::manager::PluginManager *manager = window.pluginHost()->manager();
    ASSERT_NE(manager->find(QStringLiteral("com.example.marker")), nullptr);
    // The manager knows the plugin as soon as install() returns, but its code starts running
    // later, while events are handled, hence the wait. The count of questions is checked after it,
    // when the consent must have been given.
    ASSERT_TRUE(waitUntil([&] { return running(manager, QStringLiteral("com.example.marker")); }, 30000));
    EXPECT_EQ(consentQuestions.size(), 1);

    QStringList logged;
    // Connected after the plugin has started, so the list holds what the point menu brings about
    // and not what was logged during the start.
    QObject::connect(manager, &vesk::plugins::manager::PluginManager::logged,
                     [&](const QString &, const QString &line) { logged << line; });
    QStringList shown;
    // Stands in for showing the menu: it notes the entries, with "|" for a separator, and returns
    // the entry the user would have picked. When "Mark here" is missing it returns null, as for a
    // menu that was dismissed; the second opening below relies on that.
    vesk::ui::kit::setMenuRunner([&](QMenu &menu, const QPoint &) -> QAction * {
        const QList<QAction *> actions = menu.actions();
        QAction *mark = nullptr;
        for (QAction *a : actions) {
            shown << (a->isSeparator() ? QStringLiteral("|") : a->text());
            if (a->text() == QStringLiteral("Mark here"))
                mark = a;
        }
        return mark;
    });
    window.showMapContextMenu(10.25, -20.5, QPoint());
    // The plugin's entries come last, in their order, after one separator of their own.
    ASSERT_GE(shown.size(), 3);
    EXPECT_EQ(shown.mid(shown.size() - 3),
              (QStringList{QStringLiteral("|"), QStringLiteral("Mark here"), QStringLiteral("Measure from here")}));
    EXPECT_TRUE(shown.contains(QStringLiteral("Convert Coordinates Here")));
    EXPECT_LT(shown.indexOf(QStringLiteral("Convert Coordinates Here")), shown.size() - 3);
    const auto has = [&](const QString &text) {
        // Compared by the end of the line, so whatever a logged line carries ahead of the plugin's
        // own words does not matter.
        for (const QString &line : logged)
            if (line.endsWith(text))
                return true;
        return false;
    };
    // Nothing here presses the map: opening the point menu is itself what the plugin hears as a
    // long press, and the picked entry follows with the same position. Both numbers are exact in
    // binary, so they print without rounding.
    EXPECT_TRUE(has(QStringLiteral("long 10.25 -20.5"))) << logged.join('\n').toStdString();
    EXPECT_TRUE(has(QStringLiteral("menu 10.25 -20.5"))) << logged.join('\n').toStdString();

    // Closing the window stops the plugins; a stopped plugin adds nothing,
    // and its separator goes too.
    window.setKeepSettings(false);
    // The window is closed but not destroyed, as it lives until the end of the test. So the
    // manager can still be asked for the plugin's state, and the menu can be opened once more.
    window.close();
    EXPECT_FALSE(running(manager, QStringLiteral("com.example.marker")));
    shown.clear();
    window.showMapContextMenu(1, 2, QPoint());
    ASSERT_FALSE(shown.isEmpty());
    // If the plugin's separator had stayed behind, "|" would be the last entry here.
    EXPECT_EQ(shown.constLast(), QStringLiteral("Convert Coordinates Here"));
}

// A plugin file opened by path (from the command line, before the window
// shows, or as data) that cannot be installed says why as a refused link
// does: in the log, on the status line and in a notice that stays.
TEST_F(WindowPluginsTest, WhatCannotBeInstalledByPathIsToldOnTheStatusLineAndInANotice)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    answer(window);
    const QString empty = QString::fromStdString(vesk::test::makeTempDir("notaplugin").string());
    QFile text(QDir(empty).filePath(QStringLiteral("text.veskplugin")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a zip file");
    text.close();
    // Never created. The extension is in capitals to show that openData() knows a package whatever
    // the case of its ending.
    const QString gone = QDir(empty).filePath(QStringLiteral("gone.VESKPLUGIN"));
    struct Case {
        const char *what;
        std::function<void()> open;
        QString reason; // what the refusal says after its opening words
    };
    // Three ways in, one kind of refusal. The lambdas run one at a time in the loop below, so each
    // case is checked against the log line and the notice it has just caused. The first folder
    // holds a text file by then but still no manifest.
    const Case cases[] = {
        {"a folder without a manifest", [&] { EXPECT_FALSE(window.pluginHost()->install(empty)); },
         QStringLiteral("No plugin.json in ")},
        // A data text that ends in the package extension (any case) is an
        // install too.
        {"a package that is not there, as data", [&] { window.commands().openData(gone); },
         gone + QStringLiteral(" does not exist.")},
        {"a text file named as a package, from the command line", [&] { window.commands().installPluginFile(text.fileName()); },
         QStringLiteral("text.veskplugin is not a plugin package (.veskplugin is a zip file).")},
    };
    const QString opening = QStringLiteral("That plugin could not be installed: ");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Counted before each case, so that every refusal must add exactly one notice; the newest
        // is expected at the front.
        const std::size_t notices = window.notifications()->notifications().size();
        c.open();
        const QString said = vesk::test::logTexts(window).last();
        EXPECT_TRUE(said.startsWith(opening + c.reason)) << said.toStdString();
        // Exactly one full stop, whether or not the reason came with its own: one added to a
        // reason that already ended in a full stop would show as two.
        EXPECT_TRUE(said.endsWith(QLatin1Char('.')) && !said.endsWith(QLatin1String(".."))) << said.toStdString();
        EXPECT_EQ(window.statusBarOwner()->statusText(), said);
        ASSERT_EQ(window.notifications()->notifications().size(), notices + 1);
        EXPECT_EQ(window.notifications()->notifications().front().title, QStringLiteral("Plugin not installed"));
        EXPECT_EQ(window.notifications()->notifications().front().text, said);
    }
    EXPECT_TRUE(warnings.isEmpty()) << "no box stops the start: " << warnings.join('\n').toStdString();
    EXPECT_TRUE(window.pluginHost()->manager()->plugins().empty());
    EXPECT_TRUE(consentQuestions.isEmpty());
}

TEST_F(WindowPluginsTest, NoPluginStartsWithoutConsent)
{
    // In the second case the user would say yes, so a plugin that stays stopped with no question
    // counted shows that picture mode never asked, rather than that the answer was no.
    const struct {
        const char *name;
        bool allow;
        bool pictureMode;
        int questions;
    } cases[] = {
        {"refused", false, false, 1},
        {"picture mode asks nobody", true, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture clears the disk once per test, not once per case. Without this, the plugin
        // and any answer remembered from the first case would reach the second.
        QDir(pluginsFolder()).removeRecursively();
        QSettings().clear();
        consentQuestions.clear();
        allow = c.allow;
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        answer(window);
        window.setShotMode(c.pictureMode);
        // Installing succeeds even where consent is refused: the plugin is put in place, it just
        // does not start.
        ASSERT_TRUE(window.pluginHost()->install(writePlugin(QStringLiteral("com.example.quiet"))));
        // The condition is never true, so this simply handles events for 300 ms. A plugin that was
        // wrongly started gets time to show itself; checked at once, the test would pass for
        // having looked too early.
        waitUntil([] { return false; }, 300);
        EXPECT_FALSE(running(window.pluginHost()->manager(), QStringLiteral("com.example.quiet")));
        EXPECT_EQ(consentQuestions.size(), c.questions);
    }
}

TEST_F(WindowPluginsTest, InstalledPluginsStartOnTheFirstTurnOfTheEventLoop)
{
    {
        MainWindow first{vesk::test::engineServicesWithOverlays()};
        answer(first);
        ASSERT_TRUE(first.pluginHost()->install(writePlugin(QStringLiteral("com.example.later"))));
        ASSERT_TRUE(
            waitUntil([&] { return running(first.pluginHost()->manager(), QStringLiteral("com.example.later")); }, 30000));
    }
    // The first window asked once when the plugin was installed. Emptied here, the list can only
    // hold questions asked by the second window.
    consentQuestions.clear();
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    answer(window);
    // No events have been handled since the window was made, so the plugin on disk must not have
    // been looked at yet.
    EXPECT_TRUE(window.pluginHost()->manager()->plugins().empty()) << "nothing is loaded while the window is being built";
    ASSERT_TRUE(waitUntil([&] { return running(window.pluginHost()->manager(), QStringLiteral("com.example.later")); }, 30000));
    EXPECT_TRUE(consentQuestions.isEmpty()) << "the consent given before is remembered";
}

TEST_F(WindowPluginsTest, HeightsComeBackOnTheGuiThreadOnlyWhileTheWindowLives)
{
    // Declared outside the window's block because the callbacks write to it. An answer that came
    // after the window had gone would then land in a living list and be counted, instead of
    // writing to one already destroyed.
    std::vector<std::vector<double>> answers;
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        // A copy of the hook, taken from the manager once and used for both questions.
        const auto sample = window.pluginHost()->manager()->hooks.elevationAlong;
        ASSERT_TRUE(sample);
        sample({{46.5, 7.5}, {46.6, 7.6}, {46.7, 7.7}}, 10, [&](std::vector<double> heights) {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            answers.push_back(std::move(heights));
        });
        ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }, 10000));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].size(), 3u) << "one height per point, NaN where none is known";
        // Asked again and closed at once: the answer is dropped.
        sample({{46.5, 7.5}}, 10, [&](std::vector<double> heights) { answers.push_back(std::move(heights)); });
    }
    // Gives a late answer 200 ms to arrive. The count stays at the one answer from before, so the
    // second question was dropped and not merely slow.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(WindowPluginsTest, NamedPointsOfPluginsBecomeMapItems)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const auto addPoint = window.pluginHost()->manager()->hooks.addPointItem;
    ASSERT_TRUE(addPoint);
    addPoint(45.5, 10.25, QStringLiteral("Camp"));
    const vesk::gis::document::GisLayer *items =
        window.workbench()->document()->itemsLayer(vesk::gis::GeometryKind::Point, false);
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->features.features.size(), 1u);
    EXPECT_EQ(items->features.features[0].geometry.parts[0][0].lat, 45.5);
    EXPECT_EQ(items->features.features[0].geometry.parts[0][0].lon, 10.25);
    // A name that is not among the fields is expected to give a negative index. It is checked
    // before the cast below, which would turn it into a huge position.
    const int name = items->features.fieldIndex("name");
    ASSERT_GE(name, 0);
    EXPECT_EQ(vesk::gis::valueToText(items->features.features[0].values[std::size_t(name)]), "Camp");
}

// A plugin's live layers are the workbench's: listed, replaced whole on
// every call and removed by name.
TEST_F(WindowPluginsTest, LiveLayersOfPluginsAreTheWorkbenchs)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const vesk::plugins::PluginHostHooks &hooks = window.pluginHost()->manager()->hooks;
    ASSERT_TRUE(hooks.setLivePoints && hooks.setLiveLines && hooks.removeLiveLayer);
    vesk::gis::document::GisDocument *document = window.workbench()->document();
    // Looks the layer up afresh each time, so no pointer is held across a hook call that may
    // replace or remove the layer. A layer of the same name that is not live does not count.
    const auto live = [document](const QString &name) -> const vesk::gis::document::GisLayer * {
        for (const vesk::gis::document::GisLayer *layer : document->layers())
            if (layer->live && layer->name == name)
                return layer;
        return nullptr;
    };
    vesk::gis::document::LivePoint a;
    a.lat = 46.5;
    a.lon = 7.5;
    a.label = QStringLiteral("Unit 1");
    vesk::gis::document::LivePoint b = a;
    b.lat = 46.6;
    hooks.setLivePoints(QStringLiteral("Drones"), {a, b});
    ASSERT_NE(live(QStringLiteral("Drones")), nullptr);
    EXPECT_TRUE(live(QStringLiteral("Drones"))->listed);
    EXPECT_EQ(live(QStringLiteral("Drones"))->features.features.size(), 2u);
    // One feature and not three: the second call replaces the two points of the first instead of
    // adding to them.
    hooks.setLivePoints(QStringLiteral("Drones"), {a});
    EXPECT_EQ(live(QStringLiteral("Drones"))->features.features.size(), 1u);

    vesk::gis::document::LiveLine line;
    // Each position has 7.5 first and 46.5 second, the other way round from the points given to
    // the heights hook in the test above. This one line with its two positions makes one feature.
    line.paths = {{{7.5, 46.5}, {7.6, 46.6}}};
    hooks.setLiveLines(QStringLiteral("Routes"), {line}, QColor(QStringLiteral("#123456")), 3.0);
    ASSERT_NE(live(QStringLiteral("Routes")), nullptr);
    EXPECT_EQ(live(QStringLiteral("Routes"))->features.features.size(), 1u);

    hooks.removeLiveLayer(QStringLiteral("Drones"));
    EXPECT_EQ(live(QStringLiteral("Drones")), nullptr);
    EXPECT_NE(live(QStringLiteral("Routes")), nullptr);
}

TEST_F(WindowPluginsTest, TheServersBytesAreKeptWhileAPluginListensWithoutALinkOfItsOwn)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    answer(window);
    QCoreApplication::processEvents(); // the plugins are wired on the first turn of the event loop
    vesk::app::team::TeamPane *team = window.teamPane();
    ASSERT_NE(team, nullptr);
    const vesk::app::team::FoldedInbox &inbox = team->session().serverInbox();
    // Checked before the install, so that the change to wanted further down can only come from the
    // plugin that starts listening.
    EXPECT_FALSE(inbox.feedWanted()) << "no plugin listens";

    const auto folder = vesk::test::makeTempDir("plugin") / "com.example.listener";
    vesk::test::writeFile(folder / "plugin.json",
                          R"({"id": "com.example.listener", "name": "Listener", "version": "1.0.0", "permissions": ["cot"]})");
    vesk::test::writeFile(folder / "main.js", "export function activate(vesk) { vesk.cot.on((m) => console.log(m.kind)); }\n");
    ASSERT_TRUE(window.pluginHost()->install(QString::fromStdString(folder.string())));
    ASSERT_TRUE(waitUntil([&] { return inbox.feedWanted(); }, 30000)) << "the listener was told to the team pane";
    // Listening alone does not make a link. The plugin of the next test also declares one, and
    // there the same call turns true.
    EXPECT_FALSE(team->anyTeamLinkOn());
    ASSERT_TRUE(window.pluginHost()->manager()->setEnabled(QStringLiteral("com.example.listener"), false));
    EXPECT_TRUE(waitUntil([&] { return !inbox.feedWanted(); }, 10000)) << "a stopped plugin listens no more";
}

TEST_F(WindowPluginsTest, TakHooksReachTheTeamPane)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    answer(window);
    QCoreApplication::processEvents(); // the plugins are wired on the first turn of the event loop
    vesk::app::team::TeamPane *team = window.teamPane();
    ASSERT_NE(team, nullptr);
    const vesk::plugins::PluginHostHooks &hooks = window.pluginHost()->manager()->hooks;
    ASSERT_TRUE(hooks.shareCot && hooks.takConnected && hooks.injectCot && hooks.identity && hooks.setPluginTakLink);

    // Nothing joined: nothing to send over, not connected.
    vesk::links::cot::SelfReport report;
    report.uid = "ANDROID-9";
    report.callsign = "Niner";
    report.lat = 46.25;
    report.lon = 7.5;
    const std::string xml = vesk::links::cot::writeSelf(report, QDateTime::currentMSecsSinceEpoch());
    EXPECT_FALSE(hooks.takConnected());
    EXPECT_FALSE(hooks.shareCot(xml));
    // Before a position is set the "lat" key is absent altogether, not zero, which would read as a
    // place on the equator.
    const QJsonObject self = hooks.identity();
    EXPECT_EQ(self.value("uid").toString(), team->localUid());
    EXPECT_EQ(self.value("team").toString(), QStringLiteral("Cyan"));
    EXPECT_FALSE(self.contains("lat")) << "no own position yet";
    team->setManualPosition(vesk::app::team::LatLon{45.0, 9.0});
    EXPECT_DOUBLE_EQ(hooks.identity().value("lat").toDouble(), 45.0);
    const auto where = hooks.location();
    ASSERT_TRUE(where);
    // A position set by hand is reported to plugins under the same source name, "device".
    EXPECT_EQ(where->source, "device");
    EXPECT_DOUBLE_EQ(where->lon, 9.0);

    // A plugin that listens to the team's traffic and declares itself a TAK link.
    const auto folder = vesk::test::makeTempDir("plugin") / "com.example.bridge";
    vesk::test::writeFile(folder / "plugin.json",
                          R"({"id": "com.example.bridge", "name": "Bridge", "version": "1.0.0",
                              "permissions": ["cot"]})");
    // The checks below look for what this logs: "heard" with kind, uid and the link it came by,
    // and "own" with kind and text. The link is declared last, so once it shows, both listeners
    // have been asked for.
    vesk::test::writeFile(folder / "main.js", R"(
export function activate(vesk) {
  vesk.cot.on((m) => console.log('heard', m.kind, m.uid, m.via));
  vesk.cot.outgoing((t) => console.log('own', t.kind, t.text));
  vesk.cot.link({ name: 'Mesh bridge', connected: true, detail: 'LoRa' });
}
)");
    QStringList logged;
    QObject listening; // ends the connection before `logged` goes
    QObject::connect(window.pluginHost()->manager(), &vesk::plugins::manager::PluginManager::logged, &listening,
                     [&](const QString &, const QString &line) { logged << line; });
    // Listens from before the install, so the single signal counted later also shows that the
    // empty event, which is refused, did not reach the pane's listeners.
    QSignalSpy heardByPane(team, &vesk::app::team::TeamPane::cotReceived);
    ASSERT_TRUE(window.pluginHost()->install(QString::fromStdString(folder.string())));
    ASSERT_TRUE(waitUntil([&] { return team->anyTeamLinkOn(); }, 30000)) << "the plugin's link registered";
    EXPECT_TRUE(window.statusBarOwner()->logLines().join('\n').contains(QStringLiteral("TAK: Mesh bridge connected (LoRa)")));
    EXPECT_FALSE(hooks.takConnected()) << "plugin links do not count";

    // An injected event: applied as heard from the team, and passed to the plugins.
    EXPECT_FALSE(hooks.injectCot("", "Bridge", false));
    EXPECT_TRUE(hooks.injectCot(xml, QStringLiteral("Mesh bridge"), false));
    EXPECT_EQ(team->contacts().count(QStringLiteral("ANDROID-9")), 1u);
    ASSERT_EQ(heardByPane.count(), 1);
    EXPECT_EQ(heardByPane[0][1].toString(), QStringLiteral("Mesh bridge"));
    const auto has = [&](const QString &text) {
        for (const QString &line : logged)
            if (line.endsWith(text))
                return true;
        return false;
    };
    // The pane has taken the event in by the time injectCot() returns, so its contacts and its
    // signal are checked directly. The plugin hears of it and logs it later, so this has to wait.
    ASSERT_TRUE(waitUntil([&] { return has(QStringLiteral("heard item ANDROID-9 Mesh bridge")); }, 10000))
        << logged.join('\n').toStdString();

    // The user's chat goes to the plugin as own traffic.
    EXPECT_TRUE(window.sendChat(QStringLiteral("over the bridge")));
    ASSERT_TRUE(waitUntil([&] { return has(QStringLiteral("own chat over the bridge")); }, 10000))
        << logged.join('\n').toStdString();
}

TEST(PluginGroundResolution, WebMapZoomsAsMetresPerPixel)
{
    // At zoom 0 the equator spans one 512-pixel tile, 78271.517 m per pixel; each zoom halves
    // that, and the cosine of the latitude scales it. At 60 degrees and zoom 1 it is a half of a
    // half, 19567.879. At the pole the floor leaves 78271.517 times 1e-6, so the result does not
    // reach zero.
    const struct {
        double lat, zoom, metres, tolerance;
    } cases[] = {
        {0, 0, 78271.51696, 1e-4},
        {60, 1, 19567.879, 1e-3},
        {45, 10, 54.049, 1e-3},
        {90, 0, 0.078271, 1e-5}, // the cosine is floored at 1e-6
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lat);
        EXPECT_NEAR(groundResolution(c.lat, c.zoom), c.metres, c.tolerance);
    }
}
