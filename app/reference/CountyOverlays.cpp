/*
 * Reads boundary polygons from a GeoJSON file on a pool thread, drops repeated edges, and draws
 * the rest as dashes sized in screen pixels. The first switch-on starts the single load; its
 * result returns through a future watcher to loadFinished, which stores the areas and calls
 * refresh. From then on refresh works from the stored areas: it picks those in view, cuts their
 * pieces with dashPolyline and hands the same dashes to a casing layer and a line layer. The
 * worker shares only the cancel flag with the overlay, and the destructor sets it.
 */
#include "app/reference/CountyOverlays.h"

#include "base/BoundedJson.h"
#include "base/Slabs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace vesk::app::reference {

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kDegree = 0.017453292519943278;
const QString kCasingLayer = QStringLiteral("County / Provincial lines casing");
const QString kLineLayer = QStringLiteral("County / Provincial lines");

using Point = std::pair<double, double>;
using Polyline = std::vector<Point>;

// "data/boundaries.geojson" beside the program, else in the build's data folder.
QString countyDataPath()
{
    const QString name = QStringLiteral("boundaries.geojson");
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/") + name);
    if (QFileInfo::exists(beside))
        return beside;
    return QDir(QStringLiteral(VESK_BUILD_DATA_DIR)).filePath(name);
}

struct PointHash {
    std::size_t operator()(const Point &p) const noexcept
    {
        constexpr std::uint64_t golden = 0x9e3779b97f4a7c15ull;
        const std::uint64_t a = std::bit_cast<std::uint64_t>(p.first);
        const std::uint64_t b = std::bit_cast<std::uint64_t>(p.second);
        return std::hash<std::uint64_t>{}(a ^ (b + golden + (a << 6) + (a >> 2)));
    }
};

double coordinate(const nlohmann::json &value)
{
    // Tested first because get<double> throws on a string or null. The position keeps its place in
    // the ring, with 0 for the unusable coordinate.
    if (!value.is_number())
        return 0.0;
    const double v = value.get<double>();
    return std::isfinite(v) ? v : 0.0;
}

// One ring's positions into `ring`, widening the area's bounds by each.
void readRing(const nlohmann::json &positions, CountyShape &shape, std::vector<Polyline> &rings)
{
    if (!positions.is_array())
        return;
    Polyline ring;
    ring.reserve(positions.size());
    for (const nlohmann::json &position : positions) {
        if (!position.is_array() || position.size() < 2)
            continue;
        const double lon = coordinate(position[0]);
        const double lat = coordinate(position[1]);
        shape.minLon = std::min(shape.minLon, lon);
        shape.maxLon = std::max(shape.maxLon, lon);
        shape.minLat = std::min(shape.minLat, lat);
        shape.maxLat = std::max(shape.maxLat, lat);
        ring.emplace_back(lon, lat);
    }
    // The bounds keep what a dropped ring added to them, so they may be wider than the outline.
    // refresh uses them only to pass over areas, so the cost is some extra work and no lost line.
    if (ring.size() >= 3)
        rings.push_back(std::move(ring));
}

// Flat-earth length, good for short edges: degrees of longitude shrink with the cosine of the mean
// latitude. At 60 degrees one degree east is 0.5 * 111320 = 55660 metres.
double segmentMetres(const Point &p, const Point &q)
{
    return std::hypot(std::cos(((p.second + q.second) * 0.5) * kDegree) * 111320.0 * (q.first - p.first),
                      111320.0 * (q.second - p.second));
}

bool inBox(const Point &p, const base::GeoBox &box)
{
    return p.first >= box.west && p.first <= box.east && p.second >= box.south && p.second <= box.north;
}

// The part of the straight run from `from` to `to` (t from 0 to 1) inside
// the box, as [t0, t1]; false when it misses the box.
bool clipToBox(const Point &from, const Point &to, const base::GeoBox &box, double &t0, double &t1)
{
    // The whole segment is the starting range, which clipToSlabs then narrows; t0 and t1 are both
    // input and output there.
    t0 = 0.0;
    t1 = 1.0;
    return base::clipToSlabs<2>({from.first, from.second}, {to.first - from.first, to.second - from.second},
                                {box.west, box.south}, {box.east, box.north}, t0, t1);
}

// Relaxed order is enough because the flag only asks for a stop and no other data is published
// through it. A null flag means the work can't be cancelled.
bool isSet(const std::atomic<bool> *flag) { return flag && flag->load(std::memory_order_relaxed); }

} // namespace

CountyOverlays::CountyOverlays(workbench::GisWorkbench *workbench, globe::GlobeView *globe, QObject *parent)
    : CountyOverlays(hooksFor(workbench, globe), countyDataPath(), parent)
{}

CountyOverlays::CountyOverlays(OverlayHooks hooks, QString dataPath, QObject *parent)
    : ReferenceOverlay(std::move(hooks), 350, parent), m_dataPath(std::move(dataPath))
{
    connect(&m_loadWatcher, &QFutureWatcher<LoadResult>::finished, this, &CountyOverlays::loadFinished);
}

CountyOverlays::~CountyOverlays()
{
    // The worker is not waited for: it stops at its next step and its
    // result, if any, goes with the future.
    m_cancelled->store(true, std::memory_order_relaxed);
}

void CountyOverlays::setEnabled(bool on)
{
    m_enabled = on;
    if (!on) {
        removeLines();
        return;
    }
    // load returns false only when an earlier read ended without areas, so a later switch-on falls
    // back to off. During a read nothing is drawn here, as loadFinished calls refresh itself.
    if (!load())
        m_enabled = false;
    else if (!m_loading)
        refresh();
}

void CountyOverlays::removeLines()
{
    m_hooks.removeLiveLayer(kCasingLayer);
    m_hooks.removeLiveLayer(kLineLayer);
}

// Whether areas are loaded or being read; the first call starts the read.
bool CountyOverlays::load()
{
    // One attempt per overlay: a read that gave nothing is not repeated, even if the file turns up
    // later.
    if (m_loadAttempted)
        return m_loading || !m_counties.empty();
    m_loadAttempted = true;
    m_loading = true;
    // QPromise can only be moved; the shared pointer makes the task below copyable and keeps the
    // promise alive until the worker has finished it.
    auto promise = std::make_shared<QPromise<LoadResult>>();
    promise->start();
    m_loadWatcher.setFuture(promise->future());
    // The task captures the path and the flag by value and never `this`, so it may outlive the
    // overlay. Capturing a member by reference would break that.
    QThreadPool::globalInstance()->start([promise, path = m_dataPath, cancelled = m_cancelled] {
        promise->addResult(std::make_shared<std::vector<CountyShape>>(loadCounties(path, cancelled.get())));
        promise->finish();
    });
    return true;
}

void CountyOverlays::loadFinished()
{
    m_loading = false;
    const QFuture<LoadResult> future = m_loadWatcher.future();
    // The count is tested first because a future without a result must not be asked for one. The
    // areas are moved out of the shared vector, so the future holds an emptied one afterwards.
    if (future.resultCount() > 0 && future.result())
        m_counties = std::move(*future.result());
    if (m_counties.empty()) {
        // A file that is absent, unreadable, too large or holds no usable
        // area is said the same way: the lines are not installed.
        emit message(QStringLiteral("County and provincial lines are not installed: %1 is missing.")
                         .arg(QDir::toNativeSeparators(m_dataPath)));
        m_enabled = false;
        return;
    }
    // Drawn now when still on; this is also the refresh asked for while
    // the file was read.
    refresh();
}

std::vector<CountyShape> CountyOverlays::loadCounties(const QString &path, const std::atomic<bool> *cancelled)
{
    std::vector<CountyShape> counties;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return counties;
    // The extra byte reveals a file that grew after its size was asked: readCounties sees more
    // than kMaxFileBytes and refuses the text, where a plain cut would pass as a whole file.
    const QByteArray text = file.read(kMaxFileBytes + 1);
    if (isSet(cancelled))
        return counties;
    counties = readCounties(text, cancelled);
    removeSharedEdges(counties, cancelled);
    // A cancelled removeSharedEdges leaves the later areas untouched, so the half-done list is
    // thrown away.
    if (isSet(cancelled))
        return {};
    // An area whose edges all belong to earlier ones has no pieces left and would never draw
    // anything.
    std::erase_if(counties, [](const CountyShape &shape) { return shape.pieces.empty(); });
    counties.shrink_to_fit();
    return counties;
}

std::vector<CountyShape> CountyOverlays::readCounties(const QByteArray &text, const std::atomic<bool> *cancelled)
{
    std::vector<CountyShape> counties;
    if (text.size() > kMaxFileBytes)
        return counties;
    const auto document = base::parseBoundedJson(std::string_view(text.constData(), std::size_t(text.size())));
    if (!document || !document->is_object() || isSet(cancelled))
        return counties;
    const auto features = document->find("features");
    if (features == document->end() || !features->is_array())
        return counties;
    // Only a head start, capped so that a file of countless tiny features can't claim a huge block
    // at once; the vector still grows past it.
    counties.reserve(std::min(features->size(), kMaxReserved));
    for (const nlohmann::json &feature : *features) {
        if (isSet(cancelled))
            return {};
        if (!feature.is_object())
            continue;
        const auto geometry = feature.find("geometry");
        if (geometry == feature.end() || !geometry->is_object())
            continue;
        const auto type = geometry->find("type");
        const auto coordinates = geometry->find("coordinates");
        if (type == geometry->end() || !type->is_string() || coordinates == geometry->end() || !coordinates->is_array())
            continue;
        CountyShape shape;
        // A missing or non-text name leaves the label empty, and the area is still kept.
        if (const auto properties = feature.find("properties"); properties != feature.end() && properties->is_object())
            if (const auto name = properties->find("County"); name != properties->end() && name->is_string())
                shape.name = QString::fromStdString(name->get<std::string>());
        std::vector<Polyline> rings;
        const std::string &kind = type->get_ref<const std::string &>();
        // A Polygon holds rings, and a MultiPolygon holds polygons that hold rings. Holes are read
        // like outer rings, since only outlines are drawn.
        if (kind == "Polygon") {
            for (const nlohmann::json &ring : *coordinates)
                readRing(ring, shape, rings);
        } else if (kind == "MultiPolygon") {
            for (const nlohmann::json &polygon : *coordinates)
                if (polygon.is_array())
                    for (const nlohmann::json &ring : polygon)
                        readRing(ring, shape, rings);
        }
        if (rings.empty())
            continue;
        shape.pieces = std::move(rings);
        counties.push_back(std::move(shape));
    }
    return counties;
}

void CountyOverlays::removeSharedEdges(std::vector<CountyShape> &counties, const std::atomic<bool> *cancelled)
{
    // Both tables live across all areas, which is what lets an edge of one area be recognised in a
    // later one. The order of the areas therefore decides who keeps a shared border.
    std::unordered_map<Point, std::uint32_t, PointHash> numbers;
    std::unordered_set<std::uint64_t> drawn;
    // The table's size is read before the insertion, so new points are numbered 0, 1, 2 and so on;
    // a known point keeps its first number.
    auto numberOf = [&numbers](const Point &p) { return numbers.try_emplace(p, std::uint32_t(numbers.size())).first->second; };
    for (CountyShape &county : counties) {
        if (isSet(cancelled))
            return;
        std::vector<Polyline> pieces;
        for (const Polyline &ring : county.pieces) {
            Polyline run;
            for (std::size_t i = 1; i < ring.size(); ++i) {
                const std::uint32_t a = numberOf(ring[i - 1]);
                const std::uint32_t b = numberOf(ring[i]);
                if (a == b)
                    continue;
                // The smaller number goes in the high half, so points 7 and 3 give the same key in
                // either direction. Neighbours may trace a common border in opposite directions.
                const std::uint64_t key = (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
                if (drawn.insert(key).second) {
                    if (run.empty())
                        run.push_back(ring[i - 1]);
                    run.push_back(ring[i]);
                } else {
                    // A known edge ends the run. For a ring A, B, C, D, A whose edge B-C was met
                    // before, the pieces are A-B and C-D-A.
                    if (run.size() >= 2)
                        pieces.push_back(std::move(run));
                    // A moved-from vector has unspecified contents; clearing makes it a proper
                    // empty run, which the next new edge starts with its own first point.
                    run.clear();
                }
            }
            if (run.size() >= 2)
                pieces.push_back(std::move(run));
        }
        county.pieces = std::move(pieces);
    }
}

void CountyOverlays::dashPolyline(const Polyline &piece, double dash, double gap, const base::GeoBox &box,
                                  std::vector<Polyline> &out)
{
    // The comparisons are negated so that NaN is refused too. A dash above zero keeps the period
    // positive, which the division further down needs; a gap of zero is allowed.
    if (!(dash > 0.0) || !(gap >= 0.0) || !std::isfinite(dash + gap))
        return;
    const double period = dash + gap;
    bool drawing = true;
    double remaining = dash;
    Polyline current;
    auto emitDash = [&] {
        if (current.size() >= 2 && std::any_of(current.begin(), current.end(), [&box](const Point &p) { return inBox(p, box); }))
            out.push_back(current);
    };
    for (std::size_t i = 1; i < piece.size(); ++i) {
        Point p = piece[i - 1];
        const Point &q = piece[i];
        double length = segmentMetres(p, q);
        if (!(length > 0.0) || !std::isfinite(length))
            continue;
        // Needed only for the first usable segment: a dash begun inside the loop already has its
        // starting point.
        if (drawing && current.empty())
            current.push_back(p);
        // Each turn moves p to the next change between dash and gap. With dash 35, gap 30 and a
        // segment of 90, changes fall at 35 and 65; the last 25 metres use up part of a dash, and
        // 10 are left for the next segment.
        while (remaining < length) {
            const double f = remaining / length;
            p = {p.first + (q.first - p.first) * f, p.second + (q.second - p.second) * f};
            current.push_back(p);
            length -= remaining;
            if (drawing) {
                emitDash();
                current.clear();
                drawing = false;
                remaining = gap;
                // A gap begins. Whole periods (gap and dash) of this segment
                // that lie before the box or after it draw nothing; pass over
                // them at once, so that a long run at a fine scale costs no
                // more than the part of it in view.
                if (length > 3.0 * period) {
                    double t0 = 0.0, t1 = 0.0;
                    double skipUpTo = length - period; // stay one period before q
                    // If the box is hit ahead, the skip aims one period before the entry point,
                    // otherwise one before q. Testing t1 * length leaves out a run that touches
                    // the box only at p itself.
                    if (clipToBox(p, q, box, t0, t1) && t1 * length > 0.0) {
                        const double before = t0 * length - period;
                        skipUpTo = before > 0.0 ? before : 0.0;
                    }
                    // Skipping whole periods keeps the phase, so `remaining` is still one full
                    // gap. With period 65, 1000 metres left and the box missed, 935 / 65 floors to
                    // 14, less one is 13: 845 metres are passed over and 155 walked.
                    const double periods = std::floor(skipUpTo / period) - 1.0;
                    if (periods >= 1.0) {
                        const double skipped = periods * period;
                        const double g = skipped / length;
                        p = {p.first + (q.first - p.first) * g, p.second + (q.second - p.second) * g};
                        length -= skipped;
                    }
                }
            } else {
                drawing = true;
                remaining = dash;
            }
        }
        remaining -= length;
        // Adding q lets a dash bend round the vertex and go on into the next segment.
        if (drawing)
            current.push_back(q);
        else
            current.clear();
    }
    // The last dash may be cut short by the end of the piece and is still handed over.
    if (drawing)
        emitDash();
}

void CountyOverlays::refresh()
{
    // While the file is read there is nothing to draw; the lines are drawn
    // when it arrives.
    if (!m_enabled || m_loading)
        return;
    const double metresPerPixel = m_hooks.metresPerPixel();
    const double latitude = m_hooks.target().first;
    const std::optional<base::GeoBox> ground = m_hooks.groundBox();
    // Without a scale or visible ground the timer is started again, up to 40 times in a row, or
    // about 14 seconds at 350 ms. A refresh that gets both resets the count.
    if (!(metresPerPixel > 0.0) || !ground) {
        if (m_retries < kMaxRetries) {
            ++m_retries;
            m_refreshTimer.start();
        }
        return;
    }
    m_retries = 0;
    // Inverts the Web Mercator scale, where 156543.03392 is metres per pixel at zoom 0 on the
    // equator. About 4892 metres per pixel there is zoom 5; at 60 degrees latitude it takes half
    // that.
    const double zoom = std::log2(std::cos(latitude * kPi / 180.0) * 156543.03392 / metresPerPixel);
    if (zoom < 5.0) {
        removeLines();
        return;
    }
    // Pixels become ground metres at the current scale: at 10 metres per pixel a dash is 35 metres
    // and a gap 30. A new scale therefore needs all dashes cut again.
    const double dash = 3.5 * metresPerPixel;
    const double gap = 3.0 * metresPerPixel;
    const base::GeoBox &view = *ground;
    const double widenX = 0.2 * (view.east - view.west);
    const double widenY = 0.2 * (view.north - view.south);
    // dashPolyline keeps a dash only if one of its points is in the box, so a fifth more on each
    // side also keeps dashes that start just outside the view and reach into it.
    const base::GeoBox dashBox{view.south - widenY, view.west - widenX, view.north + widenY, view.east + widenX};

    std::vector<vesk::gis::document::LiveLine> lines;
    for (const CountyShape &county : m_counties) {
        // A cheap test on the stored bounds spares distant areas the dashing; bounds that just
        // touch the view still count as meeting it.
        if (view.west > county.maxLon || county.minLon > view.east || view.south > county.maxLat || county.minLat > view.north)
            continue;
        vesk::gis::document::LiveLine line;
        for (const Polyline &piece : county.pieces)
            dashPolyline(piece, dash, gap, dashBox, line.paths);
        if (line.paths.empty())
            continue;
        line.label = county.name;
        lines.push_back(std::move(line));
    }
    // Both layers get the same dashes, so the 2.9 wide dark casing and the 1.3 wide white line
    // break at the same places.
    m_hooks.setLiveLines(kCasingLayer, lines, QColor(0, 0, 0, 102), 2.9, false);
    m_hooks.setLiveLines(kLineLayer, lines, QColor(255, 255, 255, 204), 1.3, false);
}

} // namespace vesk::app::reference
