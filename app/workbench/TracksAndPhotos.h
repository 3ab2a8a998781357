#pragma once

// The user's movements and photographs in the GIS document: Record Track
// turns own positions (the receiver's, else the computer's location
// service's) into one line feature per recording in "Tracks", and Photo
// Waypoints places geotagged photographs as points in "Photos". GUI thread.

#include <QDateTime>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "app/workbench/WorkbenchPart.h"
#include "app/workbench/WorkbenchFwd.h"

namespace vesk::app::workbench {

class TracksAndPhotos : public WorkbenchPart {
    Q_OBJECT
public:
    // Positions closer than this to the last recorded one are dropped.
    static constexpr double kMinStepMetres = 2.0;

    using WorkbenchPart::WorkbenchPart;

    void setTrackRecording(bool on);
    void recordTrackPoint();
    // The receiver's fix, else a system fix of the last two minutes; never
    // the location set by hand.
    std::optional<std::pair<double, double>> trackPosition() const;
    void addPhotoWaypoints();

private:
    // The record's clock as a UTC time.
    QDateTime now() const;

    std::uint64_t m_trackLayer = 0;
    std::size_t m_trackIndex = 0;
    bool m_hasTrack = false;
};

} // namespace vesk::app::workbench
