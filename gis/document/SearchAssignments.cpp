/*
 * Holds the rules for search assignments: the allowed values, who an assignment belongs to, the
 * next step offered and the status sentence shown. The person's callsign and team are cleaned
 * first and then compared with the assignee, and only a match lets nextAssignmentAction offer a
 * step. Statuses are plain texts compared exactly, so their spelling must be the same in every
 * function here.
 */
#include "gis/document/SearchAssignments.h"

#include <QDateTime>

namespace vesk::gis::document {

const QStringList &assignmentStatuses()
{
    static const QStringList statuses = {QStringLiteral("Draft"),       QStringLiteral("Prepared"),
                                         QStringLiteral("Assigned"),    QStringLiteral("Acknowledged"),
                                         QStringLiteral("In Progress"), QStringLiteral("Completed")};
    return statuses;
}

// Tests the three names directly and not their place in assignmentStatuses, so a status added to
// that list must be considered here too.
bool isAcknowledgedOrLater(const QString &status)
{
    return status == QLatin1String("Acknowledged") || status == QLatin1String("In Progress") ||
           status == QLatin1String("Completed");
}

const QMap<QString, QStringList> &assignmentChoices()
{
    // Built once on the first call and then shared. The "status" entry takes its list from
    // assignmentStatuses, so the two cannot drift apart.
    static const QMap<QString, QStringList> choices = [] {
        const QStringList lmh = {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")};
        QMap<QString, QStringList> map;
        map.insert(QStringLiteral("resource"),
                   {QStringLiteral("Ground"), QStringLiteral("Air"), QStringLiteral("K9"), QStringLiteral("Mounted"),
                    QStringLiteral("Watercraft"), QStringLiteral("ATV/UTV"), QStringLiteral("Equestrian"),
                    QStringLiteral("Drone")});
        map.insert(QStringLiteral("priority"),
                   {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High"), QStringLiteral("Immediate")});
        map.insert(QStringLiteral("status"), assignmentStatuses());
        map.insert(QStringLiteral("podterrain"), lmh);
        map.insert(QStringLiteral("podveg"), lmh);
        map.insert(QStringLiteral("podresp"), lmh);
        return map;
    }();
    return choices;
}

QString cleanCallsign(const QString &text)
{
    const QString trimmed = text.trimmed();
    // " Unknown " counts as no callsign, while "unknown" is kept because the comparison is
    // case-sensitive.
    return trimmed == QLatin1String("Unknown") ? QString() : trimmed;
}

QString acknowledgerName(const vesk::gis::document::assignment::Me &me)
{
    const QString callsign = cleanCallsign(me.callsign);
    // Can still be empty when neither a callsign nor a team is set.
    return callsign.isEmpty() ? me.team.trimmed() : callsign;
}

bool isAssignedToMe(const QString &assignee, const vesk::gis::document::assignment::Me &me)
{
    const QString who = assignee.trimmed();
    // An assignment without an assignee belongs to nobody.
    if (who.isEmpty())
        return false;
    const QString callsign = cleanCallsign(me.callsign);
    const QString team = me.team.trimmed();
    // Either name is enough: the assignee "team 2 " matches the team "Team 2". Empty names are
    // left out of the comparison.
    return (!callsign.isEmpty() && who.compare(callsign, Qt::CaseInsensitive) == 0) ||
           (!team.isEmpty() && who.compare(team, Qt::CaseInsensitive) == 0);
}

std::optional<AssignmentAction> nextAssignmentAction(const QString &status, const QString &assignee,
                                                     const vesk::gis::document::assignment::Me &me)
{
    if (!isAssignedToMe(assignee, me))
        return std::nullopt;
    // The steps run from Assigned through Acknowledged and In Progress to Completed, one per call.
    // Other statuses, such as Draft or Completed, offer nothing.
    if (status == QLatin1String("Assigned"))
        return AssignmentAction{QStringLiteral("Acknowledged"), QStringLiteral("Acknowledge")};
    if (status == QLatin1String("Acknowledged"))
        return AssignmentAction{QStringLiteral("In Progress"), QStringLiteral("Start")};
    if (status == QLatin1String("In Progress"))
        return AssignmentAction{QStringLiteral("Completed"), QStringLiteral("Mark complete")};
    return std::nullopt;
}

QString assignmentStatusText(const QString &status, const QString &assignee, const QString &acknowledgedBy,
                             const QString &acknowledgedAt)
{
    if (status.isEmpty() || status == QLatin1String("Draft"))
        return QString();
    if (status == QLatin1String("Assigned")) {
        if (assignee.isEmpty())
            return status;
        return QStringLiteral("Assigned to %1, not acknowledged yet").arg(assignee);
    }
    // Without a name this case is passed over, and the general form at the end gives "Acknowledged
    // · Team 2".
    if (status == QLatin1String("Acknowledged") && !acknowledgedBy.isEmpty()) {
        const QDateTime at = QDateTime::fromString(acknowledgedAt, Qt::ISODateWithMs);
        // The time is shown in the local zone: 10:30 UTC reads as 12:30 at UTC+2. A timestamp that
        // cannot be parsed leaves only the name.
        if (at.isValid())
            return QStringLiteral("Acknowledged by %1 at %2")
                .arg(acknowledgedBy, at.toLocalTime().toString(QStringLiteral("HH:mm")));
        return QStringLiteral("Acknowledged by %1").arg(acknowledgedBy);
    }
    if (assignee.isEmpty())
        return status;
    return QStringLiteral("%1 · %2").arg(status, assignee);
}

// Uses the format assignmentStatusText parses; UTC is marked in the text, so the moment survives a
// change of time zone.
QString assignmentTimestampNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

} // namespace vesk::gis::document
