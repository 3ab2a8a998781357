// The workbench's web requests (service layers, capabilities, place search)
// against hostile answers, in a child whose address space could not hold one
// whole: each request fails with its sentence, the child lives, and memory
// stays near the request's limit.
#include "app/workbench/WebRequests.h"
#include "base/FetchCaps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/HostileHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace vesk::app::workbench;

// Runs one limited web request per case in a child process and checks its failure text, its exit
// and its memory growth. The same test body serves both sides: the parent starts this test again
// by name and passes the address and expected sentence in environment variables, and the child
// makes the request and returns before it could start children itself. The parent then judges each
// child by its exit code and measured growth.
TEST(WebRequestsHostile, EveryRequestEndsWithItsSentenceInAChild)
{
    if (vesk::test::inChildRun()) {
        // The limit here is 3000 ms, but the parent sets VESK_FETCH_DEADLINE_MS to 2000, and the
        // expected sentences accordingly say 2 s.
        const vesk::app::workbench::WebLimits limits{3000, vesk::base::fetchCapBytes(vesk::base::FetchKind::Search)};
        // Measuring starts before the network manager exists and ends once the reply has finished,
        // so the growth covers the whole request.
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        QNetworkAccessManager network;
        QNetworkReply *reply =
            startLimitedGet(&network, QNetworkRequest(QUrl(QString::fromUtf8(std::getenv("VESK_TEST_URL")))), limits);
        ASSERT_TRUE(vesk::test::waitUntil([&] { return reply->isFinished(); }, 60000));
        vesk::test::endMeasuredChild();
        const QString failure = webFailure(reply);
        const QString wanted = QString::fromUtf8(std::getenv("VESK_TEST_SENTENCE"));
        // An empty sentence stands for a request that must succeed. Otherwise only the start is
        // compared, as more detail may follow it.
        if (wanted.isEmpty())
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        else
            EXPECT_TRUE(failure.startsWith(wanted)) << failure.toStdString();
        delete reply;
        return;
    }
    vesk::test::HostileHttpServer hostile;
    struct Case {
        std::string url;
        std::string sentence;
    };
    std::vector<Case> cases = {
        {"/huge/search", "the answer is larger than 8 MiB"},
        {"/huge-unannounced/search", "the answer is larger than 8 MiB"},
        {"/endless/search", "the answer is larger than 8 MiB"},
        {"/to-same/search", "the answer is larger than 8 MiB"},
        {"/slow-body/search", "the answer did not arrive within 2 s"},
        {"/slow-headers/search", "the answer did not arrive within 2 s"},
        {"/huge-error/search", "the answer is larger than 8 MiB"},
        {"/to-file/search", "Unknown protocol"},
        {"/to-other/search", ""}, // followed: the request carries no secret, and "{}" is an answer
    };
    // Turns paths into full addresses. The TLS case is added after this loop because its address
    // is already complete.
    for (Case &c : cases)
        c.url = hostile.url(c.url);
    if (!hostile.tlsUrl("").empty())
        cases.push_back({hostile.tlsUrl("/huge/search"), "SSL handshake failed"});
    else
        ADD_FAILURE() << "no TLS certificates for the untrusted server";
    for (const auto &c : cases) {
        const auto out = vesk::test::runTestInChild(
            "WebRequestsHostile.EveryRequestEndsWithItsSentenceInAChild",
            {{"VESK_TEST_URL", c.url}, {"VESK_TEST_SENTENCE", c.sentence}, {"VESK_FETCH_DEADLINE_MS", "2000"}});
        EXPECT_TRUE(out.exited && out.exitCode == 0) << c.url << ": " << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        EXPECT_GE(grown, 0) << c.url;
        // The 8 MiB cap plus 48 MiB of headroom lets a child grow by less than 56 MiB.
        EXPECT_LT(grown, vesk::base::fetchCapBytes(vesk::base::FetchKind::Search) + 48 * vesk::base::kMiB)
            << c.url << ": " << vesk::test::describe(out);
    }
    EXPECT_EQ(hostile.other().requestCount(), 1u) << "only the redirect to it reached 127.0.0.2";
}
