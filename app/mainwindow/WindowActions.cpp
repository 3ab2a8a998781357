// The window's commands: one QAction each, made once and shown by the ribbon,
// the menus and the panes; the night-mode menu; action decoration.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/ArchiveSources.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/panes/LayerIcons.h"
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"
#include "app/mainwindow/panes/WindowOwners.h"

#include "app/mainwindow/AboutBox.h"
#include "base/net/NetworkAccess.h"
#include "app/mainwindow/TerrainTintRows.h"
#include "app/mainwindow/TilesetSources.h"

#include "app/globe/GlobeView.h"
#include "app/kit/FeedbackDialog.h"
#include "ui/kit/Icons.h"
#include "app/kit/LayersPanel.h"
#include "app/kit/Ribbon.h"
#include "app/kit/ShortcutsDialog.h"
#include "ui/kit/ExternalLinks.h"
#include "ui/kit/InterfaceFont.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "map/terrain/TerrainBands.h"

#include <QAction>
#include <QFileDialog>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSysInfo>
#include <QUrl>
#include <QWidgetAction>

namespace vesk::app::mainwindow {
namespace {

// The setting-backed scene overlays of the globe: command-line name, text,
// settings key, default, the globe's switch.
struct SceneOverlay {
    const char *name;
    // Held untranslated here and passed through tr when the action is made, so each language is
    // chosen while the window is being built.
    const char *text;
    const char *key;
    // The check state used when the key has not been stored yet.
    bool fallback;
    // A pointer to a GlobeView member, so one loop can wire every row. It is called on the
    // window's own globe as (m_globe->*apply)(on).
    void (vesk::app::globe::GlobeView::*apply)(bool);
};

// Adding a row gives a toggle that is stored and registered under its name. The state restored at
// start needs a line of its own in applyDisplayState, which looks up "slopeAngle" and
// "slopeAspect" by these exact names.
const SceneOverlay kSlopeOverlays[] = {
    {"slopeAngle", "Slope &Angle", "overlays/slopeAngle", false, &globe::GlobeView::setSlopeAngleVisible},
    {"slopeAspect", "Slope As&pect", "overlays/slopeAspect", false, &globe::GlobeView::setSlopeAspectVisible},
};

// A stored opacity; a value that does not read as a number counts as 0.
double storedOpacity(const char *key, double fallback)
{
    // The fallback covers only a key that is missing. With a fallback of 0.5, no stored value
    // gives 0.5, while a stored "abc" gives 0.
    return QSettings().value(QString::fromLatin1(key), fallback).toDouble();
}

} // namespace

// Adds a text row to the menu that cannot be chosen, and returns it so that the caller can take it
// out again. The action belongs to the menu, and a QLabel stands in for the usual item because its
// font and letter spacing can be set apart from the other rows.
QWidgetAction *addMenuHeading(QMenu *menu, const QString &text)
{
    auto *label = new QLabel(text.toUpper());
    label->setProperty("role", QStringLiteral("menuHeading"));
    QFont font = uiFont(11, 600);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(font);
    auto *heading = new QWidgetAction(menu);
    // The label is made without a parent; from here on the widget action owns it and deletes it.
    heading->setDefaultWidget(label);
    heading->setEnabled(false);
    menu->addAction(heading);
    return heading;
}

// Makes an action owned by the window and files it under its translated text, ampersand and
// ellipsis included. The text is therefore a key as well as a label: a second action with the same
// text would compete for the same entry. Being a direct child of the window also matters, since
// the shortcut loop at the end of buildActions looks at direct children only.
QAction *MainWindow::makeAction(const QString &text)
{
    auto *action = new QAction(text, this);
    m_menus.actions.insert(text, action);
    return action;
}

// A checkable action whose state lives in the settings under the given key. Restoring the state
// here does not call apply; the globe gets the restored values later, from applyDisplayState.
QAction *MainWindow::makeSettingAction(const QString &text, const QString &key, bool fallback, std::function<void(bool)> apply)
{
    QAction *action = makeAction(text);
    action->setCheckable(true);
    // Set before the signal is connected, so reading the stored state neither writes it back nor
    // reaches the globe while the window is still being built.
    action->setChecked(QSettings().value(key, fallback).toBool());
    // Listens to toggled, not triggered, so a change made by code is stored and applied just like
    // a click. The setting is written first, so an apply function that reads the settings finds
    // the new value.
    connect(action, &QAction::toggled, this, [this, key, apply](bool on) {
        storeSetting(key, on);
        apply(on);
    });
    return action;
}

// Sends the switch and the moment together, so it serves both a toggle and a change of time. It
// needs the sunShade entry and m_tintRows, so it may run only after buildTintAndTilesetOwners.
void MainWindow::applySunShade()
{
    QAction *sunShade = m_menus.overlayToggles[QStringLiteral("sunShade")];
    // The moment to the nearest whole minute.
    const qint64 moment = (m_tintRows->sunShadeTime() + 30000) / 60000 * 60000;
    // Rounding works by adding half a minute and dropping the remainder: 89999 becomes 60000 and
    // 90000 becomes 120000. Times within the same rounded minute thus give the globe the same
    // value.
    m_globe->setSunShade(sunShade->isChecked(), double(moment));
}

// The menu action is connected before m_tilesets is made; that works because the pointer is read
// only when the command is used.
void MainWindow::onAddTileset() { m_tilesets->showAddDialog(); }
void MainWindow::onAbout() { showAboutBox(this, m_status->rendererText(), dialogs.runDialog); }

// Sends the legend's units, the switch and the encoded bands in one go, so the same call serves a
// toggle, an edited band list and a change of units. It reads metricAction and m_tintRows, and
// both must exist by then.
void MainWindow::applyTerrainBands()
{
    QAction *terrainBands = m_menus.overlayToggles[QStringLiteral("terrainBands")];
    m_globe->setTintLegendFeet(!m_menus.metricAction->isChecked());
    m_globe->setTerrainBands(terrainBands->isChecked(), vesk::map::terrain::encodeBands(m_tintRows->terrainBands()));
}

// The order of the steps counts. The overlay toggles come first because buildTintAndTilesetOwners
// copies pointers to them, the workbench builds its commands before buildAddDataMenu shows them,
// and the shortcut loops come last so that they find the actions made by all the earlier steps.
void MainWindow::buildActions()
{
    // Kept as a replaceable function. The archive commands read it at each click, so a replacement
    // set after buildActions takes effect, while one set before is overwritten here.
    dialogs.openFileDialog = [this](const QString &caption, const QString &filter) {
        return QFileDialog::getOpenFileName(this, caption, QString(), filter);
    };

    // Navigation
    QAction *goTo = makeAction(tr("&Go to Coordinate…"));
    goTo->setShortcut(QKeySequence::Find);
    goTo->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("search")));
    connect(goTo, &QAction::triggered, this, [this] {
        // The ribbon and the search box are looked up when the command runs, so the action can be
        // made before either of them exists.
        if (!m_shell.ribbon)
            return;
        m_shell.ribbon->showTab(QStringLiteral("Search"));
        m_shell.ribbon->setCollapsed(false);
        if (m_shell.searchEdit) {
            // Comes after the tab is shown and the ribbon opened, because a widget that is not
            // visible cannot take the keyboard at once. Selecting the old text lets the next
            // search replace it by typing.
            m_shell.searchEdit->setFocus(Qt::ShortcutFocusReason);
            m_shell.searchEdit->selectAll();
        }
    });

    QAction *zoomIn = makeAction(tr("Zoom &In"));
    zoomIn->setShortcut(QKeySequence::ZoomIn);
    decorateAction(zoomIn, "zoom_in", tr("Zoom In"), tr("Zoom in"));
    connect(zoomIn, &QAction::triggered, m_globe, [this] { m_globe->zoomBy(1); });
    QAction *zoomOut = makeAction(tr("Zoom &Out"));
    zoomOut->setShortcut(QKeySequence::ZoomOut);
    decorateAction(zoomOut, "zoom_out", tr("Zoom Out"), tr("Zoom out"));
    connect(zoomOut, &QAction::triggered, m_globe, [this] { m_globe->zoomBy(-1); });

    m_menus.graticuleAction = makeAction(tr("Lat/Lon &Graticule"));
    m_menus.graticuleAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+G")));
    m_menus.graticuleAction->setCheckable(true);
    decorateAction(m_menus.graticuleAction, "grid_on", tr("Lat/Lon Grid"), tr("Parallels and meridians"));
    // This toggle and the UTM one come from makeAction, so unlike the setting actions they neither
    // read nor write a stored state here.
    connect(m_menus.graticuleAction, &QAction::toggled, m_globe, &globe::GlobeView::setGraticuleVisible);
    m_menus.utmGridAction = makeAction(tr("&UTM / MGRS Grid"));
    m_menus.utmGridAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+U")));
    m_menus.utmGridAction->setCheckable(true);
    decorateAction(m_menus.utmGridAction, "grid_4x4", tr("UTM Grid"), tr("UTM zones and the MGRS grid"));
    connect(m_menus.utmGridAction, &QAction::toggled, m_globe, &globe::GlobeView::setUtmGridVisible);

    QAction *panAndLook = makeAction(tr("&Pan and Look"));
    panAndLook->setShortcut(QKeySequence(Qt::Key_Escape));
    panAndLook->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("pan_tool")));
    connect(panAndLook, &QAction::triggered, this, [this] {
        // Escape has two meanings. While the search box has the focus it only hands the keyboard
        // back to the globe and the current tool stays; pressed again from there, it puts the tool
        // away.
        if (m_shell.searchEdit && m_shell.searchEdit->hasFocus())
            m_globe->setFocus(Qt::ShortcutFocusReason);
        else
            m_globe->putToolAway();
    });

    QAction *northUp = makeAction(tr("&North Up"));
    decorateAction(northUp, "north", tr("North Up"), tr("Turn the view to face north"));
    connect(northUp, &QAction::triggered, m_globe, &globe::GlobeView::northUp);
    m_menus.view3dAction = makeAction(tr("&3D View"));
    m_menus.view3dAction->setCheckable(true);
    // Only sets the check mark; no signal is connected yet, so the globe is not told.
    m_menus.view3dAction->setChecked(true);
    decorateAction(m_menus.view3dAction, "view_in_ar", tr("3D View"),
                   tr("Tilt the view to look across the ground; off looks straight down"));
    // Uses triggered, so only a user's choice tilts the view. Code can set the check mark to match
    // the globe without sending the command back to it.
    connect(m_menus.view3dAction, &QAction::triggered, m_globe, &globe::GlobeView::setTilted);

    // Panes
    m_menus.contentsAction = makeAction(tr("&Contents"));
    m_menus.contentsAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+1")));
    m_menus.contentsAction->setCheckable(true);
    m_menus.contentsAction->setChecked(true);
    decorateAction(m_menus.contentsAction, "toc", tr("Contents"), tr("The layers the map is made of"));
    connect(m_menus.contentsAction, &QAction::triggered, this, &MainWindow::setContentsVisible);
    m_menus.basemapsAction = makeAction(tr("&Basemaps"));
    m_menus.basemapsAction->setCheckable(true);
    decorateAction(m_menus.basemapsAction, "map", tr("Basemaps"), tr("Choose the basemap, in the pane on the right"));
    connect(m_menus.basemapsAction, &QAction::triggered, this, [this] { toggleSidePage(m_shell.basemapsPage); });
    m_menus.messageLogAction = makeAction(tr("&Message Log"));
    m_menus.messageLogAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+J")));
    m_menus.messageLogAction->setCheckable(true);
    decorateAction(m_menus.messageLogAction, "terminal", tr("Message Log"), tr("What the application has said"));
    // The new check state picks the argument: the log view when checked, a null pointer when
    // unchecked.
    connect(m_menus.messageLogAction, &QAction::triggered, this,
            [this](bool checked) { showTaskPane(checked ? m_shell.logView : nullptr); });

    // Overlays and scene
    for (const SceneOverlay &row : kSlopeOverlays) {
        // The lambda outlives the loop, so it captures its own copy of the member pointer instead
        // of the loop's reference.
        const auto apply = row.apply;
        m_menus.overlayToggles[QString::fromLatin1(row.name)] = makeSettingAction(
            tr(row.text), QString::fromLatin1(row.key), row.fallback, [this, apply](bool on) { (m_globe->*apply)(on); });
    }
    // Sun and shade and terrain colouring read their action (and the units)
    // when applied, after the toggle has stored the state.
    QAction *sunShade =
        makeSettingAction(tr("Sun && &Shade"), QStringLiteral("overlays/sunShade"), false, [this](bool) { applySunShade(); });
    sunShade->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("sunny")));
    m_menus.overlayToggles[QStringLiteral("sunShade")] = sunShade;
    QAction *terrainBands = makeSettingAction(tr("Custom &Terrain Coloring"), QStringLiteral("overlays/terrainBands"), false,
                                              [this](bool) { applyTerrainBands(); });
    terrainBands->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("gradient")));
    m_menus.overlayToggles[QStringLiteral("terrainBands")] = terrainBands;
    m_menus.colourBlindAction = makeSettingAction(tr("&Color-Blind Palette"), QStringLiteral("display/colourBlind"), false,
                                                  [this](bool on) { m_globe->setColourBlind(on); });
    decorateAction(m_menus.colourBlindAction, "contrast", tr("Color-Blind"),
                   tr("Palettes that stay apart for red-green color blindness"));
    // Buildings, trees and the sky start checked when nothing is stored, unlike the slope, shade
    // and colouring overlays.
    m_menus.overlayToggles[QStringLiteral("buildings")] = makeSettingAction(
        tr("3D &Buildings"), QStringLiteral("overlays/buildings"), true, [this](bool on) { m_globe->setBuildingsVisible(on); });
    m_menus.overlayToggles[QStringLiteral("trees")] = makeSettingAction(tr("3D &Trees"), QStringLiteral("overlays/trees"), true,
                                                                        [this](bool on) { m_globe->setTreesVisible(on); });
    decorateAction(m_menus.overlayToggles[QStringLiteral("buildings")], "apartment", tr("Buildings"),
                   tr("Buildings raised to their heights"));
    decorateAction(m_menus.overlayToggles[QStringLiteral("trees")], "forest", tr("Trees"), tr("Trees in OpenStreetMap's woods"));
    // The second argument is how the overlays give the window an address lookup: whatever they
    // pass is moved into nearestAddress.
    m_referenceOverlays = std::make_unique<ReferenceOverlaysWiring>(
        ownerServices(*this), [this](AddressLookup lookup) { nearestAddress = std::move(lookup); });
    m_referenceOverlays->registerToggles(m_menus.overlayToggles);
    m_menus.skyAction =
        makeSettingAction(tr("S&ky"), QStringLiteral("overlays/sky"), true, [this](bool on) { m_globe->setSkyVisible(on); });
    decorateAction(m_menus.skyAction, "sunny", tr("Sky"), tr("An atmosphere, the sun and the stars"));
    // These entries are the same actions as the fields, not copies, so a toggle reached by name
    // and one reached by field share one state.
    m_menus.overlayToggles[QStringLiteral("graticule")] = m_menus.graticuleAction;
    m_menus.overlayToggles[QStringLiteral("utm")] = m_menus.utmGridAction;
    m_menus.overlayToggles[QStringLiteral("sky")] = m_menus.skyAction;

    // Night mode: a filter over the map only; the widgets keep their one look.
    m_menus.nightModeMenu = new QMenu(this);
    auto *nightGroup = new QActionGroup(this);
    nightGroup->setExclusive(true);
    const int stored = QSettings().value(QStringLiteral("display/nightMode"), 0).toInt();
    // A row's position is also its stored number and the globe's filter number, so 1 means Dim in
    // all three places. Reordering the rows would change what an already stored setting means.
    const struct {
        const char *icon;
        const char *text;
        const char *tip;
    } nightRows[] = {
        {"sunny", "Off", "The map as it is drawn"},
        {"nightlight", "Dim", "The map darkened for use at night"},
        {"dark_mode", "Red Light", "The map washed red, to keep night vision"},
    };
    for (int i = 0; i < 3; ++i) {
        QAction *choice = m_menus.nightModeMenu->addAction(vesk::ui::kit::themedIcon(QString::fromLatin1(nightRows[i].icon)),
                                                           tr(nightRows[i].text));
        choice->setStatusTip(tr(nightRows[i].tip));
        choice->setCheckable(true);
        choice->setChecked(i == stored);
        nightGroup->addAction(choice);
        // Runs for a click in the menu and for the trigger call of the cycle command, but not for
        // the setChecked above, so building the menu stores nothing.
        connect(choice, &QAction::triggered, this, [this, i] {
            storeSetting(QStringLiteral("display/nightMode"), i);
            m_globe->setNightFilter(i);
        });
    }
    // Brings a stored number into the range of the three rows: 7 becomes 2 and -1 becomes 0.
    m_globe->setNightFilter(std::clamp(stored, 0, 2));
    QAction *cycleNight = makeAction(tr("Cycle &Night Mode"));
    cycleNight->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("dark_mode")));
    cycleNight->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    // Steps on from the filter the globe has now, wrapping at the end: from 2, (2 + 1) % 3 gives
    // 0. Triggering the menu's own action moves the check mark, the setting and the globe
    // together. It relies on the three choices being the menu's first three actions.
    connect(cycleNight, &QAction::triggered, this,
            [this] { m_menus.nightModeMenu->actions().at((m_globe->nightFilter() + 1) % 3)->trigger(); });

    // Offline archives: each opens the file the user picks and, when it
    // opened, is remembered under its key.
    const auto openArchiveOn = [this](QAction *action, const QString &title, const QString &filter,
                                      bool (MainWindow::*open)(const QString &), const QString &key) {
        // The arguments are captured by value because the handler runs long after this helper's
        // references have gone.
        connect(action, &QAction::triggered, this, [this, title, filter, open, key] {
            const QString path = dialogs.openFileDialog(title, filter);
            // A cancelled dialog gives an empty path and stops here. The path is remembered only
            // after the open call returns true, so a file that failed to open does not enter the
            // list.
            if (!path.isEmpty() && (this->*open)(path))
                m_archives->rememberArchive(key, path);
        });
    };
    QAction *offlineMap = makeAction(tr("Open &Offline Map…"));
    offlineMap->setShortcut(QKeySequence::Open);
    decorateAction(offlineMap, "folder_open", tr("Offline Map"), tr("Open a PMTiles map archive from disk, as a basemap"));
    openArchiveOn(offlineMap, tr("Open Offline Map"), tr("Map archives (*.pmtiles *.mbtiles)"), &MainWindow::openMapArchiveFile,
                  QStringLiteral("archives/maps"));
    QAction *terrainArchive = makeAction(tr("Open &Terrain Archive…"));
    decorateAction(terrainArchive, "landscape", tr("Terrain Archive"), tr("Open a terrarium elevation archive from disk"));
    openArchiveOn(terrainArchive, tr("Open Terrain Archive"), tr("Terrain archives (*.pmtiles *.mbtiles)"),
                  &MainWindow::openTerrainArchiveFile, QStringLiteral("archives/terrain"));

    // Does not use openArchiveOn, since a tileset can also be an address and may need a token. The
    // dialog of TilesetSources handles the choice and the remembering.
    QAction *tileset = makeAction(tr("Add &3D Tiles…"));
    decorateAction(tileset, "apartment", tr("3D Tiles"),
                   tr("Add an OGC 3D Tiles tileset: a tileset.json by URL or from disk, or a Cesium ion asset"));
    connect(tileset, &QAction::triggered, this, &MainWindow::onAddTileset);

    // Window and help
    m_menus.resetLayoutAction = makeAction(tr("&Reset Layout"));
    decorateAction(m_menus.resetLayoutAction, "toc", tr("Reset Layout"), tr("Put the panes back where they started"));
    connect(m_menus.resetLayoutAction, &QAction::triggered, this, &MainWindow::resetLayout);
    m_menus.collapseRibbonAction = makeAction(tr("&Collapse Ribbon"));
    m_menus.collapseRibbonAction->setCheckable(true);
    decorateAction(m_menus.collapseRibbonAction, "keyboard_arrow_up", tr("Collapse Ribbon"), QString());
    m_menus.collapseRibbonAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+F1")));
    // Set after decorateAction so that this text is the one that stays; Documentation and
    // Shortcuts below follow the same order.
    m_menus.collapseRibbonAction->setToolTip(tr("Show only the tab names, for more map  \u00b7  Ctrl+F1, or double-click a tab"));
    // Follows toggled, so setting the check mark from code moves the ribbon as well.
    connect(m_menus.collapseRibbonAction, &QAction::toggled, this, [this](bool on) {
        if (m_shell.ribbon)
            m_shell.ribbon->setCollapsed(on);
    });
    QAction *exitAction = makeAction(tr("E&xit"));
    exitAction->setShortcut(QKeySequence::Quit);
    exitAction->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("logout")));
    // Goes through the normal close event, so whatever the window does or asks on closing also
    // happens here.
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    QAction *about = makeAction(tr("&About VESK Dididovevov"));
    about->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("info")));
    connect(about, &QAction::triggered, this, &MainWindow::onAbout);
    QAction *documentation = makeAction(tr("&Documentation"));
    documentation->setShortcut(QKeySequence::HelpContents);
    decorateAction(documentation, "menu_book", tr("Documentation"), QString());
    documentation->setToolTip(tr("The VESK Dididovevov guide, in your browser  \u00b7  F1"));
    connect(documentation, &QAction::triggered, this, [] {
        // The address is read at each click, so a changed setting works without a restart. The
        // built-in address is used only when the key is missing.
        vesk::ui::kit::openExternalUrl(
            QUrl(QSettings()
                     .value(QStringLiteral("help/documentationUrl"), QStringLiteral("https://quorvale.com/veskgis/guide"))
                     .toString()));
    });
    QAction *shortcuts = makeAction(tr("&Keyboard Shortcuts"));
    shortcuts->setShortcut(QKeySequence(QStringLiteral("Ctrl+/")));
    decorateAction(shortcuts, "keyboard", tr("Shortcuts"), QString());
    shortcuts->setToolTip(tr("Every keyboard shortcut  \u00b7  Ctrl+/"));
    connect(shortcuts, &QAction::triggered, this, [this] {
        // Collected anew each time the dialog opens, so actions made after start are listed too.
        // The search goes through children at every depth.
        QList<QAction *> all = findChildren<QAction *>();
        all += m_workbench->findChildren<QAction *>();
        kit::showShortcutsDialog(this, all);
    });
    QAction *feedback = makeAction(tr("Send &Feedback…"));
    decorateAction(feedback, "feedback", tr("Feedback"), tr("Tell us what is broken or what would help"));
    connect(feedback, &QAction::triggered, this, [this] {
        // Made on first use and found again by its object name among the window's children. The
        // name looked up here and the one set below must match, or every opening would make
        // another manager.
        auto *network = findChild<QNetworkAccessManager *>(QStringLiteral("FeedbackNetwork"));
        if (!network) {
            network = vesk::base::net::makeNetworkAccess(this);
            network->setObjectName(QStringLiteral("FeedbackNetwork"));
        }
        // All four values go into a single arg call, which fills the places in one pass, so a
        // percent sign inside a system or renderer name is not taken for a place marker.
        const QString system = tr("VESK Dididovevov %1; %2; Qt %3; %4")
                                   .arg(QCoreApplication::applicationVersion(), QSysInfo::prettyProductName(),
                                        QStringLiteral(QT_VERSION_STR), m_status->rendererText());
        kit::showFeedbackDialog(this, network, system);
    });

    // Measure and analysis tools, units.
    buildMapToolActions();
    // Has to follow the units action above: the hooks copy the metricAction pointer at this point
    // and would otherwise keep an old value.
    buildTintAndTilesetOwners();
    // Team Sync, chat and the team pane.
    buildTeamActions();
    // The workbench's commands, then the Add Data menu that shows some of them.
    m_workbench->buildActions();
    buildAddDataMenu();
    // The legend's elevation bands follow the units.
    connect(m_menus.metricAction, &QAction::toggled, this, [this] { applyTerrainBands(); });

    // Every window action with a shortcut answers it anywhere in the window.
    for (QAction *each : findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly))
        if (!each->shortcut().isEmpty())
            addAction(each);
    // So do the workbench's: their keys are shown in their tooltips (and
    // "Ctrl+B adds one" on the Bookmarks buttons), yet many of them sit only
    // in menus or on ribbon pages that are not showing.
    for (QAction *each : m_workbench->findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly))
        if (!each->shortcut().isEmpty())
            addAction(each);
}

// The menu shows the existing actions instead of making new ones, so their enabled state, text and
// shortcut stay the same wherever they appear.
void MainWindow::buildAddDataMenu()
{
    m_menus.addDataMenu = new QMenu(this);
    m_menus.addDataMenu->addAction(m_workbench->actions().addDataAction);
    m_menus.addDataMenu->addAction(m_workbench->actions().addUrlAction);
    m_menus.addDataMenu->addAction(m_workbench->actions().pasteAction);
    m_menus.addDataMenu->addSeparator();
    m_menus.addDataMenu->addAction(m_workbench->actions().addTileLayerAction);
    m_menus.addDataMenu->addAction(m_workbench->actions().addWmsAction);
    m_menus.addDataMenu->addSeparator();
    // These texts must match the ones given to makeAction in buildActions character for character,
    // ampersand and ellipsis included. Both go through tr in the same class, so they also agree
    // once translated.
    for (const char *text : {"Open &Offline Map…", "Open &Terrain Archive…", "Add &3D Tiles…"})
        m_menus.addDataMenu->addAction(action(tr(text)));
}

} // namespace vesk::app::mainwindow

namespace vesk::app::mainwindow {

// The stored display state handed to the globe once, after the actions exist.
void MainWindow::applyDisplayState()
{
    // Needed because the setting actions are checked before their signals are connected, so up to
    // now the globe has not heard of the restored states.
    m_globe->setGraticuleVisible(m_menus.graticuleAction->isChecked());
    m_globe->setUtmGridVisible(m_menus.utmGridAction->isChecked());
    m_globe->setMetric(m_menus.metricAction->isChecked());
    // The drawing tools keep their own units, so they are told separately from the globe.
    m_workbench->parts().drawing->setMetric(m_menus.metricAction->isChecked());
    m_globe->setColourBlind(m_menus.colourBlindAction->isChecked());
    // The opacities have no action to hold them and come straight from the settings, each with its
    // own fallback.
    m_globe->setSlopeAngleOpacity(storedOpacity("overlays/slopeAngleOpacity", 0.5));
    m_globe->setSlopeAspectOpacity(storedOpacity("overlays/slopeAspectOpacity", 0.5));
    m_globe->setSlopeAngleVisible(m_menus.overlayToggles[QStringLiteral("slopeAngle")]->isChecked());
    m_globe->setSlopeAspectVisible(m_menus.overlayToggles[QStringLiteral("slopeAspect")]->isChecked());
    m_globe->setSunShadeOpacity(storedOpacity("overlays/sunShadeOpacity", 0.55));
    m_globe->setTerrainBandsOpacity(storedOpacity("overlays/terrainBandsOpacity", 0.6));
    // These two go through their own functions because a check state alone is not enough: one also
    // needs the moment, the other the bands and the legend's units.
    applySunShade();
    applyTerrainBands();
    m_globe->setBuildingsVisible(m_menus.overlayToggles[QStringLiteral("buildings")]->isChecked());
    m_globe->setTreesVisible(m_menus.overlayToggles[QStringLiteral("trees")]->isChecked());
    m_globe->setSkyVisible(m_menus.skyAction->isChecked());
}

} // namespace vesk::app::mainwindow

namespace vesk::app::mainwindow {

// Makes the two owners and gives each a set of functions through which it reaches the window, so
// neither needs to know MainWindow. The toggles are copied as pointers now, while the functions
// look up the window's members at each call. Both owners are children of the window.
void MainWindow::buildTintAndTilesetOwners()
{
    TerrainTintHooks tints;
    tints.dialogParent = this;
    tints.sunShade = m_menus.overlayToggles[QStringLiteral("sunShade")];
    tints.terrainBands = m_menus.overlayToggles[QStringLiteral("terrainBands")];
    tints.metric = m_menus.metricAction;
    tints.storeSetting = [this](const QString &key, const QVariant &value) { storeSetting(key, value); };
    tints.applySunShade = [this] { applySunShade(); };
    tints.applyTerrainBands = [this] { applyTerrainBands(); };
    // Looks up dialogs.runDialog at the time of the call, so a function put there later is the one
    // used.
    tints.runDialog = [this](QDialog *dialog) { return dialogs.runDialog(dialog); };
    m_tintRows = new TerrainTintRows(std::move(tints), this);

    TilesetHooks tilesets;
    tilesets.dialogParent = this;
    // Despite its name, addIonAsset receives whatever source the tileset owner passes on, whether
    // an address, a file or an ion asset. Its result is the title, or nothing when the globe
    // refused.
    tilesets.addToGlobe = [this](const QString &source, const QString &token) { return m_globe->addIonAsset(source, token); };
    // Without a layers panel the row is simply left out; the tileset itself is already a matter
    // for the globe.
    tilesets.showRow = [this](const QString &source, const QString &title) {
        if (m_shell.layersPanel)
            m_shell.layersPanel->addTilesetRow(source, title);
    };
    tilesets.log = [this](const QString &line) { log(line); };
    // Shares the list handling of the map and terrain archives; only the key differs.
    tilesets.remember = [this](const QString &key, const QString &value) { m_archives->rememberArchive(key, value); };
    // Reads the window's flag at each call, so a later change of it is seen.
    tilesets.keepSettings = [this] { return keepSettings; };
    tilesets.runDialog = [this](QDialog *dialog) { return dialogs.runDialog(dialog); };
    tilesets.openFileName = [this](QWidget *parent, const QString &caption, const QString &folder, const QString &filter) {
        // A function set in openFileIn takes the place of the system dialog. It is not given the
        // parent widget.
        return dialogs.openFileIn ? dialogs.openFileIn(caption, folder, filter)
                                  : QFileDialog::getOpenFileName(parent, caption, folder, filter);
    };
    m_tilesets = new TilesetSources(std::move(tilesets), this);
}

// Takes a basemap out of the group and the menu, and removes the offline heading once no offline
// choice is left. An id that matches nothing removes no choice, but the heading is still checked.
void MainWindow::withdrawBasemapChoice(const QString &id)
{
    // The group's actions() returns a list of its own, so removing a choice from the group does
    // not disturb the loop.
    for (QAction *choice : m_menus.basemapGroup->actions())
        if (choice->data().toString() == id) {
            m_menus.basemapGroup->removeAction(choice);
            if (m_menus.basemapMenu)
                m_menus.basemapMenu->removeAction(choice);
            // Deleted later, not at once, because the call may come while the action is still
            // handling its own signal. It has already left the group, so the count below does not
            // see it.
            choice->deleteLater();
        }
    bool anyArchive = false;
    // Offline choices are those whose id starts with "archive:" and the world overview. With
    // "archive:a" withdrawn and only online basemaps left, the result is false and the heading
    // goes; with the world overview still listed it stays.
    for (QAction *choice : m_menus.basemapGroup->actions())
        anyArchive = anyArchive || choice->data().toString().startsWith(QLatin1String("archive:")) ||
                     choice->data().toString() == globe::GlobeView::worldOverviewId();
    if (!anyArchive && m_menus.offlineHeading) {
        if (m_menus.basemapMenu)
            m_menus.basemapMenu->removeAction(m_menus.offlineHeading);
        m_menus.offlineHeading->deleteLater();
        // Cleared so that a later call does not touch the heading that is about to be deleted.
        m_menus.offlineHeading = nullptr;
    }
}

void MainWindow::refreshAttributions()
{
    // The overlays are made in buildActions; a call before that does nothing.
    if (m_referenceOverlays)
        m_referenceOverlays->refreshCredits();
}

QString MainWindow::layerIcon(const QString &id) { return layerIconName(id); }

} // namespace vesk::app::mainwindow
