// Buildings and trees on the globe, from the vector tiles the OpenFreeMap
// TileJSON names.
#include "app/globe/GlobeSources.h"
#include "app/globe/GlobeView.h"

#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>

namespace vesk::app::globe {

namespace {

// TileJSON documents larger than this are not read.
constexpr qint64 kMaxTileJsonBytes = base::fetchCapBytes(base::FetchKind::TileJson);

} // namespace

void GlobeSources::setBuildingsVisible(bool on) { setSceneLayerVisible(m_buildingsWanted, m_buildingsLayer, on); }

void GlobeSources::setTreesVisible(bool on) { setSceneLayerVisible(m_treesWanted, m_treesLayer, on); }

// `wanted` refers to the caller's member flag, so the choice is remembered while there is no layer
// yet; a `layer` of 0 means just that.
void GlobeSources::setSceneLayerVisible(bool &wanted, quint64 layer, bool on)
{
    wanted = on;
    // Switching off comes through here too. That makes no layer for this scene, since
    // ensure3DLayers reads the flags again.
    if (layer == 0) {
        ensure3DLayers();
        return;
    }
    engine()->setLayerVisible(layer, on);
    update();
}

// Works in two passes. Without a tile template it sends the TileJSON request and returns;
// onTileJsonReply stores the template and calls it again to make the layers. The flags are read
// anew each time, so a scene switched off while the request was out is not made, and one switched
// on meanwhile is made with the other.
void GlobeSources::ensure3DLayers()
{
    const bool buildings = m_buildingsWanted && m_buildingsLayer == 0;
    const bool trees = m_treesWanted && m_treesLayer == 0;
    if (!buildings && !trees)
        return;
    if (m_vectorTiles.isEmpty()) {
        // One request serves both scenes, so a second switch only waits for it.
        if (m_tileJsonReply)
            return;
        if (!m_sceneNetwork)
            m_sceneNetwork = vesk::base::net::makeNetworkAccess(this);
        QNetworkRequest request{QUrl(m_services.vectorTileJson)};
        // In milliseconds: the request is aborted after 30 seconds without any data moving.
        request.setTransferTimeout(30000);
        m_tileJsonReply = m_sceneNetwork->get(request);
        vesk::base::net::capReply(m_tileJsonReply, base::FetchKind::TileJson);
        connect(m_tileJsonReply, &QNetworkReply::finished, this, &GlobeSources::onTileJsonReply);
        return;
    }
    vesk::map::engine::LayerOptions options;
    options.maxZoom = m_vectorTilesMaxZoom;
    if (buildings)
        m_buildingsLayer =
            engine()->addLayer(vesk::map::engine::LayerKind::Buildings, "3D buildings", m_vectorTiles.toStdString(), options);
    if (trees)
        m_treesLayer = engine()->addLayer(vesk::map::engine::LayerKind::Trees, "3D trees", m_vectorTiles.toStdString(), options);
    update();
}

void GlobeSources::onTileJsonReply()
{
    // Cleared first: after a failure the template is still empty and no reply is pending, so the
    // next switch of a scene without a layer can send a new request.
    QNetworkReply *reply = std::exchange(m_tileJsonReply, nullptr);
    if (!reply)
        return;
    // The reply is still emitting its signal, so it is deleted later and stays readable for the
    // rest of this method.
    reply->deleteLater();
    // A failed reply gives an empty body, which parses to an empty object and so to an empty
    // template. Malformed JSON ends the same way, and the one check below catches both.
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->read(kMaxTileJsonBytes) : QByteArray();
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QJsonArray tiles = object.value(QStringLiteral("tiles")).toArray();
    const QString tileTemplate = tiles.isEmpty() ? QString() : tiles.first().toString();
    if (reply->error() != QNetworkReply::NoError || tileTemplate.isEmpty()) {
        const QString cap = vesk::base::net::capFailure(reply);
        m_hooks.message(
            QStringLiteral("OpenFreeMap did not say where its vector tiles are (%1), so there are no 3D buildings or trees.")
                .arg(cap.isEmpty() ? reply->errorString() : cap));
        // Errors below 200 are the network's own (no host, refused, timed
        // out, proxy); from 200 on the server answered. An answer stopped
        // at its cap is an answer too, though the abort is the network's.
        if (reply->error() != QNetworkReply::NoError && int(reply->error()) < 200 && !vesk::base::net::replyOverCap(reply))
            m_hooks.networkUnreachable();
        return;
    }
    m_vectorTiles = tileTemplate;
    // 14 is used when "maxzoom" is absent or not a number. It is set before ensure3DLayers, which
    // copies it into the layer options.
    m_vectorTilesMaxZoom = object.value(QStringLiteral("maxzoom")).toInt(14);
    ensure3DLayers();
}

} // namespace vesk::app::globe
