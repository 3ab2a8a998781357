/*
 * Sets up the GIS side of the window, takes it down again and keeps the bookmarks. The constructor
 * fills one shared record step by step: document, map, live layers, parts, then bookmarks and the
 * layer list; the parts work through that record. The destructor handles what Qt's parent
 * ownership does not cover. Bookmarks live in three places, the record's list, the settings and
 * the menu, and rebuildBookmarks() brings the latter two in line with the first.
 */
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/panes/AttributeTable.h"
#include "app/workbench/panes/SymbologyPane.h"
#include "app/workbench/panes/IdentifyPane.h"
#include "app/workbench/panes/CoordinatePane.h"
#include "app/workbench/panes/ItemPane.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchPaneControl.h"
#include "app/workbench/WorkbenchProjectFiles.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/WorkbenchStyling.h"
#include "app/workbench/WorkbenchWeb.h"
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

// Read by the constructor and written by rebuildBookmarks; under another key, bookmarks saved
// earlier would not be found.
const char *const bookmarksKey = "gis/bookmarks";

// Gives the map its access to the globe as functions over a raw pointer, so the globe must outlive
// the map. The engine is fetched once, while the pixel ratio is asked for at each call and so
// follows a move to another screen.
vesk::map::document::GisMapView mapViewOf(globe::GlobeView *globe)
{
    vesk::map::document::GisMapView view;
    view.engine = globe->engine();
    view.repaint = [globe] { globe->update(); };
    view.showInput = [globe] { globe->drawForInput(); };
    view.devicePixelRatio = [globe] { return globe->devicePixelRatioF(); };
    view.font = [](int pixelSize, int weight) { return uiFont(pixelSize, weight); };
    // New labels (a crowd of team contacts, a large labelled layer) are
    // painted a few at a time between the window's other work.
    view.labelBudgetMs = 20;
    return view;
}

// Makes each part, in the order given, as a child of the workbench from the
// shared record and the document.
template <class... Part>
void makeParts(WorkbenchContext &ctx, gis::document::GisDocument &document, Part *&...parts)
{
    ((parts = new Part(ctx, document)), ...);
}

} // namespace

GisWorkbench::GisWorkbench(globe::GlobeView *globe, QWidget *dialogParent, WorkbenchHost host, QObject *parent)
    : QObject(parent), m_ctx(std::make_unique<WorkbenchContext>(std::move(host), this, globe, dialogParent))
{
    WorkbenchContext &ctx = *m_ctx;
    ctx.document = new vesk::gis::document::GisDocument(this);
    ctx.gisMap = new vesk::map::document::GisMap(ctx.document, mapViewOf(globe), this);
    ctx.rebuildBookmarks = [this] { rebuildBookmarks(); };
    m_liveLayers = std::make_unique<LiveLayers>(*ctx.document);
    // Entered before the parts are made, so it is already there when their constructors run.
    ctx.parts.liveLayers = m_liveLayers.get();
    gis::document::GisDocument &document = *ctx.document;
    WorkbenchParts &p = ctx.parts;
    // The parts are made from left to right, so a part's constructor can use those named before it
    // but not those after it.
    makeParts(ctx, document, p.paneControl, p.projectFiles, p.drawing, p.styling, p.web, p.results, p.fieldTools, p.ownLocation,
              p.waypointDialogs, p.sourceImports, p.windTools, p.trailRoutes, p.tracksAndPhotos);
    connect(ctx.parts.ownLocation, &OwnLocation::locationChanged, this, &GisWorkbench::locationChanged);
    connect(ctx.parts.projectFiles, &WorkbenchProjectFiles::projectChanged, this, &GisWorkbench::projectChanged);
    // The menu has no parent, which is why the destructor deletes it.
    m_ctx->bookmarksMenu = new QMenu(tr("Bookmarks"));

    // The setting is written as a string and read here as its UTF-8 bytes. A missing or unreadable
    // value parses to an empty array, so the workbench then starts without bookmarks. Nothing is
    // written back here.
    const QByteArray stored = QSettings().value(QLatin1String(bookmarksKey)).toByteArray();
    setBookmarks(QJsonDocument::fromJson(stored).array());
    if (!ctx.host.placesPanes)
        ctx.parts.paneControl->placePanes(nullptr, {});

    m_ctx->panes.layerList = new GisLayerList(m_ctx->document, m_ctx->gisMap);
    m_ctx->panes.layerList->onLayerMenu = [this](uint64_t layerId, const QPoint &globalPos) {
        m_ctx->parts.styling->showLayerMenu(layerId, globalPos);
    };
    m_ctx->panes.layerList->onLayerStyle = [this](uint64_t layerId) { m_ctx->parts.styling->showLayerSymbology(layerId); };
    connect(m_ctx->document, &vesk::gis::document::GisDocument::selectionChanged, this, [this] { updateSelectionActions(); });
    // A layer that is removed takes its selection with it, so a change of layers can also change
    // which selection actions apply.
    connect(m_ctx->document, &vesk::gis::document::GisDocument::layersChanged, this, [this] { updateSelectionActions(); });
    if (globe)
        connect(globe, &globe::GlobeView::toolChanged, this, [this](MapTool tool) { syncToolActions(tool); });
}

// After this body the members are destroyed first, the shared record among them, and only then the
// Qt children such as the document and the parts. Work that needs the record therefore has to end
// here, not in a part's destructor.
GisWorkbench::~GisWorkbench()
{
    // Line-of-sight jobs read the globe's engine: none may outlive this.
    m_ctx->parts.drawing->stopLineOfSight();
    // Panes the window never placed have no owner but the workbench, and
    // must not outlive the document they point at.
    for (QWidget *pane : {static_cast<QWidget *>(m_ctx->panes.attributeTable), static_cast<QWidget *>(m_ctx->panes.symbologyPane),
                          static_cast<QWidget *>(m_ctx->panes.identifyPane), static_cast<QWidget *>(m_ctx->panes.coordinatePane),
                          static_cast<QWidget *>(m_ctx->panes.itemPane), static_cast<QWidget *>(m_ctx->panes.layerList)}) {
        if (pane && !pane->parent())
            delete pane;
    }
    delete m_ctx->bookmarksMenu;
}

void GisWorkbench::status(const QString &text) const { m_ctx->status(text); }

void GisWorkbench::log(const QString &text) const { m_ctx->log(text); }

QJsonArray GisWorkbench::bookmarksJson() const { return bookmarksToJson(m_ctx->bookmarks); }

void GisWorkbench::setBookmarks(const QJsonArray &array) { m_ctx->bookmarks = bookmarksFromJson(array); }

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
    for (QAction *action : m_ctx->bookmarksMenu->actions()) {
        // Taking an action out does not delete it. Only actions the menu owns are retired; Add
        // Bookmark, when owned elsewhere, must survive because it is added again below.
        m_ctx->bookmarksMenu->removeAction(action);
        if (action->parent() == m_ctx->bookmarksMenu)
            action->deleteLater();
    }
    // A submenu's entry belongs to the submenu, not to this menu, so the loop above leaves it and
    // it goes here with its submenu.
    for (QMenu *submenu : m_ctx->bookmarksMenu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly))
        submenu->deleteLater();

    // Headed by Add Bookmark once the actions exist.
    if (m_ctx->actions.addBookmarkAction)
        m_ctx->bookmarksMenu->addAction(m_ctx->actions.addBookmarkAction);

    if (m_ctx->bookmarks.empty()) {
        QAction *none = m_ctx->bookmarksMenu->addAction(tr("No bookmarks yet"));
        none->setEnabled(false);
        return;
    }
    m_ctx->bookmarksMenu->addSeparator();
    const QIcon icon(QStringLiteral(":/icons/bookmark.svg"));
    for (const Bookmark &b : m_ctx->bookmarks) {
        QAction *go = m_ctx->bookmarksMenu->addAction(icon, b.name);
        // Each entry holds its own copy of the bookmark, so it does not depend on the list staying
        // as it is.
        connect(go, &QAction::triggered, this, [this, b] { m_ctx->globe->setView(b.lat, b.lon, b.range, b.heading, b.pitch); });
    }
    m_ctx->bookmarksMenu->addSeparator();
    QMenu *remove = m_ctx->bookmarksMenu->addMenu(tr("Remove"));
    // A Remove entry is tied to a position, not a name, so two bookmarks with the same name stay
    // distinct. Removing index 1 of three moves the last from 2 to 1, so the menu must be refilled
    // after every change to the list.
    for (std::size_t i = 0; i < m_ctx->bookmarks.size(); ++i) {
        QAction *item = remove->addAction(m_ctx->bookmarks[i].name);
        connect(item, &QAction::triggered, this, [this, i] { removeBookmark(i); });
    }
}

} // namespace vesk::app::workbench
