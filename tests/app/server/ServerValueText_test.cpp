// The display texts of server values, under a fixed time zone with summer
// time and the German locale the test main sets (numbers must keep "."
// and months must stay English).
#include "app/server/ServerValueText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

using vesk::app::server::FieldTexts;
using vesk::app::server::formatBytes;
using vesk::app::server::formatDuration;
using vesk::app::server::humanizeKey;
using vesk::app::server::joinEach;
using vesk::app::server::jsonTime;
using vesk::app::server::relativeTime;

namespace {

// Central European time with summer time, set before Qt reads the zone.
const bool kZoneSet = [] {
    // POSIX zones count westwards, so CET-1 lies one hour ahead of UTC. Summer time runs from the
    // last Sunday of March to the last Sunday of October, where it ends at 03:00. The final 1
    // overwrites a TZ already set in the environment.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // The C library keeps the zone it has read, so it must be told to read the variable again.
    tzset();
    return true;
}();

// The strings passed in end in "Z". Without it the time would be read as local and shifted by
// toUTC().
QDateTime utc(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC(); }

TEST(ServerValueText, Bytes)
{
    // The lambda ran during static initialization. Expected local times further down depend on it.
    ASSERT_TRUE(kZoneSet);
    const double kib = 1024.0;
    const struct {
        // A double, so that fractions, NaN and sizes beyond the integer range can be passed.
        double bytes;
        const char *text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1023.9, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {10240, "10 KB"},
        {9.99 * kib, "10.0 KB"}, // one decimal is chosen before rounding
        {1048575, "1024 KB"},    // 1023.999 KB rounds without decimals
        {5 * kib * kib * kib, "5.0 GB"},
        {std::pow(kib, 5), "1024 TB"}, // no unit above TB
        {std::pow(kib, 6), "1048576 TB"},
        {-5, "0 B"},
        {std::numeric_limits<double>::quiet_NaN(), "0 B"},
    };
    // Plain bytes drop their fraction, so 1023.9 stays 1023 B and does not become 1024 B. From KB
    // on, a value below 10 gets one decimal: 1536 / 1024 is 1.5, while 10240 / 1024 is 10 and gets
    // none. Negative sizes and NaN end as 0 B.
    for (const auto &c : cases)
        EXPECT_EQ(formatBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(ServerValueText, DurationsAndRelativeTimes)
{
    // At most the largest unit and the one right below it are shown, and a zero second unit is
    // dropped. 90061 s is 1 d 1 h 1 min 1 s and keeps only "1 d 1 h". 172859 s is 2 d and 59 s;
    // its hours are zero, so "2 d" stands alone and the seconds do not move up.
    const struct {
        qint64 seconds;
        const char *text;
    } durations[] = {
        {0, "0 s"},           {59, "59 s"},           {60, "1 min"},  {61, "1 min"},      {3599, "59 min"},     {3600, "1 h"},
        {5400, "1 h 30 min"}, {86399, "23 h 59 min"}, {86400, "1 d"}, {90061, "1 d 1 h"}, {172800 + 59, "2 d"}, {-5, "0 s"},
    };
    for (const auto &c : durations)
        EXPECT_EQ(formatDuration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;

    // A fixed "now" is handed to relativeTime, so these results do not depend on when the test
    // runs.
    const QDateTime now = utc("2024-06-15T12:00:00Z");
    // The change to a plain date comes at 2592000 s, which is 30 days. One second less still reads
    // "29 d 23 h ago"; exactly 30 days before 15 June gives 16 May. The last minute before now is
    // "just now", but a time 30 s ahead is counted in seconds. An invalid time reads "never".
    const struct {
        QDateTime time;
        const char *text;
    } relative[] = {
        {QDateTime(), "never"},
        {now, "just now"},
        {now.addSecs(-59), "just now"},
        {now.addSecs(-60), "1 min ago"},
        {now.addSecs(-(3 * 86400 + 2 * 3600 + 5)), "3 d 2 h ago"},
        {now.addSecs(-(2592000 - 1)), "29 d 23 h ago"},
        {now.addSecs(-2592000), "16 May 2024"},
        {now.addSecs(30), "in 30 s"},
        {now.addSecs(7200), "in 2 h"},
        // 23:30 UTC is already the next day in local winter time, and the
        // month name stays English under the German locale.
        {utc("2024-03-01T23:30:00Z"), "2 Mar 2024"},
    };
    for (const auto &c : relative)
        EXPECT_EQ(relativeTime(c.time, now), QString::fromUtf8(c.text)) << c.time.toString(Qt::ISODate).toStdString();
}

TEST(ServerValueText, JsonValuesAsText)
{
    // The dash stands for a value that is missing or has nothing to show: null, undefined, an
    // empty string, an empty list, or a list whose only text is empty.
    const QString dash = QStringLiteral("\u2014");
    // Whole numbers below 1e15 print without decimals; from 1e15 on, and for fractions, two
    // decimals are used. List elements go through the same rules, so true becomes "Yes" inside a
    // list and null becomes a dash. QJsonObject sorts its keys, which is why "a" precedes "b" in
    // the compact text.
    const struct {
        QJsonValue value;
        QString text;
    } cases[] = {
        {true, QStringLiteral("Yes")},
        {false, QStringLiteral("No")},
        {3.0, QStringLiteral("3")},
        {-7, QStringLiteral("-7")},
        {2.5, QStringLiteral("2.50")},
        {-0.126, QStringLiteral("-0.13")},
        {1e15, QStringLiteral("1000000000000000.00")},
        {999999999999999.0, QStringLiteral("999999999999999")},
        {1234567.0, QStringLiteral("1234567")}, // no group separator
        {QStringLiteral("abc"), QStringLiteral("abc")},
        {QString(), dash},
        {QJsonArray(), dash},
        {QJsonArray{QString()}, dash},
        {QJsonArray{1, QStringLiteral("a"), true, QJsonValue()}, QStringLiteral("1, a, Yes, ") + dash},
        {QJsonObject(), QStringLiteral("{}")},
        {QJsonObject{{QStringLiteral("b"), 1}, {QStringLiteral("a"), QJsonArray{1, 2}}}, QStringLiteral(R"({"a":[1,2],"b":1})")},
        {QJsonValue(), dash},
        {QJsonValue(QJsonValue::Undefined), dash},
    };
    // QJsonDocument holds only an array or an object, so the value is wrapped in an array for the
    // failure message.
    for (const auto &c : cases)
        EXPECT_EQ(vesk::app::server::jsonText(c.value), c.text) << QJsonDocument(QJsonArray{c.value}).toJson().toStdString();
    // QJsonObject::value gives Undefined for an absent key, the usual way a missing field arrives
    // here.
    EXPECT_EQ(vesk::app::server::jsonText(QJsonObject().value(QStringLiteral("absent"))), dash);
    // The list form falls back to the dash for a string, where jsonText would show the string
    // itself.
    EXPECT_EQ(vesk::app::server::jsonListText(QStringLiteral("no array")), dash);

    // A long object is cut after 200 UTF-8 bytes at a character boundary:
    // {"k":" is 6 bytes, then two-byte letters, so byte 200 splits one.
    const QJsonObject wide{{QStringLiteral("k"), QString(300, QChar(0xE4))}};
    const QString cut = vesk::app::server::jsonText(wide);
    ASSERT_TRUE(cut.endsWith(QStringLiteral("\u2026")));
    // The ellipsis is one UTF-16 unit, so chopping one character leaves just the kept part.
    const QString body = cut.chopped(1);
    // 6 bytes and 97 letters of two bytes make 200, so the kept text fills the limit exactly. The
    // ellipsis comes on top of it.
    EXPECT_EQ(body.toUtf8().size(), 6 + 2 * 97);
    EXPECT_EQ(body, QStringLiteral(R"({"k":")") + QString(97, QChar(0xE4)));
    // Decoding half a letter would leave a replacement character behind.
    EXPECT_FALSE(cut.contains(QChar::ReplacementCharacter));
}

TEST(ServerValueText, Times)
{
    // The same instant is given as seconds and as milliseconds. The size of the number alone
    // decides how it is read.
    const QDateTime instant = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    EXPECT_EQ(jsonTime(1700000000), instant);
    EXPECT_EQ(jsonTime(1700000000000.0), instant);
    // 1e11 s is 1e14 ms. Reading it as milliseconds would give a date in 1973.
    EXPECT_EQ(jsonTime(1e11).toMSecsSinceEpoch(), qint64(1e14)); // 1e11 still counts as seconds
    // The fraction is cut to whole milliseconds: .9876 gives 987, where rounding would give 988.
    EXPECT_EQ(jsonTime(1700000000.9876), QDateTime::fromMSecsSinceEpoch(1700000000987, Qt::UTC));
    // Digits beyond the milliseconds are dropped, so a nanosecond stamp equals its millisecond
    // form.
    EXPECT_EQ(jsonTime(QStringLiteral("2024-01-02T03:04:05.123456789Z")), jsonTime(QStringLiteral("2024-01-02T03:04:05.123Z")));
    EXPECT_EQ(jsonTime(QStringLiteral("2024-01-02T03:04:05.123Z")).toMSecsSinceEpoch() % 1000, 123);
    EXPECT_EQ(jsonTime(QStringLiteral("  2024-01-02T03:04:05Z ")), utc("2024-01-02T03:04:05Z"));
    EXPECT_EQ(jsonTime(QStringLiteral("2024-01-02T03:04:05+02:00")), utc("2024-01-02T01:04:05Z"));
    // Without an offset the time is local: 03:04 in winter is 02:04 UTC.
    EXPECT_EQ(jsonTime(QStringLiteral("2024-01-02T03:04:05")).toUTC(), utc("2024-01-02T02:04:05Z"));
    // Input that holds no usable time must give an invalid QDateTime and not the epoch. That
    // covers zero, negative numbers, year 1, blanks, words, other JSON types and a string of
    // 1048576 digits. The message is cut to 80 bytes so that a failure does not print that whole
    // string.
    for (const QJsonValue &none :
         {QJsonValue(0), QJsonValue(-5), QJsonValue(QStringLiteral("0001-01-01T00:00:00Z")),
          QJsonValue(QStringLiteral("0001-01-01")), QJsonValue(QString()), QJsonValue(QStringLiteral("   ")),
          QJsonValue(QStringLiteral("yesterday")), QJsonValue(true), QJsonValue(), QJsonValue(QJsonArray{1}),
          QJsonValue(QJsonObject{{QStringLiteral("t"), 1}}), QJsonValue(QString(1 << 20, QLatin1Char('7')))})
        EXPECT_FALSE(jsonTime(none).isValid()) << QJsonDocument(QJsonArray{none}).toJson().left(80).toStdString();

    EXPECT_EQ(vesk::app::server::jsonTimeText(QJsonValue()), QStringLiteral("\u2014"));
    // 23:30 UTC is 00:30 the next day in winter time, and both parts must show that local day.
    EXPECT_EQ(vesk::app::server::jsonTimeText(QStringLiteral("2024-03-01T23:30:00Z")),
              QStringLiteral("2024-03-02 00:30 (2 Mar 2024)"));
    // July has summer time, two hours ahead of UTC. The first 16 characters end at the minutes, so
    // the seconds and the relative part are not compared.
    EXPECT_EQ(vesk::app::server::jsonTimeText(QStringLiteral("2024-07-01T10:00:00.5Z")).left(16),
              QStringLiteral("2024-07-01 12:00"));
    // jsonTimeText measures against the real clock, so only the relative end of the text can be
    // predicted.
    const QString soon = vesk::app::server::jsonTimeText(QDateTime::currentDateTimeUtc().addSecs(-300).toString(Qt::ISODate));
    EXPECT_TRUE(soon.endsWith(QStringLiteral("(5 min ago)")) || soon.endsWith(QStringLiteral("(4 min ago)")))
        << soon.toStdString();
}

TEST(ServerValueText, HumanizedKeys)
{
    // A key is split at "." and each piece becomes a label, with empty pieces kept. Inside a piece
    // a new word starts where a capital follows a small letter, so "SAUpdate" remains one word and
    // is lowered to "saupdate". An underscore starts no word. Known short forms get their own
    // spelling, such as "CoT" and "TLS", and letters outside ASCII change case too.
    const struct {
        const char *key;
        const char *label;
    } cases[] = {
        {"lastSeen", "Last seen"},
        {"callsign", "Callsign"},
        {"network.tlsPort", "Network \u00b7 TLS port"},
        {"userId", "User ID"},
        {"max_clients", "Max_clients"},
        {"CPU", "CPU"},
        {"lastSAUpdate", "Last saupdate"},
        {"cotUrl", "CoT URL"},
        {"caHttpsApi", "CA HTTPS API"},
        {"ldapFipsMimeUidTcpUdpIp", "LDAP FIPS MIME UID TCP UDP IP"},
        {"", ""},
        {"a..b", "A \u00b7  \u00b7 B"},
        {".x", " \u00b7 X"},
        {"\u00e9tat\u00c9l\u00e8ve", "\u00c9tat \u00e9l\u00e8ve"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(humanizeKey(QString::fromUtf8(c.key)), QString::fromUtf8(c.label)) << c.key;
}

TEST(ServerValueText, JoinEachMapsInOrderWithTheSeparatorBetween)
{
    const std::vector<int> numbers{3, 1, 2};
    int calls = 0;
    const auto twice = [&calls](int n) {
        ++calls;
        return QString::number(n * 2);
    };
    EXPECT_EQ(joinEach(numbers, twice, QStringLiteral(" \u00b7 ")), QStringLiteral("6 \u00b7 2 \u00b7 4"));
    // Checked before the joins below, because they share the counter and the one-element list
    // raises it again.
    EXPECT_EQ(calls, 3);
    // An empty range gives an empty text without a stray separator.
    EXPECT_EQ(joinEach(std::vector<int>{}, twice, QStringLiteral(", ")), QString());
    EXPECT_EQ(joinEach(std::vector<int>{7}, twice, QStringLiteral(", ")), QStringLiteral("14"));
    // A JSON array is walked element by element, an empty text kept as a piece.
    const QJsonArray texts{QStringLiteral("a"), QString(), QStringLiteral("c")};
    EXPECT_EQ(joinEach(
                  texts, [](const QJsonValue &v) { return v.toString(); }, QStringLiteral(",")),
              QStringLiteral("a,,c"));
}

TEST(ServerValueText, PathPartsEncodeLikePythonQuote)
{
    // The samples cover reserved characters, the unreserved set, UTF-8 sequences of two, three and
    // four bytes, an empty text, and control characters. The raw newline does not disturb the
    // line-based reply, since quoting turns it into %0A.
    const QStringList texts = {
        QStringLiteral("my plan.kml"),
        QStringLiteral("a/b?c&d#e+f=g"),
        QStringLiteral("\u00e4"),
        QStringLiteral("\u65e5\u672c\u8a9e"),
        QStringLiteral("~-._AZaz09"),
        QStringLiteral("100% \"quoted\""),
        QStringLiteral("emoji \U0001F600"),
        QString(),
        QStringLiteral("tab\tnew\nline;,:@!$'()*"),
    };
    // These two fixed results are checked before python3 is looked for.
    EXPECT_EQ(vesk::app::server::encodePathPart(QStringLiteral("\u00e4")), QStringLiteral("%C3%A4"));
    EXPECT_EQ(vesk::app::server::encodePathPart(QStringLiteral("my plan.kml")), QStringLiteral("my%20plan.kml"));

    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    VESK_REQUIRE_TOOL(!python.isEmpty(), "python3");
    QProcess process;
    // Python leaves "/" unquoted by default. The explicit safe list takes that exception away,
    // because a slash inside one path part must become %2F.
    process.start(python, {QStringLiteral("-c"),
                           QStringLiteral("import sys, json, urllib.parse\n"
                                          "for t in json.load(sys.stdin): print(urllib.parse.quote(t, safe='-._~'))")});
    process.write(QJsonDocument(QJsonArray::fromStringList(texts)).toJson());
    // json.load reads until the end of its input, so without this the script would wait until the
    // timeout.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(20000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Each text gives one line, and the empty text gives a blank one that split keeps. The last
    // newline adds one more empty piece, hence the check for at least as many lines.
    const QStringList expected = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    ASSERT_GE(expected.size(), texts.size());
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(vesk::app::server::encodePathPart(texts[i]), expected[i]) << texts[i].toStdString();
}

TEST(ServerValueText, CellTexts)
{
    // cellText gets the key and the whole row. Year 1 reads "never", while an absent key shows the
    // dash. A plain date stays as written, but a full time stamp becomes a relative time or a
    // local date.
    const QJsonObject row{
        {QStringLiteral("zero"), QStringLiteral("0001-01-01T00:00:00Z")},
        {QStringLiteral("zeroDate"), QStringLiteral("0001-01-01")},
        {QStringLiteral("date"), QStringLiteral("2024-05-06")},
        {QStringLiteral("old"), QStringLiteral("2024-03-01T23:30:00Z")},
        {QStringLiteral("word"), QStringLiteral("Tango")},
        {QStringLiteral("count"), 12},
        {QStringLiteral("on"), true},
    };
    const struct {
        const char *key;
        const char *text;
    } cases[] = {
        {"zero", "never"}, {"zeroDate", "never"}, {"date", "2024-05-06"}, {"old", "2 Mar 2024"},
        {"word", "Tango"}, {"count", "12"},       {"on", "Yes"},          {"absent", "\u2014"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vesk::app::server::cellText(QString::fromLatin1(c.key), row), QString::fromUtf8(c.text)) << c.key;
    // The real clock is used here. Two hours leave almost a minute before the text would gain a
    // minutes part.
    const QJsonObject recent{{QStringLiteral("t"), QDateTime::currentDateTimeUtc().addSecs(-7200).toString(Qt::ISODate)}};
    EXPECT_EQ(vesk::app::server::cellText(QStringLiteral("t"), recent), QStringLiteral("2 h ago"));
}

TEST(ServerValueText, FlattenedDetails)
{
    // Names like "lastSeen" and "uploadTime" are shown as times, so an unreadable time there gives
    // the dash. "lastCount" keeps its number and "createdBy" its raw string, although both
    // resemble time fields.
    const QJsonObject row = QJsonDocument::fromJson(R"({
        "network": {"tlsPort": 8089, "name": "x", "inner": {"deep": null}},
        "lastSeen": "2024-03-01T23:30:00Z",
        "lastCount": 5,
        "uploadTime": "not a time",
        "created": "2024-03-01T23:30:00Z",
        "items": [{"a": 1}, 2, 3],
        "one": [{"a": 1}],
        "tags": ["a", "b"],
        "empty": {},
        "Zed": true,
        "createdBy": "2024-03-01T23:30:00Z"
    })")
                                .object();
    FieldTexts pairs;
    vesk::app::server::flattenJson(QString(), row, pairs);
    const QString dash = QStringLiteral("\u2014");
    // Entries follow the sorted keys of QJsonObject, where capitals come before small letters, so
    // "Zed" leads. Objects are opened into dotted keys, but an empty one stays "{}" so that it
    // does not vanish. A list holding an object is only counted, and a list of plain values is
    // joined.
    const FieldTexts expected = {
        {QStringLiteral("Zed"), QStringLiteral("Yes")},
        {QStringLiteral("created"), QStringLiteral("2024-03-02 00:30 (2 Mar 2024)")},
        {QStringLiteral("createdBy"), QStringLiteral("2024-03-01T23:30:00Z")},
        {QStringLiteral("empty"), QStringLiteral("{}")},
        {QStringLiteral("items"), QStringLiteral("3 items")},
        {QStringLiteral("lastCount"), QStringLiteral("5")},
        {QStringLiteral("lastSeen"), QStringLiteral("2024-03-02 00:30 (2 Mar 2024)")},
        {QStringLiteral("network.inner.deep"), dash},
        {QStringLiteral("network.name"), QStringLiteral("x")},
        {QStringLiteral("network.tlsPort"), QStringLiteral("8089")},
        {QStringLiteral("one"), QStringLiteral("1 item")},
        {QStringLiteral("tags"), QStringLiteral("a, b")},
        {QStringLiteral("uploadTime"), dash},
    };
    EXPECT_EQ(pairs, expected);
}

} // namespace
