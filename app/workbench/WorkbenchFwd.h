#pragma once

// The names the headers of the workbench's parts use without their
// definitions: the document, its layers and its map, the globe, the record
// the parts share and the window's host record, the panes and the parts,
// the Qt types the parts hand around, and the outside panes and links the
// parts are given.

#include "app/globe/GlobeFwd.h"
#include "app/workbench/panes/DocumentFwd.h"

class QAction;
class QImage;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QPoint;
class QWidget;

namespace vesk::gnss {
struct Fix;
class GnssLink;
class SystemLocation;
} // namespace vesk::gnss
namespace vesk::geoprocessing::ui {
class GeoprocessingPane;
}
namespace vesk::app::kit {
class Ribbon;
}

namespace vesk::app::workbench::panes {
class AttributeTable;
class CoordinatePane;
class IdentifyPane;
class ItemPane;
class SymbologyPane;
} // namespace vesk::app::workbench::panes
namespace vesk::app::workbench {
struct WorkbenchContext;
struct WorkbenchHost;

class GisWorkbench;
class FieldTools;
class GisLayerList;
class LiveLayers;
class OwnLocation;
class SourceImports;
class TracksAndPhotos;
class TrailRoutes;
class WaypointDialogs;
class WindTools;
class WorkbenchDialogs;
class WorkbenchDrawing;
class WorkbenchPaneControl;
class WorkbenchProjectFiles;
class WorkbenchResults;
class WorkbenchStyling;
class WorkbenchWeb;
} // namespace vesk::app::workbench
