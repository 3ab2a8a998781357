#pragma once

#include <optional>
#include <string>

#include "base/Result.h"

namespace vesk::gis {

// The GPS position stored in a photo's EXIF tags.
struct PhotoPosition {
    double lat = 0.0;                // degrees, south negative
    double lon = 0.0;                // degrees, west negative
    std::optional<double> alt;       // as EXIF gives it, negative below the reference
    std::optional<double> direction; // EXIF image direction in degrees
    std::string time;                // EXIF date and time text, possibly empty
};

// Reads the position of a geotagged photo; a failure holds the reason.
base::Result<PhotoPosition> readPhotoPosition(const std::string &path);

} // namespace vesk::gis
