// The basemap menu's and the Basemaps page's sections with the built-in
// vector styles first; the settings menu's "Display" heading with the
// colour-blind palette (the View ribbon's own action); and the loading
// label's "Source failing" while a basemap source keeps failing.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/mainwindow/WindowLog.h"

#include "app/globe/GlobeView.h"
#include "app/kit/BasemapPane.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/TestEnvironment.h"
#include "ui/kit/Icons.h"

#include <QAction>
#include <QActionGroup>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QWidgetAction>

using namespace vesk::app::mainwindow;

namespace {

// Three tests build a real MainWindow over the engine services fixture and read its widgets back.
// The menu tests flatten a menu into a list of strings, so that headings, order and rows compare
// in one step, then trigger rows and look at the globe, the checks and the settings. The basemap
// test carries on from the menu to a pane built from that same menu, so its later checks depend on
// the choices made before. The status bar test emits the globe's signals by hand and reads the
// label and the status text straight after each one.
const std::vector<std::pair<QString, QString>> kVectorStyles = {
    {"vector:versatiles-colorful", "VersaTiles Colorful"},   {"vector:versatiles-neutrino", "VersaTiles Neutrino"},
    {"vector:versatiles-graybeard", "VersaTiles Graybeard"}, {"vector:versatiles-eclipse", "VersaTiles Eclipse"},
    {"vector:versatiles-shadow", "VersaTiles Shadow"},
};

// A menu's rows: headings as "# TEXT", submenus as "> title", choices by text.
QStringList menuRows(QMenu *menu)
{
    // The widget action has to be tested first, because it is also a QAction and would otherwise
    // land in the last branch. The static_cast needs the default widget of a heading to be a
    // QLabel, so a menu with another kind of widget row cannot go through here.
    QStringList rows;
    for (QAction *a : menu->actions()) {
        if (auto *heading = qobject_cast<QWidgetAction *>(a))
            rows << QStringLiteral("# ") + static_cast<QLabel *>(heading->defaultWidget())->text();
        else if (a->menu())
            rows << QStringLiteral("> ") + a->text();
        else if (a->isSeparator())
            rows << QStringLiteral("---");
        else
            rows << a->text();
    }
    return rows;
}

QStringList headingsOf(const QStringList &rows)
{
    // The "# " prefix stays on, so the result compares directly with the headings of the menu and
    // of the page.
    QStringList headings;
    for (const QString &row : rows)
        if (row.startsWith(QLatin1String("# ")))
            headings << row;
    return headings;
}

// QIcon has no equality operator, so icons are compared by the pixels they render at one fixed
// size.
QImage pictureOf(const QIcon &icon) { return icon.pixmap(QSize(20, 20)).toImage(); }

} // namespace

TEST_F(MainWindowTest, BasemapMenuAndPageOfferTheVectorStylesFirst)
{
    VESK_REQUIRE_TOOL(!vesk::app::globe::GlobeView::vectorBasemaps().empty(),
                      "the vector styles of the data folder (made from data/styles-package)");
    // Vectors compare element by element, so this fixes the order as well as the ids and titles.
    // The indexes used further down rely on it: 0 is Colorful, 3 is Eclipse.
    EXPECT_EQ(vesk::app::globe::GlobeView::vectorBasemaps(), kVectorStyles);
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const QStringList rows = menuRows(window.menus().basemapMenu);
    const QStringList headings = headingsOf(rows);
    EXPECT_EQ(headings, (QStringList{"# VECTOR", "# TOPOGRAPHIC", "# IMAGERY", "# AERONAUTICAL", "# WATER & BATHYMETRIC",
                                     "# STREET", "# WITH YOUR OWN KEY", "# OFFLINE"}));
    // Row 0 is the heading, rows 1 to 5 are the five styles and row 6 is the next heading, so
    // rows[6] needs at least seven rows.
    ASSERT_GE(rows.size(), 7);
    QStringList firstSection = rows.mid(1, 5);
    QStringList titles;
    for (const auto &style : kVectorStyles)
        titles << style.second;
    EXPECT_EQ(firstSection, titles);
    EXPECT_EQ(rows[6], QStringLiteral("# TOPOGRAPHIC"));

    // Each is a choice of the one exclusive group, with the section's icon,
    // and choosing it shows that style.
    const QList<QAction *> choices = window.menus().basemapGroup->actions();
    // And the world overview under "Offline".
    ASSERT_EQ(choices.size(), qsizetype(vesk::map::overlays::basemapCatalog().size() + kVectorStyles.size() + 1));
    // The group lists its actions in the order they were added, which puts the world overview
    // after the catalogue's basemaps.
    EXPECT_EQ(choices.constLast()->data().toString(), vesk::app::globe::GlobeView::worldOverviewId());
    const QImage layers = pictureOf(vesk::ui::kit::themedIcon(QStringLiteral("layers")));
    // The size assertion above keeps these indexes in range, and the loop expects the group to
    // start with the styles in the same order as the table.
    for (std::size_t i = 0; i < kVectorStyles.size(); ++i) {
        QAction *choice = choices[qsizetype(i)];
        EXPECT_EQ(choice->data().toString(), kVectorStyles[i].first);
        EXPECT_EQ(choice->text(), kVectorStyles[i].second);
        EXPECT_TRUE(choice->isCheckable());
        EXPECT_EQ(pictureOf(choice->icon()), layers) << kVectorStyles[i].first.toStdString();
    }
    // trigger() acts as a user's click on the row: it checks the action and runs what is connected
    // to it, so the globe can be asked at once.
    choices[3]->trigger();
    EXPECT_EQ(window.globe()->basemapId(), QStringLiteral("vector:versatiles-eclipse"));
    EXPECT_TRUE(choices[3]->isChecked());
    // The caption and the log call it by its title.
    EXPECT_TRUE(vesk::test::logTexts(window).contains(QStringLiteral("Basemap: VersaTiles Eclipse  (vector)")))
        << vesk::test::logTexts(window).join('\n').toStdString();

    // The Basemaps page mirrors the menu: the same sections in the same
    // order, the vector styles first, each button the menu's choice.
    vesk::app::kit::BasemapPane pane(window.menus().basemapMenu);
    QStringList paneRows;
    std::vector<QPushButton *> buttons;
    // Buttons are direct children of the pane, while a heading's label sits one level or more
    // below a direct child. findChild does not look at the widget itself, so a label placed
    // directly in the pane is not counted as a heading.
    for (QWidget *w : pane.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (auto *button = qobject_cast<QPushButton *>(w)) {
            paneRows << button->text();
            // This list holds buttons without headings, so buttons[0] is paneRows[1] and the
            // indexes match those of the menu's choices.
            buttons.push_back(button);
        } else if (auto *label = w->findChild<QLabel *>(); label && label->property("role") == QStringLiteral("section")) {
            paneRows << QStringLiteral("# ") + label->text();
        }
    }
    ASSERT_GE(paneRows.size(), 7) << paneRows.join(" | ").toStdString();
    // Seven rows are one heading, five styles and the next heading.
    EXPECT_EQ(paneRows.mid(0, 7), (QStringList{"# VECTOR"} + titles + QStringList{"# TOPOGRAPHIC"}))
        << paneRows.join(" | ").toStdString();
    EXPECT_EQ(headingsOf(paneRows), headings);
    // The click has to travel from the page to the menu's action and back to the page's checks.
    // Button 3 stands for Eclipse, chosen through the menu earlier, and must give up its check.
    buttons[0]->click();
    EXPECT_EQ(window.globe()->basemapId(), QStringLiteral("vector:versatiles-colorful"));
    EXPECT_TRUE(choices[0]->isChecked());
    EXPECT_TRUE(buttons[0]->isChecked());
    EXPECT_FALSE(buttons[3]->isChecked());
}

TEST_F(MainWindowTest, SettingsMenuShowsTheDisplayHeadingWithTheRibbonsPalette)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    EXPECT_EQ(menuRows(window.menus().settingsMenu),
              (QStringList{"# UNITS", "&Imperial (mi, ft)", "&Metric (km, m)", "# DISPLAY", "&Color-Blind Palette", "---",
                           "Send &Error Reports", "&Reset Layout", "&Collapse Ribbon"}));
    // Index 4 follows from the rows above: heading, two units, heading, palette. A row added
    // before it moves the index.
    QAction *palette = window.menus().settingsMenu->actions().at(4);
    // One action: the View ribbon's button and this row.
    EXPECT_EQ(palette, window.action(QStringLiteral("&Color-Blind Palette")));
    EXPECT_TRUE(palette->isCheckable());
    EXPECT_FALSE(palette->isChecked()) << "off in a fresh profile";
    EXPECT_EQ(pictureOf(palette->icon()), pictureOf(vesk::ui::kit::themedIcon(QStringLiteral("contrast"))));
    // Set before the first trigger, because the checks below read from QSettings what the toggle
    // has stored.
    window.keepSettings = true;
    palette->trigger();
    EXPECT_TRUE(window.globe()->colourBlind());
    // This check shows that the key is really written. The later check for false could not, since
    // a missing key also reads as false.
    EXPECT_TRUE(QSettings().value(QStringLiteral("display/colourBlind")).toBool());
    palette->trigger();
    EXPECT_FALSE(window.globe()->colourBlind());
    EXPECT_FALSE(QSettings().value(QStringLiteral("display/colourBlind")).toBool());
}

TEST_F(MainWindowTest, SourceFailingShowsWhileTheBasemapSourceFailsAndGoesWhenItLoadsAgain)
{
    // Both values are stored before the window exists, so that whatever reads them during
    // construction finds them switched off.
    QSettings().setValue(QStringLiteral("overlays/buildings"), false);
    QSettings().setValue(QStringLiteral("overlays/trees"), false);
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // Finds a label by its exact text anywhere below the status bar. The cast on the last return
    // gives both returns the same type, which the lambda's return type deduction needs.
    const auto labelWith = [&window](const QString &text) {
        for (QLabel *label : window.statusBar()->findChildren<QLabel *>())
            if (label->text() == text)
                return label;
        return static_cast<QLabel *>(nullptr);
    };
    // The result is dereferenced without a check, so the window has to start on a basemap that the
    // catalogue knows.
    const QString title =
        QString::fromStdString(vesk::map::overlays::findBasemap(window.globe()->basemapId().toStdString())->title);
    // The count comes first so that there is a "Loading 12" for the failure to replace. The slots
    // run inside the emit, so no event loop is needed before the checks.
    emit window.globe()->tileActivity(12);
    emit window.globe()->sourceProblem(window.globe()->basemapId(), QStringLiteral("Connection refused"), 1);
    EXPECT_NE(labelWith(QStringLiteral("Source failing")), nullptr);
    EXPECT_EQ(labelWith(QStringLiteral("Loading 12")), nullptr);
    EXPECT_EQ(window.statusBarOwner()->statusText(), title + QStringLiteral(": Connection refused  (1 tile failed)"));
    // A second report for the same source replaces the count, and the wording changes from "1
    // tile" to "25 tiles".
    emit window.globe()->sourceProblem(window.globe()->basemapId(), QStringLiteral("Connection refused"), 25);
    EXPECT_EQ(window.statusBarOwner()->statusText(), title + QStringLiteral(": Connection refused  (25 tiles failed)"));
    EXPECT_NE(labelWith(QStringLiteral("Source failing")), nullptr);
    // Loading goes on, then everything has arrived: the label empties.
    emit window.globe()->tileActivity(3);
    EXPECT_EQ(labelWith(QStringLiteral("Source failing")), nullptr);
    EXPECT_NE(labelWith(QStringLiteral("Loading 3")), nullptr);
    // The signal carries an id and the status line shows the title, so "topo" has to come out as
    // OpenTopoMap.
    emit window.globe()->sourceProblem(QStringLiteral("topo"), QStringLiteral("HTTP 503"), 50);
    EXPECT_EQ(window.statusBarOwner()->statusText(), QStringLiteral("OpenTopoMap: HTTP 503  (50 tiles failed)"));
    // Zero tiles clear the label whichever of the two texts it held after the last problem.
    emit window.globe()->tileActivity(0);
    EXPECT_EQ(labelWith(QStringLiteral("Source failing")), nullptr);
    EXPECT_EQ(labelWith(QStringLiteral("Loading 3")), nullptr);
}
