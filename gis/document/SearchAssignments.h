#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace vesk::gis::document {

namespace assignment {
// The local user as the assignment workflow knows them.
struct Me {
    QString callsign;
    QString team;
};
} // namespace assignment

// The next step the assigned team can take itself.
struct AssignmentAction {
    QString nextStatus;
    QString buttonText;
};

// "Draft", "Prepared", "Assigned", "Acknowledged", "In Progress", "Completed".
const QStringList &assignmentStatuses();
// Exactly "Acknowledged", "In Progress" or "Completed".
bool isAcknowledgedOrLater(const QString &status);
// The choice lists of assignment properties, keyed by lower-cased field name
// ("resource", "priority", "status", "podterrain", "podveg", "podresp").
const QMap<QString, QStringList> &assignmentChoices();

// The trimmed text; "Unknown" becomes empty.
QString cleanCallsign(const QString &text);
// The name recorded as having acknowledged: the clean callsign, else the team.
QString acknowledgerName(const vesk::gis::document::assignment::Me &me);
// Whether the trimmed assignee names me: my clean callsign or my trimmed
// team, ignoring case; never for an empty assignee or empty identity.
bool isAssignedToMe(const QString &assignee, const vesk::gis::document::assignment::Me &me);
// The assignee's next step from this status, when the assignee is me.
std::optional<AssignmentAction> nextAssignmentAction(const QString &status, const QString &assignee,
                                                     const vesk::gis::document::assignment::Me &me);
// The one-line status of an assignment; empty for no line. acknowledgedAt is
// ISO 8601 and shown as local "HH:mm".
QString assignmentStatusText(const QString &status, const QString &assignee, const QString &acknowledgedBy,
                             const QString &acknowledgedAt);
// Now in UTC as ISO 8601 with milliseconds and a trailing "Z".
QString assignmentTimestampNow();

} // namespace vesk::gis::document
