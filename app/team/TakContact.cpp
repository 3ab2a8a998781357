/*
 * Tells teammates from other contacts and words ages and last-seen times; nothing here keeps
 * state.
 */
#include "app/team/TakContact.h"

#include <QDateTime>
#include <QLocale>

namespace vesk::app::team {

bool isTeamContact(const TakContact &contact)
{
    if (!contact.endpoint.isEmpty() || !contact.platform.isEmpty())
        return true;
    return contact.label == QLatin1String("Team member");
}

QString ageText(qint64 ms)
{
    // The division drops the remainder, so 59999 ms gives "59 s" and 3599000 ms "59 min".
    qint64 s = ms / 1000;
    if (s < 1)
        s = 0;
    if (s <= 59)
        return QStringLiteral("%1 s").arg(s);
    if (s >= 3600)
        return QStringLiteral("%1 h").arg(s / 3600);
    return QStringLiteral("%1 min").arg(s / 60);
}

QString lastSeenText(qint64 lastMs, qint64 nowMs)
{
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(lastMs);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    const QString time = last.toString(QStringLiteral("HH:mm"));
    // Calendar days are compared, not elapsed hours: a contact heard at 23:58 already shows its
    // date at 00:01.
    if (last.date() == now.date())
        return QStringLiteral("last seen %1").arg(time);
    return QStringLiteral("last seen %1 %2").arg(QLocale().toString(last.date(), QStringLiteral("MMM d")), time);
}

} // namespace vesk::app::team
