#pragma once

// The names the headers of the workbench's parts use without their
// definitions: the document, its layers and its map, the globe, the record
// the parts share and the window's host record, and the Qt widgets and
// replies the parts hand around.

#include "app/workbench/panes/DocumentFwd.h"

class QAction;
class QMenu;
class QNetworkReply;
class QWidget;

namespace vesk::app::globe {
class GlobeView;
}
namespace vesk::app::workbench {
struct WorkbenchContext;
struct WorkbenchHost;
} // namespace vesk::app::workbench
