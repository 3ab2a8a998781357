#pragma once

// Web data, map services and place search of the GIS workbench: its network
// manager, the limits of its requests, and what their answers become.

#include <QObject>
#include <QPointer>
#include <QString>

#include "app/workbench/WebRequests.h"
#include "app/workbench/WorkbenchPart.h"

namespace vesk::app::workbench {

class WorkbenchWeb : public WorkbenchPart {
    Q_OBJECT
public:
    using WorkbenchPart::WorkbenchPart;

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

    // Made on first use, a child of the workbench, so replies handed over
    // to the workbench go with it.
    QNetworkAccessManager *m_network = nullptr;
    WebLimits m_webLimits;
};

} // namespace vesk::app::workbench
