#include "geoprocessing/engine/ContourTracer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "geoprocessing/engine/Parallel.h"

namespace vesk::geoprocessing {

namespace {

constexpr double nearLevel = 1e-6;
const double missing = std::numeric_limits<double>::quiet_NaN();

// A sample within `nearLevel` of the level is taken as that much above it,
// so that no line passes through a sample and no segment has zero length.
inline double nudged(double level, double value) { return std::fabs(level - value) < nearLevel ? value + nearLevel : value; }

// Where the level crosses the edge from p1 (value v1) to p2 (value v2),
// p1 being the western or northern end. A whole cell's edge is worked as
// its two halves around the edge's middle (value the mean), so that the
// quarter cells beside samples without data, whose edges are such halves,
// place the same point bit for bit and the lines join.
inline double crossing(double level, double p1, double p2, double v1, double v2, bool whole)
{
    if (whole) {
        const double pm = 0.5 * (p1 + p2);
        const double vm = 0.5 * (v1 + v2);
        const double n1 = nudged(level, v1);
        const double nm = nudged(level, vm);
        if ((n1 < level && level < nm) || (n1 > level && level > nm)) {
            p2 = pm;
            v2 = vm;
        } else {
            p1 = pm;
            v1 = vm;
        }
    }
    const double n1 = nudged(level, v1);
    const double ratio = (level - n1) / (nudged(level, v2) - n1);
    return p1 * (1.0 - ratio) + p2 * ratio;
}

struct PointHash {
    std::size_t operator()(const ContourPoint &p) const
    {
        const uint64_t a = std::bit_cast<uint64_t>(p.x + 0.0);
        const uint64_t b = std::bit_cast<uint64_t>(p.y + 0.0);
        uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return std::size_t(h);
    }
};

// The open lines' ends of one level: a point to the line it ends, in one
// open-addressed table (linear probing, kept at most half full; removal
// shifts the following entries back, so no markers pile up).
class EndMap {
public:
    int find(const ContourPoint &p) const
    {
        if (slots_.empty())
            return -1;
        for (std::size_t i = slotOf(p);; i = (i + 1) & mask_) {
            if (slots_[i].id < 0)
                return -1;
            if (slots_[i].key == p)
                return slots_[i].id;
        }
    }

    void set(const ContourPoint &p, int id)
    {
        if ((size_ + 1) * 2 > slots_.size())
            grow();
        for (std::size_t i = slotOf(p);; i = (i + 1) & mask_) {
            Slot &slot = slots_[i];
            if (slot.id < 0) {
                slot = {p, id};
                ++size_;
                return;
            }
            if (slot.key == p) {
                slot.id = id;
                return;
            }
        }
    }

    // Removes `p`; with `only` at 0 or more, only while it ends that line.
    void erase(const ContourPoint &p, int only = -1)
    {
        if (slots_.empty())
            return;
        std::size_t hole = slotOf(p);
        for (;; hole = (hole + 1) & mask_) {
            if (slots_[hole].id < 0)
                return;
            if (slots_[hole].key == p)
                break;
        }
        if (only >= 0 && slots_[hole].id != only)
            return;
        for (std::size_t j = (hole + 1) & mask_; slots_[j].id >= 0; j = (j + 1) & mask_) {
            const std::size_t home = slotOf(slots_[j].key);
            if (((j - home) & mask_) >= ((j - hole) & mask_)) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole].id = -1;
        --size_;
    }

    void clear()
    {
        slots_.clear();
        mask_ = 0;
        size_ = 0;
    }

private:
    struct Slot {
        ContourPoint key;
        int id = -1;
    };

    std::size_t slotOf(const ContourPoint &p) const { return PointHash{}(p)&mask_; }

    void grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
        mask_ = slots_.size() - 1;
        size_ = 0;
        for (const Slot &slot : old)
            if (slot.id >= 0)
                set(slot.key, slot.id);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

// The lines of one level as they are joined: each segment is added to the
// oldest open line it touches, then that line is joined to the open line
// its new end touches; a line that a whole row of cells left alone (it is
// closed or both its ends are at missing data or the grid's edge) can grow
// no more and is finished at that row's end.
class LevelLines {
public:
    explicit LevelLines(std::vector<TracedContour> &finished) : finished_(finished) {}

    void add(const ContourPoint &start, const ContourPoint &end, int row)
    {
        if (start == end)
            return;
        const int a = ends_.find(start);
        const int b = ends_.find(end);
        if (a < 0 && b < 0) {
            const int id = int(open_.size());
            open_.emplace_back();
            open_.back().tail = {start, end};
            open_.back().order = id;
            ends_.set(start, id);
            ends_.set(end, id);
            touch(id, row);
            return;
        }
        // The segment joins the older line it touches; lines are numbered as
        // they are begun.
        const int id = a < 0 ? b : b < 0 ? a : (open_[std::size_t(a)].order < open_[std::size_t(b)].order ? a : b);
        Open &line = open_[std::size_t(id)];
        touch(id, row);
        // The segment's start continues the line's end, or its end leads
        // into the line's start; segments of one level all run the same way.
        ContourPoint grown;
        bool atBack;
        if (line.first() == end) {
            ends_.erase(end);
            line.head.push_back(start);
            grown = start;
            atBack = false;
        } else if (line.last() == start) {
            ends_.erase(start);
            line.tail.push_back(end);
            grown = end;
            atBack = true;
        } else if (line.last() == end) {
            ends_.erase(end);
            line.tail.push_back(start);
            grown = start;
            atBack = true;
        } else {
            ends_.erase(start);
            line.head.push_back(end);
            grown = end;
            atBack = false;
        }
        // A closed line grows no more; it is finished with the lines the
        // next row leaves alone.
        if (line.first() == line.last()) {
            ends_.erase(grown);
            return;
        }
        const int joined = ends_.find(grown);
        if (joined < 0 || joined == id) {
            ends_.set(grown, id);
            return;
        }
        ends_.erase(grown);
        const ContourLine more = open_[std::size_t(joined)].points();
        // Joined at the end, the line keeps its place among the open lines;
        // joined at the start, it takes the place of the line before it.
        if (!atBack)
            line.order = open_[std::size_t(joined)].order;
        open_[std::size_t(joined)] = Open{};
        if (atBack) {
            if (more.front() == grown)
                line.tail.insert(line.tail.end(), more.begin() + 1, more.end());
            else
                line.tail.insert(line.tail.end(), more.rbegin() + 1, more.rend());
            ends_.set(line.last(), id);
        } else {
            // The head is held reversed.
            if (more.back() == grown)
                line.head.insert(line.head.end(), more.rbegin() + 1, more.rend());
            else
                line.head.insert(line.head.end(), more.begin() + 1, more.end());
            ends_.set(line.first(), id);
        }
    }

    // The end of row `row`: lines left alone by it are finished, oldest first.
    void endRow(int row)
    {
        if (previous_.empty() && current_.empty())
            return;
        std::vector<int> done;
        for (const int id : previous_) {
            const Open &line = open_[std::size_t(id)];
            if (line.live() && line.row < row)
                done.push_back(id);
        }
        std::sort(done.begin(), done.end(),
                  [this](int x, int y) { return open_[std::size_t(x)].order < open_[std::size_t(y)].order; });
        done.erase(std::unique(done.begin(), done.end()), done.end());
        for (const int id : done) {
            ends_.erase(open_[std::size_t(id)].first(), id);
            ends_.erase(open_[std::size_t(id)].last(), id);
            finish(id, row);
        }
        previous_.swap(current_);
        current_.clear();
    }

    // Whatever is still open, oldest first.
    void close()
    {
        std::vector<int> rest;
        for (std::size_t id = 0; id < open_.size(); ++id)
            if (open_[id].live())
                rest.push_back(int(id));
        std::sort(rest.begin(), rest.end(),
                  [this](int x, int y) { return open_[std::size_t(x)].order < open_[std::size_t(y)].order; });
        for (const int id : rest)
            finish(id, std::numeric_limits<int>::max());
        ends_.clear();
    }

private:
    // A line held as its points before the first segment (reversed) and
    // from it on, so that it grows at both ends in constant time.
    struct Open {
        ContourLine head;
        ContourLine tail;
        int row = -2;
        int order = 0;
        bool live() const { return !tail.empty() || !head.empty(); }
        const ContourPoint &first() const { return head.empty() ? tail.front() : head.back(); }
        const ContourPoint &last() const { return tail.empty() ? head.front() : tail.back(); }
        ContourLine points() const
        {
            ContourLine all(head.rbegin(), head.rend());
            all.insert(all.end(), tail.begin(), tail.end());
            return all;
        }
    };

    void touch(int id, int row)
    {
        Open &line = open_[std::size_t(id)];
        if (line.row != row) {
            line.row = row;
            current_.push_back(id);
        }
    }

    void finish(int id, int row)
    {
        finished_.push_back({open_[std::size_t(id)].points(), row});
        open_[std::size_t(id)] = Open{};
    }

    std::vector<TracedContour> &finished_;
    std::vector<Open> open_;
    std::vector<int> previous_;
    std::vector<int> current_;
    EndMap ends_;
};

// One cell (or quarter cell) with its four corners, none without data.
struct Cell {
    double x0, x1, y0, y1; // west, east, north, south
    double nw, ne, sw, se; // samples at the corners
    bool whole;            // a whole cell, not a quarter beside missing data
};

template <typename Emit>
void segmentsOf(const Cell &c, double level, const Emit &emit)
{
    const unsigned nw = level < nudged(level, c.nw) ? 1u : 0u;
    const unsigned sw = level < nudged(level, c.sw) ? 2u : 0u;
    const unsigned se = level < nudged(level, c.se) ? 4u : 0u;
    const unsigned ne = level < nudged(level, c.ne) ? 8u : 0u;
    const unsigned high = nw | sw | se | ne;
    if (high == 0 || high == 15)
        return;
    const auto north = [&] { return ContourPoint{crossing(level, c.x0, c.x1, c.nw, c.ne, c.whole), c.y0}; };
    const auto south = [&] { return ContourPoint{crossing(level, c.x0, c.x1, c.sw, c.se, c.whole), c.y1}; };
    const auto west = [&] { return ContourPoint{c.x0, crossing(level, c.y0, c.y1, c.nw, c.sw, c.whole)}; };
    const auto east = [&] { return ContourPoint{c.x1, crossing(level, c.y0, c.y1, c.ne, c.se, c.whole)}; };
    switch (high) {
    case 1: emit(north(), west()); break;
    case 2: emit(west(), south()); break;
    case 4: emit(south(), east()); break;
    case 8: emit(east(), north()); break;
    case 1 | 2: emit(north(), south()); break;
    case 2 | 4: emit(west(), east()); break;
    case 4 | 8: emit(south(), north()); break;
    case 8 | 1: emit(east(), west()); break;
    case 15 & ~1: emit(west(), north()); break;
    case 15 & ~2: emit(south(), west()); break;
    case 15 & ~4: emit(east(), south()); break;
    case 15 & ~8: emit(north(), east()); break;
    // Saddles: the north-west to south-east diagonal is always joined,
    // whatever the mean of the corners.
    case 1 | 4:
        emit(north(), east());
        emit(south(), west());
        break;
    case 2 | 8:
        emit(east(), north());
        emit(west(), south());
        break;
    default: break;
    }
}

inline double meanOf(double a, double b)
{
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return 0.5 * (a + b);
}

// The quarter cells around the valid corners of a cell with missing data.
template <typename Work>
void quartersOf(double x0, double y0, double nw, double ne, double sw, double se, const Work &work)
{
    const double xm = x0 + 0.5, x1 = x0 + 1.0, ym = y0 + 0.5, y1 = y0 + 1.0;
    double sum = 0;
    int valid = 0;
    for (const double v : {nw, ne, sw, se})
        if (!std::isnan(v)) {
            sum += v;
            ++valid;
        }
    const double centre = sum / valid;
    const double north = meanOf(nw, ne), south = meanOf(sw, se), west = meanOf(nw, sw), east = meanOf(ne, se);
    if (!std::isnan(nw))
        work(Cell{x0, xm, y0, ym, nw, north, west, centre, false});
    if (!std::isnan(ne))
        work(Cell{xm, x1, y0, ym, north, ne, centre, east, false});
    if (!std::isnan(sw))
        work(Cell{x0, xm, ym, y1, west, centre, sw, south, false});
    if (!std::isnan(se))
        work(Cell{xm, x1, ym, y1, centre, east, south, se, false});
}

// The floor of a level count, inline (the library's floor is a call on
// processors without rounding instructions).
inline long long floorOf(double t)
{
    if (!(std::fabs(t) < 1e15))
        return (long long)std::floor(t);
    const long long i = (long long)t;
    return i - (t < double(i) ? 1 : 0);
}

// A cell of a row of cells that may cross levels `from` … `to` (indices
// into the input's levels).
struct Candidate {
    int32_t column;
    int32_t from;
    int32_t to;
};

inline const float *rowOf(const ContourTraceInput &in, int r)
{
    return r >= 0 && r < in.rows ? in.samples + std::size_t(r) * std::size_t(in.columns) : nullptr;
}

inline double valueAt(const ContourTraceInput &in, const float *row, int column)
{
    if (!row || column < 0 || column >= in.columns)
        return missing;
    const float v = row[column];
    return std::isnan(v) || v == in.noData ? missing : double(v);
}

// For each sample of row `r`, the lowest and highest level (indices into
// the input's levels) it can take part in: level k can cross a cell only
// where its lowest sample is below the level and its highest at most
// `nearLevel` under it or above. The counts are widened by far more than
// their rounding, so no level is missed; the cells' own test decides.
// Samples without data (and those beyond the grid's edges, at both ends
// of the row) get an empty span, so that a cell's span covers its samples
// with data.
class LevelSpans {
public:
    explicit LevelSpans(const ContourTraceInput &in) : in_(in), low_(std::size_t(in.columns) + 2), high_(low_.size()) {}

    void ofRow(int r)
    {
        std::fill(low_.begin(), low_.end(), none);
        std::fill(high_.begin(), high_.end(), -none);
        const float *row = rowOf(in_, r);
        if (!row)
            return;
        const double origin = in_.origin, inverse = 1.0 / in_.step, first = double(in_.firstIndex);
        const double slack = std::fabs(origin) * std::fabs(inverse) * 1e-12 + 1e-9;
        const double top = double(in_.levelCount) + 1;
        for (int c = 0; c < in_.columns; ++c) {
            const float v = row[c];
            if (std::isnan(v) || v == in_.noData)
                continue;
            const double t0 = (double(v) - origin) * inverse, t1 = (double(v) + 2 * nearLevel - origin) * inverse;
            const double k0 = std::clamp(t0 - std::fabs(t0) * 1e-12 - slack - first, -2.0, top);
            const double k1 = std::clamp(t1 + std::fabs(t1) * 1e-12 + slack - first, -2.0, top);
            low_[std::size_t(c) + 1] = int32_t(floorOf(k0));
            high_[std::size_t(c) + 1] = int32_t(floorOf(k1));
        }
    }

    // Column c's span sits at c + 1.
    const int32_t *low() const { return low_.data(); }
    const int32_t *high() const { return high_.data(); }

private:
    static constexpr int32_t none = std::numeric_limits<int32_t>::max() / 2;
    const ContourTraceInput &in_;
    std::vector<int32_t> low_;
    std::vector<int32_t> high_;
};

// The cells of rows `from` … `to` − 1 whose samples span a level, into
// `listOf(row)`, once each whatever the number of levels.
template <typename Lists>
void candidatesOf(const ContourTraceInput &in, int from, int to, const Lists &listOf)
{
    LevelSpans first(in), second(in);
    LevelSpans *above = &first, *below = &second;
    above->ofRow(from);
    const int32_t last = int32_t(in.levelCount) - 1;
    for (int r = from; r < to; ++r) {
        below->ofRow(r + 1);
        std::vector<Candidate> &out = listOf(r);
        out.clear();
        const int32_t *lowA = above->low(), *lowB = below->low(), *highA = above->high(), *highB = below->high();
        // Cell c (from column c to c + 1) reads spans c + 1 and c + 2.
        for (int c = -1; c < in.columns; ++c) {
            const std::size_t i = std::size_t(c + 1);
            const int32_t low = std::min(std::min(lowA[i], lowA[i + 1]), std::min(lowB[i], lowB[i + 1])) + 1;
            const int32_t high = std::max(std::max(highA[i], highA[i + 1]), std::max(highB[i], highB[i + 1]));
            const int32_t k0 = std::max(low, int32_t(0)), k1 = std::min(high, last);
            if (k0 > k1)
                continue;
            out.push_back(Candidate{c, k0, k1});
        }
        std::swap(above, below);
    }
}

// The levels k ≡ share (mod shares), each with the lines it has open.
class Share {
public:
    Share(const ContourTraceInput &in, std::size_t share, std::size_t shares, std::vector<std::vector<TracedContour>> &out)
        : in_(in), share_(share), shares_(shares)
    {
        for (std::size_t k = share; k < in.levelCount; k += shares)
            lines_.emplace_back(out[k]);
    }

    // Works the candidate cells of row `r` (those without a level of the
    // share's passed over), then ends the row.
    void work(int r, const std::vector<Candidate> &cells)
    {
        if (lines_.empty())
            return;
        const float *above = rowOf(in_, r), *below = rowOf(in_, r + 1);
        const double y0 = r + 0.5;
        const long long s = (long long)shares_;
        for (const Candidate &cell : cells) {
            long long k = cell.from + ((long long)share_ - cell.from % s + s) % s;
            if (k > cell.to)
                continue;
            const int c = cell.column;
            const double nw = valueAt(in_, above, c), ne = valueAt(in_, above, c + 1);
            const double sw = valueAt(in_, below, c), se = valueAt(in_, below, c + 1);
            const double x0 = c + 0.5;
            const bool whole = !std::isnan(nw) && !std::isnan(ne) && !std::isnan(sw) && !std::isnan(se);
            for (; k <= cell.to; k += s) {
                const double level = in_.origin + double(in_.firstIndex + k) * in_.step;
                LevelLines &mine = lines_[std::size_t(k) / shares_];
                const auto add = [&](const ContourPoint &a, const ContourPoint &b) { mine.add(a, b, r); };
                if (whole)
                    segmentsOf(Cell{x0, x0 + 1.0, y0, y0 + 1.0, nw, ne, sw, se, true}, level, add);
                else
                    quartersOf(x0, y0, nw, ne, sw, se, [&](const Cell &quarter) { segmentsOf(quarter, level, add); });
            }
        }
        for (LevelLines &l : lines_)
            l.endRow(r);
    }

    void close()
    {
        for (LevelLines &l : lines_)
            l.close();
    }

private:
    const ContourTraceInput &in_;
    std::size_t share_;
    std::size_t shares_;
    std::vector<LevelLines> lines_;
};

} // namespace

std::vector<std::vector<TracedContour>> traceContours(const ContourTraceInput &input, std::size_t maxThreads)
{
    std::vector<std::vector<TracedContour>> out(input.levelCount);
    if (!input.samples || input.columns <= 0 || input.rows <= 0 || input.levelCount == 0)
        return out;
    const std::size_t shares = std::clamp<std::size_t>(maxThreads, 1, input.levelCount);
    std::vector<Share> work;
    work.reserve(shares);
    for (std::size_t share = 0; share < shares; ++share)
        work.emplace_back(input, share, shares, out);
    // The rows of cells are worked in strips of about a million cells a
    // share: the strip's candidate cells are found in bands of rows on
    // threads, then each share works them row by row. Memory beyond the
    // lines stays within a strip's candidates, one for each cell at most.
    // Every strip waits for its slowest thread twice, so the strips are as
    // large as that bound lets them be.
    const int strip = std::max(16, int((std::size_t(1) << 20) * shares / std::size_t(input.columns + 1)));
    std::vector<std::vector<Candidate>> candidates(std::size_t(std::min(strip, input.rows + 1)));
    for (int top = -1; top < input.rows; top += strip) {
        const int end = std::min(input.rows, top + strip);
        const std::size_t count = std::size_t(end - top);
        inBands(count, maxThreads > 1 ? 4 : count, [&](std::size_t from, std::size_t to) {
            candidatesOf(input, top + int(from), top + int(to),
                         [&](int r) -> std::vector<Candidate> & { return candidates[std::size_t(r - top)]; });
        });
        inBands(shares, 1, [&](std::size_t from, std::size_t to) {
            for (std::size_t share = from; share < to; ++share)
                for (std::size_t i = 0; i < count; ++i)
                    work[share].work(top + int(i), candidates[i]);
        });
    }
    for (Share &share : work)
        share.close();
    return out;
}

} // namespace vesk::geoprocessing
