#pragma once

namespace vesk::gis::measures {

// The parts of a wind barb for one speed (knots in the wind plot).
struct WindBarb {
    bool calm = true;
    int pennants = 0;  // 50 each
    int barbs = 0;     // 10 each
    int halfBarbs = 0; // 5 each, 0 or 1
    int speed = 0;     // rounded to a multiple of 5; 0 when calm
};

// Calm below 3 (and for speeds that are not finite); otherwise the speed
// rounded to a multiple of 5, at least 5, split into pennants and barbs.
WindBarb windBarbParts(double speed);

} // namespace vesk::gis::measures
