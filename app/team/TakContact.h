#pragma once

// One heard teammate, detection or marker of the team pane's roster, and
// the texts the roster shows for ages and last-seen times.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace vesk::app::team {

struct TakContact {
    QString uid;
    QString name;  // callsign, or the uid
    QString label; // "Team member", an affiliation, a detection label or "Marker"
    double latitude = 0;
    double longitude = 0;
    QString colour;
    qint64 lastSeenMs = 0;
    qint64 staleAtMs = 0; // 0 or less: never stale
    bool heardOverServer = false;
    bool heardLocally = false;
    QString endpoint;
    // The endpoint as last heard over nearby TAK (empty when it came only by
    // another path): the one map items and deletes go to by TCP.
    QString nearbyEndpoint;
    QString platform;
    std::optional<double> course;
    bool isTrack = false;
    bool isStale = false;
    QString mediaUrl;
    QString sensor;
    double score = 1.0;
};

// A teammate rather than a detection or marker: a device that gave its
// endpoint or platform, or a report labelled "Team member".
bool isTeamContact(const TakContact &contact);

// One team contact as the Team Sync pane lists it.
struct TakContactEntry {
    QString uid;
    QString name;
    QString transport;
    qint64 lastSeenMs = 0;
    double latitude = 0;
    double longitude = 0;
    bool isStale = false;
};

// "%1 s" up to 59 s (0 for negative spans), "%1 min", from an hour "%1 h".
QString ageText(qint64 ms);
// "last seen HH:mm" on the same local day as `nowMs`, else
// "last seen MMM d HH:mm" (the month in the default locale).
QString lastSeenText(qint64 lastMs, qint64 nowMs);

} // namespace vesk::app::team
