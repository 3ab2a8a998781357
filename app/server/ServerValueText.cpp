/*
 * Turns JSON values and raw numbers into short display texts, with a dash standing in where there
 * is nothing to show. jsonText is the general route and calls jsonListText for arrays, which calls
 * back for each element. Times pass through jsonTime first, and its result is worded by
 * relativeTime, which borrows formatDuration. Table cells enter through cellText and detail views
 * through flattenJson, which walks nested objects and picks a formatter per member. The only
 * shared state is constant tables, so calls need no order.
 */
#include "app/server/ServerValueText.h"

#include "base/UrlText.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace vesk::app::server {
namespace {

const QString kDash = QStringLiteral("\u2014");

// ASCII digits only; QChar::isDigit would also accept the digits of other scripts.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The first `limit` bytes of UTF-8 text, shortened to end on a character.
QByteArray cutUtf8(const QByteArray &bytes, qsizetype limit)
{
    if (bytes.size() <= limit)
        return bytes;
    // The byte at `end` is the first one dropped, and it exists because the text is longer than
    // the limit. If a two-byte character occupies bytes 199 and 200 and the limit is 200, byte 200
    // is a continuation byte, so the cut moves to 199 and the whole character goes.
    qsizetype end = limit;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    return bytes.left(end);
}

// Every ".ddd" followed by more digits keeps its first three.
QString cutFractions(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        // Needs a fourth digit, so ".123" passes unchanged while "10:00:00.1234567Z" becomes
        // "10:00:00.123Z". The length test comes first and keeps the four look-ahead reads in
        // range.
        if (text[i] == QLatin1Char('.') && i + 4 < text.size() && isDigit(text[i + 1]) && isDigit(text[i + 2]) &&
            isDigit(text[i + 3]) && isDigit(text[i + 4])) {
            out.append(text.mid(i, 4));
            i += 4;
            while (i < text.size() && isDigit(text[i]))
                ++i;
            continue;
        }
        out.append(text[i]);
        ++i;
    }
    return out;
}

bool isTimeKey(const QString &key)
{
    static const QStringList exact = {QStringLiteral("created"), QStringLiteral("expires"), QStringLiteral("started"),
                                      QStringLiteral("submitted"), QStringLiteral("updated")};
    return key.endsWith(QLatin1String("Time")) || key.endsWith(QLatin1String("time")) || exact.contains(key) ||
           key.startsWith(QLatin1String("last"));
}

// The keys are lower case because humanizePart lowers each word before the lookup.
const QHash<QString, QString> &wordTable()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("uid"), QStringLiteral("UID")},     {QStringLiteral("id"), QStringLiteral("ID")},
        {QStringLiteral("url"), QStringLiteral("URL")},     {QStringLiteral("tls"), QStringLiteral("TLS")},
        {QStringLiteral("ip"), QStringLiteral("IP")},       {QStringLiteral("cpu"), QStringLiteral("CPU")},
        {QStringLiteral("ca"), QStringLiteral("CA")},       {QStringLiteral("tcp"), QStringLiteral("TCP")},
        {QStringLiteral("udp"), QStringLiteral("UDP")},     {QStringLiteral("http"), QStringLiteral("HTTP")},
        {QStringLiteral("https"), QStringLiteral("HTTPS")}, {QStringLiteral("api"), QStringLiteral("API")},
        {QStringLiteral("ldap"), QStringLiteral("LDAP")},   {QStringLiteral("cot"), QStringLiteral("CoT")},
        {QStringLiteral("mime"), QStringLiteral("MIME")},   {QStringLiteral("fips"), QStringLiteral("FIPS")},
    };
    return table;
}

// Splits a camel-case name into words: "tlsPort" becomes "tls Port", then the words "tls" and
// "port", then "TLS port".
QString humanizePart(const QString &part)
{
    QString spaced;
    spaced.reserve(part.size() + 8);
    for (qsizetype i = 0; i < part.size(); ++i) {
        // Breaks only where a capital follows something that is not one, so a run stays together:
        // "serverURL" gives "server URL", not "server U R L".
        if (i > 0 && part[i].isUpper() && !part[i - 1].isUpper())
            spaced.append(QLatin1Char(' '));
        spaced.append(part[i]);
    }
    QStringList words = spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &word : words) {
        word = word.toLower();
        const auto found = wordTable().constFind(word);
        if (found != wordTable().constEnd())
            word = found.value();
    }
    QString joined = words.join(QLatin1Char(' '));
    // An empty part, as from a key with two dots in a row, has no first character to raise.
    if (!joined.isEmpty())
        joined[0] = joined[0].toUpper();
    return joined;
}

} // namespace

QString formatBytes(double bytes)
{
    // Comparisons with not-a-number are false, so it needs its own test beside the negative one.
    double a = (std::isnan(bytes) || bytes < 0) ? 0.0 : bytes;
    int i = 0;
    // Stops at index 4, the last unit in the table below; larger sizes stay in TB. For 1536 one
    // division gives 1.5 and index 1, hence "1.5 KB".
    while (a >= 1024 && i < 4) {
        a /= 1024;
        ++i;
    }
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    QString number;
    if (i == 0)
        number = std::isinf(a) ? QStringLiteral("0") : QString::number(static_cast<qint64>(std::min(a, 9.0e18)));
    else
        number = QString::number(a, 'f', a < 10 ? 1 : 0);
    return number + QLatin1Char(' ') + QLatin1String(units[i]);
}

QString formatDuration(qint64 seconds)
{
    // Each unit is counted from the total and rounded down. 90061 seconds give 1501 minutes, 25
    // hours and 1 day, so the text is "1 d 1 h" and the odd minute and second are dropped.
    const qint64 s = std::max<qint64>(seconds, 0);
    const qint64 m = s / 60;
    const qint64 h = s / 3600;
    const qint64 d = s / 86400;
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (m < 60)
        return QStringLiteral("%1 min").arg(m);
    if (h < 24)
        return m % 60 == 0 ? QStringLiteral("%1 h").arg(h) : QStringLiteral("%1 h %2 min").arg(h).arg(m % 60);
    return h % 24 == 0 ? QStringLiteral("%1 d").arg(d) : QStringLiteral("%1 d %2 h").arg(d).arg(h % 24);
}

QString relativeTime(const QDateTime &time, const QDateTime &now)
{
    if (!time.isValid())
        return QStringLiteral("never");
    const qint64 s = time.secsTo(now);
    // Negative means the time lies ahead; the sign is turned because formatDuration would count a
    // negative span as 0.
    if (s < 0)
        return QStringLiteral("in ") + formatDuration(-s);
    if (s < 60)
        return QStringLiteral("just now");
    if (s < 2592000)
        return formatDuration(s) + QStringLiteral(" ago");
    return QLocale::c().toString(time.toLocalTime(), QStringLiteral("d MMM yyyy"));
}

QString jsonListText(const QJsonValue &value)
{
    if (!value.isArray())
        return kDash;
    const QJsonArray array = value.toArray();
    if (array.isEmpty())
        return kDash;
    // Nested arrays run together in one line: [1,[2,3]] reads "1, 2, 3".
    return joinEach(
        array, [](const QJsonValue &element) { return jsonText(element); }, QStringLiteral(", "));
}

QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("Yes") : QStringLiteral("No");
    case QJsonValue::Double: {
        const double x = value.toDouble();
        // Whole numbers below 1e15 fit a qint64 exactly and print without decimals: 3.0 gives "3",
        // 2.5 gives "2.50".
        if (std::trunc(x) == x && std::fabs(x) < 1e15)
            return QString::number(static_cast<qint64>(x));
        return QString::number(x, 'f', 2);
    }
    case QJsonValue::String: {
        const QString text = value.toString();
        return text.isEmpty() ? kDash : text;
    }
    case QJsonValue::Array: return jsonListText(value);
    case QJsonValue::Object: {
        const QByteArray compact = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        if (compact.size() <= 200)
            return QString::fromUtf8(compact);
        // The cut is made on the encoded bytes, before decoding, so no broken character appears
        // ahead of the ellipsis.
        return QString::fromUtf8(cutUtf8(compact, 200)) + QStringLiteral("\u2026");
    }
    default: return kDash;
    }
}

QDateTime jsonTime(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double x = value.toDouble();
        // Written as "not greater than" so that not-a-number is turned away together with zero and
        // negatives.
        if (!(x > 0) || std::isinf(x))
            return QDateTime();
        // 1700000000 is taken as seconds and multiplied; 1700000000000 is already milliseconds. As
        // seconds the threshold lies past the year 5000, as milliseconds in 1973.
        const double ms = x > 1e11 ? x : x * 1000.0;
        if (ms > 9.0e15) // far beyond any calendar QDateTime shows
            return QDateTime();
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::UTC);
    }
    // toString() is empty for anything but a string, so null, booleans and objects end as an
    // invalid time.
    const QString text = value.toString().trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1String("0001-01-01")))
        return QDateTime();
    // No ISO 8601 time runs this long; anything longer is not one.
    if (text.size() > 200)
        return QDateTime();
    const QString cut = cutFractions(text);
    QDateTime t = QDateTime::fromString(cut, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(cut, Qt::ISODate);
    return t;
}

QString jsonTimeText(const QJsonValue &value)
{
    const QDateTime t = jsonTime(value);
    if (!t.isValid())
        return kDash;
    return QLocale::c().toString(t.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral(" (") +
           relativeTime(t, QDateTime::currentDateTimeUtc()) + QLatin1Char(')');
}

QString humanizeKey(const QString &key)
{
    return joinEach(key.split(QLatin1Char('.')), humanizePart, QStringLiteral(" \u00b7 "));
}

QString encodePathPart(const QString &text)
{
    // A slash is encoded too, so an id like "a/b" stays one path segment, "a%2Fb".
    const QByteArray utf8 = text.toUtf8();
    return QString::fromStdString(vesk::base::percentEncode(std::string_view(utf8.constData(), size_t(utf8.size())), "-._~"));
}

QString cellText(const QString &key, const QJsonObject &row)
{
    const QJsonValue v = row.value(key);
    if (v.isString()) {
        const QString text = v.toString();
        if (text.startsWith(QLatin1String("0001-01-01")))
            return QStringLiteral("never");
        // The "T" only makes parsing worthwhile; a name such as "Tom" fails to parse and falls
        // through to jsonText.
        if (text.contains(QLatin1Char('T'))) {
            const QDateTime t = jsonTime(v);
            if (t.isValid())
                return relativeTime(t, QDateTime::currentDateTimeUtc());
        }
    }
    return jsonText(v);
}

// Appends to `out` without clearing it, which is what lets the recursion collect all levels in one
// list.
void flattenJson(const QString &prefix, const QJsonObject &object, FieldTexts &out)
{
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString &k : std::as_const(keys)) {
        const QJsonValue v = object.value(k);
        const QString name = prefix.isEmpty() ? k : prefix + QLatin1Char('.') + k;
        // An empty object is not entered, since it would leave no row at all; it goes to jsonText
        // and shows as "{}".
        if (v.isObject() && !v.toObject().isEmpty()) {
            flattenJson(name, v.toObject(), out);
            continue;
        }
        if (v.isArray()) {
            const QJsonArray array = v.toArray();
            const bool holdsObject = std::any_of(array.begin(), array.end(), [](const QJsonValue &e) { return e.isObject(); });
            if (holdsObject) {
                out.emplace_back(name,
                                 array.size() == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(array.size()));
                continue;
            }
        }
        // Tests the member's own key, not the dotted name, and only for strings; a number under a
        // time-like key stays a number.
        if (v.isString() && isTimeKey(k)) {
            out.emplace_back(name, jsonTimeText(v));
            continue;
        }
        out.emplace_back(name, jsonText(v));
    }
}

} // namespace vesk::app::server
