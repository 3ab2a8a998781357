/*
 * Fills report structures from the vehicle state and the camera figures, and has the CotWriter
 * functions turn them into event text. The aircraft and its sensor point are separate events tied
 * by uid: the second derives its own uid from the aircraft's and links back to it.
 */
#include "uas/UasShare.h"

#include "links/cot/CotWriter.h"
#include "uas/VehicleNames.h"

namespace vesk::uas {

std::string aircraftCotType(vesk::uas::VehicleKind kind)
{
    switch (kind) {
    case vesk::uas::VehicleKind::FixedWing:
    case vesk::uas::VehicleKind::Vtol: return "a-f-A-M-F-Q";
    case vesk::uas::VehicleKind::Rover: return "a-f-G-E-V";
    case vesk::uas::VehicleKind::Boat: return "a-f-S";
    case vesk::uas::VehicleKind::Submarine: return "a-f-U";
    default: return "a-f-A-M-H-Q";
    }
}

std::string aircraftCotUid(const std::string &stationId, int systemId)
{
    return "VESK-UAS-" + stationId + "-" + std::to_string(systemId);
}

std::string aircraftEvent(const vesk::uas::VehicleState &vehicle, const AircraftShare &share, int64_t timeMs)
{
    // Tests presence, not value, as 0 is a valid coordinate.
    if (!vehicle.latitude || !vehicle.longitude)
        return {};
    vesk::links::cot::SensorReport report;
    report.uid = share.uid;
    report.type = aircraftCotType(vehicle.vehicleKind);
    report.callsign = share.callsign;
    report.lat = *vehicle.latitude;
    report.lon = *vehicle.longitude;
    // An unknown altitude goes out as 0, whereas the heading is handed on as it stands.
    report.hae = vehicle.altitude.value_or(0);
    report.course = vehicle.heading;
    report.speed = vehicle.groundSpeed;
    vesk::links::cot::SensorView view;
    view.azimuth = share.sensorAzimuth;
    view.elevation = share.sensorElevation;
    view.roll = 0;
    view.fov = share.hfov;
    view.vfov = share.vfov;
    // Without a sensor point the range is 0, but the view's angles are still sent.
    view.range = share.sensorPoint ? share.sensorPoint->slantRange : 0;
    report.sensor = view;
    report.videoUrl = share.videoUrl;
    // Set only when reported, so an unknown charge is not sent as a figure made up here.
    if (vehicle.batteryRemaining)
        report.battery = *vehicle.batteryRemaining;
    report.remarks = vesk::uas::autopilotName(vehicle.autopilot) + " " + vesk::uas::vehicleTypeName(vehicle.vehicleKind) + ", " +
                     vehicle.modeName + " \u00b7 VESK Dididovevov UAS Tool";
    report.staleSeconds = 10;
    return vesk::links::cot::writeSensor(report, timeMs);
}

std::string sensorPointEvent(const vesk::uas::VehicleState &vehicle, const AircraftShare &share, int64_t timeMs)
{
    if (!share.sensorPoint)
        return {};
    vesk::links::cot::SpiReport spi;
    // UasStation::stopSharing() builds the same suffix to remove the point; change both together,
    // or the removal misses it.
    spi.uid = share.uid + ".SPI1";
    spi.callsign = share.callsign + " SPI";
    spi.linkUid = share.uid;
    spi.linkType = aircraftCotType(vehicle.vehicleKind);
    spi.lat = share.sensorPoint->latitude;
    spi.lon = share.sensorPoint->longitude;
    spi.hae = share.sensorPoint->elevation;
    spi.staleSeconds = 10;
    return vesk::links::cot::writeSpi(spi, timeMs);
}

} // namespace vesk::uas
