// The verdicts on detections the user gives or the team sends: kept in the
// settings, applied to the contacts and sent to the team.
#include "app/team/TeamSession.h"

namespace vesk::app::team {

namespace {

constexpr const char *kAcceptedColour = "#22c55e";

} // namespace

bool TeamSession::applyVerdict(const QString &uid, const QString &verdict)
{
    if (uid.isEmpty() ||
        (verdict != QLatin1String("accepted") && verdict != QLatin1String("denied") && verdict != QLatin1String("dismissed")))
        return false;
    const auto [sign, team] = callsignAndTeam();
    QString name = sign.trimmed();
    if (name == QLatin1String("Unknown"))
        name.clear();
    if (name.isEmpty())
        name = team.trimmed();
    recordVerdict(uid, verdict, name, true);
    return true;
}

void TeamSession::recordVerdict(const QString &uid, const QString &verdict, const QString &by, bool send)
{
    if (m_reviews.size() >= kMaxReviews && m_reviews.count(uid) == 0) {
        // The oldest verdict makes room.
        auto oldest = m_reviews.begin();
        for (auto it = m_reviews.begin(); it != m_reviews.end(); ++it)
            if (it->second.atMs < oldest->second.atMs)
                oldest = it;
        m_reviews.erase(oldest);
        if (!m_reviewsFullLogged && m_hooks.log) {
            m_reviewsFullLogged = true;
            m_hooks.log(QStringLiteral("Team: review table full (%1): the oldest verdicts make room").arg(kMaxReviews));
        }
    }
    m_reviews[uid] = ReviewRecord{verdict, by, now()};
    // Stored once the verdicts stop coming for a moment.
    m_reviewsUnsaved = true;
    if (!m_reviewSaveTimer.isActive())
        m_reviewSaveTimer.start();
    double latitude = 0;
    double longitude = 0;
    if (TakContact *contact = m_model.editContact(uid)) {
        latitude = contact->latitude;
        longitude = contact->longitude;
        if (verdict == QLatin1String("accepted")) {
            if (!contact->label.contains(QLatin1String("accepted by")))
                contact->label += QStringLiteral(" · accepted by %1").arg(by);
            contact->colour = QLatin1String(kAcceptedColour);
        } else {
            m_model.eraseContact(uid);
        }
    }
    // The radio does not carry verdicts; a detection without a position
    // keeps its verdict on this computer.
    if (send && isTeamVerdict(verdict) && !(latitude == 0 && longitude == 0))
        sendCotToTeam(reviewVerdictCot(uid, verdict, by, localUid(), latitude, longitude, now()));
    emit changed();
}

} // namespace vesk::app::team
