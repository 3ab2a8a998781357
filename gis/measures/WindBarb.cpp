#include "gis/measures/WindBarb.h"

#include <algorithm>
#include <cmath>

namespace vesk::gis::measures {

WindBarb windBarbParts(double speed)
{
    WindBarb barb;
    if (!std::isfinite(speed) || speed < 3.0)
        return barb;
    // Speeds far beyond any wind are held to what an int can count.
    const double rounded = 5.0 * double(std::lround(std::min(speed, 1.0e9) / 5.0));
    const int r = std::max(5, int(rounded));
    barb.calm = false;
    barb.speed = r;
    barb.pennants = r / 50;
    barb.barbs = (r % 50) / 10;
    barb.halfBarbs = (r % 10) / 5;
    return barb;
}

} // namespace vesk::gis::measures
