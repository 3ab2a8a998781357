// Review verdicts as records, settings, remarks text and CoT events, and
// the picture link rule, all without regular expressions on outside text.
#include "app/team/DetectionReview.h"

#include <QByteArray>
#include <QDateTime>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/BoundedJson.h"
#include "base/MarkupText.h"
#include "base/UrlText.h"

namespace vesk::app::team {

namespace {

const QString kRemarksHead = QStringLiteral("vesk-review v1");

// Wider than isTeamVerdict: "dismissed" may come back from the stored setting, while
// parseReviewRemarks rejects it in remarks.
bool isKnownVerdict(const QString &verdict)
{
    return verdict == QLatin1String("accepted") || verdict == QLatin1String("denied") || verdict == QLatin1String("dismissed");
}

QString percentEncoded(const QString &text)
{
    // White space and "=" are encoded as well, so "Jo Li" becomes "Jo%20Li" and stays one token
    // for parseReviewRemarks.
    const QByteArray utf8 = text.toUtf8();
    return QString::fromStdString(vesk::base::percentEncode(std::string_view(utf8.constData(), utf8.size()), "-._~"));
}

// "%XX" to its byte; any other "%" stays as it is.
QString percentDecoded(const QString &text)
{
    const QByteArray latin1 = text.toLatin1();
    const std::string bytes = vesk::base::percentDecode(std::string_view(latin1.constData(), latin1.size()));
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// UTC, ISO 8601 with milliseconds.
QString isoTime(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs); }

// The 'f' format never switches to an exponent, and QString::number writes a decimal point
// whatever the user's locale.
QString fixed7(double value) { return QString::number(value, 'f', 7); }

bool isBase64Char(QChar c)
{
    // Plain ASCII ranges, because QChar::isLetterOrNumber would also admit letters of other
    // scripts.
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' || u == '=';
}

} // namespace

bool isTeamVerdict(const QString &verdict) { return verdict == QLatin1String("accepted") || verdict == QLatin1String("denied"); }

// The attributes in reviewVerdictCot stand in double quotes, so an apostrophe left as it is cannot
// end one.
QString xmlEscape(const QString &text) { return QString::fromStdString(vesk::base::escapeMarkup(text.toStdString(), false)); }

QString reviewRemarks(const QString &uid, const QString &verdict, const QString &by)
{
    // One arg call with four strings fills the markers in a single pass. With chained calls, a
    // "%3A" in the encoded uid could be taken for the marker %3.
    return QStringLiteral("%1 uid=%2 verdict=%3 by=%4").arg(kRemarksHead, percentEncoded(uid), verdict, percentEncoded(by));
}

std::optional<ReviewVerdict> parseReviewRemarks(const QString &remarks)
{
    const QString t = remarks.trimmed();
    if (!t.startsWith(kRemarksHead))
        return std::nullopt;
    std::map<QString, QString> values;
    qsizetype i = kRemarksHead.size();
    while (i < t.size()) {
        while (i < t.size() && t.at(i).isSpace())
            ++i;
        const qsizetype start = i;
        while (i < t.size() && !t.at(i).isSpace())
            ++i;
        const QStringView part = QStringView(t).mid(start, i - start);
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        // Skips a token without "=" (-1) or with an empty key (0). The split is at the first "=",
        // so "by=a=b" gives the key "by" and the value "a=b".
        if (eq >= 1)
            values[part.left(eq).toString()] = part.mid(eq + 1).toString();
    }
    ReviewVerdict verdict;
    // Looking up an absent key yields an empty string: a missing uid or verdict fails the check
    // below, while a missing "by" only leaves the name empty.
    verdict.uid = percentDecoded(values[QStringLiteral("uid")]);
    verdict.verdict = values[QStringLiteral("verdict")];
    verdict.by = percentDecoded(values[QStringLiteral("by")]);
    if (verdict.uid.isEmpty() || !isTeamVerdict(verdict.verdict))
        return std::nullopt;
    return verdict;
}

std::string reviewVerdictCot(const QString &uid, const QString &verdict, const QString &by, const QString &ownUid,
                             double latitude, double longitude, qint64 nowMs)
{
    // Both must be zero: 0, 12.5 on the equator is still written. Callers have to expect the empty
    // string.
    if (latitude == 0 && longitude == 0)
        return {};
    QString eventUid = QStringLiteral("veskreview.%1.%2").arg(uid, ownUid);
    // The length counts UTF-16 units. When unit 199 is the first half of a surrogate pair, cutting
    // at 200 would separate it from its second half, so the cut moves to 199. Cutting before the
    // escaping also means no entity is split; the remarks still carry the full uid.
    if (eventUid.size() > 200)
        eventUid.truncate(eventUid.at(199).isHighSurrogate() ? 199 : 200);
    const QString time = isoTime(nowMs);
    const QString stale = isoTime(nowMs + 86400000);
    const QString xml = QStringLiteral("<event version=\"2.0\" uid=\"%1\" type=\"t-x-vesk-review\" how=\"h-e\" time=\"%2\" "
                                       "start=\"%2\" stale=\"%3\"><point lat=\"%4\" lon=\"%5\" hae=\"0\" ce=\"9999999\" "
                                       "le=\"9999999\"/><detail><remarks>%6</remarks></detail></event>")
                            .arg(xmlEscape(eventUid), time, stale, fixed7(latitude), fixed7(longitude),
                                 xmlEscape(reviewRemarks(uid, verdict, by)));
    return xml.toStdString();
}

QString safeImageUrl(const QString &text)
{
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) && t.size() > 8) {
        const bool clean = std::none_of(t.begin() + 8, t.end(), [](QChar c) {
            return c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('<') ||
                   c == QLatin1Char('>');
        });
        if (clean)
            return t;
    }
    // Unlike the https scheme, this head is compared with case, so "data:image/PNG;base64," gives
    // an empty result. The payload is tested against the base64 alphabet but not decoded.
    for (const char *type : {"jpeg", "png", "webp"}) {
        const QString head = QStringLiteral("data:image/%1;base64,").arg(QLatin1String(type));
        if (t.startsWith(head) && t.size() > head.size() && std::all_of(t.begin() + head.size(), t.end(), isBase64Char))
            return t;
    }
    return {};
}

std::map<QString, ReviewRecord> loadReviews()
{
    std::map<QString, ReviewRecord> records;
    const QByteArray stored = QSettings().value(QStringLiteral("detections/reviews")).toByteArray();
    const auto parsed = vesk::base::parseBoundedJson(std::string_view(stored.constData(), stored.size()));
    if (!parsed || !parsed->is_object())
        return records;
    for (const auto &[uid, value] : parsed->items()) {
        // A bad entry costs only itself: one that is no object, or has an unknown verdict, is
        // passed over and the others still load.
        if (!value.is_object())
            continue;
        // The type is tested before get, which throws on a mismatch; a missing or non-text field
        // reads as empty.
        const auto text = [&value](const char *name) {
            const auto it = value.find(name);
            return it != value.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
        };
        ReviewRecord record;
        record.verdict = text("verdict");
        if (!isKnownVerdict(record.verdict))
            continue;
        record.by = text("by");
        const auto at = value.find("at");
        if (at != value.end() && at->is_number()) {
            const double ms = at->get<double>();
            // A qint64 ends near 9.22e18 and converting a larger double is undefined, so 1e300 is
            // stored as 9.2e18. NaN would pass through the clamp, hence the separate test that
            // turns it into 0.
            record.atMs = std::isfinite(ms) ? qint64(std::clamp(ms, -9.2e18, 9.2e18)) : 0;
        }
        records[QString::fromStdString(uid)] = record;
    }
    return records;
}

void saveReviews(const std::map<QString, ReviewRecord> &reviews)
{
    // The map is ordered by uid, so the records are copied to a list that can be ordered by time.
    std::vector<std::pair<QString, ReviewRecord>> list(reviews.begin(), reviews.end());
    // Records with equal times stay in uid order, so the same ones fall past the limit at each
    // save.
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.second.atMs > b.second.atMs; });
    if (list.size() > kStoredReviews)
        list.resize(kStoredReviews);
    // The JSON object orders its keys itself; the newest-first order only decides which records
    // survive the cut.
    nlohmann::json object = nlohmann::json::object();
    for (const auto &[uid, record] : list)
        object[uid.toStdString()] = {
            {"verdict", record.verdict.toStdString()}, {"by", record.by.toStdString()}, {"at", record.atMs}};
    // With the replace handler, invalid UTF-8 in a name becomes a replacement character; the
    // default handler would throw and nothing would be saved.
    const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    QSettings().setValue(QStringLiteral("detections/reviews"), QByteArray::fromStdString(text));
}

} // namespace vesk::app::team
