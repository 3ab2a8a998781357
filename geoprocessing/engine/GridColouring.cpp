/*
 * Paints the samples of a grid as RGBA pixels and sums up their values. The colouring functions
 * start from blankImage, which settles the size and clears the pixels, and then write only where
 * the sample is a number; sample i owns the four bytes from 4 · i. Statistics are gathered in one
 * pass through forEachSampleIn, with the cell size taken from the grid.
 */
#include "geoprocessing/engine/GridColouring.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gis/measures/FieldStatistics.h"
#include "geoprocessing/engine/OpResult.h"

namespace vesk::geoprocessing {

namespace {

// The image of a grid, all transparent; empty when the grid's size and
// samples disagree or it is too large to hold.
GridImage blankImage(const Grid &grid)
{
    GridImage image;
    // A negative side would become a huge number when cast for the product below.
    if (grid.columns < 0 || grid.rows < 0)
        return image;
    const std::size_t cells = std::size_t(grid.columns) * std::size_t(grid.rows);
    if (cells != grid.samples.size() || cells > maxGridSamples)
        return image;
    image.width = grid.columns;
    image.height = grid.rows;
    image.pixels.assign(cells * 4, 0);
    return image;
}

uint8_t alphaByte(int alpha) { return uint8_t(std::clamp(alpha, 0, 255)); }

} // namespace

int toByte(double value)
{
    // NaN passes through std::clamp unchanged, and std::lround has no defined result for it.
    if (std::isnan(value))
        return 0;
    // Clamping first keeps the rounding within range: 300.7 gives 255 and 127.5 gives 128.
    return int(std::lround(std::clamp(value, 0.0, 255.0)));
}

std::optional<std::pair<double, double>> sampleRange(const Grid &grid)
{
    // The limits start crossed and stay so when no sample is a number, which is what the test
    // after the loop looks for.
    double low = std::numeric_limits<double>::max();
    double high = -std::numeric_limits<double>::max();
    for (const float v : grid.samples) {
        if (std::isnan(v))
            continue;
        low = std::min(low, double(v));
        high = std::max(high, double(v));
    }
    if (low > high)
        return std::nullopt;
    return std::make_pair(low, high);
}

GridImage colouriseGrid(const Grid &grid, const std::vector<vesk::gis::measures::Rgb> &ramp, double low, double high, int alpha)
{
    GridImage image = blankImage(grid);
    if (ramp.empty() || image.pixels.empty())
        return image;
    const uint8_t a = alphaByte(alpha);
    const double last = double(ramp.size() - 1);
    // A range without width would divide by zero. With low and high both 5, a sample of 5.25 gets
    // t = 0.25.
    const double span = low < high ? high - low : 1.0;
    for (std::size_t i = 0; i < grid.samples.size(); ++i) {
        const double v = grid.samples[i];
        if (std::isnan(v))
            continue;
        double t = std::clamp((v - low) / span, 0.0, 1.0);
        if (std::isnan(t)) // a NaN or infinite range end; never an index
            t = 0.0;
        // With three stops last is 2, so t = 0.75 gives f = 1.5: halfway between the second and
        // third stops. At t = 1 the lower stop is already the last, and the minimum below keeps
        // the upper one inside the ramp.
        const double f = last * t;
        const double k = std::floor(f);
        const std::size_t from = std::size_t(k);
        const std::size_t to = std::min(from + 1, ramp.size() - 1);
        const double u = f - k;
        const vesk::gis::measures::Rgb &c0 = ramp[from];
        const vesk::gis::measures::Rgb &c1 = ramp[to];
        uint8_t *px = &image.pixels[4 * i];
        px[0] = uint8_t(toByte(c0.r + (double(c1.r) - c0.r) * u));
        px[1] = uint8_t(toByte(c0.g + (double(c1.g) - c0.g) * u));
        px[2] = uint8_t(toByte(c0.b + (double(c1.b) - c0.b) * u));
        px[3] = a;
    }
    return image;
}

GridImage greyscaleGrid(const Grid &grid, double low, double high, int alpha)
{
    return colouriseGrid(grid, {vesk::gis::measures::Rgb{0, 0, 0}, vesk::gis::measures::Rgb{255, 255, 255}}, low, high, alpha);
}

GridImage colouriseClasses(const Grid &grid, const std::vector<double> &breaks,
                           const std::vector<vesk::gis::measures::Rgb> &colours, int alpha)
{
    GridImage image = blankImage(grid);
    if (colours.empty() || image.pixels.empty())
        return image;
    const uint8_t a = alphaByte(alpha);
    const int lastColour = int(colours.size()) - 1;
    for (std::size_t i = 0; i < grid.samples.size(); ++i) {
        const double v = grid.samples[i];
        if (std::isnan(v))
            continue;
        // The clamp keeps the index inside the list when there are more classes than colours: with
        // three colours, class 5 takes the third.
        const vesk::gis::measures::Rgb &c =
            colours[std::size_t(std::clamp(vesk::gis::measures::classOf(v, breaks), 0, lastColour))];
        uint8_t *px = &image.pixels[4 * i];
        px[0] = c.r;
        px[1] = c.g;
        px[2] = c.b;
        px[3] = a;
    }
    return image;
}

GridStatistics gridStatistics(const Grid &grid, const vesk::gis::Geometry *area)
{
    GridStatistics s;
    // forEachSampleIn reads the samples without a bounds check, so an invalid grid must stop here.
    if (!grid.isValid())
        return s;
    const double w = grid.cellWidthMetres();
    const double h = grid.cellHeightMetres();
    double sum = 0.0;
    double squares = 0.0;
    double low = std::numeric_limits<double>::max();
    double high = -std::numeric_limits<double>::max();
    forEachSampleIn(grid, area, [&](double v) {
        if (std::isnan(v)) {
            ++s.noData;
            return;
        }
        ++s.count;
        low = std::min(low, v);
        high = std::max(high, v);
        sum += v;
        squares += v * v;
    });
    // Without a numeric sample the zeros stay, rather than the crossed starting limits, and
    // nothing is divided by 0; noData is still reported.
    if (s.count > 0) {
        const double n = double(s.count);
        s.minimum = low;
        s.maximum = high;
        s.mean = sum / n;
        // The mean of the squares less the square of the mean: samples 1 and 3 give 10 / 2 - 4 =
        // 1. Rounding can push the difference just below zero for nearly equal samples, and the
        // square root would then be NaN.
        s.standardDeviation = std::sqrt(std::max(squares / n - s.mean * s.mean, 0.0));
        s.area = w * h * n;
    }
    return s;
}

} // namespace vesk::geoprocessing
