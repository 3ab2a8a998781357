/*
 * Opens a photo as a GDAL raster and turns its EXIF metadata texts into signed numbers. Latitude
 * and longitude are required and their absence is a failure; altitude, direction and time are
 * filled in when present. The tags hold magnitudes, and separate reference tags supply the signs.
 */
#include "gis/PhotoPosition.h"

#include <charconv>
#include <memory>
#include <vector>

#include <gdal_priv.h>

#include "gis/GdalHandles.h"
#include "gis/GdalSetup.h"

namespace vesk::gis {

namespace {

// Reads a number token the way strtod would in the C locale: the longest
// prefix that is a number, 0 when there is none.
double tokenValue(const std::string &token)
{
    // from_chars leaves the value untouched when it fails, so a token such as "-" gives this 0,
    // while "1.2.3" gives 1.2.
    double value = 0.0;
    std::from_chars(token.data(), token.data() + token.size(), value);
    return value;
}

// GDAL writes EXIF rationals as '(45) (30) (15.5)': degrees, minutes and
// seconds, or a single value. Digits, "." and "-" form number tokens; every
// other byte ends one.
std::optional<double> parseExifNumber(const std::string &text)
{
    std::vector<double> numbers;
    std::string token;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || c == '.' || c == '-') {
            token += c;
        } else if (!token.empty()) {
            numbers.push_back(tokenValue(token));
            token.clear();
        }
    }
    // A text that ends in a digit, such as "120.5", still has its last token pending.
    if (!token.empty())
        numbers.push_back(tokenValue(token));
    if (numbers.empty())
        return std::nullopt;
    // For '(45) (30) (15.5)' this gives 45 + 0.5 + 0.0043, about 45.5043; numbers after the third
    // are ignored.
    double value = numbers[0];
    if (numbers.size() > 1)
        value += numbers[1] / 60.0;
    if (numbers.size() > 2)
        value += numbers[2] / 3600.0;
    return value;
}

} // namespace

base::Result<PhotoPosition> readPhotoPosition(const std::string &path)
{
    ensureGdalSetup();
    GdalErrorCapture capture;
    std::unique_ptr<GDALDataset, DatasetCloser> dataset(
        GDALDataset::Open(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr, nullptr));
    if (!dataset) {
        return base::Result<PhotoPosition>::failure("the photo could not be read");
    }
    // A missing tag becomes an empty text, which parseExifNumber reports as no number and which
    // leaves the signs below positive.
    auto tag = [&dataset](const char *name) {
        const char *value = dataset->GetMetadataItem(name, "");
        return std::string(value != nullptr ? value : "");
    };
    const std::optional<double> lat = parseExifNumber(tag("EXIF_GPSLatitude"));
    const std::optional<double> lon = parseExifNumber(tag("EXIF_GPSLongitude"));
    if (!lat || !lon) {
        return base::Result<PhotoPosition>::failure("the photo carries no GPS position");
    }
    PhotoPosition position;
    position.lat = *lat;
    position.lon = *lon;
    // Only the first letter counts, so 33 degrees with a reference starting with "S" becomes -33.
    if (tag("EXIF_GPSLatitudeRef").rfind('S', 0) == 0)
        position.lat = -position.lat;
    if (tag("EXIF_GPSLongitudeRef").rfind('W', 0) == 0)
        position.lon = -position.lon;
    if (const std::optional<double> alt = parseExifNumber(tag("EXIF_GPSAltitude"))) {
        // EXIF uses reference 1 for below sea level; searching the whole text accepts "1" as well
        // as "0x01".
        position.alt = tag("EXIF_GPSAltitudeRef").find('1') != std::string::npos ? -*alt : *alt;
    }
    position.direction = parseExifNumber(tag("EXIF_GPSImgDirection"));
    position.time = tag("EXIF_DateTimeOriginal");
    if (position.time.empty())
        position.time = tag("EXIF_DateTime");
    return base::Result<PhotoPosition>::success(std::move(position));
}

} // namespace vesk::gis
