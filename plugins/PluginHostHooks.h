#pragma once

// The record of host callbacks through which plugins reach the main window,
// the map, the links and the user. The main window fills it; the plugin
// manager keeps one copy for its whole life and every plugin runtime holds a
// pointer to it. Any member may be empty: callers test a member before
// calling it and then behave as for a host without that facility. Every
// member is called on the GUI thread.

#include <nlohmann/json.hpp>

#include "gis/document/LiveHooks.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class QAction;
class QObject;

namespace vesk::plugins {

class PluginPaneApi;

// The host's map view: centre, web-map zoom of 512-pixel tiles, bearing,
// pitch (0 looks straight down) and the visible ground box, in degrees.
struct PluginMapView {
    double lat = 0, lon = 0, zoom = 0, bearing = 0, pitch = 0;
    double north = 0, south = 0, east = 0, west = 0;
};

// The user's own position as the location hook gives it.
struct PluginPosition {
    double lat = 0;
    double lon = 0;
    std::optional<double> altitude;
    std::optional<double> accuracy;
    std::optional<double> heading;
    std::optional<double> speed;
    std::string source; // "receiver" or "device"
};

// The live layers by name and the messages come from the shared records.
struct PluginHostHooks : vesk::gis::document::LiveLayerHooks, vesk::gis::document::MessageHooks {
    using json = nlohmann::json;
    std::function<QWidget *(const QString &name)> ribbonGroup;
    std::function<void(QWidget *group, QAction *action)> addRibbonAction;
    std::function<void(QWidget *widget)> removeRibbonWidget;
    std::function<QWidget *(const QString &title, const QString &icon)> addSidePane;
    std::function<void(QWidget *pane, const QString &title, const QString &icon)> setSidePaneTitle;
    std::function<void(QWidget *pane)> showSidePane;
    std::function<void(QWidget *pane)> hideSidePane;
    std::function<void(const QString &layer, vesk::gis::document::LiveShapeKind kind,
                       const std::vector<vesk::gis::document::LiveShape> &shapes,
                       const vesk::gis::document::LiveShapeStyle &style)>
        setLiveShapes;
    std::function<void(const QString &layer, const QString &urlTemplate, int maxZoom, double opacity)> setLiveTiles;
    std::function<void(const QString &hint, std::function<void(double lat, double lon)> done)> pickPoint;
    std::function<void(double lat, double lon, std::optional<double> zoom)> goTo;
    std::function<std::optional<PluginMapView>()> mapView;
    std::function<void(std::vector<std::pair<double, double>> points, double resolution,
                       std::function<void(std::vector<double>)> done)>
        elevationAlong;
    std::function<void(double lat, double lon, const QString &name)> addPointItem;
    std::function<void(const QString &text)> openData;
    std::function<std::vector<json>()> listItems;
    std::function<bool(const json &item)> applyItem;
    std::function<bool(const std::string &id)> deleteItem;
    std::function<bool(const std::string &xml)> shareCot;
    std::function<bool()> takConnected;
    std::function<bool(const std::string &xml, const QString &via, bool relay)> injectCot;
    std::function<QJsonObject()> identity;
    std::function<void(const QString &key, const QString &name, bool connected, const QString &detail)> setPluginTakLink;
    std::function<std::optional<PluginPosition>()> location;
    std::function<bool()> metricUnits;
    std::function<bool(const QString &url, const QString &title)> playVideo;
    std::function<bool(const QString &title, const QString &text)> confirm;
    std::function<std::optional<QString>(const QString &title, const QString &label, const QString &text)> askText;
    std::function<QWidget *()> window;
    // The pane that lays a plugin's rows out in `host` (a page that
    // addSidePane gave), owned by `owner` (the runtime); `dispatch` calls the
    // plugin's callbacks. addPluginUiHooks (plugins/ui) fills it.
    std::function<PluginPaneApi *(QObject *owner, QWidget *host, const QString &title, const QString &icon,
                                  std::function<void(int callbackId, const QJsonArray &args, const QString &label)> dispatch)>
        makePluginPane;
    // Modal file dialogs: the chosen path, or nothing when cancelled.
    // addPluginUiHooks fills them with the toolkit's dialogs.
    std::function<std::optional<QString>(const QString &title, const QString &filter)> openFileDialog;
    std::function<std::optional<QString>(const QString &title, const QString &name, const QString &filter)> saveFileDialog;
};

} // namespace vesk::plugins
