#pragma once

#include <cstddef>
#include <vector>

namespace vesk::geoprocessing {

// A position in the grid's own sample space: sample (c, r) sits at
// (c + 0.5, r + 0.5), rows counted down from the first (northern) one.
struct ContourPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ContourPoint &other) const { return x == other.x && y == other.y; }
};

using ContourLine = std::vector<ContourPoint>;

// A traced line and the row of cells after which it was finished (the
// greatest int for lines still open after the last row).
struct TracedContour {
    ContourLine points;
    int finishedAfter = 0;
};

// What a trace reads: `columns` × `rows` samples row by row, where NaN and
// `noData` are no data; and the levels to trace, ascending, each level k
// being `origin` + k × `step` for k from `firstIndex` on.
struct ContourTraceInput {
    const float *samples = nullptr;
    int columns = 0;
    int rows = 0;
    float noData = -32768.0f;
    double origin = 0;
    double step = 1;
    long long firstIndex = 0;
    std::size_t levelCount = 0;
};

// The lines of every level (indexed as the input's levels), traced by
// marching squares over the samples with a border of no data around the
// grid: a line crosses a cell edge where the level lies between the edge's
// two samples, placed by linear interpolation; a sample equal to the level
// (within 1e-6) counts as 1e-6 above it, so no line runs through a sample;
// where a cell has samples without data it is worked as four quarter cells
// around its valid samples, so lines end half a cell from a sample without
// data and on the grid's outer edge. In a cell whose opposite corners lie
// on opposite sides of the level, the corners on the north-west to
// south-east diagonal are always joined. Each line has the
// higher ground on its right looking north up; a line that closes starts
// and ends at the same point. The lines of a level come in the order they
// are completed as the rows are worked from the first: a line is finished
// at the end of the first row of cells that leaves it alone (a closed
// line too), those of one row in their order among the open lines (a new
// line goes last; a line joined at its start to another takes that one's
// place); the same lines come whatever the number of threads.
//
// The grid is read in place (no copy); memory grows with the lines traced,
// and beyond them stays within the cells that may cross a level of one
// strip of about a million cells a thread. With `maxThreads` above 1 a
// strip's cells are sorted out on threads in bands of rows, then the
// levels are shared out over the threads, each joining its levels'
// segments row by row.
std::vector<std::vector<TracedContour>> traceContours(const ContourTraceInput &input, std::size_t maxThreads);

} // namespace vesk::geoprocessing
