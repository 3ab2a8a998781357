// The address overlay's offline save: every zoom-14 tile of a box brought
// into the disk cache, a few fetches at a time.

#include "app/reference/AddressOverlays.h"

#include "base/WebMercator.h"

#include <algorithm>
#include <utility>

namespace vesk::app::reference {

namespace {

// The zoom-14 columns and rows of a box, each held to the grid.
struct TileSpan {
    int x0, x1, y0, y1;
};

TileSpan spanOf(double south, double west, double north, double east)
{
    constexpr int last = (1 << AddressOverlays::kZoom) - 1;
    const int z = AddressOverlays::kZoom;
    return {std::clamp(base::lonToTileX(west, z), 0, last), std::clamp(base::lonToTileX(east, z), 0, last),
            std::clamp(base::latToTileY(north, z), 0, last), std::clamp(base::latToTileY(south, z), 0, last)};
}

} // namespace

int AddressOverlays::tilesInBox(double south, double west, double north, double east)
{
    const TileSpan s = spanOf(south, west, north, east);
    // An inverted box covers nothing (a product of two negative spans would
    // otherwise count as tiles).
    if (s.x1 < s.x0 || s.y1 < s.y0)
        return 0;
    return (s.y1 - s.y0 + 1) * (s.x1 - s.x0 + 1);
}

void AddressOverlays::saveArea(double south, double west, double north, double east, std::function<void(int, int)> progress,
                               std::function<void(int, int, const QString &)> done)
{
    cancelSave();
    const int n = tilesInBox(south, west, north, east);
    if (n > kMaxSaveTiles) {
        if (done)
            done(
                0, n,
                QStringLiteral("the area is too large for address points (%1 tiles; the limit is %2)").arg(n).arg(kMaxSaveTiles));
        return;
    }
    m_saveRunning = true;
    m_saveQueue.clear();
    const TileSpan s = spanOf(south, west, north, east);
    m_saveQueue.reserve(std::size_t(n));
    for (int x = s.x0; x <= s.x1; ++x)
        for (int y = s.y0; y <= s.y1; ++y)
            m_saveQueue.push_back({x, y});
    m_saveTotal = std::int32_t(m_saveQueue.size());
    m_saveProcessed = m_saveSucceeded = m_saveInFlight = 0;
    m_saveProgress = std::move(progress);
    m_saveDone = std::move(done);
    ++m_saveGeneration;
    maybeRecheckRelease();
    pumpSave();
}

void AddressOverlays::cancelSave()
{
    if (!m_saveRunning)
        return;
    m_saveRunning = false;
    m_saveQueue.clear();
    ++m_saveGeneration;
}

void AddressOverlays::pumpSave()
{
    // Called again from inside a fetch that answered at once (a tile on
    // disk), or from a callback that starts a new save: the loop below
    // picks the work up, so 40,000 cached tiles never nest.
    if (m_savePumping) {
        m_saveRepump = true;
        return;
    }
    m_savePumping = true;
    do {
        m_saveRepump = false;
        if (!m_saveRunning)
            break;
        if (m_saveQueue.empty() && m_saveInFlight == 0) {
            m_saveRunning = false;
            const int failed = m_saveTotal - m_saveSucceeded;
            const QString text = failed < 1 ? QString() : QStringLiteral("%1 tiles could not be fetched").arg(failed);
            // The job is over before its callback runs: a save started from
            // it is a job of its own.
            const auto done = std::exchange(m_saveDone, {});
            m_saveProgress = {};
            if (done)
                done(m_saveSucceeded, m_saveTotal, text);
            continue;
        }
        while (m_saveRunning && m_saveInFlight < kSaveFetches && !m_saveQueue.empty()) {
            const TileKey key = m_saveQueue.back();
            m_saveQueue.pop_back();
            ++m_saveInFlight;
            const std::int32_t generation = m_saveGeneration;
            fetchTile(key, [this, generation](const QByteArray &bytes, bool absent) { saveAnswered(generation, bytes, absent); });
        }
    } while (m_saveRepump);
    m_savePumping = false;
}

void AddressOverlays::saveAnswered(std::int32_t generation, const QByteArray &bytes, bool absent)
{
    if (generation != m_saveGeneration)
        return;
    --m_saveInFlight;
    ++m_saveProcessed;
    if (absent || !bytes.isEmpty())
        ++m_saveSucceeded;
    if (m_saveProgress) {
        // The callback may stop or replace this job.
        const auto progress = m_saveProgress;
        progress(m_saveProcessed, m_saveTotal);
    }
    pumpSave();
}

} // namespace vesk::app::reference
