#pragma once

// A box on the ground in degrees. The one record for four-number boxes:
// the globe's visible ground box, tile download boxes, archive and
// elevation source bounds. Fields in the order south, west, north, east, as
// the globe view's ground box has them.

namespace vesk::base {

struct GeoBox {
    double south = 0.0;
    double west = 0.0;
    double north = 0.0;
    double east = 0.0;

    // True when the box has an area: west < east and south < north (NaN
    // edges give false).
    bool hasArea() const { return west < east && south < north; }
};

} // namespace vesk::base
