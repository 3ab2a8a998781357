#pragma once

#include "app/globe/EngineView.h"
#include "base/GeoBox.h"

#include <QString>

namespace vesk::app {

// The 3D map widget: camera, basemap and the read-outs other parts of the
// program use.
class GlobeView : public EngineView {
    Q_OBJECT
public:
    // The visible box on the ground: south, west, north, east in degrees.
    using GroundBox = base::GeoBox;

    explicit GlobeView(QWidget *parent = nullptr);

    double latitude() const;
    double longitude() const;
    double range() const;
    double heading() const;
    double pitch() const;
    QString basemapId() const { return m_basemapId; }

    // Sets the camera at once, without a flight; range clamped to 50 … 40,000,000 m.
    void setView(double lat, double lon, double range, double heading, double pitch);
    // Switches to a catalogue basemap; an id the catalogue lacks changes nothing.
    bool setBasemap(const QString &id);
    // Settled: the engine needs no redraw and no view job is busy.
    bool isSettled() const;
    int busyJobs() const { return m_busyJobs; }

signals:
    void viewChanged();

private:
    QString m_basemapId;
    int m_busyJobs = 0;
};

} // namespace vesk::app
