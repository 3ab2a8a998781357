#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vesk::gis::measures {

// An opaque colour, 8 bits a channel.
struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    bool operator==(const Rgb &) const = default;
};

struct RampStop {
    double position = 0.0; // 0 … 1
    Rgb colour;
};

// The stops of one ramp in ascending position, from 0 to 1.
struct ColourRamp {
    std::vector<RampStop> stops;
};

// The named ramps, keyed by their exact names; built once on first use.
const std::map<std::string, ColourRamp> &colourRamps();

// `count` colours sampled evenly along the named ramp, the first at its
// start and the last at its end (one colour: the middle). A name the table
// does not know samples "Viridis"; a count of 0 or less gives none.
std::vector<Rgb> colourRamp(const std::string &name, int count);

// The ramp names in the table's byte-wise order; the same list on every call.
const std::vector<std::string> &colourRampNames();

} // namespace vesk::gis::measures
