// Replies held to their cap while they arrive: each hostile answer runs in a
// child whose address space is capped, so a reply read whole would end the
// child instead of passing; the child must end the fetch with the reply
// marked over its cap (or failed) and its memory within the cap and a margin.
#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/HostileHttpServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace vesk;
using vesk::test::ChildOutcome;
using vesk::test::HostileHttpServer;

namespace {

constexpr std::int64_t kMargin = 48 * base::kMiB;

struct Fetched {
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool overCap = false;
    QString failure;
    QByteArray body;
};

Fetched fetch(const QString &url, base::FetchCap cap, int timeoutMs)
{
    vesk::base::net::NetworkAccess network;
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = network.get(request);
    vesk::base::net::capReply(reply, cap);
    QEventLoop loop;
    Fetched out;
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
        out.finished = true;
        out.error = reply->error();
        out.overCap = vesk::base::net::replyOverCap(reply);
        out.failure = vesk::base::net::capFailure(reply);
        out.body = reply->readAll();
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    delete reply;
    return out;
}

} // namespace

TEST(CappedReply, HostileAnswersStopAtTheCapInAChild)
{
    if (vesk::test::inChildRun()) {
        const char *url = std::getenv("VESK_TEST_URL");
        const base::FetchCap cap = base::fetchCap(base::FetchKind::Terrain);
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        const Fetched got = fetch(QString::fromUtf8(url), cap, 3000);
        vesk::test::endMeasuredChild();
        ASSERT_TRUE(got.finished);
        if (std::getenv("VESK_TEST_FOLLOWED")) {
            EXPECT_EQ(got.error, QNetworkReply::NoError);
            EXPECT_EQ(got.body, "{}");
            return;
        }
        EXPECT_NE(got.error, QNetworkReply::NoError);
        EXPECT_LE(got.body.size(), cap.maxBytes);
        if (const char *sentence = std::getenv("VESK_TEST_SENTENCE"))
            EXPECT_EQ(got.failure.toStdString(), sentence);
        return;
    }
    HostileHttpServer server;
    const std::string overCap = "the answer is larger than 8 MB";
    struct Case {
        std::string url;
        std::string sentence;
        bool followed = false; // a request without credentials follows to another host
    };
    std::vector<Case> cases = {
        {"/huge/a.png", overCap},             // refused by its Content-Length
        {"/huge-unannounced/a.png", overCap}, // stopped as it grows
        {"/endless/a.png", overCap},
        {"/to-same/a.png", overCap}, // a redirect to a huge answer
        {"/slow-body/a.png", "the answer did not arrive within 2 s"},
        {"/slow-headers/a.png", "the answer did not arrive within 2 s"},
        {"/to-file/a.png", ""}, // never followed
        {"/huge-error/a.png", overCap},
        {"/huge-error/a.png?open", overCap},
        {"/to-other/a.png", "", true},
        {"/to-tls/a.png", ""}, // the certificate is refused
    };
    for (Case &c : cases)
        c.url = server.url(c.url);
    if (!server.tlsUrl("").empty())
        cases.push_back({server.tlsUrl("/huge/a.png"), ""});
    else
        ADD_FAILURE() << "no TLS certificates for the untrusted server";
    for (const auto &c : cases) {
        std::vector<std::pair<std::string, std::string>> env{
            {"VESK_TEST_URL", c.url}, {"VESK_FETCH_DEADLINE_MS", "2000"}, {"VESK_TEST_SENTENCE", c.sentence}};
        if (c.followed)
            env.emplace_back("VESK_TEST_FOLLOWED", "1");
        const ChildOutcome out = vesk::test::runTestInChild("CappedReply.HostileAnswersStopAtTheCapInAChild", env);
        EXPECT_TRUE(out.exited && out.exitCode == 0) << c.url << ": " << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        EXPECT_GE(grown, 0) << c.url;
        EXPECT_LT(grown, base::fetchCapBytes(base::FetchKind::Terrain) + kMargin) << c.url << ": " << vesk::test::describe(out);
    }
    EXPECT_EQ(server.other().requestCount(), 1u) << "only the row that follows reaches 127.0.0.2";
    EXPECT_EQ(server.tlsConnections(), 2u) << "the redirect to https and the https row";
}

// Requests sent with a body start later than a GET inside Qt, and so does
// the request after a followed redirect; their read buffer must hold from
// the first byte all the same, while the thread that owns the reply is too
// busy to read (a loaded machine, a long paint). The thread sleeps after
// each request is made, so an endless answer that Qt read ahead without
// bound would fill hundreds of megabytes first.
TEST(CappedReply, EveryVerbStopsAtTheCapWhileItsThreadIsBusyInAChild)
{
    if (vesk::test::inChildRun()) {
        const std::string verb = std::getenv("VESK_TEST_VERB");
        vesk::base::net::NetworkAccess network;
        QNetworkRequest request{QUrl(QString::fromUtf8(std::getenv("VESK_TEST_URL")))};
        const base::FetchCap cap = base::fetchCap(base::FetchKind::Report);
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        QNetworkReply *reply = nullptr;
        if (verb == "GET")
            reply = network.get(request);
        else if (verb == "POST")
            reply = network.post(request, QByteArrayLiteral("{\"a\":1}"));
        else if (verb == "PUT")
            reply = network.put(request, QByteArrayLiteral("{\"a\":1}"));
        else // as a plugin's fetch sends it: any verb, with a body that may be empty
            reply = network.sendCustomRequest(request, QByteArray::fromStdString(verb.substr(verb.find(' ') + 1)), QByteArray());
        vesk::base::net::capReply(reply, cap);
        bool finished = false;
        QObject::connect(reply, &QNetworkReply::finished, [&] { finished = true; });
        QTimer busy;
        QObject::connect(&busy, &QTimer::timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
        busy.start(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        if (!finished)
            loop.exec();
        vesk::test::endMeasuredChild();
        EXPECT_TRUE(finished);
        EXPECT_TRUE(vesk::base::net::replyOverCap(reply));
        EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
        delete reply;
        return;
    }
    HostileHttpServer server;
    // Sends every request on (307, so a body goes along) to the endless answer.
    vesk::test::LoopbackHttpServer onward([&](const vesk::test::LoopbackHttpServer::Request &) {
        vesk::test::LoopbackHttpServer::Response r;
        r.status = 307;
        r.headers = {{"Location", server.url("/endless/report")}};
        return r;
    });
    for (const std::string &url : {server.url("/endless/report"), onward.url("/report")}) {
        for (const char *verb : {"GET", "POST", "PUT", "custom PATCH", "custom GET"}) {
            SCOPED_TRACE(url + " " + verb);
            const std::vector<std::pair<std::string, std::string>> env{{"VESK_TEST_URL", url}, {"VESK_TEST_VERB", verb}};
            const ChildOutcome out =
                vesk::test::runTestInChild("CappedReply.EveryVerbStopsAtTheCapWhileItsThreadIsBusyInAChild", env);
            EXPECT_TRUE(out.exited && out.exitCode == 0) << vesk::test::describe(out);
            const std::int64_t grown = vesk::test::childGrownBytes(out);
            EXPECT_GE(grown, 0);
            EXPECT_LT(grown, base::fetchCapBytes(base::FetchKind::Report) + 16 * base::kMiB) << vesk::test::describe(out);
        }
    }
}

TEST(CappedReply, AnswersWithinTheCapArriveWhole)
{
    vesk::test::LoopbackHttpServer server([](const vesk::test::LoopbackHttpServer::Request &request) {
        vesk::test::LoopbackHttpServer::Response r;
        r.body = std::string(request.path == "/exact" ? 4096 : 4097, 'b');
        r.omitContentLength = request.query == "open";
        return r;
    });
    const base::FetchCap cap{4096, false};
    for (const char *query : {"", "?open"}) {
        const Fetched exact = fetch(QString::fromStdString(server.url("/exact")) + query, cap, 5000);
        EXPECT_EQ(exact.error, QNetworkReply::NoError) << query;
        EXPECT_FALSE(exact.overCap);
        EXPECT_EQ(exact.body.size(), 4096);
        const Fetched over = fetch(QString::fromStdString(server.url("/over")) + query, cap, 5000);
        EXPECT_TRUE(over.overCap) << query;
        EXPECT_EQ(over.error, QNetworkReply::OperationCanceledError);
    }
}

TEST(CappedReply, CapTexts)
{
    EXPECT_EQ(vesk::base::net::capText(64 * base::kKiB), "64 kB");
    EXPECT_EQ(vesk::base::net::capText(4 * base::kMiB), "4 MB");
    EXPECT_EQ(vesk::base::net::capText(2 * base::kGiB), "2 GB");
    EXPECT_EQ(vesk::base::net::capText(100), "100 bytes");
}
