#pragma once

// The records the window keeps its layout and its commands in: the shell's
// widgets (made by the shell builder, placed and owned by the window's widget
// tree) and the shared actions and menus (made by the action and menu
// builders, owned by the window). The window fills them once while it is
// built; tests read them to reach what a user would see.

#include "app/mainwindow/WindowForward.h"

#include <QHash>
#include <QString>

#include <array>
#include <functional>
#include <map>

namespace vesk::app::mainwindow {

// The window's layout: the command row and ribbon above the globe, the
// contents and side panels beside it, the task tabs with the message log
// below it. Pages are side-panel page indexes, -1 until placed.
struct WindowShell {
    vesk::app::kit::CommandBar *commandBar = nullptr;
    vesk::app::kit::Ribbon *ribbon = nullptr;
    QLineEdit *searchEdit = nullptr;
    vesk::app::kit::SidePanel *contentsPanel = nullptr;
    vesk::app::kit::SidePanel *sidePanel = nullptr;
    QSplitter *mainSplitter = nullptr;
    QSplitter *sideSplitter = nullptr;
    QSplitter *mapSplitter = nullptr;
    QTabWidget *taskTabs = nullptr;
    vesk::app::kit::LayersPanel *layersPanel = nullptr;
    QPlainTextEdit *logView = nullptr;
    int basemapsPage = -1;
    vesk::geoprocessing::ui::GeoprocessingPane *toolsPane = nullptr; // the Geoprocessing page
    int toolsPage = -1;
    std::map<QWidget *, int> panePages; // side-panel page of each workbench pane placed there
};

// The window's shared actions and menus. Every action is also listed in
// `actions` by its text (mnemonics included).
struct WindowMenus {
    QHash<QString, QAction *> actions;
    QAction *contentsAction = nullptr;
    QAction *basemapsAction = nullptr;
    QAction *geoprocessingAction = nullptr; // the command row's pane toggle
    QAction *messageLogAction = nullptr;
    QAction *collapseRibbonAction = nullptr;
    QAction *resetLayoutAction = nullptr;
    QAction *view3dAction = nullptr;
    QAction *graticuleAction = nullptr;
    QAction *utmGridAction = nullptr;
    QAction *skyAction = nullptr;
    // The globe's own tools 1 to 6 (distance, area, bearing, profile,
    // viewshed, point information), in that order.
    std::array<QAction *, 6> globeToolActions{};
    // The units choice: checked for metric read-outs, else imperial.
    QAction *metricAction = nullptr;
    QAction *imperialAction = nullptr;
    std::map<QString, QAction *> overlayToggles; // every overlay by its command-line name
    QAction *colourBlindAction = nullptr;
    QMenu *nightModeMenu = nullptr;
    QMenu *basemapMenu = nullptr;
    QActionGroup *basemapGroup = nullptr;
    QWidgetAction *offlineHeading = nullptr;
    QMenu *settingsMenu = nullptr;
    QMenu *appMenu = nullptr;
    QMenu *addDataMenu = nullptr;
    // The icon of the basemap menu rows being added (also for map archives
    // opened later).
    QString basemapIconName = QStringLiteral("map");
};

// The window's own modal questions, which tests answer in their place.
struct WindowDialogs {
    std::function<int(QDialog *dialog)> runDialog;
    std::function<void(const QString &title, const QString &text)> warningBox;
    // A file to open from `folder`; empty when cancelled.
    std::function<QString(const QString &caption, const QString &folder, const QString &filter)> openFileIn;
    // Asks for a file to open (caption, name filter); empty when cancelled.
    // A file dialog unless a test hands in its own answer.
    std::function<QString(const QString &caption, const QString &filter)> openFileDialog;
    // The consent question before a plugin first starts.
    std::function<bool(const vesk::plugins::PluginManifest &manifest, const QString &richText)> pluginConsent;
};

} // namespace vesk::app::mainwindow
