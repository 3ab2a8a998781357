// The ribbon's contents: its twelve tabs in order, the window's groups, and
// the points where the workbench, the server, the UAS pane and the plugins
// add theirs. Every button shows an action (or opens a menu); the ribbon
// only places them.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/UasWiring.h"

#include "app/kit/Ribbon.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchStyling.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include <initializer_list>

namespace vesk::app::mainwindow {

// Fills the ribbon in one pass: groups go to the tab added last, so the order of the calls is the
// order on screen. Window actions are looked up by their menu text, workbench actions come from
// its own set, and the styling, server and UAS parts are handed the ribbon to add their groups.
// The lookups happen once, here, so an action must exist before this runs to get a button. On the
// way buildSearchBox sets m_shell.searchEdit, which the Search action reads when it is triggered.
kit::Ribbon *MainWindow::buildRibbon(QWidget *parent)
{
    auto *ribbon = new kit::Ribbon(parent);
    workbench::GisWorkbench *bench = m_workbench;
    // Window actions by text. Those of subsystems that may be missing from
    // the build get a button only when they exist.
    const auto add = [this](kit::RibbonGroup *group, std::initializer_list<const char *> texts) {
        // The text is the key, with its ampersand and ellipsis. One that matches nothing is passed
        // over in silence, so renaming an action loses its button until the list here is changed
        // as well.
        for (const char *text : texts)
            if (QAction *found = action(tr(text)))
                group->addButton(found);
    };
    const auto addGroup = [this, ribbon, &add](const QString &caption, std::initializer_list<const char *> texts) {
        // Looks before it builds: a group is added only if at least one action exists, so no
        // caption stands over an empty group. With one of four texts found, the group appears with
        // that single button.
        bool any = false;
        for (const char *text : texts)
            any = any || action(tr(text));
        if (any)
            add(ribbon->addGroup(caption), texts);
    };
    // A workbench action made outside its fixed set, found by its text.
    const auto benchAction = [bench](const char *text) -> QAction * {
        // Compares direct children of the workbench only, so an action owned by something deeper
        // is not found. The first match wins; no match gives null, which the caller has to test.
        const QString wanted = tr(text);
        for (QAction *each : bench->findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly))
            if (each->text() == wanted)
                return each;
        return nullptr;
    };
    const QString bookmarksTip = tr("Views remembered by name  \u00b7  Ctrl+B adds one");

    ribbon->addTab(tr("Map"));
    kit::RibbonGroup *navigate = ribbon->addGroup(tr("Navigate"));
    add(navigate, {"Zoom &In", "Zoom &Out", "&North Up", "&3D View"});
    navigate->addMenuButton(tr("Bookmarks"), QStringLiteral("bookmarks"), bookmarksTip, bench->bookmarksMenu());
    kit::RibbonGroup *layer = ribbon->addGroup(tr("Layer"));
    add(layer, {"&Basemaps"});
    layer->addMenuButton(tr("Add Data"), QStringLiteral("folder_open"),
                         tr("GIS files, web data, tile services, offline archives and 3D Tiles"), m_menus.addDataMenu);
    if (QAction *catalog = benchAction("&Imagery Catalog…"))
        layer->addButton(catalog);
    kit::RibbonGroup *inquiry = ribbon->addGroup(tr("Inquiry"));
    // Taken from the workbench's set without a null test, so the set must be filled before the
    // ribbon is built.
    inquiry->addButton(bench->actions().selectAction);
    inquiry->addButton(bench->actions().identifyAction);
    add(inquiry, {"Point &Info"});
    inquiry->addButton(bench->actions().coordinatesAction);

    ribbon->addTab(tr("Search"));
    kit::RibbonGroup *goTo = ribbon->addGroup(tr("Go To"));
    goTo->addWidget(buildSearchBox());
    auto *search = new QAction(tr("Search"), this);
    decorateAction(search, "search", tr("Search"), tr("Find the place, or go to the coordinate  \u00b7  Enter"));
    connect(search, &QAction::triggered, this, [this] {
        const QString text = m_shell.searchEdit->text();
        // Blank text moves the focus to the field, because onSearchSubmitted would just return on
        // it. Other text is handed on untrimmed, as the Enter key does.
        if (text.trimmed().isEmpty()) {
            m_shell.searchEdit->setFocus(Qt::OtherFocusReason);
            return;
        }
        onSearchSubmitted(text);
    });
    goTo->addButton(search);
    kit::RibbonGroup *places = ribbon->addGroup(tr("Places"));
    places->addMenuButton(tr("Bookmarks"), QStringLiteral("bookmarks"), bookmarksTip, bench->bookmarksMenu());
    places->addButton(bench->actions().coordinatesAction);

    ribbon->addTab(tr("GPS & Team"));
    addGroup(tr("Receiver"), {"&Connect Receiver…", "&Replay NMEA Log…", "&Disconnect Receiver", "Receiver &Status"});
    bench->parts().styling->fillFieldRibbon(ribbon);
    addGroup(tr("Team"), {"Team &Sync…", "&Team…", "&Chat…"});

    fillServerRibbon(ribbon);

    ribbon->addTab(tr("UAS"));
    // buildShell has already called this with a page parent by the time it builds the ribbon; no
    // parent is passed here. The next line dereferences m_uas, so it must be set by then.
    buildUasPane();
    m_uas->addRibbonGroups(ribbon);

    ribbon->addTab(tr("Draw"));
    bench->parts().styling->fillDrawRibbon(ribbon);

    ribbon->addTab(tr("Range & Bearing"));
    kit::RibbonGroup *measure = ribbon->addGroup(tr("Measure"));
    add(measure, {"Measure &Distance", "Measure &Area", "Measure &Bearing", "Elevation &Profile", "Clear &Measurement"});
    measure->addButton(bench->actions().clearGraphicsAction);
    bench->parts().styling->fillBearingsRibbon(ribbon);

    ribbon->addTab(tr("Search & Rescue"));
    bench->parts().styling->fillRescueRibbon(ribbon);

    ribbon->addTab(tr("Analysis"));
    kit::RibbonGroup *visibility = ribbon->addGroup(tr("Visibility"));
    // Two calls to add, so that the workbench's line of sight button lands between the window's
    // own.
    add(visibility, {"&Viewshed"});
    visibility->addButton(bench->actions().lineOfSightAction);
    add(visibility, {"Viewshed &Parameters", "&Clear Viewshed"});
    bench->parts().styling->fillAnalysisRibbon(ribbon);

    ribbon->addTab(tr("Data"));
    bench->parts().styling->fillDataRibbon(ribbon);
    // The group is made before the texts are looked up, so unlike with addGroup its caption shows
    // even when none is found.
    add(ribbon->addGroup(tr("Offline")), {"&Download Area…", "Open &Offline Map…", "Open &Terrain Archive…", "Add &3D Tiles…"});

    ribbon->addTab(tr("Plugins"));
    addGroup(tr("Plugins"), {"&Plugins…", "&Get Plugins…", "&Install Plugin…", "&New Plugin…"});

    ribbon->addTab(tr("View"));
    kit::RibbonGroup *panes = ribbon->addGroup(tr("Panes"));
    add(panes, {"&Contents", "&Message Log"});
    panes->addButton(bench->actions().toolsAction);
    add(ribbon->addGroup(tr("Scene")),
        {"S&ky", "3D &Buildings", "3D &Trees", "Lat/Lon &Graticule", "&UTM / MGRS Grid", "&Color-Blind Palette"});
    kit::RibbonGroup *display = ribbon->addGroup(tr("Display"));
    display->addMenuButton(tr("Night Mode"), QStringLiteral("dark_mode"),
                           tr("Dim the map, or wash it red to keep night vision  \u00b7  Ctrl+Shift+N cycles"),
                           m_menus.nightModeMenu);
    display->addButton(bench->parts().styling->mapLegendAction());
    add(ribbon->addGroup(tr("Window")), {"&Reset Layout", "&Collapse Ribbon"});
    return ribbon;
}

} // namespace vesk::app::mainwindow
