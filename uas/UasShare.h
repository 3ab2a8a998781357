#pragma once

// The aircraft and its sensor point as Cursor-on-Target events for TAK,
// built from the vehicle state and the station's camera figures.

#include "uas/CameraModel.h"
#include "uas/VehicleState.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::uas {

// "a-f-A-M-F-Q" fixed wing and VTOL, "a-f-G-E-V" rover, "a-f-S" boat,
// "a-f-U" submarine, "a-f-A-M-H-Q" the rest.
std::string aircraftCotType(vesk::uas::VehicleKind kind);

// "VESK-UAS-<station id>-<system id>".
std::string aircraftCotUid(const std::string &stationId, int systemId);

struct AircraftShare {
    std::string uid;
    std::string callsign;
    std::string videoUrl; // trimmed; empty for none
    double sensorAzimuth = 0;
    double sensorElevation = -45;
    double hfov = 66;
    double vfov = 41;
    std::optional<vesk::uas::GroundHit> sensorPoint;
};

// The aircraft's event (stale 10 s after timeMs); empty when the state has no position.
std::string aircraftEvent(const vesk::uas::VehicleState &vehicle, const AircraftShare &share, int64_t timeMs);
// The sensor point's event, linked to the aircraft; empty without a sensor point.
std::string sensorPointEvent(const vesk::uas::VehicleState &vehicle, const AircraftShare &share, int64_t timeMs);

} // namespace vesk::uas
