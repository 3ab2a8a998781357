// The window laid out around the globe: command row and ribbon on top, the
// map with the task tabs below it, the side column with the side panel above
// the contents panel; and the operations that show and hide those panes.
#include "app/mainwindow/MainWindow.h"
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
#include "ui/kit/Icons.h"
#include "app/kit/LayersPanel.h"
#include "app/kit/Ribbon.h"
#include "app/kit/SidePanel.h"
#include "app/mainwindow/panes/PaneBuilders.h"
#include "app/server/ui/ServerPane.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/InterfaceFont.h"
#include "app/workbench/GisWorkbench.h"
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
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk::app::mainwindow {

void MainWindow::buildShell()
{
    auto *top = new QWidget;
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    setMenuWidget(top);
    m_commandBar = new kit::CommandBar(buildAppMenu(), m_settingsMenu);
    m_ribbon = buildRibbon();
    m_commandBar->setTabHost(m_ribbon->tabRow());
    m_commandBar->setCollapseAction(m_collapseRibbonAction);
    connect(m_ribbon, &kit::Ribbon::collapsedChanged, this, [this](bool collapsed) {
        m_collapseRibbonAction->setChecked(collapsed);
        storeSetting(QStringLiteral("shell/ribbonCollapsed"), collapsed);
    });

    topLayout->addWidget(m_commandBar);
    topLayout->addWidget(m_ribbon);

    // The splitters go into the window first and each panel into its
    // splitter before its pages are built, so that no built tree is moved
    // again (each move styles the moved widgets again).
    m_mainSplitter = new QSplitter(Qt::Horizontal);
    setCentralWidget(m_mainSplitter);
    m_mapSplitter = new QSplitter(Qt::Vertical);
    m_sideSplitter = new QSplitter(Qt::Vertical);
    m_mainSplitter->addWidget(m_mapSplitter);
    m_mainSplitter->addWidget(m_sideSplitter);
    m_mapSplitter->addWidget(m_globe);

    m_sidePanel = new kit::SidePanel(QStringLiteral("close"));
    m_sidePanel->setObjectName(QStringLiteral("TaskSidePanel"));
    m_contentsPanel = new kit::SidePanel(QStringLiteral("close"));
    m_contentsPanel->setObjectName(QStringLiteral("ContentsPanel"));
    m_sideSplitter->addWidget(m_sidePanel);
    m_sideSplitter->addWidget(m_contentsPanel);
    m_mapStyling = std::make_unique<MapStylingWiring>(m_globe, this, [this](const QString &line) { log(line); });
    m_layersPanel = buildLayersPanel(this);
    m_contentsPanel->addPage(tr("Contents"), m_layersPanel, QStringLiteral("layers"));
    connect(m_layersPanel, &kit::LayersPanel::basemapChosen, m_globe, [this](const QString &id) { m_globe->setBasemap(id); });
    connect(m_contentsPanel, &kit::SidePanel::closeRequested, this, [this] { setContentsVisible(false); });

    const int pointInfoPage = m_sidePanel->addPage(tr("Point Info"), buildPointInfoPane(), QStringLiteral("info"));
    m_analysis->setPages(pointInfoPage,
                         m_sidePanel->addPage(tr("Viewshed"), buildViewshedPane(), QStringLiteral("visibility")));
    // The GIS workbench's panes, each on a page of its own that the
    // workbench shows through its host.
    const struct {
        const char *title;
        QWidget *pane;
        const char *icon;
    } workbenchPages[] = {
        {"Symbology", m_workbench->symbologyPane(), "palette"},
        {"Identify", m_workbench->identifyPane(), "ads_click"},
        {"Convert Coordinates", m_workbench->coordinatePane(), "my_location"},
        {"Properties", m_workbench->itemPane(), "edit_note"},
    };
    for (const auto &page : workbenchPages)
        if (page.pane)
            m_panePages[page.pane] = m_sidePanel->addPage(tr(page.title), page.pane, QString::fromLatin1(page.icon));
    m_basemapsPage = m_sidePanel->addPage(tr("Basemaps"), buildBasemapsPane(m_basemapMenu), QStringLiteral("map"));
    m_toolsPane = buildGeoprocessingPane(this, m_workbench, m_globe);
    m_toolsPage = m_sidePanel->addPage(tr("Geoprocessing"), m_toolsPane, QStringLiteral("handyman"));
    m_panePages[m_toolsPane] = m_toolsPage; // the workbench shows it through its host
    m_receiver->setPage(m_sidePanel->addPage(tr("Receiver"), buildReceiverPanel(), QStringLiteral("satellite_alt")));
    m_download->setPage(
        m_sidePanel->addPage(tr("Download Area"), buildDownloadPane(), QStringLiteral("download_for_offline")));
    m_server->setPage(m_sidePanel->addPage(tr("Server"), buildServerPane(), QStringLiteral("dns")));
    m_teamSync->setPage(m_sidePanel->addPage(tr("Team Sync"), buildTeamSyncPane(), QStringLiteral("share_location")));
    m_team->setPage(m_sidePanel->addPage(tr("TAK Server"), buildTeamPane(), QStringLiteral("groups")));
    if (m_pluginHost)
        m_pluginHost->setPluginsPage(
            m_sidePanel->addPage(tr("Plugins"), m_pluginHost->pane(), QStringLiteral("extension")));
    m_team->setChatPage(m_sidePanel->addPage(tr("Chat"), buildChatPane(), QStringLiteral("chat")));
    m_uas->setPage(m_sidePanel->addPage(tr("UAS Tool"), buildUasPane(), QStringLiteral("drone")));
    // The geoprocessing pane toggle: hides the side panel when it shows the
    // tools, else opens them through the workbench's own action.
    QAction *tools = m_workbench->toolsAction();
    m_geoprocessingAction = new QAction(tools ? tools->icon() : QIcon(), tr("Geoprocessing"), this);
    m_geoprocessingAction->setCheckable(true);
    if (tools)
        m_geoprocessingAction->setToolTip(tools->toolTip());
    connect(m_geoprocessingAction, &QAction::triggered, this, [this, tools] {
        if (!m_sidePanel->isHidden() && m_sidePanel->currentIndex() == m_toolsPage)
            showSidePage(-1);
        else if (tools)
            tools->trigger();
        syncPaneActions();
    });
    m_commandBar->addTabAction(m_contentsAction);
    m_commandBar->addTabAction(m_geoprocessingAction);
    m_commandBar->addTabAction(m_basemapsAction);
    connect(m_sidePanel, &kit::SidePanel::closeRequested, this, [this] { showSidePage(-1); });

    m_logView = new QPlainTextEdit;
    m_logView->setObjectName(QStringLiteral("MessageLog"));
    m_logView->setReadOnly(true);
    m_logView->setFont(vesk::ui::kit::monoFont(11, 400));
    m_logView->setFrameShape(QFrame::NoFrame);

    m_taskTabs = new QTabWidget;
    m_taskTabs->setObjectName(QStringLiteral("TaskTabs"));
    m_mapSplitter->addWidget(m_taskTabs);
    m_taskTabs->setDocumentMode(true);
    if (QWidget *table = m_workbench->attributeTable())
        m_taskTabs->addTab(table, tr("Attribute Table"));
    m_taskTabs->addTab(buildProfilePanel(), tr("Elevation Profile"));
    m_taskTabs->addTab(m_uas->videoPage(), tr("UAS Video"));
    m_taskTabs->addTab(m_logView, tr("Messages"));
    auto *hide = new QToolButton;
    hide->setProperty("role", QStringLiteral("rowAction"));
    hide->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("bottom_panel_close")));
    hide->setIconSize(QSize(16, 16));
    hide->setToolTip(tr("Hide the panel"));
    hide->setFocusPolicy(Qt::NoFocus);
    connect(hide, &QToolButton::clicked, this, [this] { showTaskPane(nullptr); });
    m_taskTabs->setCornerWidget(hide, Qt::TopRightCorner);
    connect(m_taskTabs, &QTabWidget::currentChanged, this, [this] {
        m_messageLogAction->setChecked(!m_taskTabs->isHidden() && m_taskTabs->currentWidget() == m_logView);
    });

    m_mapSplitter->setStretchFactor(0, 1);
    m_mapSplitter->setStretchFactor(1, 0);
    m_mapSplitter->setCollapsible(0, false);
    m_mapSplitter->setHandleWidth(2);
    m_taskTabs->hide();

    m_sideSplitter->setStretchFactor(0, 3);
    m_sideSplitter->setStretchFactor(1, 2);
    m_sideSplitter->setCollapsible(0, false);
    m_sideSplitter->setCollapsible(1, false);
    m_sideSplitter->setHandleWidth(2);

    m_mainSplitter->setStretchFactor(0, 1);
    m_mainSplitter->setStretchFactor(1, 0);
    m_mainSplitter->setCollapsible(0, false);
    m_mainSplitter->setCollapsible(1, false);
    m_mainSplitter->setHandleWidth(2);
    m_mainSplitter->setSizes({1000, 290});
    m_sidePanel->hide();
}

QWidget *MainWindow::buildSearchBox()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("SearchBox"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(5);
    m_searchEdit = new QLineEdit;
    m_searchEdit->setObjectName(QStringLiteral("SearchField"));
    m_searchEdit->setPlaceholderText(tr("Search places, or go to a coordinate"));
    m_searchEdit->setToolTip(QStringList{tr("Go to a coordinate  \u00b7  Ctrl+F"), QStringLiteral("44.4280, -110.5885"),
                                         QStringLiteral("44\u00b025'40\"N 110\u00b035'19\"W"),
                                         QStringLiteral("12T 514739 4949332"), QStringLiteral("12TVR 14739 49332")}
                                 .join(QLatin1Char('\n')));
    m_searchEdit->setFont(vesk::ui::kit::monoFont(12, 400));
    m_searchEdit->setClearButtonEnabled(true);
    m_searchEdit->setFixedWidth(360);
    m_searchEdit->setFocusPolicy(Qt::ClickFocus);
    const QColor ink(0xe6, 0xe9, 0xed);
    m_searchEdit->addAction(vesk::ui::kit::tintedIcon(QStringLiteral("search"), ink, ink, ink), QLineEdit::LeadingPosition);
    connect(m_searchEdit, &QLineEdit::returnPressed, this, [this] { onSearchSubmitted(m_searchEdit->text()); });
    auto *caption = new QLabel(tr("A place name, or lat, lon  \u00b7  DMS  \u00b7  DDM  \u00b7  UTM  \u00b7  MGRS"));
    caption->setProperty("role", QStringLiteral("caption"));
    caption->setFont(uiFont(11, 400));
    layout->addWidget(m_searchEdit);
    layout->addWidget(caption);
    layout->addStretch(1);
    return box;
}

// ---- showing and hiding panes ----

void MainWindow::showSidePage(int page)
{
    if (page < 0) {
        m_sidePanel->hide();
    } else {
        m_sidePanel->showPage(page);
        m_sidePanel->show();
    }
    syncPaneActions();
}

void MainWindow::showSidePane(QWidget *pane)
{
    const auto found = m_panePages.find(pane);
    if (found != m_panePages.end())
        showSidePage(found->second);
}

void MainWindow::toggleSidePage(int page)
{
    if (!m_sidePanel->isHidden() && m_sidePanel->currentIndex() == page)
        page = -1;
    showSidePage(page);
}

void MainWindow::showTaskPane(QWidget *pane)
{
    if (!pane) {
        m_taskTabs->hide();
    } else {
        m_taskTabs->setCurrentWidget(pane);
        if (m_taskTabs->isHidden()) {
            m_taskTabs->show();
            const QList<int> sizes = m_mapSplitter->sizes();
            if (sizes.size() == 2 && sizes[1] < 120)
                m_mapSplitter->setSizes({std::max(0, sizes[0] + sizes[1] - 240), 240});
        }
    }
    m_messageLogAction->setChecked(!m_taskTabs->isHidden() && m_taskTabs->currentWidget() == m_logView);
}

void MainWindow::setContentsVisible(bool on)
{
    m_contentsPanel->setVisible(on);
    syncPaneActions();
    m_contentsAction->setChecked(on);
}

void MainWindow::syncPaneActions()
{
    if (m_sideSplitter) {
        m_sideSplitter->setVisible(!(m_sidePanel->isHidden() && m_contentsPanel->isHidden()));
        // A page that needs a wider column gets it before the next paint,
        // not a layout pass later with its right edge cut off.
        const QList<int> sizes = m_mainSplitter ? m_mainSplitter->sizes() : QList<int>();
        const int needed = m_sideSplitter->minimumSizeHint().width();
        if (!m_sideSplitter->isHidden() && sizes.size() == 2 && sizes[1] < needed)
            m_mainSplitter->setSizes({std::max(0, sizes[0] + sizes[1] - needed), needed});
    }
    m_basemapsAction->setChecked(!m_sidePanel->isHidden() && m_sidePanel->currentIndex() == m_basemapsPage);
    if (m_geoprocessingAction)
        m_geoprocessingAction->setChecked(!m_sidePanel->isHidden() && m_sidePanel->currentIndex() == m_toolsPage);
}

void MainWindow::resetLayout()
{
    setContentsVisible(true);
    showSidePage(-1);
    showTaskPane(nullptr);
    m_mainSplitter->setSizes({std::max(0, m_mainSplitter->width() - 290), 290});
}

} // namespace vesk::app::mainwindow
