#include "app/workbench/GisWorkbench.h"
#include "app/workbench/FieldTools.h"
#include "app/workbench/OwnLocation.h"
#include "app/workbench/SourceImports.h"
#include "app/workbench/WaypointDialogs.h"
#include "app/workbench/TracksAndPhotos.h"
#include "app/workbench/TrailRoutes.h"
#include "app/workbench/WindTools.h"
#include "app/workbench/LiveLayers.h"
#include "app/workbench/tools/LineOfSight.h"

#include <QIcon>
#include <QJsonDocument>
#include <QMenu>
#include <QSettings>

#include "app/globe/GlobeView.h"
#include "app/workbench/GisLayerList.h"
#include "ui/kit/InterfaceFont.h"
#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"

using vesk::app::globe::MapTool;

namespace vesk::app::workbench {

namespace {

const char *const bookmarksKey = "gis/bookmarks";

vesk::map::document::GisMapView mapViewOf(globe::GlobeView *globe)
{
    vesk::map::document::GisMapView view;
    view.engine = globe->engine();
    view.repaint = [globe] { globe->update(); };
    view.devicePixelRatio = [globe] { return globe->devicePixelRatioF(); };
    view.font = [](int pixelSize, int weight) { return uiFont(pixelSize, weight); };
    return view;
}

} // namespace

GisWorkbench::GisWorkbench(globe::GlobeView *globe, QWidget *dialogParent, WorkbenchHost host, QObject *parent)
    : QObject(parent), m_globe(globe), m_dialogParent(dialogParent), m_host(std::move(host)),
      m_dialogs(std::make_unique<QtWorkbenchDialogs>())
{
    m_document = new vesk::gis::document::GisDocument(this);
    m_gisMap = new vesk::map::document::GisMap(m_document, mapViewOf(globe), this);
    m_liveLayers = std::make_unique<LiveLayers>(*m_document);
    m_parts.projectFiles = new WorkbenchProjectFiles(*this, m_host, *m_document);
    m_parts.drawing = new WorkbenchDrawing(*this, m_host, *m_document);
    m_parts.styling = new WorkbenchStyling(*this, m_host, *m_document);
    m_parts.web = new WorkbenchWeb(*this, m_host, *m_document);
    m_parts.results = new WorkbenchResults(*this, m_host, *m_document);
    m_field.tools = new FieldTools(*this);
    m_field.ownLocation = new OwnLocation(*this);
    m_field.waypointDialogs = new WaypointDialogs(*this);
    m_field.sourceImports = new SourceImports(*this);
    m_field.windTools = new WindTools(*this);
    m_field.trailRoutes = new TrailRoutes(*this);
    m_field.tracksAndPhotos = new TracksAndPhotos(*this);
    connect(m_field.ownLocation, &OwnLocation::locationChanged, this, &GisWorkbench::locationChanged);
    m_bookmarksMenu = new QMenu(tr("Bookmarks"));

    const QByteArray stored = QSettings().value(QLatin1String(bookmarksKey)).toByteArray();
    setBookmarks(QJsonDocument::fromJson(stored).array());
    makePanes();
    m_parts.results->connectExchange();
    m_parts.results->connectResults();

    m_layerList = new GisLayerList(m_document, m_gisMap);
    m_layerList->onLayerMenu = [this](uint64_t layerId, const QPoint &globalPos) { showLayerMenu(layerId, globalPos); };
    m_layerList->onLayerStyle = [this](uint64_t layerId) { showLayerSymbology(layerId); };
    connect(m_document, &vesk::gis::document::GisDocument::selectionChanged, this, [this] { updateSelectionActions(); });
    connect(m_document, &vesk::gis::document::GisDocument::layersChanged, this, [this] { updateSelectionActions(); });
    if (globe)
        connect(globe, &globe::GlobeView::toolChanged, this, [this](MapTool tool) { syncToolActions(tool); });
}

GisWorkbench::~GisWorkbench()
{
    // Line-of-sight jobs read the globe's engine: none may outlive this.
    m_parts.drawing->stopLineOfSight();
    // Panes the window never placed have no owner but the workbench, and
    // must not outlive the document they point at.
    for (QWidget *pane : {static_cast<QWidget *>(m_attributeTable), static_cast<QWidget *>(m_symbologyPane),
                          static_cast<QWidget *>(m_identifyPane), static_cast<QWidget *>(m_coordinatePane),
                          static_cast<QWidget *>(m_itemPane), static_cast<QWidget *>(m_layerList)}) {
        if (pane && !pane->parent())
            delete pane;
    }
    delete m_bookmarksMenu;
}

void GisWorkbench::setDialogs(std::unique_ptr<WorkbenchDialogs> dialogs)
{
    if (dialogs)
        m_dialogs = std::move(dialogs);
}

void GisWorkbench::status(const QString &text) const { hostStatus(m_host, text); }

void GisWorkbench::log(const QString &text) const { hostLog(m_host, text); }

QJsonArray GisWorkbench::bookmarksJson() const { return bookmarksToJson(m_bookmarks); }

void GisWorkbench::setBookmarks(const QJsonArray &array) { m_bookmarks = bookmarksFromJson(array); }

void GisWorkbench::rebuildBookmarks()
{
    QSettings().setValue(QLatin1String(bookmarksKey),
                         QString::fromUtf8(QJsonDocument(bookmarksJson()).toJson(QJsonDocument::Compact)));
    fillBookmarksMenu();
}

void GisWorkbench::fillBookmarksMenu()
{
    // The menu may be rebuilt from one of its own items: retire the old
    // items after the current event instead of deleting them under it.
    for (QAction *action : m_bookmarksMenu->actions()) {
        m_bookmarksMenu->removeAction(action);
        if (action->parent() == m_bookmarksMenu)
            action->deleteLater();
    }
    for (QMenu *submenu : m_bookmarksMenu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly))
        submenu->deleteLater();

    // Headed by Add Bookmark once the actions exist.
    if (m_addBookmarkAction)
        m_bookmarksMenu->addAction(m_addBookmarkAction);

    if (m_bookmarks.empty()) {
        QAction *none = m_bookmarksMenu->addAction(tr("No bookmarks yet"));
        none->setEnabled(false);
        return;
    }
    m_bookmarksMenu->addSeparator();
    const QIcon icon(QStringLiteral(":/icons/bookmark.svg"));
    for (const Bookmark &b : m_bookmarks) {
        QAction *go = m_bookmarksMenu->addAction(icon, b.name);
        connect(go, &QAction::triggered, this,
                [this, b] { m_globe->setView(b.lat, b.lon, b.range, b.heading, b.pitch); });
    }
    m_bookmarksMenu->addSeparator();
    QMenu *remove = m_bookmarksMenu->addMenu(tr("Remove"));
    for (std::size_t i = 0; i < m_bookmarks.size(); ++i) {
        QAction *item = remove->addAction(m_bookmarks[i].name);
        connect(item, &QAction::triggered, this, [this, i] { removeBookmark(i); });
    }
}

} // namespace vesk::app::workbench
