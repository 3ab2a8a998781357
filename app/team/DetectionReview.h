#pragma once

// Verdicts on detections heard by the team pane: the stored records, the
// small text format a verdict travels in inside a CoT event of type
// "t-x-vesk-review", the event itself and the rule for a detection's
// picture link. Pure functions except loadReviews and saveReviews, which
// read and write the setting "detections/reviews" (a default QSettings).

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vesk::app::team {

struct ReviewRecord {
    QString verdict; // "accepted", "dismissed" or "denied"
    QString by;      // the reviewer's name as it came with the verdict
    qint64 atMs = 0; // when it was recorded here, ms since 1970
};

struct ReviewVerdict {
    QString uid;
    QString verdict;
    QString by;
};

// At most this many records, the newest, are stored.
inline constexpr std::size_t kStoredReviews = 2000;

// "accepted" and "denied": the verdicts that go to the team.
bool isTeamVerdict(const QString &verdict);
// "vesk-review v1 uid=<uid> verdict=<verdict> by=<by>", the uid and the
// reviewer percent-encoded (every UTF-8 byte but A-Z, a-z, 0-9 and "-._~").
QString reviewRemarks(const QString &uid, const QString &verdict, const QString &by);
// The remarks read back: tokens after the "vesk-review v1" head split at
// white space, key=value pairs (a later key wins); a verdict only with a
// uid and the verdict "accepted" or "denied".
std::optional<ReviewVerdict> parseReviewRemarks(const QString &remarks);
// The verdict as one CoT event line (uid "veskreview.<uid>.<ownUid>" cut to
// 200 characters, stale 24 h after `nowMs`); empty when the position is
// exactly 0, 0.
std::string reviewVerdictCot(const QString &uid, const QString &verdict, const QString &by, const QString &ownUid,
                             double latitude, double longitude, qint64 nowMs);
// The picture link of a detection: an https link without white space,
// quotes or angle brackets, or a base64 data link of a JPEG, PNG or WebP
// image; empty for anything else.
QString safeImageUrl(const QString &text);
// &, <, > and " as entities, in that order; apostrophes stay.
QString xmlEscape(const QString &text);

// The stored records; none when the value is missing or unreadable.
std::map<QString, ReviewRecord> loadReviews();
// The newest kStoredReviews records as compact JSON.
void saveReviews(const std::map<QString, ReviewRecord> &reviews);

} // namespace vesk::app::team
