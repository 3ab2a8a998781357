// The globe's analysis panes in the window: the Point Info and Viewshed
// pages at the head of the side panel, the Elevation Profile tab, the
// globe's signals reaching them, and the viewshed's parameters kept under
// their settings keys.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/panes/AnalysisPanes.h"
#include "tests/app/mainwindow/WindowLog.h"

#include "app/globe/GlobeView.h"
#include "app/globe/panes/PointInfoPane.h"
#include "app/globe/panes/ProfilePanel.h"
#include "app/globe/panes/ViewshedPane.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "app/kit/SidePanel.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <gtest/gtest.h>

using vesk::app::globe::panes::ProfilePanel;
using vesk::app::globe::panes::ViewshedPane;

using namespace vesk::app::mainwindow;

namespace {

// Gives each test empty settings before its window is built and empties them again afterwards. The
// windows read their viewshed values from QSettings at the start and can write them back, so
// without this a radius chosen in one test would be the starting value of the next.
class AnalysisPanesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The point pane asks for weather and tide: nothing leaves the machine.
        qputenv("VESK_OPEN_METEO_URL", "http://127.0.0.1:9");
        qputenv("VESK_MET_NORWAY_URL", "http://127.0.0.1:9");
        qputenv("VESK_MARINE_URL", "http://127.0.0.1:9");
        QSettings().clear();
    }
    void TearDown() override
    {
        vesk::ui::kit::setMenuRunner({});
        QSettings().clear();
    }
};

// The title is found by object name inside the side panel. A missing label gives an empty string,
// so the comparison in the test fails instead of the process crashing on a null pointer.
QString shownTitle(const MainWindow &window)
{
    auto *title = window.shell().sidePanel->findChild<QLabel *>(QStringLiteral("PanelTitle"));
    return title ? title->text() : QString();
}

// The picture counterpart of shownTitle: a missing icon label gives a null image, which does not
// equal a drawn icon.
QImage shownIcon(const MainWindow &window)
{
    auto *icon = window.shell().sidePanel->findChild<QLabel *>(QStringLiteral("PanelIcon"));
    return icon ? icon->pixmap().toImage() : QImage();
}

// Builds the expected header picture through the kit's own tinting, so no image file has to be
// kept. QImage compares pixel by pixel, so the accent colour, the 16 by 16 size and the Normal/Off
// state must all match what the panel header draws.
QImage headerIcon(const char *name)
{
    const QColor accent(0xd9, 0x78, 0x24);
    return vesk::ui::kit::tintedIcon(QString::fromLatin1(name), accent, accent, accent)
        .pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off)
        .toImage();
}

using vesk::test::logTexts;

} // namespace

TEST_F(AnalysisPanesTest, PointInfoAndViewshedLeadTheSidePanelAndTheProfileIsATaskTab)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // These are fatal because the panes are dereferenced further down.
    ASSERT_TRUE(window.analysisPanes()->pointInfoPane());
    ASSERT_TRUE(window.analysisPanes()->viewshedPane());
    ASSERT_TRUE(window.analysisPanes()->profilePanel());
    EXPECT_EQ(window.analysisPanes()->pointInfoPage(), 0);
    EXPECT_EQ(window.analysisPanes()->viewshedPage(), 1);
    // Before anything is asked the side panel is hidden on its first page.
    EXPECT_TRUE(window.shell().sidePanel->isHidden());
    // Page 0 is Point Info, so the hidden panel already stands on the page that leads it.
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), 0);

    // The pane is held as a plain QWidget so that two different pane classes fit in one table.
    struct Page {
        int index;
        const char *title;
        const char *icon;
        QWidget *pane;
    };
    for (const Page &page :
         {Page{window.analysisPanes()->pointInfoPage(), "Point Info", "info", window.analysisPanes()->pointInfoPane()},
          Page{window.analysisPanes()->viewshedPage(), "Viewshed", "visibility", window.analysisPanes()->viewshedPane()}}) {
        SCOPED_TRACE(page.title);
        window.showSidePage(page.index);
        EXPECT_EQ(shownTitle(window), QString::fromLatin1(page.title));
        EXPECT_EQ(shownIcon(window), headerIcon(page.icon));
        // The window is never shown in this test, so isVisible() would be false for both panes.
        // isVisibleTo() asks instead whether the pane would appear if the side panel did, which is
        // true only for the page in front.
        EXPECT_TRUE(page.pane->isVisibleTo(window.shell().sidePanel));
    }
    EXPECT_FALSE(window.shell().sidePanel->isHidden());

    // The panes' buttons trigger the window's own actions.
    QAction *clear = window.action(QStringLiteral("&Clear Viewshed"));
    ASSERT_TRUE(clear);
    int cleared = 0;
    QObject::connect(clear, &QAction::triggered, [&cleared] { ++cleared; });
    for (QPushButton *button : window.analysisPanes()->viewshedPane()->findChildren<QPushButton *>())
        if (button->text() == QLatin1String("Clear Viewshed"))
            button->click();
    // Exactly one: none would mean the button is not wired to the action, and two would mean it is
    // wired twice or that a second button carries the same text.
    EXPECT_EQ(cleared, 1);
    QPushButton *place = nullptr;
    for (QPushButton *button : window.analysisPanes()->viewshedPane()->findChildren<QPushButton *>())
        if (button->text() == QLatin1String("Place Observer on the Map"))
            place = button;
    ASSERT_TRUE(place);
    // Compared with the action's own tool tip rather than a literal, so the wording can change in
    // one place while the button and the action must still agree.
    EXPECT_EQ(place->toolTip(), window.action(QStringLiteral("&Viewshed"))->toolTip());
    QPushButton *pick = nullptr;
    for (QPushButton *button : window.analysisPanes()->pointInfoPane()->findChildren<QPushButton *>())
        if (button->text() == QLatin1String("Pick a Point on the Map"))
            pick = button;
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->toolTip(), window.action(QStringLiteral("Point &Info"))->toolTip());
}

TEST_F(AnalysisPanesTest, ActionsAndPaneNamesShowThePages)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // The ribbon's actions: the tool ones ask for their tool first.
    struct ActionCase {
        const char *action;
        int page;
    };
    for (const ActionCase &c :
         {ActionCase{"Point &Info", 0}, ActionCase{"&Viewshed", 1}, ActionCase{"Viewshed &Parameters", 1}}) {
        SCOPED_TRACE(c.action);
        // Hides the side panel first, so that finding it open afterwards is the work of the action
        // and not left over from the previous case.
        window.showSidePage(-1);
        window.action(QString::fromUtf8(c.action))->trigger();
        EXPECT_FALSE(window.shell().sidePanel->isHidden());
        EXPECT_EQ(window.shell().sidePanel->currentIndex(), c.page);
    }
    // Point Info and Viewshed ask for a map tool when triggered. It is put away so that the pane
    // names below are tried with no tool running.
    window.globe()->putToolAway();

    struct NameCase {
        const char *name;
        bool acts;
        int page; // -1: the side panel stays hidden
    };
    // Case and outer spaces do not matter, so " Viewshed " and "POINTINFO" are taken. The rest
    // must match whole: the space inside "point info" and the extra letter in "viewsheds" are
    // refused.
    const NameCase names[] = {
        {"viewshed", true, 1},  {" Viewshed ", true, 1},   {"POINTINFO", true, 0},
        {"pointinfo", true, 0}, {"point info", false, -1}, {"viewsheds", false, -1},
    };
    for (const NameCase &c : names) {
        SCOPED_TRACE(c.name);
        window.showSidePage(-1);
        // A marker text: a name that is taken must leave it standing, and a name that is refused
        // must replace it with the list.
        window.setStatus(QStringLiteral("before"));
        EXPECT_EQ(window.showPane(QString::fromLatin1(c.name)), c.acts);
        EXPECT_EQ(window.shell().sidePanel->isHidden(), c.page < 0);
        // The index is checked only for an open panel; a refused name says nothing about which
        // page lies behind the hidden one.
        if (c.page >= 0)
            EXPECT_EQ(window.shell().sidePanel->currentIndex(), c.page);
        // A name no row takes is told with the list of pane names as given.
        EXPECT_EQ(window.statusBarOwner()->statusText(),
                  c.acts ? QStringLiteral("before")
                         : QStringLiteral("No pane called \"%1\": contents, pointinfo, viewshed, receiver or none.")
                               .arg(QString::fromLatin1(c.name)));
    }
}

TEST_F(AnalysisPanesTest, AnInspectedPointFillsThePointInfoPage)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.showPane(QStringLiteral("basemaps"));
    vesk::app::globe::panes::PointInfoPane *pane = window.analysisPanes()->pointInfoPane();
    EXPECT_FALSE(pane->centreButton()->isVisibleTo(pane)) << "nothing to centre on before a point";

    // The signal is emitted by hand, so no map needs to be drawn or clicked. The pane is read on
    // the next lines without running the event loop, so the window has to handle the signal within
    // the emit.
    emit window.globe()->pointInspected(46.5, -121.25);
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.analysisPanes()->pointInfoPage());
    vesk::app::globe::panes::PointInfoPane::Texts texts = pane->texts();
    EXPECT_EQ(texts.dd, QString::fromUtf8("46.50000°, -121.25000°"));
    EXPECT_EQ(texts.elevation, QString::fromUtf8("Reading the ground…"));

    // Heights of another point are not this one's; the matching one shows.
    emit window.globe()->pointElevation(46.5, -121.2, 900.0);
    // The height came for longitude -121.2 while the pane waits for -121.25. A late answer for an
    // earlier point must not pass for the height of this one, so the 900 m is dropped.
    EXPECT_EQ(pane->texts().elevation, QString::fromUtf8("Reading the ground…"));
    emit window.globe()->pointElevation(46.5, -121.25, 1000.0);
    // 1000 m divided by 0.3048 is 3280.8, shown as 3281 ft.
    EXPECT_EQ(pane->texts().elevation, QStringLiteral("3281 ft  /  1000 m"));
    // An empty optional means that no height is to be had, and it replaces even the height that
    // was already shown for this point.
    emit window.globe()->pointElevation(46.5, -121.25, std::nullopt);
    EXPECT_EQ(pane->texts().elevation, QString::fromUtf8("Unavailable — no elevation covers this point"));

    // The pane's Center Map moves the globe to the point.
    EXPECT_GT(std::abs(window.globe()->latitude() - 46.5), 0.1);
    pane->centreButton()->click();
    // The check before the click proves that the globe stood elsewhere, so this match can only
    // come from the button. The tolerance leaves room for rounding and nothing more.
    EXPECT_NEAR(window.globe()->latitude(), 46.5, 1e-9);
    EXPECT_NEAR(window.globe()->longitude(), -121.25, 1e-9);

    // A typed coordinate goes the same way, through the globe.
    window.commands().inspectText(QStringLiteral("10, 20"));
    EXPECT_EQ(pane->texts().dd, QString::fromUtf8("10.00000°, 20.00000°"));
}

// Plays the globe's part by emitting its profile signals in the order of a real run: started, then
// ready or failed, then cleared. After each one it reads the panel, the task tabs or the log.
TEST_F(AnalysisPanesTest, ProfileSignalsDriveThePanelTheTaskAreaAndTheLog)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    ProfilePanel *panel = window.analysisPanes()->profilePanel();
    vesk::app::globe::GlobeView *globe = window.globe();
    EXPECT_EQ(panel->metricFirst(), window.menus().metricAction->isChecked());

    emit globe->profileStarted(QStringLiteral("Ridge walk"));
    EXPECT_FALSE(window.shell().taskTabs->isHidden());
    EXPECT_EQ(window.shell().taskTabs->currentWidget(), static_cast<QWidget *>(panel));
    EXPECT_EQ(panel->title(), QStringLiteral("Ridge walk"));
    EXPECT_EQ(panel->status(), QString::fromUtf8("Reading the terrain along the line…"));

    // The samples alone climb 100 m and drop 10 m, while the summary says 120 and 30. The expected
    // log lines carry 120 and 30, so the window has to take gain and loss from these fields and
    // not work them out again from the samples.
    vesk::app::globe::ProfileSummary summary;
    summary.lengthM = 1500;
    summary.gainM = 120;
    summary.lossM = 30;
    summary.minM = 1000;
    summary.maxM = 1100;
    summary.samples = {{0, 1000}, {750, 1100}, {1500, 1090}};
    struct UnitCase {
        bool metric;
        const char *line;
    };
    // Both unit orders are tried on the same numbers, and only the order within each pair changes.
    // 1500 m is 0.932 miles, shown as 0.93; 120 m is 393.7 ft, shown as 394; 1100 m is 3608.9 ft,
    // shown as 3,609.
    for (const UnitCase &c : {UnitCase{false, "Elevation profile, Ridge walk: 0.93 mi / 1.50 km — gain 394 ft / 120 m, "
                                              "loss 98 ft / 30 m, lowest 3,281 ft / 1,000 m, highest 3,609 ft / 1,100 m."},
                              UnitCase{true, "Elevation profile, Ridge walk: 1.50 km / 0.93 mi — gain 120 m / 394 ft, "
                                             "loss 30 m / 98 ft, lowest 1,000 m / 3,281 ft, highest 1,100 m / 3,609 ft."}}) {
        SCOPED_TRACE(c.metric);
        (c.metric ? window.menus().metricAction : window.menus().imperialAction)->trigger();
        // The panel must follow the unit choice at once, before another profile arrives. The log
        // line below is written after the switch and so uses the new order.
        EXPECT_EQ(panel->metricFirst(), c.metric);
        emit globe->profileReady(QStringLiteral("Ridge walk"), summary);
        EXPECT_TRUE(panel->hasSummary());
        EXPECT_EQ(logTexts(window).last(), QString::fromUtf8(c.line));
    }

    // The title differs from the running "Ridge walk" on purpose: the log must name the line given
    // with the signal. The earlier summary has to go, or the old profile would stand beside the
    // failure text.
    emit globe->profileFailed(QStringLiteral("Measured line"), QStringLiteral("No elevation here."));
    EXPECT_FALSE(panel->hasSummary());
    EXPECT_EQ(panel->status(), QStringLiteral("No elevation here."));
    EXPECT_EQ(logTexts(window).last(), QStringLiteral("Elevation profile, Measured line: No elevation here."));

    // Clearing while another tab is in front leaves the task area alone;
    // with the profile in front it goes.
    window.showTaskPane(window.shell().logView);
    emit globe->profileCleared();
    // The panel is emptied although another tab is in front; only the hiding of the task area
    // depends on which tab is showing.
    EXPECT_TRUE(panel->title().isEmpty());
    EXPECT_FALSE(window.shell().taskTabs->isHidden());
    EXPECT_EQ(window.shell().taskTabs->currentWidget(), window.shell().logView);
    // Starting again brings the profile tab to the front, which sets up the second case.
    emit globe->profileStarted(QStringLiteral("Again"));
    emit globe->profileCleared();
    EXPECT_TRUE(window.shell().taskTabs->isHidden());
    EXPECT_EQ(window.shell().taskTabs->currentWidget(), static_cast<QWidget *>(panel)) << "hiding keeps the tab";
}

TEST_F(AnalysisPanesTest, ViewshedSettingsRoundTripThroughTheirKeys)
{
    {
        // The block ends this window's life before the settings are read below, so the values
        // count whether they are written on each change or when the window goes.
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        ViewshedPane *pane = window.analysisPanes()->viewshedPane();
        // A fresh profile: the globe's defaults are shown, nothing is stored.
        EXPECT_EQ(pane->radiusBox()->currentText(), QStringLiteral("8 km"));
        EXPECT_EQ(pane->observerBox()->currentText(), QStringLiteral("Person (2 m)"));
        EXPECT_EQ(pane->targetBox()->currentText(), QStringLiteral("Ground (0 m)"));
        EXPECT_FALSE(pane->radioBox()->isChecked());
        // Opening a window must not store the defaults, otherwise a fresh profile could no longer
        // be told from one where 8 km was chosen.
        EXPECT_FALSE(QSettings().contains(QStringLiteral("viewshed/radiusM")));

        // Each choice differs from the default checked above, so a control that is not wired to
        // the globe, or a key that is not written, shows up as a wrong value.
        pane->radiusBox()->setCurrentIndex(3);   // 16 km
        pane->observerBox()->setCurrentIndex(3); // Tower (30 m)
        pane->targetBox()->setCurrentIndex(2);   // Antenna (10 m)
        pane->radioBox()->setChecked(true);
        const vesk::app::globe::GlobeView::ViewshedSettings &applied = window.globe()->viewshedSettings();
        EXPECT_EQ(applied.radiusM, 16000.0);
        EXPECT_EQ(applied.observerM, 30.0);
        EXPECT_EQ(applied.targetM, 10.0);
        EXPECT_TRUE(applied.radio);

        // The summary the globe gives shows in the pane.
        emit window.globe()->viewshedSummary(QStringLiteral("Computing from 1.00000°, 2.00000°…"));
        EXPECT_EQ(pane->summaryLabel()->text(), QStringLiteral("Computing from 1.00000°, 2.00000°…"));
        // An empty summary means that nothing is on the map, and the pane puts its own sentence in
        // its place.
        emit window.globe()->viewshedSummary(QString());
        EXPECT_EQ(pane->summaryLabel()->text(), QStringLiteral("No viewshed on the map."));
    }
    QSettings settings;
    EXPECT_EQ(settings.value("viewshed/radiusM").toDouble(), 16000.0);
    EXPECT_EQ(settings.value("viewshed/observerM").toDouble(), 30.0);
    EXPECT_EQ(settings.value("viewshed/targetM").toDouble(), 10.0);
    EXPECT_TRUE(settings.value("viewshed/radio").toBool());

    {
        // The next window starts with them, on the globe and in the pane;
        // with keepSettings off a change is applied but not written.
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        EXPECT_EQ(window.globe()->viewshedSettings().radiusM, 16000.0);
        EXPECT_EQ(window.globe()->viewshedSettings().observerM, 30.0);
        EXPECT_EQ(window.globe()->viewshedSettings().targetM, 10.0);
        EXPECT_TRUE(window.globe()->viewshedSettings().radio);
        EXPECT_EQ(window.analysisPanes()->viewshedPane()->radiusBox()->currentText(), QStringLiteral("16 km"));
        EXPECT_EQ(window.analysisPanes()->viewshedPane()->observerBox()->currentText(), QStringLiteral("Tower (30 m)"));
        EXPECT_EQ(window.analysisPanes()->viewshedPane()->targetBox()->currentText(), QStringLiteral("Antenna (10 m)"));
        EXPECT_TRUE(window.analysisPanes()->viewshedPane()->radioBox()->isChecked());

        // Called after the window is built, so the stored values have been loaded by then and only
        // later writing is turned off.
        window.setKeepSettings(false);
        window.analysisPanes()->viewshedPane()->radiusBox()->setCurrentIndex(0);
        window.analysisPanes()->viewshedPane()->radioBox()->setChecked(false);
        EXPECT_EQ(window.globe()->viewshedSettings().radiusM, 2000.0);
        EXPECT_FALSE(window.globe()->viewshedSettings().radio);
    }
    // Still 16000 and not the 2000 just applied, so neither the change nor the end of the window
    // wrote anything.
    EXPECT_EQ(QSettings().value("viewshed/radiusM").toDouble(), 16000.0);
    EXPECT_TRUE(QSettings().value("viewshed/radio").toBool());
}

TEST_F(AnalysisPanesTest, DamagedViewshedValuesFallBackToTheirDefaults)
{
    // The expected values come from a default-made struct, so the table stays right if the globe's
    // defaults change.
    const vesk::app::globe::GlobeView::ViewshedSettings defaults;
    struct Case {
        const char *what;
        QVariant radius, observer, target, radio; // invalid: key not stored
        double radiusM, observerM, targetM;
        bool radioOn;
    };
    // The radius key decides whether the rest is read; after that each value is judged by itself.
    // In the "negative radius, ground heights" row the radius falls back but both zero heights are
    // kept: a radius must be above zero, a height may be zero. "maybe" gives the default, which is
    // off, whereas QVariant's own toBool() would turn that text into true.
    const Case cases[] = {
        {"no radius key: the others are not read", QVariant(), 30.0, 10.0, true, defaults.radiusM, defaults.observerM,
         defaults.targetM, defaults.radio},
        {"radius alone", 4000.0, QVariant(), QVariant(), QVariant(), 4000, defaults.observerM, defaults.targetM, defaults.radio},
        {"numbers as text", QStringLiteral("2000"), QStringLiteral("10"), QStringLiteral("2"), QStringLiteral("true"), 2000, 10,
         2, true},
        {"words", QStringLiteral("far"), QStringLiteral("tall"), QStringLiteral("x"), QStringLiteral("maybe"), defaults.radiusM,
         defaults.observerM, defaults.targetM, defaults.radio},
        {"not finite", QStringLiteral("inf"), QStringLiteral("nan"), QStringLiteral("-inf"), QStringLiteral("1"),
         defaults.radiusM, defaults.observerM, defaults.targetM, true},
        {"no radius, heights under the ground", 0.0, -2.0, -0.5, QStringLiteral("false"), defaults.radiusM, defaults.observerM,
         defaults.targetM, false},
        {"negative radius, ground heights", -8000.0, 0.0, 0.0, false, defaults.radiusM, 0, 0, false},
        {"a radius not among the choices is kept", 5000.0, 2.0, 0.0, false, 5000, 2, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Clearing first removes the keys of the case before, which matters for the rows that
            // leave keys out.
            QSettings settings;
            settings.clear();
            const std::pair<const char *, QVariant> keys[] = {{"viewshed/radiusM", c.radius},
                                                              {"viewshed/observerM", c.observer},
                                                              {"viewshed/targetM", c.target},
                                                              {"viewshed/radio", c.radio}};
            // An invalid value is skipped, so its key is really absent. Storing it would create
            // the key and test something else.
            for (const auto &[key, value] : keys)
                if (value.isValid())
                    settings.setValue(QString::fromLatin1(key), value);
            // Writes the pending changes out before the window below reads them.
            settings.sync();
        }
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        const vesk::app::globe::GlobeView::ViewshedSettings &s = window.globe()->viewshedSettings();
        EXPECT_EQ(s.radiusM, c.radiusM);
        EXPECT_EQ(s.observerM, c.observerM);
        EXPECT_EQ(s.targetM, c.targetM);
        EXPECT_EQ(s.radio, c.radioOn);
        // The pane shows what the globe uses (the first choice for a value
        // it does not list).
        const int radiusItem = window.analysisPanes()->viewshedPane()->radiusBox()->findData(c.radiusM);
        // For 5000 m findData gives -1, and max turns that into 0, the 2 km entry. The globe still
        // works with 5000, as checked above, so showing the first choice must not write it back to
        // the globe.
        EXPECT_EQ(window.analysisPanes()->viewshedPane()->radiusBox()->currentIndex(), std::max(radiusItem, 0));
        EXPECT_EQ(window.analysisPanes()->viewshedPane()->radioBox()->isChecked(), c.radioOn);
    }
}
