#include "app/server/ServerSession.h"
#include "tests/app/server/ServerTestSupport.h"
#include "tests/support/TeamServerStandIn.h"
#include "tests/support/TestEnvironment.h"

#include <QTcpServer>

#include <filesystem>

using namespace vesk::app::server;
using vesk::test::awaitReply;
using vesk::test::TeamServerStandIn;
using Answer = TeamServerStandIn::Answer;

namespace {

// A session pointed at `address` without signing in.
void pointAt(ServerSession &session, const QString &address)
{
    // resume() takes the address from the settings, so it has to be stored and synced first. Only
    // an address is written, and the session is expected to stay signed out.
    QSettings s;
    s.setValue(QStringLiteral("server/address"), address);
    s.sync();
    session.resume();
    // A failed ASSERT here leaves only this helper, not the test that called it; the caller runs
    // on.
    ASSERT_EQ(session.address().toString(), address);
    ASSERT_EQ(session.state(), vesk::app::server::ServerState::SignedOut);
}

class ServerRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings outlast a single test, so they are cleared before the session reads them in
        // pointAt(). The server has to listen before its address is used.
        vesk::test::clearSettings();
        ASSERT_TRUE(server.listen());
        pointAt(session, server.address());
    }
    // Sends a GET without a body and waits for its reply. The time limit is there for the test of
    // a server that never answers.
    ServerReply get(const QString &path, int timeoutMs = 10000)
    {
        return awaitReply([&](auto cb) { session.request(QStringLiteral("GET"), path, QJsonValue(), cb, timeoutMs); });
    }
    // Members are destroyed in reverse order, so the session goes first, while the server it may
    // still be talking to exists.
    TeamServerStandIn server;
    ServerSession session;
};

TEST_F(ServerRequestTest, RepliesAndTheirSentences)
{
    const QByteArray html = "<html><body>" + QByteArray(5000, 'x') + "</body></html>";
    // error is the reason as received, sentence is what a user reads. The server's own reason wins
    // when there is one: "disk full" becomes "Disk full". Without a usable "error" text, be it a
    // missing key, an empty string or an array, the reason is "HTTP 404" or the like and the
    // sentence adds the status in words, if it has any; 418 has none. 429 is the exception: its
    // fixed sentence replaces the server's "slow down".
    struct Case {
        const char *path;
        Answer answer;
        int status;
        QString error;
        QString sentence;
    } cases[] = {
        {"/a", {204, {}}, 204, QString(), QString()},
        {"/b", {500, R"({"error":"disk full"})"}, 500, QStringLiteral("disk full"), QStringLiteral("Disk full")},
        {"/c",
         {404, R"({"detail":"x"})"},
         404,
         QStringLiteral("HTTP 404"),
         QStringLiteral("The server answered HTTP 404 (not found).")},
        {"/d", {404, "[]"}, 404, QStringLiteral("HTTP 404"), QStringLiteral("The server answered HTTP 404 (not found).")},
        {"/e", {403, "{}"}, 403, QStringLiteral("HTTP 403"), QStringLiteral("Your account is not allowed to do that.")},
        {"/f",
         {403, R"({"error":"only administrators may"})"},
         403,
         QStringLiteral("only administrators may"),
         QStringLiteral("Only administrators may")},
        {"/g",
         {429, R"({"error":"slow down"})"},
         429,
         QStringLiteral("slow down"),
         QStringLiteral("Too many attempts from this address. Wait a minute and try again.")},
        // A body that is no JSON is an error page: the sentence gives the
        // status in words, the page goes to the log.
        {"/h",
         {502, "  plain failure text  ", "text/plain"},
         502,
         QStringLiteral("plain failure text"),
         QStringLiteral("The server answered HTTP 502 (bad gateway).")},
        {"/i",
         {500, R"({"error":""})"},
         500,
         QStringLiteral("HTTP 500"),
         QStringLiteral("The server answered HTTP 500 (internal server error).")},
        {"/j", {418, "{}"}, 418, QStringLiteral("HTTP 418"), QStringLiteral("The server answered HTTP 418.")},
    };
    for (const Case &c : cases)
        server.script(QString::fromLatin1(c.path), c.answer);
    server.script(QStringLiteral("/html"), {502, html, "text/html"});
    for (const Case &c : cases) {
        const ServerReply r = get(QString::fromLatin1(c.path));
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.error, c.error) << c.path;
        EXPECT_EQ(r.ok() ? QString() : ServerSession::errorText(r), c.sentence) << c.path;
    }
    // The page is 5026 bytes long, of which the reason keeps the first 300: 12 of tags and 288
    // times "x". A body that is not JSON leaves json null.
    const ServerReply h = get(QStringLiteral("/html"));
    EXPECT_EQ(h.status, 502);
    EXPECT_EQ(h.error, QString::fromUtf8(html.left(300)));
    EXPECT_TRUE(h.json.isNull());
}

TEST_F(ServerRequestTest, RefusedSilentAndHostileAnswers)
{
    // A port nothing listens on.
    QTcpServer closed;
    // Listening without a port number gets a free one from the system. The number must be read
    // before close(), after which the port refuses connections.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = closed.serverPort();
    closed.close();
    ServerSession other;
    pointAt(other, QStringLiteral("http://127.0.0.1:%1").arg(deadPort));
    const ServerReply refused =
        awaitReply([&](auto cb) { other.request(QStringLiteral("GET"), QStringLiteral("/x"), QJsonValue(), cb); });
    EXPECT_EQ(refused.status, 0);
    EXPECT_TRUE(ServerSession::errorText(refused).startsWith(QLatin1String("The server did not answer: ")));
    // The opening words with their trailing space are 27 characters, so anything longer means that
    // a reason follows them.
    EXPECT_GT(ServerSession::errorText(refused).size(), 27);

    server.script(QStringLiteral("/never"), Answer{200, {}, "text/plain", 0, true});
    // The 300 ms limit is what ends this request. Running out of time gives status 0 and a reason,
    // just as a failed connection does.
    const ServerReply silent = get(QStringLiteral("/never"), 300);
    EXPECT_EQ(silent.status, 0);
    EXPECT_FALSE(silent.error.isEmpty());

    server.script(QStringLiteral("/hangup"), Answer{200, {}, "text/plain", 0, false, true});
    // The scripted status is 200, but the connection is dropped before it counts, so the caller
    // sees 0.
    EXPECT_EQ(get(QStringLiteral("/hangup")).status, 0);

    // Over the reply cap: refused with a sentence, never parsed.
    server.script(QStringLiteral("/huge"), {200, QByteArray(ServerSession::kMaxReplyBytes + 10, ' ')});
    // Ten bytes over the cap. Nothing of the body is kept, not even the part that would fit, and
    // the status is 0 although the server said 200.
    const ServerReply huge = get(QStringLiteral("/huge"));
    EXPECT_EQ(huge.status, 0);
    EXPECT_TRUE(huge.body.isEmpty());
    EXPECT_EQ(huge.error, QStringLiteral("The server's answer was larger than 16 MB, so it was not read."));
    // This flag marks an answer the session itself turned down, and errorText() then leaves out
    // "The server did not answer". A connection nobody accepted, the reply named refused above,
    // does not set it.
    EXPECT_TRUE(huge.refused);
    EXPECT_EQ(ServerSession::errorText(huge), huge.error) << "an answer that came is not said to have not come";
    EXPECT_FALSE(refused.refused);

    // Deep nesting and non-JSON give no document and no crash.
    server.script(QStringLiteral("/deep"), {200, QByteArray(10000, '[') + QByteArray(10000, ']')});
    // Qt's JSON parser gives up beyond a nesting limit and returns a null document. The status
    // stays 200, so a caller has to check json as well as the status.
    const ServerReply deep = get(QStringLiteral("/deep"));
    EXPECT_EQ(deep.status, 200);
    EXPECT_TRUE(deep.json.isNull());
    server.script(QStringLiteral("/text"), {200, "not json", "text/plain"});
    const ServerReply text = get(QStringLiteral("/text"));
    EXPECT_TRUE(text.json.isNull());
    EXPECT_EQ(text.body, QByteArray("not json"));
}

TEST_F(ServerRequestTest, WhatIsSent)
{
    server.script(QStringLiteral("/api/x"), {204, {}});
    // The method is given in lower case and must go out in capitals. A null value means no body,
    // and so no content type.
    awaitReply([&](auto cb) { session.request(QStringLiteral("delete"), QStringLiteral("/api/x"), QJsonValue(), cb); });
    awaitReply([&](auto cb) {
        // The query has to arrive exactly as written, with %20 neither decoded nor encoded a
        // second time.
        session.request(QStringLiteral("Post"), QStringLiteral("/api/x?n=2000&b=%20"), QJsonObject{{QStringLiteral("a"), 1}}, cb);
    });
    // Only the object of the request before is sent as a body; a bare number yields an empty one.
    awaitReply([&](auto cb) { session.request(QStringLiteral("PUT"), QStringLiteral("/api/x"), QJsonValue(5), cb); });
    const auto log = server.requests();
    // ASSERT, because the lines below index the first three entries.
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0].method, QByteArray("DELETE"));
    EXPECT_TRUE(log[0].body.isEmpty());
    EXPECT_FALSE(log[0].headers.contains("content-type"));
    EXPECT_FALSE(log[0].headers.contains("authorization")); // no device token yet
    EXPECT_EQ(log[0].headers.value("x-requested-with"), QByteArray("VESK Dididovevov"));
    EXPECT_EQ(log[0].headers.value("accept"), QByteArray("application/json"));
    EXPECT_EQ(log[1].method, QByteArray("POST"));
    EXPECT_EQ(log[1].rawPath, QByteArray("/api/x?n=2000&b=%20"));
    EXPECT_EQ(log[1].body, QByteArray(R"({"a":1})"));
    EXPECT_EQ(log[1].headers.value("content-type"), QByteArray("application/json"));
    EXPECT_EQ(log[2].method, QByteArray("PUT"));
    EXPECT_TRUE(log[2].body.isEmpty());

    // A 401 while signed out changes nothing.
    server.script(QStringLiteral("/api/x"), {401, "{}"});
    EXPECT_EQ(get(QStringLiteral("/api/x")).status, 401);
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedOut);
}

TEST_F(ServerRequestTest, DownloadsReplaceAFileOnlyWhenWhole)
{
    const auto dir = vesk::test::makeTempDir("dl");
    const QString target = QString::fromStdString((dir / "report.csv").string());
    // The earlier contents are the witness: after each failed download they must still be there
    // untouched.
    vesk::test::writeFile(dir / "report.csv", "old contents");
    const auto download = [&](const QString &path, const QString &file) {
        return awaitReply([&](auto cb) { session.download(path, file, cb); });
    };

    server.script(QStringLiteral("/partial"), {206, "part", "text/csv"});
    server.script(QStringLiteral("/empty"), {204, {}});
    server.script(QStringLiteral("/missing"), {404, R"({"error":"no such file"})"});
    // 206 and 204 are success codes, yet neither brings a whole file, so both are reported as a
    // failed write with status 0. The 404 below keeps its status and the server's reason.
    for (const char *path : {"/partial", "/empty"}) {
        const ServerReply r = download(QString::fromLatin1(path), target);
        EXPECT_EQ(r.status, 0) << path;
        EXPECT_EQ(r.error, QStringLiteral("Could not write report.csv")) << path;
        EXPECT_EQ(vesk::test::readFile(dir / "report.csv"), "old contents") << path;
    }
    const ServerReply missing = download(QStringLiteral("/missing"), target);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error, QStringLiteral("no such file"));
    EXPECT_EQ(vesk::test::readFile(dir / "report.csv"), "old contents");

    // 3145745 bytes, large enough to arrive in several pieces, with 17 extra so that the size is
    // no round multiple of a buffer.
    const QByteArray big(3 * 1024 * 1024 + 17, 'z');
    server.script(QStringLiteral("/file"), {200, big, "text/csv"});
    const ServerReply good = download(QStringLiteral("/file"), target);
    EXPECT_EQ(good.status, 200);
    EXPECT_EQ(vesk::test::readFile(dir / "report.csv").size(), size_t(big.size()));
    // A download accepts any type, while a plain request asks for JSON.
    EXPECT_EQ(server.requests().last().headers.value("accept"), QByteArray("*/*"));

    // Places no file can be written to, whatever the rights of the user
    // running the test (root included): below a plain file, and a folder
    // standing where the file would go.
    vesk::test::writeFile(dir / "plain.txt", "plain");
    std::filesystem::create_directories(dir / "taken.bin");
    // The message names only the last part of the path, so the first case reads "Could not write
    // x.bin".
    for (const auto &unwritable : {dir / "plain.txt" / "x.bin", dir / "taken.bin"}) {
        const ServerReply denied = download(QStringLiteral("/file"), QString::fromStdString(unwritable.string()));
        EXPECT_EQ(denied.status, 0) << unwritable;
        EXPECT_EQ(denied.error, QStringLiteral("Could not write %1").arg(QString::fromStdString(unwritable.filename().string())))
            << unwritable;
    }
    EXPECT_EQ(vesk::test::readFile(dir / "plain.txt"), "plain");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.bin"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "taken.bin"));
}

TEST_F(ServerRequestTest, Uploads)
{
    bool called = false;
    ServerReply missing;
    // A file that cannot be opened is reported before upload() returns: the callback has already
    // run, and the null result says that no request was started.
    QNetworkReply *none =
        session.upload(QStringLiteral("/up"), QStringLiteral("/nonexistent/plan.kml"), [&](const ServerReply &r) {
            called = true;
            missing = r;
        });
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(called);
    EXPECT_EQ(missing.status, 0);
    EXPECT_TRUE(missing.error.startsWith(QLatin1String("Could not read plan.kml: "))) << missing.error.toStdString();

    const auto dir = vesk::test::makeTempDir("up");
    vesk::test::writeFile(dir / "notes.json", R"({"k":1})");
    server.script(QStringLiteral("/up"), {201, R"({"id":"9"})"});
    // The test names no content type, so the session has to work it out from the file. The body is
    // the bare file contents, without any multipart wrapping.
    const ServerReply r = awaitReply(
        [&](auto cb) { session.upload(QStringLiteral("/up"), QString::fromStdString((dir / "notes.json").string()), cb); });
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.json.object().value(QLatin1String("id")).toString(), QStringLiteral("9"));
    const auto sent = server.requests().last();
    EXPECT_EQ(sent.body, QByteArray(R"({"k":1})"));
    EXPECT_EQ(sent.headers.value("content-type"), QByteArray("application/json"));
}

TEST_F(ServerRequestTest, DestroyedSessionRunsNoCallback)
{
    // The 300 ms delay keeps the requests open long enough for the session to be destroyed before
    // any answer comes.
    server.script(QStringLiteral("/slow"), Answer{200, "{}", "application/json", 300});
    int calls = 0;
    {
        // Destroyed at the end of the block with three requests and a download still open. Their
        // callbacks refer to variables of the caller, which in real use may be gone by then.
        auto doomed = std::make_unique<ServerSession>();
        pointAt(*doomed, server.address());
        for (int i = 0; i < 3; ++i)
            doomed->request(QStringLiteral("GET"), QStringLiteral("/slow"), QJsonValue(),
                            [&calls](const ServerReply &) { ++calls; });
        doomed->download(QStringLiteral("/slow"), QString::fromStdString((vesk::test::makeTempDir("d") / "f").string()),
                         [&calls](const ServerReply &) { ++calls; });
    }
    // Twice the delay, so the answers would have come due by the time the count is read.
    QTest::qWait(600);
    EXPECT_EQ(calls, 0);
    // The callback never runs before the call returns.
    bool returned = false;
    bool early = false;
    // If the callback ran inside request(), returned would still be false and early would become
    // true.
    session.request(QStringLiteral("GET"), QStringLiteral("/slow"), QJsonValue(),
                    [&](const ServerReply &) { early = !returned; });
    returned = true;
    QTest::qWait(500);
    EXPECT_FALSE(early);
}

} // namespace
