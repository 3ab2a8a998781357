/*
 * Turns named colour ramps into lists of evenly spaced colours. colourRamp() finds the ramp in a
 * fixed table, spreads its positions from 0 to 1, and has sample() blend the two stops around each
 * position, channel by channel. The code relies on the table for stops in rising order and for at
 * least one stop per ramp.
 */
#include "gis/measures/ColourRamps.h"

#include <algorithm>
#include <cmath>

namespace vesk::gis::measures {

// "Viridis" must stay in the table: colourRamp() falls back to it and uses the result unchecked.
// The map sorts by name, so the order of the rows here has no effect.
const std::map<std::string, ColourRamp> &colourRamps()
{
    static const std::map<std::string, ColourRamp> table = {
        {"Viridis",
         {{{0, {68, 1, 84}}, {0.25, {59, 82, 139}}, {0.5, {33, 145, 140}}, {0.75, {94, 201, 98}}, {1, {253, 231, 37}}}}},
        {"Magma", {{{0, {0, 0, 4}}, {0.25, {81, 18, 124}}, {0.5, {183, 55, 121}}, {0.75, {252, 137, 97}}, {1, {252, 253, 191}}}}},
        {"Yellow-Orange-Red", {{{0, {255, 255, 178}}, {0.33, {254, 204, 92}}, {0.66, {253, 141, 60}}, {1, {189, 0, 38}}}}},
        {"Blues", {{{0, {239, 243, 255}}, {0.5, {107, 174, 214}}, {1, {8, 69, 148}}}}},
        {"Greens", {{{0, {237, 248, 233}}, {0.5, {116, 196, 118}}, {1, {0, 90, 50}}}}},
        {"Purples", {{{0, {242, 240, 247}}, {0.5, {158, 154, 200}}, {1, {84, 39, 143}}}}},
        {"Grays", {{{0, {247, 247, 247}}, {1, {37, 37, 37}}}}},
        {"Red-Yellow-Green", {{{0, {215, 48, 39}}, {0.5, {255, 255, 191}}, {1, {26, 152, 80}}}}},
        {"Red-Blue", {{{0, {202, 0, 32}}, {0.5, {247, 247, 247}}, {1, {5, 113, 176}}}}},
        {"Spectral",
         {{{0, {158, 1, 66}}, {0.25, {244, 109, 67}}, {0.5, {255, 255, 191}}, {0.75, {102, 194, 165}}, {1, {94, 79, 162}}}}},
        {"Terrain",
         {{{0, {0, 104, 55}}, {0.3, {120, 198, 121}}, {0.55, {254, 224, 139}}, {0.8, {166, 97, 26}}, {1, {255, 255, 255}}}}},
        {"Heat", {{{0, {0, 0, 0}}, {0.35, {180, 20, 10}}, {0.7, {250, 160, 20}}, {1, {255, 255, 220}}}}},
    };
    return table;
}

namespace {

// Rounds to the nearest value: halfway from 68 to 59 is 63.5, which gives 64.
uint8_t mixChannel(uint8_t a, uint8_t b, double f)
{
    const long v = std::lround(double(a) + (double(b) - double(a)) * f);
    return uint8_t(std::clamp(v, 0L, 255L));
}

Rgb sample(const ColourRamp &ramp, double t)
{
    const auto &stops = ramp.stops;
    const std::size_t last = stops.size() - 1;
    std::size_t j = 0;
    while (j + 1 < last && t > stops[j + 1].position)
        ++j;
    const RampStop &a = stops[j];
    const RampStop &b = stops[std::min(j + 1, last)];
    // Stays 0 when both stops share a position, or are the same single stop, which avoids a
    // division by zero.
    double f = 0.0;
    if (b.position > a.position)
        f = std::clamp((t - a.position) / (b.position - a.position), 0.0, 1.0);
    return {mixChannel(a.colour.r, b.colour.r, f), mixChannel(a.colour.g, b.colour.g, f), mixChannel(a.colour.b, b.colour.b, f)};
}

} // namespace

std::vector<Rgb> colourRamp(const std::string &name, int count)
{
    std::vector<Rgb> colours;
    if (count <= 0)
        return colours;
    const auto &table = colourRamps();
    auto it = table.find(name);
    if (it == table.end())
        it = table.find("Viridis");
    colours.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        // Both ends are included: five colours fall at 0, 0.25, 0.5, 0.75 and 1. A single colour
        // is taken from the middle, which also avoids dividing by zero.
        const double t = count > 1 ? double(i) / double(count - 1) : 0.5;
        colours.push_back(sample(it->second, t));
    }
    return colours;
}

namespace {

// The names come out in the map's sorted order, so "Blues" is first.
std::vector<std::string> listColourRampNames()
{
    std::vector<std::string> names;
    for (const auto &entry : colourRamps())
        names.push_back(entry.first);
    return names;
}

} // namespace

const std::vector<std::string> &colourRampNames()
{
    static const std::vector<std::string> names = listColourRampNames();
    return names;
}

} // namespace vesk::gis::measures
