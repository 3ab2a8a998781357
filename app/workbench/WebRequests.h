#pragma once

// What the workbench's web operations share: requests with a time-out and a
// size limit, addresses shown without their secrets, the services'
// addresses, and the readers of the answers of a WMS and of the place
// search service. No widgets here.

#include "base/FetchCaps.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace vesk::app::workbench {

// How long a request may stay silent and how large its answer may be.
struct WebLimits {
    int timeoutMs = 30'000;
    qint64 maxBytes = base::fetchCapBytes(base::FetchKind::Service);
};

// Sends a GET with the limits: a transfer that brings no data for
// `timeoutMs`, or an answer announced or grown larger than `maxBytes`, is
// aborted, and webFailure names the reason. The whole transfer may take no
// longer than the deadline of `kind` (base::fetchCap).
QNetworkReply *startLimitedGet(QNetworkAccessManager *network, QNetworkRequest request, const WebLimits &limits,
                               base::FetchKind kind = base::FetchKind::Service);

// Empty when the reply succeeded; otherwise why it failed, every address in
// the text shown as addressForDisplay shows it.
QString webFailure(QNetworkReply *reply);

// The address without its password, and with the values of query items
// that look like keys, tokens or passwords replaced by "***".
QString addressForDisplay(const QUrl &url);
QString addressForDisplay(const QString &address);

// True for http and https addresses, the only ones fetched for the user.
bool isWebAddress(const QUrl &url);

// The place search service (VESK_PLACE_SEARCH_URL overrides it).
QString placeSearchBase();
// The tile template offered for a new tile layer (VESK_TILE_TEMPLATE_URL
// overrides it).
QString defaultTileTemplate();

// The search request: the base with "/search" appended to its path and the
// items q, format=jsonv2 and limit=8, each value percent-encoded as UTF-8.
QUrl placeSearchUrl(const QString &base, const QString &text);

// The capabilities request of a WMS address: every "request" or "REQUEST"
// item removed, then SERVICE=WMS and REQUEST=GetCapabilities appended.
QUrl wmsCapabilitiesUrl(const QString &address);

// The named layers a capabilities document lists, in order: each name and
// its entry "name  —  title".
struct WmsLayerList {
    QStringList names;
    QStringList labels;
};
WmsLayerList readWmsLayers(const QByteArray &capabilities);

// One answer of the place search service.
struct PlaceResult {
    QString name;     // "display_name"
    double lat = 0.0; // "lat" read from its text, 0 when that is no number
    double lon = 0.0;
    QJsonArray box; // "boundingbox": south, north, west, east as texts
    QJsonObject object;
};

// The elements of the answer's top-level array that are objects, in order;
// none for anything else (not JSON, nested too deep, not an array).
std::vector<PlaceResult> readPlaceResults(const QByteArray &body);

// The menu text of a place name: cut to its first 88 characters and "…"
// when it is longer than 90.
QString placeMenuText(const QString &name);

// The box to frame for a result (south, west, north, east), or none when
// the globe should go to its point instead: no box of four, a box 20
// degrees tall or 40 wide or more, or an inverted one.
std::optional<std::array<double, 4>> placeFrame(const PlaceResult &place);

} // namespace vesk::app::workbench
