#pragma once

// The names the window's headers speak of without needing their full types:
// the Qt widgets and objects, the panes and services of the folders below,
// and the window's own owners and wiring. Headers in this folder include this
// in place of declaring them one by one. The names the workbench's headers
// share (its document, the globe, the panes it is given) come from the
// workbench's own list, and a library's names from its own forward header
// where it has one.

#include "app/globe/GlobeFwd.h"
#include "app/server/ServerFwd.h"
#include "app/workbench/WorkbenchFwd.h"
#include "gis/document/GisDocumentFwd.h"
#include "map/overlays/OverlaysFwd.h"

class QActionGroup;
class QDialog;
class QLabel;
class QLineEdit;
class QObject;
class QPlainTextEdit;
class QSettings;
class QSplitter;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QThreadPool;
class QTimer;
class QToolButton;
class QWidgetAction;

namespace vesk::base {
class Clock;
}
namespace vesk::gnss::ui {
class ReceiverPanel;
}
namespace vesk::offline::ui {
class DownloadAreaPane;
struct DownloadAreaHooks;
} // namespace vesk::offline::ui
namespace vesk::plugins {
struct PluginHostHooks;
struct PluginManifest;
struct PluginMapView;
} // namespace vesk::plugins
namespace vesk::plugins::manager {
class PluginManager;
}
namespace vesk::uas::ui {
class UasPane;
class UasVideo;
} // namespace vesk::uas::ui
namespace vesk::app::account {
class Account;
class AccountItems;
} // namespace vesk::app::account
namespace vesk::app::account::ui {
class AccountDialog;
}
namespace vesk::app::kit {
class ChatPane;
class CommandBar;
class LayersPanel;
class NotificationCenter;
class NotificationPanel;
class SidePanel;
class ToastStack;
} // namespace vesk::app::kit
namespace vesk::app::shell {
class Updater;
}
namespace vesk::app::globe::panes {
class PointInfoPane;
class ProfilePanel;
class ViewshedPane;
} // namespace vesk::app::globe::panes
namespace vesk::app::reference {
class AddressOverlays;
class CountyOverlays;
class FederalOverlays;
class LabelOverlays;
class ParkOverlays;
class PoiOverlays;
} // namespace vesk::app::reference
namespace vesk::app::server::ui {
class ServerPane;
struct ServerHooks;
} // namespace vesk::app::server::ui
namespace vesk::app::sync::ui {
class TeamSyncPane;
}
namespace vesk::app::team {
class TeamPane;
}
namespace vesk::app::mainwindow {
class MainWindow;
class AccountWiring;
class AnalysisPanes;
class ArchiveSources;
class DownloadWiring;
class GlobeCommands;
class MapStylingWiring;
class NotificationsOwner;
class PluginHost;
class ReceiverWiring;
class ReferenceOverlaysWiring;
class ServerWiring;
class StatusBarOwner;
class TeamSyncWiring;
class TeamWiring;
class TerrainTintRows;
class TilesetSources;
class ToolRuns;
class UasWiring;
class WindowCommands;
struct CommandRoutes;
struct TeamSyncChat;
} // namespace vesk::app::mainwindow
