#pragma once

// Outside sources brought into the GIS document by the field actions: the
// layers of an OGC Web Feature Service (through GDAL's WFS driver, on the
// GUI thread with the wait cursor, held to connect and transfer time-outs)
// and the sources of the imagery catalogue, by id.

#include <QString>

#include "app/workbench/WorkbenchPart.h"

namespace vesk::app::workbench {

class SourceImports : public WorkbenchPart {
    Q_OBJECT
public:
    // The time-outs of each WFS request, in seconds: a silent service holds
    // the window at most this long per request.
    static constexpr int kWfsConnectTimeoutS = 10;
    static constexpr int kWfsTransferTimeoutS = 30;

    using WorkbenchPart::WorkbenchPart;

    // Add WFS: the address asked, the layers listed, one chosen and added.
    void addWfsLayer();
    // Adds the catalogue source with exactly this id as a layer named
    // uniquely; false, with a status line, when there is none or it
    // cannot be shown.
    bool addImagerySource(const QString &id);
    // The catalogue window, not modal, deleted when closed; each source it
    // hands over goes through addImagerySource.
    void openImageryCatalog();

    // Shorter time-outs for tests (seconds, at least 1).
    void setWfsTimeouts(int connectS, int transferS);

private:
    int m_connectS = kWfsConnectTimeoutS;
    int m_transferS = kWfsTransferTimeoutS;
};

} // namespace vesk::app::workbench
