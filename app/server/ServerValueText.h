#pragma once

// Display texts for the values a team server answers with: sizes, durations,
// times (epoch numbers or ISO 8601 text), any JSON value, JSON key paths,
// and percent-encoded path parts. Numbers use "." and no group separators
// whatever the user's locale; times are shown in the local time zone and
// with English month names. Pure functions (jsonTimeText and cellText read
// the clock); callable from any thread.

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace vesk::app::server {

// Each element of `items` made into text by `text`, in order, joined with
// `separator`; empty for no elements.
template <typename Items, typename Text>
QString joinEach(const Items &items, Text &&text, const QString &separator)
{
    QStringList parts;
    parts.reserve(qsizetype(items.size()));
    for (const auto &item : items)
        parts.append(text(item));
    return parts.join(separator);
}

// "1023 B", "1.5 KB", "10 KB", "5.0 GB": powers of 1024 up to TB; negative
// or not-a-number counts as 0.
QString formatBytes(double bytes);
// At most two units: "59 s", "1 h 30 min", "1 d 1 h". Negative counts as 0.
QString formatDuration(qint64 seconds);
// "never", "in 2 h", "just now", "5 min ago", or from 30 days on the local
// date as "d MMM yyyy".
QString relativeTime(const QDateTime &time, const QDateTime &now);
// One line of text for any JSON value; "—" for null, absent and empty.
// Objects are compact JSON cut after 200 UTF-8 bytes (at a character
// boundary) and ended with "…".
QString jsonText(const QJsonValue &value);
// The elements of an array through jsonText joined with ", "; "—" for an
// empty array or a value that is no array.
QString jsonListText(const QJsonValue &value);
// A time from epoch seconds, epoch milliseconds (above 1e11) or ISO 8601
// text (fractions beyond milliseconds dropped); invalid when there is none,
// also for "0001-01-01…" and for texts over 200 characters, which no ISO
// 8601 time needs.
QDateTime jsonTime(const QJsonValue &value);
// "yyyy-MM-dd HH:mm (relative time)" in local time; "—" for no time.
QString jsonTimeText(const QJsonValue &value);
// "network.tlsPort" -> "Network · TLS port".
QString humanizeKey(const QString &key);
// The UTF-8 bytes with everything but A-Z a-z 0-9 - . _ ~ as %XX.
QString encodePathPart(const QString &text);

// The display text of the member `key` of a table row: "never" for the zero
// time, a relative time for ISO date-times with a "T", else jsonText.
QString cellText(const QString &key, const QJsonObject &row);

// The (name, text) pairs of the detail view: keys sorted by code unit,
// nested objects as dotted names, arrays holding objects as "%1 items",
// time-like keys as jsonTimeText. Nesting is bounded by the JSON parser's
// depth limit of the reply the object came from.
using FieldTexts = std::vector<std::pair<QString, QString>>;
void flattenJson(const QString &prefix, const QJsonObject &object, FieldTexts &out);

} // namespace vesk::app::server
