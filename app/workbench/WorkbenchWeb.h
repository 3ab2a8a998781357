#pragma once

// Web data, map services and place search of the GIS workbench: its network
// manager, the limits of its requests, and what their answers become.

#include <QObject>
#include <QPointer>
#include <QString>

#include "app/workbench/WebRequests.h"

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace vesk::gis::document { class GisDocument; }
namespace vesk::app::globe { class GlobeView; }
namespace vesk::app::workbench {

struct WorkbenchContext;
struct WorkbenchHost;

class WorkbenchWeb : public QObject {
    Q_OBJECT
public:
    WorkbenchWeb(WorkbenchContext &context, vesk::gis::document::GisDocument &document);

    void addDataFromUrl();
    void addWms();
    void addTileLayer();
    void searchPlaces(const QString &text, QObject *anchor);
    QNetworkAccessManager *network();
    void setWebLimits(const WebLimits &limits) { m_webLimits = limits; }
    const WebLimits &webLimits() const { return m_webLimits; }

private:
    void wmsLayerChosen(const QString &address, const WmsLayerList &layers);
    void showPlaceResults(QNetworkReply *reply, const QString &query, const QPointer<QObject> &anchor);
    void goToPlace(const PlaceResult &place);
    void status(const QString &text) const;
    void log(const QString &text) const;

    WorkbenchContext &m_ctx;
    const WorkbenchHost &m_host;
    vesk::gis::document::GisDocument *m_document = nullptr;
    vesk::app::globe::GlobeView *m_globe = nullptr;
    QWidget *m_dialogParent = nullptr;
    // Made on first use, a child of the workbench, so replies handed over
    // to the workbench go with it.
    QNetworkAccessManager *m_network = nullptr;
    WebLimits m_webLimits;
};

} // namespace vesk::app::workbench
