#pragma once

// The contacts' markers on the map ("tak-ball" symbols for the team, grey
// for contacts that stopped reporting), kept in the roster's order and
// made again only for the contacts a take of the team model's changes
// names: the list the map is handed is ready at every refresh, and the
// work of a take is O(changed) when no uid came or went, O(n) when some
// did or every contact changed. Markers new to the map join it at the
// pacer's pace (MarkerPacer); those on it always stay.
//
// Bounds: one marker a contact of the team model (TeamModel::kMaxContacts)
// and at most kMaxSymbols symbol texts kept for reuse.
//
// Not thread-safe: the GUI thread owns it.

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "app/team/MarkerPacer.h"
#include "app/team/TakContact.h"
#include "app/team/TeamModel.h"
#include "gis/document/LiveItems.h"

namespace vesk::app::team {

class RosterMarkers {
public:
    static constexpr std::size_t kMaxSymbols = 64;

    // The marker of one contact; `stale` is the colour of those that
    // stopped reporting.
    vesk::gis::document::LivePoint markerOf(const TakContact &contact, const QString &stale);

    // The markers follow one take of the model's changes, made right after
    // the take (its records are read).
    void follow(const TeamModel &model, const TeamModel::Changes &changes, const QString &stale);
    // The markers the map is handed at this refresh: those on it and the
    // new ones the pacer lets join. Valid until the next call.
    const std::vector<vesk::gis::document::LivePoint> &admit();
    // The map took `ms` for the last list.
    void took(qint64 ms) { m_pacer.took(ms); }
    // Some markers were held back at the last admit.
    bool waiting() const { return m_pacer.waiting(); }
    std::size_t size() const { return m_points.size(); }

private:
    void rebuild(const TeamModel &model, const QString &stale);
    const QString &symbol(int kind, const QString &colour);

    // The uid and marker of each contact, in uid order, and whether the
    // marker is on the map.
    std::vector<QString> m_uids;
    std::vector<vesk::gis::document::LivePoint> m_points;
    std::vector<char> m_onMap;
    std::size_t m_onMapCount = 0;
    std::vector<vesk::gis::document::LivePoint> m_paced;
    MarkerPacer m_pacer;
    std::map<std::pair<int, QString>, QString> m_symbols;
};

} // namespace vesk::app::team
