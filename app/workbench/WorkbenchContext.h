#pragma once

// What the workbench's parts share: the window's host record, the globe, the
// document and its mirror, the dialogs, the panes, the actions and the other
// parts. The workbench makes it once, before its parts, and every part is
// made from it and the document; no part sees the workbench itself.

#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/globe/GlobeFwd.h"
#include "app/workbench/Bookmark.h"
#include "app/workbench/WorkbenchHost.h"
#include "app/workbench/tools/MapTools.h"
#include "app/workbench/WorkbenchFwd.h"
#include "app/workbench/WorkbenchParts.h"

class QDateTime;
class QObject;

namespace vesk::base {
class Clock;
}

namespace vesk::app::workbench {

// The action builder of the workbench's commands: the text and its parent,
// the ribbon icon tinted white (accent when checked), the ribbon label, and
// the tooltip "tip  ·  shortcut" (the tip alone without a shortcut). The
// shortcut text is read in the platform's native form; empty for none.
QAction *makeAction(QObject *parent, const QString &text, const char *iconName, const QString &iconText, const QString &tip,
                    const QString &shortcut);

// The panes, made once (where the host places them, else without a
// parent); the window's containers own them once placed. Null after the
// window has deleted one, so whether they were made is kept apart.
struct WorkbenchPanes {
    bool made = false;
    QPointer<panes::AttributeTable> attributeTable;
    QPointer<panes::SymbologyPane> symbologyPane;
    QPointer<panes::IdentifyPane> identifyPane;
    QPointer<panes::CoordinatePane> coordinatePane;
    QPointer<panes::ItemPane> itemPane;
    QPointer<GisLayerList> layerList;
};

// The workbench's commands, made once by the workbench's buildActions (the
// field tools' by the field tools); null before.
struct WorkbenchActions {
    QAction *identifyAction = nullptr;
    QAction *selectAction = nullptr;
    QAction *clearSelectionAction = nullptr;
    QAction *zoomToSelectionAction = nullptr;
    QAction *deleteSelectedAction = nullptr;
    QAction *editVerticesAction = nullptr;
    QAction *addDataAction = nullptr;
    QAction *addUrlAction = nullptr;
    QAction *addTileLayerAction = nullptr;
    QAction *addWmsAction = nullptr;
    QAction *pasteAction = nullptr;
    QAction *exportLayerAction = nullptr;
    QAction *exportImageAction = nullptr;
    QAction *printLayoutAction = nullptr;
    QAction *newProjectAction = nullptr;
    QAction *openProjectAction = nullptr;
    QAction *saveProjectAction = nullptr;
    QAction *saveProjectAsAction = nullptr;
    QAction *attributeTableAction = nullptr;
    QAction *symbologyAction = nullptr;
    QAction *toolsAction = nullptr;
    QAction *coordinatesAction = nullptr;
    QAction *lineOfSightAction = nullptr;
    QAction *clearGraphicsAction = nullptr;
    QAction *addBookmarkAction = nullptr;
    // The field tools' commands, made by the field tools.
    QAction *routeAction = nullptr;
    QAction *bearingDistanceAction = nullptr;
    QAction *headingLineAction = nullptr;
    QAction *newLayerAction = nullptr;
    QAction *searchPeriodAction = nullptr;
    QAction *ics204Action = nullptr;
    QAction *myLocationAction = nullptr;
    QAction *recordTrackAction = nullptr;
    QAction *averagedWaypointAction = nullptr;
    QAction *photoWaypointsAction = nullptr;
    QAction *windPlotAction = nullptr;
    QAction *propertiesAction = nullptr;
    QAction *wfsAction = nullptr;
    QAction *imageryCatalogAction = nullptr;
    // The draw tools by kind (the field tools add theirs).
    std::map<DrawKind, QAction *> drawActions;
    // The geoprocessing shortcuts by tool id.
    std::map<QString, QAction *> toolActions;

    // One draw tool or geoprocessing shortcut; null when there is none.
    QAction *drawAction(DrawKind kind) const;
    QAction *toolAction(const QString &id) const;
    // Unchecks identify, select, line of sight, vertex editing, route and
    // the draw tools in this order, all but `keep`.
    void uncheckTools(QAction *keep) const;
};

struct WorkbenchContext {
    WorkbenchContext(WorkbenchHost host, QObject *owner, globe::GlobeView *globe, QWidget *dialogParent);
    ~WorkbenchContext();
    WorkbenchContext(const WorkbenchContext &) = delete;
    WorkbenchContext &operator=(const WorkbenchContext &) = delete;

    WorkbenchHost host;
    // The workbench: the parent of the parts and their actions, and the
    // receiving context of replies and jobs, which end with it.
    QObject *owner = nullptr;
    // May be null (a workbench without a globe does no map work).
    globe::GlobeView *globe = nullptr;
    QWidget *dialogParent = nullptr;
    gis::document::GisDocument *document = nullptr;
    map::document::GisMap *gisMap = nullptr;
    // The dialogs the workbench asks its questions with; never null.
    std::shared_ptr<WorkbenchDialogs> questions;
    WorkbenchPanes panes;
    WorkbenchActions actions;
    WorkbenchParts parts;
    // The saved views and the Bookmarks menu that lists them.
    std::vector<Bookmark> bookmarks;
    QMenu *bookmarksMenu = nullptr;
    // Stores the bookmarks in the settings and refills the Bookmarks menu.
    std::function<void()> rebuildBookmarks;

    WorkbenchDialogs &dialogs() const { return *questions; }
    // The host's clock, the machine's when the host gives none.
    const base::Clock &clock() const;
    // The clock's wall time, in UTC.
    QDateTime utcNow() const;
    void status(const QString &text) const { hostStatus(host, text); }
    void log(const QString &text) const { hostLog(host, text); }

    // Frames a box on the globe; a point or a tiny box gets about 400 m
    // around it. Nothing without a globe. Without `fly` the camera is there
    // at once.
    void frameBox(double south, double west, double north, double east, bool fly = true) const;
    // Asks the globe for one click, saying `hint` on the status line.
    void pickPoint(const QString &hint, std::function<void(const gis::Coord &)> done) const;
    // A checked or non-checkable action installs the tool and unchecks the
    // other tool actions; an unchecked one puts the globe's tool away.
    void activateTool(QAction *action, std::shared_ptr<globe::MapInteraction> tool) const;
    // Hands a network request's reply, once it has finished (with or without
    // an error), to `finish` with the text the request was made from;
    // `finish` reads the reply and schedules its deletion. A reply that
    // finishes after the owner has gone reaches nothing, and one still
    // running when it goes is aborted and deleted.
    void handOverReply(QNetworkReply *reply, const QString &text,
                       std::function<void(QNetworkReply *, const QString &)> finish) const;
};

} // namespace vesk::app::workbench
