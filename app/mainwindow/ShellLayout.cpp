// The window laid out around the globe: command row and ribbon on top, the
// map with the task tabs below it, the side column with the side panel above
// the contents panel; and the operations that show and hide those panes.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/ToolRuns.h"
#include "app/mainwindow/panes/AnalysisPanes.h"
#include "app/mainwindow/panes/ServerWiring.h"
#include "app/mainwindow/panes/DownloadWiring.h"
#include "app/mainwindow/panes/ReceiverWiring.h"
#include "app/mainwindow/panes/MapStylingWiring.h"
#include "app/mainwindow/panes/PluginHost.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"
#include "app/mainwindow/panes/TeamWiring.h"
#include "app/mainwindow/panes/UasWiring.h"

#include "app/globe/GlobeView.h"
#include "app/globe/panes/ProfilePanel.h"
#include "app/kit/CommandBar.h"
#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Icons.h"
#include "app/kit/LayersPanel.h"
#include "app/kit/Ribbon.h"
#include "ui/kit/RowAction.h"
#include "app/kit/SidePanel.h"
#include "app/mainwindow/panes/PaneBuilders.h"
#include "app/server/ui/ServerPane.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/InterfaceFont.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchPaneControl.h"
#include "app/workbench/panes/AttributeTable.h"
#include "app/workbench/panes/CoordinatePane.h"
#include "app/workbench/panes/IdentifyPane.h"
#include "app/workbench/panes/ItemPane.h"
#include "app/workbench/panes/SymbologyPane.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk::app::mainwindow {

// Builds the window's fixed frame of nested splitters, then fills it with panes, and afterwards
// shows and hides those panes on request. Side pages are known by the index addPage returns, kept
// in m_shell or handed to the part that owns the page; panePages maps a widget to its index for
// callers that hold only the pane. Requests for a side page end in showSidePage and those for a
// bottom tab in showTaskPane. Both set the checked states of the menu actions again from what the
// panels show, so the widgets hold the truth and the actions follow.
void MainWindow::buildShell()
{
    // Takes the place of the menu bar, so the command row and ribbon span the full width above the
    // central splitter.
    auto *top = new QWidget;
    auto *topLayout = vesk::ui::kit::makeColumn(top, {0, 0, 0, 0}, 0);
    setMenuWidget(top);

    // The splitters go into the window first, each panel into its splitter
    // and the task tabs under the map before any page is built, so that no
    // built tree is moved again (each move styles the moved widgets again).
    m_shell.mainSplitter = new QSplitter(Qt::Horizontal);
    setCentralWidget(m_shell.mainSplitter);
    m_shell.mapSplitter = new QSplitter(Qt::Vertical);
    m_shell.sideSplitter = new QSplitter(Qt::Vertical);
    m_shell.mainSplitter->addWidget(m_shell.mapSplitter);
    m_shell.mainSplitter->addWidget(m_shell.sideSplitter);
    // The map is index 0 and the task tabs index 1 of this splitter; the stretch factors below and
    // the sizes in showTaskPane rely on that order.
    m_shell.mapSplitter->addWidget(m_globe);
    m_shell.taskTabs = new QTabWidget;
    m_shell.taskTabs->setObjectName(QStringLiteral("TaskTabs"));
    m_shell.taskTabs->setDocumentMode(true);
    m_shell.mapSplitter->addWidget(m_shell.taskTabs);

    m_shell.sidePanel = new kit::SidePanel(QStringLiteral("close"));
    m_shell.sidePanel->setObjectName(QStringLiteral("TaskSidePanel"));
    m_shell.contentsPanel = new kit::SidePanel(QStringLiteral("close"));
    m_shell.contentsPanel->setObjectName(QStringLiteral("ContentsPanel"));
    // Side panel first, contents panel second: the order puts the one above the other and decides
    // which stretch factor each gets.
    m_shell.sideSplitter->addWidget(m_shell.sidePanel);
    m_shell.sideSplitter->addWidget(m_shell.contentsPanel);
    // Hidden until a page is asked for, so that none is laid out before.
    m_shell.sidePanel->hide();

    // Panes made before the pages ahead of theirs, each in a place of its
    // own: the drone pane (the ribbon holds its actions), the plugins pane
    // and the workbench's side panes; the attribute table is made in the
    // stack that holds the task tabs' pages.
    QWidget *uasPane = buildUasPane(m_shell.sidePanel->newPageParent());
    QWidget *pluginsPane = m_pluginHost ? m_pluginHost->buildPane(m_shell.sidePanel->newPageParent()) : nullptr;
    // QTabWidget keeps its pages in a stacked widget that is its direct child, and that child is
    // fetched here as a parent for the attribute table. The second argument is a function, so a
    // new page parent can be asked for per pane.
    m_workbench->parts().paneControl->placePanes(
        m_shell.taskTabs->findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly),
        [this] { return m_shell.sidePanel->newPageParent(); });

    // The command row and the ribbon are made in the top row they stay in.
    m_shell.commandBar = new kit::CommandBar(buildAppMenu(), m_menus.settingsMenu, top);
    // The ribbon has to exist before the next lines, which put its tab row into the command bar
    // above it.
    m_shell.ribbon = buildRibbon(top);
    m_shell.commandBar->setTabHost(m_shell.ribbon->tabRow());
    m_shell.commandBar->setCollapseAction(m_menus.collapseRibbonAction);
    // Keeps the menu's check mark and the stored setting in step however the ribbon was collapsed,
    // by the action or by the ribbon itself.
    connect(m_shell.ribbon, &kit::Ribbon::collapsedChanged, this, [this](bool collapsed) {
        m_menus.collapseRibbonAction->setChecked(collapsed);
        storeSetting(QStringLiteral("shell/ribbonCollapsed"), collapsed);
    });

    topLayout->addWidget(m_shell.commandBar);
    topLayout->addWidget(m_shell.ribbon);
    m_mapStyling = std::make_unique<MapStylingWiring>(m_globe, this, [this](const QString &line) { log(line); });
    m_shell.layersPanel = buildLayersPanel(this, m_shell.contentsPanel->nextPageParent());
    m_shell.contentsPanel->addPage(tr("Contents"), m_shell.layersPanel, QStringLiteral("layers"));
    connect(m_shell.layersPanel, &kit::LayersPanel::basemapChosen, m_globe,
            [this](const QString &id) { m_globe->setBasemap(id); });
    connect(m_shell.contentsPanel, &kit::SidePanel::closeRequested, this, [this] { setContentsVisible(false); });

    // Each page is made where it will stay, inside the area that scrolls it.
    const auto place = [this] { return m_shell.sidePanel->nextPageParent(); };
    // Its index is taken in a statement of its own. Were both addPage calls written as arguments
    // of setPages, C++ would leave their order open, and with it which page comes first and which
    // parent each pane gets.
    const int pointInfoPage = m_shell.sidePanel->addPage(tr("Point Info"), buildPointInfoPane(place()), QStringLiteral("info"));
    m_analysis->setPages(pointInfoPage,
                         m_shell.sidePanel->addPage(tr("Viewshed"), buildViewshedPane(place()), QStringLiteral("visibility")));
    // The GIS workbench's panes, each on a page of its own that the
    // workbench shows through its host.
    const struct {
        const char *title;
        QWidget *pane;
        const char *icon;
    } workbenchPages[] = {
        {"Symbology", m_workbench->panes().symbologyPane, "palette"},
        {"Identify", m_workbench->panes().identifyPane, "ads_click"},
        {"Convert Coordinates", m_workbench->panes().coordinatePane, "my_location"},
        {"Properties", m_workbench->panes().itemPane, "edit_note"},
    };
    // A pane the workbench did not make is null and gets neither a page nor an entry in panePages,
    // so showSidePane does nothing for it.
    for (const auto &page : workbenchPages)
        if (page.pane)
            m_shell.panePages[page.pane] = m_shell.sidePanel->addPage(tr(page.title), page.pane, QString::fromLatin1(page.icon));
    m_shell.basemapsPage =
        m_shell.sidePanel->addPage(tr("Basemaps"), buildBasemapsPane(m_menus.basemapMenu, place()), QStringLiteral("map"));
    m_shell.toolsPane = buildGeoprocessingPane(this, m_workbench, m_globe, place());
    m_shell.toolsPage = m_shell.sidePanel->addPage(tr("Geoprocessing"), m_shell.toolsPane, QStringLiteral("handyman"));
    m_shell.panePages[m_shell.toolsPane] = m_shell.toolsPage; // the workbench shows it through its host
    // The tool runner gets functions instead of the window itself. They read m_globe and
    // m_shell.toolsPage when called, not now.
    ToolRunParts toolRuns;
    toolRuns.pane = m_shell.toolsPane;
    toolRuns.globeSettled = [this] { return m_globe->isSettled(); };
    toolRuns.showPage = [this] { showSidePage(m_shell.toolsPage); };
    m_toolRuns = new ToolRuns(std::move(toolRuns), this);
    m_receiver->setPage(m_shell.sidePanel->addPage(tr("Receiver"), buildReceiverPanel(place()), QStringLiteral("satellite_alt")));
    m_download->setPage(
        m_shell.sidePanel->addPage(tr("Download Area"), buildDownloadPane(place()), QStringLiteral("download_for_offline")));
    m_server->setPage(m_shell.sidePanel->addPage(tr("Server"), buildServerPane(place()), QStringLiteral("dns")));
    m_teamSync->setPage(
        m_shell.sidePanel->addPage(tr("Team Sync"), buildTeamSyncPane(place()), QStringLiteral("share_location")));
    m_team->setPage(m_shell.sidePanel->addPage(tr("TAK Server"), buildTeamPane(place()), QStringLiteral("groups")));
    // The same test guarded the building of pluginsPane above, so the pointer is set whenever this
    // page is added.
    if (m_pluginHost)
        m_pluginHost->setPluginsPage(m_shell.sidePanel->addPage(tr("Plugins"), pluginsPane, QStringLiteral("extension")));
    m_team->setChatPage(m_shell.sidePanel->addPage(tr("Chat"), buildChatPane(place()), QStringLiteral("chat")));
    m_uas->setPage(m_shell.sidePanel->addPage(tr("UAS Tool"), uasPane, QStringLiteral("drone")));
    // The geoprocessing pane toggle: hides the side panel when it shows the
    // tools, else opens them through the workbench's own action.
    QAction *tools = m_workbench->actions().toolsAction;
    // Made here and not with the other menu actions, since it borrows icon and tip from the
    // workbench's tools action. Until this line the pointer is not set, which is why
    // syncPaneActions tests it.
    m_menus.geoprocessingAction = new QAction(tools ? tools->icon() : QIcon(), tr("Geoprocessing"), this);
    m_menus.geoprocessingAction->setCheckable(true);
    if (tools)
        m_menus.geoprocessingAction->setToolTip(tools->toolTip());
    // A click flips the check mark before this handler runs, whether or not a pane changes. The
    // sync at the end puts back the true state: with no tools action the mark goes on with the
    // click and off again here.
    connect(m_menus.geoprocessingAction, &QAction::triggered, this, [this, tools] {
        if (!m_shell.sidePanel->isHidden() && m_shell.sidePanel->currentIndex() == m_shell.toolsPage)
            showSidePage(-1);
        else if (tools)
            tools->trigger();
        syncPaneActions();
    });
    m_shell.commandBar->addTabAction(m_menus.contentsAction);
    m_shell.commandBar->addTabAction(m_menus.geoprocessingAction);
    m_shell.commandBar->addTabAction(m_menus.basemapsAction);
    connect(m_shell.sidePanel, &kit::SidePanel::closeRequested, this, [this] { showSidePage(-1); });

    m_shell.logView = new QPlainTextEdit;
    m_shell.logView->setObjectName(QStringLiteral("MessageLog"));
    m_shell.logView->setReadOnly(true);
    m_shell.logView->setFont(vesk::ui::kit::monoFont(11, 400));
    m_shell.logView->setFrameShape(QFrame::NoFrame);

    // Added first when the workbench has a table, so it is the leftmost tab; without one the
    // elevation profile leads.
    if (QWidget *table = m_workbench->panes().attributeTable)
        m_shell.taskTabs->addTab(table, tr("Attribute Table"));
    m_shell.taskTabs->addTab(buildProfilePanel(), tr("Elevation Profile"));
    m_shell.taskTabs->addTab(m_uas->videoPage(), tr("UAS Video"));
    m_shell.taskTabs->addTab(m_shell.logView, tr("Messages"));
    QToolButton *hide = vesk::ui::kit::makeRowActionButton(QStringLiteral("bottom_panel_close"), tr("Hide the panel"));
    connect(hide, &QToolButton::clicked, this, [this] { showTaskPane(nullptr); });
    m_shell.taskTabs->setCornerWidget(hide, Qt::TopRightCorner);
    // Connected after the tabs are added, so the currentChanged that QTabWidget sends for its
    // first tab does not reach it. A tab can be current while the whole widget is hidden, hence
    // the two conditions: the log counts as shown only when both hold.
    connect(m_shell.taskTabs, &QTabWidget::currentChanged, this, [this] {
        m_menus.messageLogAction->setChecked(!m_shell.taskTabs->isHidden() &&
                                             m_shell.taskTabs->currentWidget() == m_shell.logView);
    });

    // Extra height goes to the map and the tabs keep theirs. Only the map is barred from being
    // dragged shut; the tabs may be dragged down to nothing.
    m_shell.mapSplitter->setStretchFactor(0, 1);
    m_shell.mapSplitter->setStretchFactor(1, 0);
    m_shell.mapSplitter->setCollapsible(0, false);
    m_shell.mapSplitter->setHandleWidth(2);
    // Stays hidden until showTaskPane is given a pane.
    m_shell.taskTabs->hide();

    m_shell.sideSplitter->setStretchFactor(0, 3);
    m_shell.sideSplitter->setStretchFactor(1, 2);
    m_shell.sideSplitter->setCollapsible(0, false);
    m_shell.sideSplitter->setCollapsible(1, false);
    m_shell.sideSplitter->setHandleWidth(2);

    m_shell.mainSplitter->setStretchFactor(0, 1);
    m_shell.mainSplitter->setStretchFactor(1, 0);
    m_shell.mainSplitter->setCollapsible(0, false);
    m_shell.mainSplitter->setCollapsible(1, false);
    m_shell.mainSplitter->setHandleWidth(2);
    // The splitter treats these as proportions when they do not add up to its width. resetLayout
    // returns to the same 290 for the side column.
    m_shell.mainSplitter->setSizes({1000, 290});
}

// Makes the search field with its caption and leaves the field in m_shell.searchEdit for the
// Search action, onSearchSubmitted and flagSearch. The box has no parent yet; buildRibbon puts it
// into the Go To group at once.
QWidget *MainWindow::buildSearchBox()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("SearchBox"));
    auto *layout = vesk::ui::kit::makeColumn(box, {0, 6, 0, 0}, 5);
    m_shell.searchEdit = new QLineEdit;
    m_shell.searchEdit->setObjectName(QStringLiteral("SearchField"));
    m_shell.searchEdit->setPlaceholderText(tr("Search places, or go to a coordinate"));
    // One line of explanation, then four sample coordinates, each on its own line through the
    // join.
    m_shell.searchEdit->setToolTip(QStringList{tr("Go to a coordinate  \u00b7  Ctrl+F"), QStringLiteral("44.4280, -110.5885"),
                                               QStringLiteral("44\u00b025'40\"N 110\u00b035'19\"W"),
                                               QStringLiteral("12T 514739 4949332"), QStringLiteral("12TVR 14739 49332")}
                                       .join(QLatin1Char('\n')));
    m_shell.searchEdit->setFont(vesk::ui::kit::monoFont(12, 400));
    m_shell.searchEdit->setClearButtonEnabled(true);
    m_shell.searchEdit->setFixedWidth(360);
    // The field takes the focus by a click but is left out of the Tab order. Calls to setFocus
    // still work.
    m_shell.searchEdit->setFocusPolicy(Qt::ClickFocus);
    const QColor ink(0xe6, 0xe9, 0xed);
    m_shell.searchEdit->addAction(vesk::ui::kit::tintedIcon(QStringLiteral("search"), ink, ink, ink), QLineEdit::LeadingPosition);
    connect(m_shell.searchEdit, &QLineEdit::returnPressed, this, [this] { onSearchSubmitted(m_shell.searchEdit->text()); });
    auto *caption = new QLabel(tr("A place name, or lat, lon  \u00b7  DMS  \u00b7  DDM  \u00b7  UTM  \u00b7  MGRS"));
    caption->setProperty("role", QStringLiteral("caption"));
    caption->setFont(uiFont(11, 400));
    layout->addWidget(m_shell.searchEdit);
    layout->addWidget(caption);
    // Takes up the spare height, so that field and caption stay together at the top.
    layout->addStretch(1);
    return box;
}

// ---- showing and hiding panes ----

void MainWindow::showSidePage(int page)
{
    // Any negative index means no page and hides the panel; the callers pass -1. Otherwise the
    // page is chosen before the panel appears, so the page shown last does not flash up first.
    if (page < 0) {
        m_shell.sidePanel->hide();
    } else {
        m_shell.sidePanel->showPage(page);
        m_shell.sidePanel->show();
    }
    syncPaneActions();
}

// For callers that know the widget and not its page index. A pane that was never entered in
// panePages is ignored.
void MainWindow::showSidePane(QWidget *pane)
{
    const auto found = m_shell.panePages.find(pane);
    if (found != m_shell.panePages.end())
        showSidePage(found->second);
}

// Asking for the page that is already open closes the panel. With page 3 open, 3 turns into -1 and
// hides it, while 5 just switches to page 5. If the panel is hidden its current index may still be
// 3, so the hidden state is tested first.
void MainWindow::toggleSidePage(int page)
{
    if (!m_shell.sidePanel->isHidden() && m_shell.sidePanel->currentIndex() == page)
        page = -1;
    showSidePage(page);
}

void MainWindow::showTaskPane(QWidget *pane)
{
    if (!pane) {
        m_shell.taskTabs->hide();
    } else {
        m_shell.taskTabs->setCurrentWidget(pane);
        if (m_shell.taskTabs->isHidden()) {
            m_shell.taskTabs->show();
            const QList<int> sizes = m_shell.mapSplitter->sizes();
            // A strip under 120 pixels is too low to use and is raised to 240, taken from the map:
            // 700 and 60 become 520 and 240. A height of 120 or more is kept. The max stops the
            // map's share from going negative in a very low window.
            if (sizes.size() == 2 && sizes[1] < 120)
                m_shell.mapSplitter->setSizes({std::max(0, sizes[0] + sizes[1] - 240), 240});
        }
    }
    // Needed even though currentChanged does the same: that signal comes while the tabs are still
    // hidden, or not at all when the pane was already current.
    m_menus.messageLogAction->setChecked(!m_shell.taskTabs->isHidden() && m_shell.taskTabs->currentWidget() == m_shell.logView);
}

// Shows or hides the contents panel. The sync comes after the change because the side column
// disappears once both of its panels are hidden.
void MainWindow::setContentsVisible(bool on)
{
    m_shell.contentsPanel->setVisible(on);
    syncPaneActions();
    m_menus.contentsAction->setChecked(on);
}

// Derives the side column's visibility and width and the check marks from the panels' present
// state. Run it after any change to the side panel or contents panel; running it again changes
// nothing further.
void MainWindow::syncPaneActions()
{
    if (m_shell.sideSplitter) {
        // Asks isHidden and not isVisible: children of a hidden splitter are never visible, so the
        // column could not come back once it had gone.
        m_shell.sideSplitter->setVisible(!(m_shell.sidePanel->isHidden() && m_shell.contentsPanel->isHidden()));
        // A page that needs a wider column gets it before the next paint,
        // not a layout pass later with its right edge cut off.
        const QList<int> sizes = m_shell.mainSplitter ? m_shell.mainSplitter->sizes() : QList<int>();
        const int needed = m_shell.sideSplitter->minimumSizeHint().width();
        // Only ever widens the column, at the map's cost. With 1000 and 290 and a need of 340, the
        // result is 950 and 340; a column already wider than needed keeps its width.
        if (!m_shell.sideSplitter->isHidden() && sizes.size() == 2 && sizes[1] < needed)
            m_shell.mainSplitter->setSizes({std::max(0, sizes[0] + sizes[1] - needed), needed});
    }
    m_menus.basemapsAction->setChecked(!m_shell.sidePanel->isHidden() &&
                                       m_shell.sidePanel->currentIndex() == m_shell.basemapsPage);
    if (m_menus.geoprocessingAction)
        m_menus.geoprocessingAction->setChecked(!m_shell.sidePanel->isHidden() &&
                                                m_shell.sidePanel->currentIndex() == m_shell.toolsPage);
}

// Back to contents shown, side page and task tabs closed. The widths are set last because the
// calls before may show the column or widen it; a splitter 1400 wide ends at 1110 and 290.
void MainWindow::resetLayout()
{
    setContentsVisible(true);
    showSidePage(-1);
    showTaskPane(nullptr);
    m_shell.mainSplitter->setSizes({std::max(0, m_shell.mainSplitter->width() - 290), 290});
}

} // namespace vesk::app::mainwindow
