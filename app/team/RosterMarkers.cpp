/*
 * Keeps one marker per contact in parallel vectors (uid, point, on-map flag) indexed by the
 * model's row. follow brings them up to date, patching rows or rebuilding all; admit then picks
 * what the map gets and sets the flags. The flags, not the pacer's key sets, say what is on the
 * map, so only the pacer's count of new markers is used.
 */
#include "app/team/RosterMarkers.h"

namespace vesk::app::team {

namespace {

enum SymbolKind { Stale, Ball, BallBar };

} // namespace

const QString &RosterMarkers::symbol(int kind, const QString &colour)
{
    // The colours come from a peer: the texts kept for reuse are bounded.
    const auto key = std::make_pair(kind, colour);
    if (const auto found = m_symbols.find(key); found != m_symbols.end())
        return found->second;
    // Clearing ends every reference handed out before, so a result must be used before the next
    // call.
    if (m_symbols.size() >= kMaxSymbols)
        m_symbols.clear();
    const QString name = kind == BallBar ? QStringLiteral("tak-ball-bar") : QStringLiteral("tak-ball");
    return m_symbols.emplace(key, QStringLiteral("%1:%2").arg(name, colour)).first->second;
}

vesk::gis::document::LivePoint RosterMarkers::markerOf(const TakContact &c, const QString &stale)
{
    vesk::gis::document::LivePoint marker;
    marker.lat = c.latitude;
    marker.lon = c.longitude;
    marker.label = c.name;
    marker.detail = c.label;
    // A stale contact gets neither its own colour nor a heading, whatever its course.
    if (c.isStale) {
        marker.colour = stale;
        marker.symbol = symbol(Stale, stale);
        return marker;
    }
    marker.colour = c.colour;
    if (c.label == QLatin1String("Team member") || c.colour == QLatin1String("#00ffff")) {
        // The bar needs a course and a platform that does not begin with WinTAK in any case;
        // otherwise the plain ball goes without a heading.
        const bool bar = c.course && !c.platform.startsWith(QLatin1String("WinTAK"), Qt::CaseInsensitive);
        marker.symbol = symbol(bar ? BallBar : Ball, c.colour);
        if (bar)
            marker.heading = c.course;
    }
    return marker;
}

void RosterMarkers::follow(const TeamModel &model, const TeamModel::Changes &changes, const QString &stale)
{
    if (changes.rowsAdded || changes.rowsRemoved || changes.allContacts) {
        rebuild(model, stale);
        return;
    }
    // Rows still match here because no uid came or went. The on-map flags stay untouched, so a
    // changed marker is not paced again.
    for (std::size_t i = 0; i < changes.rows.size(); ++i) {
        const std::size_t row = std::size_t(changes.rows[i]);
        if (row < m_points.size())
            m_points[row] = markerOf(*changes.records[i], stale);
    }
}

void RosterMarkers::rebuild(const TeamModel &model, const QString &stale)
{
    // Both in uid order: one walk keeps what is on the map for the uids
    // that stay.
    std::vector<QString> uids;
    std::vector<vesk::gis::document::LivePoint> points;
    std::vector<char> onMap;
    uids.reserve(model.contacts().size());
    points.reserve(model.contacts().size());
    onMap.reserve(model.contacts().size());
    m_onMapCount = 0;
    std::size_t old = 0;
    for (const auto &[uid, c] : model.contacts()) {
        // With a, b, d on the map and contacts a, c, d, the walk keeps a, passes b, finds c new
        // and keeps d, so the count ends at 2. It relies on both lists having the same order.
        while (old < m_uids.size() && m_uids[old] < uid)
            ++old;
        const bool shown = old < m_uids.size() && m_uids[old] == uid && m_onMap[old];
        uids.push_back(uid);
        points.push_back(markerOf(c, stale));
        onMap.push_back(shown ? 1 : 0);
        m_onMapCount += shown ? 1 : 0;
    }
    m_uids = std::move(uids);
    m_points = std::move(points);
    m_onMap = std::move(onMap);
}

const std::vector<vesk::gis::document::LivePoint> &RosterMarkers::admit()
{
    m_pacer.begin();
    if (m_onMapCount == m_points.size()) {
        // Ending an empty round still resets the pacer's waiting state.
        m_pacer.end();
        m_paced.clear();
        return m_points;
    }
    // Some are new to the map: those on it and as many new ones as the
    // pacer allows, in order.
    m_paced.clear();
    for (std::size_t row = 0; row < m_points.size(); ++row) {
        if (!m_onMap[row]) {
            // Goes on rather than stopping, since later rows may already be on the map and must
            // stay in the list. With 40 new rows and an allowance of 32, 8 wait for a later call.
            if (!m_pacer.admitNew())
                continue;
            m_onMap[row] = 1;
            ++m_onMapCount;
        }
        m_paced.push_back(m_points[row]);
    }
    m_pacer.end();
    return m_paced;
}

} // namespace vesk::app::team
