// Data and map services from the web: a GeoJSON, KML or GPX file at an
// address, a WMS layer and a {z}/{x}/{y} tile layer.
#include "app/workbench/WorkbenchWeb.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/WorkbenchContext.h"

#include "base/net/NetworkAccess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <memory>

#include "app/globe/GlobeView.h"
#include "gis/VectorImport.h"
#include "gis/document/GisDocument.h"
#include "gis/document/OfflineGdalScope.h"

namespace vesk::app::workbench {

namespace {

// Capabilities documents are far smaller than this.
constexpr qint64 maxCapabilitiesBytes = qint64(8) << 20;

} // namespace

// Created by the first caller that needs it and reused afterwards; the context's owner is handed
// to makeNetworkAccess.
QNetworkAccessManager *WorkbenchWeb::network()
{
    if (!m_network)
        m_network = vesk::base::net::makeNetworkAccess(m_ctx.owner);
    return m_network;
}

// Works in three stages: the address is checked here, the reply is handled once the fetch ends,
// and the text is parsed by `read` and turned into layers by `take`. A failure at any stage ends
// in a status line and adds no layer.
void WorkbenchWeb::addDataFromUrl()
{
    const QString address =
        m_ctx.dialogs()
            .askText(m_dialogParent, tr("Add Data from URL"), tr("Address of a GeoJSON, KML or GPX file"), QString())
            .trimmed();
    if (address.isEmpty())
        return;
    const QUrl url(address, QUrl::TolerantMode);
    const QString shown = addressForDisplay(url);
    if (!isWebAddress(url)) {
        status(tr("Could not fetch %1: %2").arg(shown, tr("only http and https addresses are fetched")));
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("QUORVALE-Desktop"));
    QNetworkReply *reply = startLimitedGet(network(), request, m_webLimits);
    status(tr("Fetching %1\u2026").arg(shown));
    m_ctx.handOverReply(reply, shown, [this, url](QNetworkReply *reply, const QString &shown) {
        // Deletion waits for the event loop, so the reply can still be questioned and read below,
        // and the early return needs no cleanup of its own.
        reply->deleteLater();
        const QString failure = webFailure(reply);
        if (!failure.isEmpty()) {
            status(tr("Could not fetch %1: %2").arg(shown, failure));
            return;
        }
        // The last path segment serves both as the importer's format hint and as the name in
        // messages: a path of /data/roads.kml gives "roads.kml". A path ending in a slash gives
        // nothing, hence the fallback.
        QString name = url.fileName(QUrl::FullyDecoded);
        if (name.isEmpty())
            name = QStringLiteral("web.geojson");
        // Read on the workbench's data worker, after the files and downloads
        // given before it.
        auto body = std::make_shared<const std::string>(reply->readAll().toStdString());
        const std::string hint = name.toStdString();
        // Captures the shared text and the hint but not `this`, because it runs on the worker,
        // where the workbench part must not be touched. Copying the closure copies a pointer, not
        // the download.
        const auto read = [body, hint](const vesk::gis::ImportLimits &limits) {
            // Nothing the data names (a KML network link, a VRT source) is fetched.
            vesk::gis::document::OfflineGdalScope offline(vesk::gis::document::OfflineGdalScope::Reach::ThisThread);
            return vesk::gis::importText(*body, hint, false, limits);
        };
        // The reads belong to another part, which may outlive this one.
        const auto take = [self = QPointer<WorkbenchWeb>(this), name](vesk::gis::ImportResult &&result) {
            if (!self)
                return;
            WorkbenchWeb &web = *self;
            // Covers a failed read as well as one that succeeded without layers; the latter has no
            // error text and gets the general sentence.
            if (result.valueOrDefault().empty()) {
                const QString reason = result.error().empty() ? QStringLiteral("the text could not be read")
                                                              : QString::fromStdString(result.error());
                web.status(QStringLiteral("%1: %2").arg(name, reason));
                return;
            }
            vesk::gis::Bounds all;
            for (vesk::gis::FeatureSet &layer : *result.value()) {
                // The bounds must be taken before the next statement moves the layer away.
                all.unite(layer.bounds());
                web.m_ctx.parts.results->addFeatures(std::move(layer), QString(), std::nullopt);
            }
            // frameBox takes latitude before longitude, so y comes before x here. Without valid
            // bounds the view stays where it is.
            if (all.isValid())
                web.m_ctx.frameBox(all.minY, all.minX, all.maxY, all.maxX);
        };
        if (!m_ctx.parts.results->dataReads().add({}, read, take))
            status(QStringLiteral("%1: %2").arg(name, tr("too many files and downloads are waiting to be read")));
    });
}

// The capabilities address only serves to list the layers; the layer itself stores the address as
// typed.
void WorkbenchWeb::addWms()
{
    const QString address = m_ctx.dialogs().askText(m_dialogParent, tr("Add WMS"), tr("Service address"), QString()).trimmed();
    if (address.isEmpty())
        return;
    const QUrl capabilities = wmsCapabilitiesUrl(address);
    if (!isWebAddress(capabilities)) {
        // Only http and https are asked; anything else lists no layers.
        wmsLayerChosen(address, {});
        return;
    }
    WebLimits limits = m_webLimits;
    // Lowers the limit of this request's own copy to 8,388,608 bytes at most; a stricter
    // configured limit stays in force.
    limits.maxBytes = std::min(limits.maxBytes, maxCapabilitiesBytes);
    QNetworkReply *reply = startLimitedGet(network(), QNetworkRequest(capabilities), limits);
    m_ctx.handOverReply(reply, address, [this](QNetworkReply *reply, const QString &address) {
        reply->deleteLater();
        WmsLayerList layers;
        // A failed fetch leaves the list empty, so the user is asked to type a layer name instead
        // of being stopped.
        if (webFailure(reply).isEmpty())
            layers = readWmsLayers(reply->readAll());
        wmsLayerChosen(address, layers);
    });
}

// `labels` and `names` run in parallel: the position of the chosen label picks the name the
// service is asked for.
void WorkbenchWeb::wmsLayerChosen(const QString &address, const WmsLayerList &layers)
{
    QString layerName;
    if (!layers.labels.isEmpty()) {
        const QString chosen = m_ctx.dialogs().chooseItem(m_dialogParent, tr("Add WMS"), tr("Layer"), layers.labels);
        const qsizetype index = chosen.isNull() ? -1 : layers.labels.indexOf(chosen);
        // Also catches a label without a matching name, which would otherwise read past the end of
        // `names`.
        if (index < 0 || index >= layers.names.size())
            return;
        layerName = layers.names.at(index);
    } else {
        layerName =
            m_ctx.dialogs()
                .askText(m_dialogParent, tr("Add WMS"), tr("The service did not list its layers; type a layer name"), QString())
                .trimmed();
        if (layerName.isEmpty())
            return;
    }
    vesk::gis::document::GisLayer layer;
    layer.name = layerName;
    layer.service = vesk::gis::document::LayerService{QStringLiteral("wms"), address, layerName, 18};
    m_document->addLayer(std::move(layer));
}

void WorkbenchWeb::addTileLayer()
{
    const QString answer = m_ctx.dialogs().askText(m_dialogParent, tr("Add Tile Layer"), tr("URL template with {z}, {x} and {y}"),
                                                   defaultTileTemplate());
    // A null answer ends quietly, while an empty one goes on and fails the placeholder check with
    // its message.
    if (answer.isNull())
        return;
    const QString urlTemplate = answer.trimmed();
    for (const char *placeholder : {"{z}", "{x}", "{y}"}) {
        // The match is exact and case-sensitive: a template with {Z} or {-y} is refused.
        if (!urlTemplate.contains(QLatin1String(placeholder))) {
            status(tr("A tile layer's address needs {z}, {x} and {y}."));
            return;
        }
    }
    const std::optional<int> maxZoom =
        m_ctx.dialogs().askInteger(m_dialogParent, tr("Add Tile Layer"), tr("Deepest zoom the server has"), 19, 1, 24, 1);
    if (!maxZoom)
        return;
    vesk::gis::document::GisLayer layer;
    layer.name = QUrl(urlTemplate, QUrl::TolerantMode).host(QUrl::FullyDecoded);
    if (layer.name.isEmpty())
        layer.name = tr("Tile layer");
    // The clamp repeats the dialog's range, so the stored zoom holds to it whatever the dialog
    // returns: 30 would become 24.
    layer.service = vesk::gis::document::LayerService{QStringLiteral("xyz"), urlTemplate, QString(), std::clamp(*maxZoom, 1, 24)};
    m_document->addLayer(std::move(layer));
}

} // namespace vesk::app::workbench
