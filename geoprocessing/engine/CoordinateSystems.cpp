#include "geoprocessing/engine/CoordinateSystems.h"

#include <cmath>
#include <limits>

#include <ogr_spatialref.h>

#include "gis/GdalHandles.h"
#include "gis/GdalSetup.h"

namespace vesk::geoprocessing {

namespace {

// Reads the text into `srs` without touching files or the network; false
// for text that defines no system.
bool readSystem(const std::string &text, OGRSpatialReference &srs)
{
    if (text.empty() || text.size() > maxSystemTextBytes || text.find('\0') != std::string::npos)
        return false;
    return srs.SetFromUserInput(text.c_str(), OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS) == OGRERR_NONE;
}

std::string notASystem(const std::string &text) { return "\"" + text + "\" is not a coordinate system PROJ knows"; }

// Whether (lon, lat) lies in the area the system is meant for, edges
// included. A system without a known area takes every point.
bool insideAreaOfUse(const OGRSpatialReference &srs, double lon, double lat)
{
    if (!std::isfinite(lon) || !std::isfinite(lat))
        return false;
    double west = 0, south = 0, east = 0, north = 0;
    const char *name = nullptr;
    if (!srs.GetAreaOfUse(&west, &south, &east, &north, &name))
        return true;
    // PROJ marks an unknown box with -1000.
    if (west == -1000 || south == -1000 || east == -1000 || north == -1000)
        return true;
    constexpr double slack = 1e-9;
    if (lat < south - slack || lat > north + slack)
        return false;
    if (lon < -180 - slack || lon > 180 + slack)
        return false;
    if (west <= east)
        return lon >= west - slack && lon <= east + slack;
    // The area crosses the antimeridian.
    return lon >= west - slack || lon <= east + slack;
}

} // namespace

std::unique_ptr<OGRSpatialReference> wgs84Srs()
{
    auto srs = std::make_unique<OGRSpatialReference>();
    srs->importFromEPSG(4326);
    srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

std::string coordinateSystemName(const std::string &text)
{
    vesk::gis::ensureGdalSetup();
    OGRSpatialReference srs;
    if (!readSystem(text, srs))
        return {};
    const char *name = srs.GetName();
    return name != nullptr ? std::string(name) : std::string();
}

namespace {

// Reads `system` into `srs` (traditional GIS axis order) and makes the
// conversion from WGS84 into it, or from it into WGS84 when `intoSystem` is
// false; the sentence that says why when either cannot be made, else empty.
std::string prepareConversion(const std::string &system, bool intoSystem, OGRSpatialReference &srs,
                              vesk::gis::TransformationPtr &transform)
{
    vesk::gis::ensureGdalSetup();
    if (!readSystem(system, srs))
        return notASystem(system);
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const auto wgs84 = wgs84Srs();
    transform.reset(intoSystem ? OGRCreateCoordinateTransformation(wgs84.get(), &srs)
                               : OGRCreateCoordinateTransformation(&srs, wgs84.get()));
    if (!transform)
        return intoSystem ? "no conversion from WGS84 to " + system : "no conversion from " + system + " to WGS84";
    return {};
}

} // namespace

base::Result<std::pair<double, double>> transformPoint(double lon, double lat, const std::string &system)
{
    using Out = base::Result<std::pair<double, double>>;
    OGRSpatialReference target;
    vesk::gis::TransformationPtr toTarget;
    if (const std::string error = prepareConversion(system, true, target, toTarget); !error.empty())
        return Out::failure(error);
    const std::string outside = "the point is outside the area " + system + " covers";
    // PROJ converts many points beyond a system's area into numbers that
    // mean nothing there; such a point is refused, not converted.
    if (!insideAreaOfUse(target, lon, lat)) {
        return Out::failure(outside);
    }
    double x = lon;
    double y = lat;
    if (!toTarget->Transform(1, &x, &y, nullptr, nullptr) || !std::isfinite(x) || !std::isfinite(y)) {
        return Out::failure(outside);
    }
    return Out::success(std::make_pair(x, y));
}

base::Result<vesk::gis::Coord> pointToWgs84(double x, double y, const std::string &system)
{
    using Out = base::Result<vesk::gis::Coord>;
    OGRSpatialReference source;
    vesk::gis::TransformationPtr toWgs84;
    if (const std::string error = prepareConversion(system, false, source, toWgs84); !error.empty())
        return Out::failure(error);
    double lon = x;
    double lat = y;
    if (!std::isfinite(x) || !std::isfinite(y) || !toWgs84->Transform(1, &lon, &lat, nullptr, nullptr) || !std::isfinite(lon) ||
        !std::isfinite(lat) || std::fabs(lat) > 90.0) {
        return Out::failure("the point cannot be placed in WGS84");
    }
    return Out::success(vesk::gis::Coord{lon, lat, std::numeric_limits<double>::quiet_NaN()});
}

} // namespace vesk::geoprocessing
