// The pieces the list pages build requests from: comma lists, row keys as
// path segments, server paths encoded segment by segment, and download
// names that stay inside their folder.
#include "app/server/ui/ServerRowKeys.h"
#include "tests/app/server/ServerPagesFixture.h"

#include <QDir>
#include <QFileInfo>

using namespace vesk::app::server::ui;

namespace {

// Turns a JSON list into a string list that prints readably on a mismatch. The type check matters
// because toString() gives empty text for a number or null, which would pass for an empty string.
QStringList texts(const QJsonArray &a)
{
    QStringList out;
    for (const QJsonValue &v : a) {
        EXPECT_TRUE(v.isString());
        out << v.toString();
    }
    return out;
}

TEST(ServerRowKeys, CommaLists)
{
    // Pieces are trimmed and blank ones dropped, but order and duplicates stay: " ops, ,intel,,
    // ops " gives ops, intel, ops. White space inside a piece is kept, as in "a b".
    const std::pair<const char *, QStringList> cases[] = {
        {" ops, ,intel,, ops ", {"ops", "intel", "ops"}},
        {"", {}},
        {" , ,, ", {}},
        {"one", {"one"}},
        {" a b ,c\t,\n d", {"a b", "c", "d"}},
        {",x,", {"x"}},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(texts(splitCommaList(QString::fromUtf8(text))), expected) << text;

    // An entry that is not a string joins as empty text and keeps its separator, so the 3 and the
    // null leave the two gaps.
    const QJsonArray mixed{QStringLiteral("ops"), 3, QStringLiteral("intel"), QJsonValue()};
    EXPECT_EQ(joinedTexts(mixed), QStringLiteral("ops, , intel, "));
    EXPECT_EQ(joinedTexts(QJsonArray{}), QString());
    // A bare string is not treated as a list of one; it joins to nothing, as null does.
    EXPECT_EQ(joinedTexts(QJsonValue(QStringLiteral("ops"))), QString());
    EXPECT_EQ(joinedTexts(QJsonValue()), QString());
    // Joined and split again, a list comes back as it was.
    const QJsonArray groups{QStringLiteral("ops"), QStringLiteral("blue team")};
    EXPECT_EQ(splitCommaList(joinedTexts(groups)), groups);

    QString big;
    for (int i = 0; i < 100000; ++i)
        big += QStringLiteral("g%1,").arg(i);
    EXPECT_EQ(splitCommaList(big).size(), 100000);
}

TEST(ServerRowKeys, RowKeysAsSegments)
{
    // A key must stay one path segment, so its slash becomes %2F. Whole numbers are accepted,
    // while 1.5, 1e300, empty text and other types give an empty segment.
    const std::pair<QJsonValue, const char *> cases[] = {
        {QJsonValue(QStringLiteral("a b/c?d#e..")), "a%20b%2Fc%3Fd%23e.."},
        {QJsonValue(QStringLiteral("..")), ".."}, // one segment: the server's own key, kept below its collection
        {QJsonValue(42), "42"},
        {QJsonValue(1.5), ""},
        {QJsonValue(1e300), ""},
        {QJsonValue(QString()), ""},
        {QJsonValue(true), ""},
        {QJsonValue(QJsonArray{1}), ""},
        {QJsonValue(), ""},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(rowKeySegment(QJsonObject{{"uid", value}}, QStringLiteral("uid")), QString::fromUtf8(expected))
            << QJsonDocument(QJsonArray{value}).toJson().toStdString();
    EXPECT_EQ(rowKeySegment(QJsonObject{}, QStringLiteral("uid")), QString());
}

TEST(ServerRowKeys, ServerPathsSegmentBySegment)
{
    // Empty pieces collapse, and one dot segment empties the whole path, also when written as
    // %2e%2e. Existing escapes are not encoded twice: "a%2Fb" stays, while the lone sign in "100%"
    // becomes %25.
    const std::pair<const char *, const char *> cases[] = {
        {"drone/cam1", "drone/cam1"},
        {"/drone//cam 1/", "drone/cam%201"},
        {"a?b#c/d&e", "a%3Fb%23c/d%26e"},
        {"rec/2024-05-01 10:00.mp4", "rec/2024-05-01%2010%3A00.mp4"},
        {"../etc/passwd", ""},
        {"a/./b", ""},
        {"a/..", ""},
        {"a/.../b", "a/.../b"},
        {"%2e%2e/x", ""},
        {"cam%201/a%2Fb", "cam%201/a%2Fb"},
        {"100%", "100%25"},
        {"", ""},
        {"///", ""},
    };
    for (const auto &[path, expected] : cases)
        EXPECT_EQ(encodedServerPath(QString::fromUtf8(path)), QString::fromUtf8(expected)) << path;
}

TEST(ServerRowKeys, DownloadNamesStayInTheirFolder)
{
    // Slashes, backslashes and control characters each become an underscore, which leaves a single
    // name. Blank names and the names "." and ".." take the fallback.
    const std::pair<const char *, const char *> cases[] = {
        {"report.pdf", "report.pdf"},
        {"a b?.zip", "a b?.zip"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"/abs/path", "_abs_path"},
        {"..\\win\\x.exe", ".._win_x.exe"},
        {"..", "fallback"},
        {".", "fallback"},
        {"", "fallback"},
        {"  ", "fallback"},
        {"tab\there\nline", "tab_here_line"},
    };
    const QDir folder(QStringLiteral("/tmp/downloads"));
    for (const auto &[name, expected] : cases) {
        const QString safe = safeDownloadName(QString::fromUtf8(name), QStringLiteral("fallback"));
        EXPECT_EQ(safe, QString::fromUtf8(expected)) << name;
        // cleanPath resolves any ".." first, so a name that climbed out would show a different
        // parent folder here.
        EXPECT_EQ(QFileInfo(QDir::cleanPath(folder.filePath(safe))).absolutePath(), folder.path()) << name;
    }
    EXPECT_EQ(safeDownloadName(QString(5000, QLatin1Char('x')), QStringLiteral("f")).size(), 200);
}

} // namespace
