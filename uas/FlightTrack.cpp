/*
 * Thins a stream of positions into a track by measuring each against the last one recorded, so
 * slow movement still adds up.
 */
#include "uas/FlightTrack.h"

#include "geo/Geodesy.h"

#include <cmath>

namespace vesk::uas {

bool addTrackPoint(std::vector<std::pair<double, double>> &track, double latitude, double longitude)
{
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return false;
    if (!track.empty()) {
        const auto &[lastLat, lastLon] = track.back();
        if (!(vesk::geo::greatCircleMetres(lastLat, lastLon, latitude, longitude, vesk::geo::kMeanEarthRadiusMetres) >=
              kTrackStepMetres))
            return false;
    }
    // Each erase moves the remaining 18,000 points, so it is done once per 2,000 additions.
    if (track.size() >= kTrackMaxPoints)
        track.erase(track.begin(), track.begin() + kTrackDropPoints);
    track.emplace_back(latitude, longitude);
    return true;
}

} // namespace vesk::uas
