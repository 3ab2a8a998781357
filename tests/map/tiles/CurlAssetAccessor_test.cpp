/*
 * Tests HTTP transfers made through libcurl against servers on the loopback interface, whose
 * handlers decide how each request is answered, stalled or dropped. A request returns a future:
 * any HTTP status, even 500, arrives as a response, while a failed transfer rejects the future,
 * and the helper that waits for it turns the exception into text to search. The fixture's accessor
 * has short timeouts so that failing transfers end soon; tests that need other limits build an
 * accessor from a changed copy of its options.
 */
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "tests/map/tiles/TestTaskProcessor.h"
#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <thread>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vesk::map::tiles;
using vesk::test::LoopbackHttpServer;
using vesk::tiles::test::TestTaskProcessor;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the stated size, so bodies with zero bytes are compared whole.
std::string bodyText(const IAssetResponse &response)
{
    auto data = response.data();
    return std::string(reinterpret_cast<const char *>(data.data()), data.size());
}

// Waits for the transfer and gives the exception's text, or an empty string if it succeeded. Tests
// thus read "not empty" as "rejected". The future is taken by rvalue because waiting uses it up.
std::string failureOf(Future<std::shared_ptr<IAssetRequest>> &&future)
{
    try {
        std::move(future).wait();
    } catch (const std::exception &e) {
        return e.what();
    }
    return {};
}

// A listening socket on 127.0.0.1 with a full backlog: the handshake is
// never completed, as with a server that is gone silent. Closed when it goes.
struct UnacceptedPort {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    std::vector<int> fillers;
    // Stays false if the socket could not be bound or set to listen. The URL is then empty, so a
    // test must check this before using the port.
    bool listening = false;
    std::string url;

    UnacceptedPort()
    {
        // The port is left at zero, which asks the system for any free one.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening = ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(listener, 0) == 0;
        if (!listening)
            return;
        // Reads back the port the system chose; the fillers and the URL both need it.
        socklen_t length = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &length);
        // These connections take up the room in the queue, which nobody empties by accepting. The
        // sockets are non-blocking because a connect that finds the queue full would otherwise
        // hang the constructor.
        for (int i = 0; i < 4; ++i) {
            int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
            // Kept so that the destructor can close them.
            fillers.push_back(s);
        }
        url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
    }
    ~UnacceptedPort()
    {
        for (int s : fillers)
            ::close(s);
        ::close(listener);
    }
    // A copy would hold the same descriptors and close them a second time.
    UnacceptedPort(const UnacceptedPort &) = delete;
    UnacceptedPort &operator=(const UnacceptedPort &) = delete;
};

class CurlAccessorTest : public ::testing::Test {
protected:
    std::shared_ptr<TestTaskProcessor> pool = std::make_shared<TestTaskProcessor>(4);
    AsyncSystem system{pool};

    // Static and returned by value, so a test can take a copy, change single limits and build its
    // own accessor from it.
    static CurlAssetAccessorOptions quickOptions()
    {
        CurlAssetAccessorOptions options;
        options.userAgent = "test-agent/1.0";
        options.requestHeaders = {{"Accept-Encoding", "identity"}};
        // Bounds the connection phase only; the next option bounds a connected transfer that moves
        // too little data. Each has its own timeout test below.
        options.connectTimeout = std::chrono::milliseconds(500);
        options.lowSpeedTime = std::chrono::seconds(1);
        return options;
    }
    CurlAssetAccessor accessor{quickOptions()};
};

} // namespace

// The path names the status to send: "/404" gives status 404 and the body "status 404". Error
// statuses must resolve the future like any other answer.
TEST_F(CurlAccessorTest, StatusCodesComeBackAsResponses)
{
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        response.status = std::stoi(request.path.substr(1));
        response.body = "status " + request.path.substr(1);
        response.headers = {{"Content-Type", "text/plain"}, {"X-Tile", "yes"}};
        return response;
    });
    for (int status : {200, 204, 400, 403, 404, 429, 500, 503}) {
        SCOPED_TRACE(status);
        auto request = accessor.get(system, server.url("/" + std::to_string(status))).wait();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->method(), "GET");
        EXPECT_EQ(request->url(), server.url("/" + std::to_string(status)));
        const IAssetResponse *response = request->response();
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->statusCode(), status);
        // A 204 answer has no body by the rules of HTTP, so there is nothing to compare for it.
        if (status != 204) {
            EXPECT_EQ(bodyText(*response), "status " + std::to_string(status));
            EXPECT_EQ(response->contentType(), "text/plain");
        }
        // Header names are found whatever their case.
        ASSERT_EQ(response->headers().count("x-tile"), 1u);
        EXPECT_EQ(response->headers().at("X-TILE"), "yes");
    }
}

TEST_F(CurlAccessorTest, SendsUserAgentDefaultHeadersAndRequestHeaders)
{
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &) { return LoopbackHttpServer::Response{}; });
    // Each request is waited for before the next is sent, so the log below holds "/a" first and
    // "/b" second.
    accessor.get(system, server.url("/a"), {{"X-Extra", "1"}}).wait();
    // The name is in lower case while the default is "Accept-Encoding", so the replacement must
    // ignore letter case.
    accessor.get(system, server.url("/b"), {{"accept-encoding", "gzip"}}).wait();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers["user-agent"], "test-agent/1.0");
    EXPECT_EQ(requests[0].headers["accept-encoding"], "identity");
    EXPECT_EQ(requests[0].headers["x-extra"], "1");
    // A request's own header replaces the default of the same name.
    EXPECT_EQ(requests[1].headers["accept-encoding"], "gzip");
}

// The chain runs from "/old" with 301 to "/moved" with 302 to "/final" with 200.
TEST_F(CurlAccessorTest, FollowsRedirectsAndReportsTheFinalAnswer)
{
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        if (request.path == "/old") {
            response.status = 301;
            response.headers = {{"Location", "/moved"}, {"X-Hop", "first"}};
        } else if (request.path == "/moved") {
            response.status = 302;
            response.headers = {{"Location", "/final"}};
        } else if (request.path == "/loop") {
            response.status = 302;
            response.headers = {{"Location", "/loop"}};
        } else if (request.path == "/to-file") {
            response.status = 302;
            response.headers = {{"Location", "file:///etc/passwd"}};
        } else {
            response.body = "here";
            response.headers = {{"X-Final", "1"}};
        }
        return response;
    });
    auto request = accessor.get(system, server.url("/old")).wait();
    ASSERT_NE(request->response(), nullptr);
    EXPECT_EQ(request->response()->statusCode(), 200);
    EXPECT_EQ(bodyText(*request->response()), "here");
    // The request keeps the URL it was made with, not the one it ended at.
    EXPECT_EQ(request->url(), server.url("/old"));
    // Only the final answer's headers are kept.
    EXPECT_EQ(request->response()->headers().count("X-Hop"), 0u);
    EXPECT_EQ(request->response()->headers().count("X-Final"), 1u);

    // The path redirects to itself, so this ends only because the number of redirects followed is
    // limited.
    EXPECT_FALSE(failureOf(accessor.get(system, server.url("/loop"))).empty());
    // A redirect may not leave the web for the local file system.
    EXPECT_FALSE(failureOf(accessor.get(system, server.url("/to-file"))).empty());
}

// Here the forbidden scheme is in the caller's own URL, where the test above reaches one through a
// redirect.
TEST_F(CurlAccessorTest, RefusesSchemesOtherThanTheWeb)
{
    EXPECT_FALSE(failureOf(accessor.get(system, "file:///etc/hostname")).empty());
    EXPECT_FALSE(failureOf(accessor.get(system, "ftp://127.0.0.1/x")).empty());
}

TEST_F(CurlAccessorTest, PostsTheBodyAndOtherVerbs)
{
    // Echoes the verb and the body, so one comparison checks both: a PUT of the payload returns
    // "PUT:" followed by it. The DELETE is given no body and returns just "DELETE:".
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        response.body = request.method + ":" + request.body;
        return response;
    });
    const std::string payload = "{\"a\":1}";
    std::vector<std::byte> body(reinterpret_cast<const std::byte *>(payload.data()),
                                reinterpret_cast<const std::byte *>(payload.data() + payload.size()));
    auto posted = accessor.request(system, "POST", server.url("/p"), {{"Content-Type", "application/json"}}, body).wait();
    EXPECT_EQ(bodyText(*posted->response()), "POST:{\"a\":1}");
    EXPECT_EQ(posted->method(), "POST");
    auto put = accessor.request(system, "PUT", server.url("/p"), {}, body).wait();
    EXPECT_EQ(bodyText(*put->response()), "PUT:{\"a\":1}");
    auto deleted = accessor.request(system, "DELETE", server.url("/p")).wait();
    EXPECT_EQ(bodyText(*deleted->response()), "DELETE:");
}

// The connection itself succeeds, so the connect timeout does not apply and the low-speed limit
// has to end the transfer.
TEST_F(CurlAccessorTest, ASilentServerTimesOut)
{
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        response.stall = true;
        return response;
    });
    const auto start = Clock::now();
    const std::string failure = failureOf(accessor.get(system, server.url("/stall")));
    const auto elapsed = Clock::now() - start;
    // This is libcurl's own text for a timeout, which tells it apart from a refused or dropped
    // connection.
    EXPECT_NE(failure.find("Timeout was reached"), std::string::npos) << failure;
    EXPECT_NE(failure.find(server.url("/stall")), std::string::npos);
    // The low-speed limit is one second here; allow generous slack.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(CurlAccessorTest, AConnectionThatIsNeverAcceptedTimesOut)
{
    // The handshake never completes, so the connect timeout of 500 milliseconds is the limit at
    // work.
    UnacceptedPort port;
    ASSERT_TRUE(port.listening);
    const std::string url = port.url;
    const auto start = Clock::now();
    const std::string failure = failureOf(accessor.get(system, url));
    const auto elapsed = Clock::now() - start;
    EXPECT_NE(failure.find("Timeout was reached"), std::string::npos) << failure;
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(CurlAccessorTest, HangUpsAndClosedPortsReject)
{
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.hangUp = true;
        return response;
    });
    EXPECT_FALSE(failureOf(accessor.get(system, server.url("/gone"))).empty());
    // Taken while the server still runs; after the stop nothing listens on that port and the
    // connection fails.
    const std::string closed = server.url("/x");
    server.stop();
    EXPECT_FALSE(failureOf(accessor.get(system, closed)).empty());
}

TEST_F(CurlAccessorTest, TransfersRunOnTheGivenSystemsWorkers)
{
    std::thread::id transferThread;
    // The answer comes late enough for the continuation to be in place first.
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.delay = std::chrono::milliseconds(100);
        return response;
    });
    // A continuation attached this way runs on the thread that completes the future, so the thread
    // it records is the one the transfer ran on. Attached to a future that is already complete, it
    // would run on the test's own thread.
    auto request = accessor.get(system, server.url("/w")).thenImmediately([&](std::shared_ptr<IAssetRequest> &&r) {
        transferThread = std::this_thread::get_id();
        return std::move(r);
    });
    std::move(request).wait();
    // Read only after wait() has returned, when the continuation has finished writing it.
    EXPECT_TRUE(pool->isPoolThread(transferThread));
}

TEST_F(CurlAccessorTest, ManyParallelTransfersComplete)
{
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        response.body = request.path;
        return response;
    });
    // Forty requests are started before any is waited for, ten times the number the pool was made
    // with.
    std::vector<Future<std::shared_ptr<IAssetRequest>>> futures;
    for (int i = 0; i < 40; ++i)
        futures.push_back(accessor.get(system, server.url("/t/" + std::to_string(i))));
    // The results come in the order of the futures, whatever order the transfers end in, so entry
    // 7 must hold "/t/7".
    auto all = system.all(std::move(futures)).wait();
    ASSERT_EQ(all.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(bodyText(*all[i]->response()), "/t/" + std::to_string(i));
}

// The server is stopped first, so each request fails and its text quotes the URL.
TEST_F(CurlAccessorTest, FailureTextsHideKeysAndTokens)
{
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &) { return LoopbackHttpServer::Response{}; });
    const std::string base = server.url("/tiles/1/2/3.png");
    server.stop();
    struct Case {
        std::string query;
        std::string shown;
    };
    // The value of a secret parameter is replaced up to the next "&" or "#", and the rest stays
    // readable: in the second row "style" and "x" are kept. Names match in any letter case but
    // only as a whole, so "keyring" is shown although it begins with "key".
    const Case cases[] = {
        {"?key=S3CRET-1", "?key=***"},
        {"?style=topo&access_token=S3CRET-2&x=1", "?style=topo&access_token=***&x=1"},
        {"?API_KEY=S3CRET-3#frag", "?API_KEY=***#frag"},
        {"?token=S3CRET-4&sig=S3CRET-5", "?token=***&sig=***"},
        {"?keyring=visible", "?keyring=visible"},
    };
    for (const auto &c : cases) {
        const std::string failure = failureOf(accessor.get(system, base + c.query));
        EXPECT_EQ(failure.find("S3CRET"), std::string::npos) << failure;
        EXPECT_NE(failure.find("/tiles/1/2/3.png" + c.shown), std::string::npos) << failure;
    }
}

TEST_F(CurlAccessorTest, AnAnswerLargerThanTheLimitFails)
{
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        response.body.assign(request.path == "/big" ? 5000 : 1000, 'x');
        return response;
    });
    CurlAssetAccessorOptions options = quickOptions();
    // The cap is inclusive: "/fits" sends exactly 1000 bytes and passes, "/big" sends 5000 and
    // fails.
    options.maximumBodyBytes = 1000;
    CurlAssetAccessor limited(options);
    EXPECT_EQ(failureOf(limited.get(system, server.url("/fits"))), "");
    // The key in the query checks that this failure, too, hides secrets in its text.
    const std::string failure = failureOf(limited.get(system, server.url("/big?key=HIDDEN")));
    EXPECT_NE(failure.find("is larger than 1000 bytes"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("HIDDEN"), std::string::npos) << failure;
}

// Bodies of every size arrive whole and in order, with and without a
// Content-Length (without one they are stored in pieces and joined), up
// to exactly the cap.
TEST_F(CurlAccessorTest, BodiesOfEverySizeArriveWholeWithOrWithoutTheirLength)
{
    // Makes a body in which misplaced pieces show. The product alone repeats every 256 bytes,
    // which would make all 4096-byte blocks equal; adding the block number shifts each one. Byte 0
    // is 0, byte 1 is 239, and byte 4096 is 1 where it would otherwise be 0 again.
    const auto patterned = [](size_t size) {
        std::string body(size, '\0');
        for (size_t i = 0; i < size; ++i)
            body[i] = char((i * 7919 + i / 4096) & 0xFF);
        return body;
    };
    // Covers an empty body, both neighbours of 65536, and bodies of several megabytes. The last
    // size, 9437184, equals the cap set below and must still pass.
    const size_t sizes[] = {0, 1, 16383, 65535, 65536, 65537, 200000, (size_t(5) << 20) + 3, size_t(9) << 20};
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        // Skips the three characters of "/a/" or "/u/", so "/u/16383" asks for 16383 bytes without
        // a stated length.
        response.body = patterned(std::stoul(request.path.substr(3)));
        response.omitContentLength = request.path.starts_with("/u/");
        return response;
    });
    CurlAssetAccessorOptions options = quickOptions();
    options.maximumBodyBytes = size_t(9) << 20;
    CurlAssetAccessor limited(options);
    for (const char *how : {"/a/", "/u/"}) {
        for (const size_t size : sizes) {
            SCOPED_TRACE(std::string(how) + std::to_string(size));
            const auto request = limited.get(system, server.url(how + std::to_string(size))).wait();
            ASSERT_TRUE(request && request->response());
            EXPECT_EQ(request->response()->data().size(), size);
            // Compares inside EXPECT_TRUE because EXPECT_EQ would print both bodies, up to nine
            // megabytes each, on a mismatch.
            EXPECT_TRUE(bodyText(*request->response()) == patterned(size));
        }
        // One byte over the cap, which must fail whether the length is announced or only found out
        // while reading.
        const std::string failure = failureOf(limited.get(system, server.url(how + std::to_string((size_t(9) << 20) + 1))));
        EXPECT_NE(failure.find("is larger than 9437184 bytes"), std::string::npos) << how << ": " << failure;
    }
}

// Closing the program ends transfers that would otherwise hold it for the
// whole connect or low-speed time: a server that never answers and a
// connection that is never accepted both end within moments, and requests
// made afterwards fail at once.
TEST_F(CurlAccessorTest, AbortingEndsRunningAndLaterTransfers)
{
    // With limits of 60 seconds, transfers that end within the five allowed below can only have
    // been ended by the abort.
    CurlAssetAccessorOptions patient = quickOptions();
    patient.connectTimeout = std::chrono::seconds(60);
    patient.lowSpeedTime = std::chrono::seconds(60);
    CurlAssetAccessor closing(patient);

    // Atomic because the server's handler raises it while the test reads it, and declared first so
    // that it outlives the server.
    std::atomic<int> asked{0};
    LoopbackHttpServer silent([&asked](const LoopbackHttpServer::Request &) {
        ++asked;
        LoopbackHttpServer::Response response;
        response.stall = true;
        return response;
    });
    UnacceptedPort port;
    ASSERT_TRUE(port.listening);
    const std::string unaccepted = port.url;

    auto waiting = closing.get(system, silent.url("/never"));
    auto connecting = closing.get(system, unaccepted);
    // Waits up to five seconds for the server to receive the request, so that the abort meets a
    // transfer already under way and not one still to start.
    for (int i = 0; i < 500 && asked.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(asked.load(), 1);
    EXPECT_FALSE(closing.transfersAborted());

    const auto start = Clock::now();
    closing.abortTransfers();
    const std::string waitingFailure = failureOf(std::move(waiting));
    const std::string connectingFailure = failureOf(std::move(connecting));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(waitingFailure.find("was cancelled"), std::string::npos) << waitingFailure;
    EXPECT_NE(connectingFailure.find("was cancelled"), std::string::npos) << connectingFailure;
    EXPECT_TRUE(closing.transfersAborted());

    // The abort lasts: a request made after it is refused with the same text, without a connection
    // being tried.
    const auto later = Clock::now();
    const std::string laterFailure = failureOf(closing.get(system, silent.url("/later")));
    EXPECT_NE(laterFailure.find("was cancelled"), std::string::npos) << laterFailure;
    EXPECT_LT(Clock::now() - later, std::chrono::seconds(1));
    EXPECT_EQ(asked.load(), 1); // the later request never reached the server

    // Another accessor is not affected.
    LoopbackHttpServer answering([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.body = "ok";
        return response;
    });
    auto answer = accessor.get(system, answering.url("/ok")).wait();
    ASSERT_TRUE(answer && answer->response());
    EXPECT_EQ(bodyText(*answer->response()), "ok");
}

// The two limits travel as headers but are meant for the accessor, which must take them out before
// sending. The body cap is in bytes, the transfer time in milliseconds.
TEST_F(CurlAccessorTest, PerRequestLimitsAreHeldAndNeverSent)
{
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        response.body = std::string(request.path == "/small" ? 1000 : 5000, 'b');
        // The query arrives without its question mark, so "?open" is compared as "open". It
        // selects an answer with no stated length, which can only be found too large while it is
        // read.
        response.omitContentLength = request.query == "open";
        return response;
    });
    std::vector<THeader> limits{{kBodyCapHeader, "4096"}, {kTransferTimeHeader, "5000"}};
    auto small = accessor.get(system, server.url("/small"), limits).wait();
    ASSERT_TRUE(small && small->response());
    EXPECT_EQ(small->response()->data().size(), 1000u);
    for (const char *query : {"", "?open"}) {
        const std::string failure = failureOf(accessor.get(system, server.url("/large") + query, limits));
        EXPECT_NE(failure.find("is larger than 4096 bytes"), std::string::npos) << query << ": " << failure;
    }
    // The log holds the successful request and both that failed, and neither header may show in
    // any of them.
    for (const auto &request : server.requests()) {
        EXPECT_EQ(request.headers.count("x-vesk-body-cap"), 0u);
        EXPECT_EQ(request.headers.count("x-vesk-transfer-ms"), 0u);
    }
}

// A redirect within the server is followed with the credential; one that leads to another host
// fails before that host is contacted.
TEST_F(CurlAccessorTest, RequestsWithCredentialsFollowRedirectsOnlyWithinTheirOrigin)
{
    // A different loopback address makes this another host. It is declared before the server that
    // redirects to it because that handler holds a reference to it.
    LoopbackHttpServer other([](const LoopbackHttpServer::Request &) { return LoopbackHttpServer::Response{}; },
                             LoopbackHttpServer::Options{"127.0.0.2", {}, {}});
    LoopbackHttpServer server([&other](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        if (request.path == "/away") {
            response.status = 307;
            response.headers = {{"Location", other.url("/stolen")}};
        } else if (request.path == "/here") {
            response.status = 302;
            response.headers = {{"Location", "/landed"}};
        } else {
            response.body = "landed";
        }
        return response;
    });
    for (const char *secret : {"Authorization", "Cookie"}) {
        SCOPED_TRACE(secret);
        const std::vector<THeader> headers{{secret, "Bearer sekrit"}};
        const std::string failure = failureOf(accessor.get(system, server.url("/away"), headers));
        EXPECT_NE(failure.find("is not sent there"), std::string::npos) << failure;
        auto same = accessor.get(system, server.url("/here"), headers).wait();
        ASSERT_TRUE(same && same->response());
        EXPECT_EQ(bodyText(*same->response()), "landed");
    }
    // Checked before the plain request below, which raises the count to 1.
    EXPECT_EQ(other.requestCount(), 0u);
    // Without credentials a redirect to another host is followed as before.
    auto plain = accessor.get(system, server.url("/away")).wait();
    ASSERT_TRUE(plain && plain->response());
    EXPECT_EQ(plain->response()->statusCode(), 200);
    EXPECT_EQ(other.requestCount(), 1u);
}
