// The program's network access against loopback servers: authentication
// answers of any size stop at the cap in a child whose address space is
// capped; ordinary answers, redirects, verbs, cookies, time-outs and TLS
// behave as Qt's own network access does (Qt's manager is the oracle: the
// same request goes through both and what the fetchers read must agree).
#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TlsFixtures.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vesk;
using vesk::test::ChildOutcome;
using vesk::test::LoopbackHttpServer;

namespace {

// Room for what a child's memory grows by beside the answer itself. With the 8 MB cap used below
// the limit is 56 MB, far under the 1 GiB that a server offers.
constexpr std::int64_t kMargin = 48 * base::kMiB;

// Answers /STATUS/KIND…: KIND "len" 1 GiB with its length, "open" 1 GiB
// without, "endless" chunks without end.
LoopbackHttpServer::Response authAnswer(const LoopbackHttpServer::Request &request)
{
    LoopbackHttpServer::Response r;
    // The path is read by position: in /401/len, three characters from index 1 are the status and
    // the rest from index 5 is the kind. A path of fewer than five characters would make substr(5)
    // throw.
    r.status = std::atoi(request.path.substr(1, 3).c_str());
    const std::string kind = request.path.substr(5);
    // The challenge header has to match the status, WWW-Authenticate for 401 and
    // Proxy-Authenticate for 407, or the client would not see a proper request for credentials.
    if (r.status == 401)
        r.headers = {{"WWW-Authenticate", "Basic realm=\"x\""}};
    else
        r.headers = {{"Proxy-Authenticate", "Basic realm=\"x\""}};
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    if (kind.rfind("endless", 0) == 0) {
        r.endlessChunks = true;
    } else {
        r.generatedBytes = std::uint64_t(1) << 30;
        // Without a Content-Length the size is not known beforehand, so the cap can act only on
        // the bytes as they come in.
        r.omitContentLength = kind.rfind("open", 0) == 0;
    }
    return r;
}

// What a fetcher can read from a reply, copied out while the reply lives, so that two runs can be
// compared after both replies are gone. When finished is false, the fields filled at the end still
// hold their defaults.
struct Seen {
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    int status = 0;
    QByteArray reason;
    QByteArray body;
    QString url;
    QByteArray contentType;
    QByteArray custom;
    QString target; // where RedirectionTargetAttribute points; "-" when unset
    int redirects = 0;
    bool overCap = false;
    QString failure;
    // Kinds of signals in the order they came, with repeats of meta or data in a row folded into
    // one.
    QStringList signalOrder;
};

using Prepare = std::function<QNetworkReply *(QNetworkAccessManager &)>;

// Makes the request through prepare, spins an event loop until the reply finishes or waitMs has
// passed, and returns what was seen. It takes over the reply and deletes it, so prepare must
// return a new one and must not keep it.
Seen run(QNetworkAccessManager &network, const Prepare &prepare, int waitMs = 20000, base::FetchCap *cap = nullptr)
{
    QNetworkReply *reply = prepare(network);
    // The cap is set before the event loop runs, so it is in place before queued signals of the
    // reply are delivered.
    if (cap)
        vesk::base::net::capReply(reply, *cap);
    Seen out;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, [&] {
        if (out.signalOrder.isEmpty() || out.signalOrder.last() != "meta")
            out.signalOrder << "meta";
    });
    // How many times readyRead comes depends on how the bytes happen to arrive, so counting it
    // would make equal answers differ. The sequence meta, data, data, data, finished is kept as
    // meta, data, finished.
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        if (out.signalOrder.isEmpty() || out.signalOrder.last() != "data")
            out.signalOrder << "data";
    });
    // Errors are not folded: a reply that reports its error twice shows up as a difference in the
    // order.
    QObject::connect(reply, &QNetworkReply::errorOccurred, [&] { out.signalOrder << "error"; });
    QObject::connect(reply, &QNetworkReply::redirected, [&] { ++out.redirects; });
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
        out.signalOrder << "finished";
        out.finished = true;
        out.error = reply->error();
        out.errorText = reply->errorString();
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        // readAll drains the reply, so the body is read once here and afterwards taken from the
        // copy.
        out.body = reply->readAll();
        out.url = reply->url().toString();
        out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        out.custom = reply->rawHeader("X-Thing");
        // An invalid variant means that the attribute was never set. The dash keeps that apart
        // from a target that is set but empty.
        const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        out.target = target.isValid() ? target.toUrl().toString() : QStringLiteral("-");
        out.overCap = vesk::base::net::replyOverCap(reply);
        out.failure = vesk::base::net::capFailure(reply);
        loop.quit();
    });
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    // A quit that comes before exec has no effect, so entering the loop after the reply has
    // finished would wait until the timer fires.
    if (!out.finished)
        loop.exec();
    // The loop has returned by now, so no slot of the reply is still running and it can be deleted
    // directly. This also ends the connections that refer to out and loop.
    delete reply;
    return out;
}

QNetworkRequest requestFor(const std::string &url) { return QNetworkRequest(QUrl(QString::fromStdString(url))); }

} // namespace

TEST(NetworkAccess, AuthenticationAnswersStopAtTheCapInAChild)
{
    // The child and the parent both run this function, so both work with the same cap: the child
    // to hold the reply, the parent to judge the memory.
    const base::FetchCap cap = base::fetchCap(base::FetchKind::Terrain);
    // This branch runs in the child process. The parent skips it and goes on below, where it
    // starts this very test again once per combination.
    if (vesk::test::inChildRun()) {
        // The parent sets both variables. They are needed, since a std::string cannot be built
        // from the null pointer that getenv gives for an unset one.
        const std::string url = std::getenv("VESK_TEST_URL");
        const bool post = std::string(std::getenv("VESK_TEST_VERB")) == "POST";
        vesk::base::net::NetworkAccess network;
        // The measured stretch holds the fetch alone: the manager is built before it and the
        // checks come after its end.
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        base::FetchCap held = cap;
        const Seen got = run(
            network,
            [&](QNetworkAccessManager &n) {
                QNetworkRequest request = requestFor(url);
                // This time-out is shorter than the 40 s that run waits, so a fetch that falls
                // silent still ends as finished and is then caught by the checks on the cap.
                request.setTransferTimeout(20000);
                request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
                return post ? n.post(request, QByteArrayLiteral("{\"password\":\"x\"}")) : n.get(request);
            },
            40000, &held);
        vesk::test::endMeasuredChild();
        ASSERT_TRUE(got.finished);
        // The flag and the sentence are needed beside the error code, because a transfer time-out
        // ends a reply with OperationCanceledError as well.
        EXPECT_TRUE(got.overCap);
        EXPECT_EQ(got.failure.toStdString(), "the answer is larger than 8 MB");
        EXPECT_EQ(got.error, QNetworkReply::OperationCanceledError);
        EXPECT_LE(got.body.size(), cap.maxBytes);
        return;
    }
    LoopbackHttpServer server(authAnswer);
    // Two statuses, three kinds and two verbs make twelve children, one after the other.
    for (const char *status : {"401", "407"}) {
        for (const char *kind : {"len", "open", "endless"}) {
            for (const char *verb : {"GET", "POST"}) {
                const std::string url = server.url(std::string("/") + status + "/" + kind);
                SCOPED_TRACE(url + " " + verb);
                // The name must stay the same as the suite and name of this test, since the child
                // finds the branch above through it.
                const ChildOutcome out = vesk::test::runTestInChild(
                    "NetworkAccess.AuthenticationAnswersStopAtTheCapInAChild",
                    {{"VESK_TEST_URL", url}, {"VESK_TEST_VERB", verb}, {"VESK_FETCH_DEADLINE_MS", "30000"}});
                EXPECT_TRUE(out.exited && out.exitCode == 0) << vesk::test::describe(out);
                const std::int64_t grown = vesk::test::childGrownBytes(out);
                // A negative figure would pass the upper limit below without having measured
                // anything, so it is ruled out first.
                EXPECT_GE(grown, 0);
                EXPECT_LT(grown, cap.maxBytes + kMargin) << vesk::test::describe(out);
            }
        }
    }
}

// Every row goes through Qt's manager and through ours; the fetchers read
// the same from both, and the server hears the same.
TEST(NetworkAccess, AnswersReadAsQtReadsThem)
{
    // A second server is a different origin, which lets the rows below tell a redirect that leaves
    // the server from one that stays.
    LoopbackHttpServer other([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response r;
        r.body = "{}";
        return r;
    });
    const std::string otherBase = other.url("");
    // Started only to get an address where nobody listens: the URL is taken while the server runs,
    // and then the server is stopped.
    LoopbackHttpServer gone([](const LoopbackHttpServer::Request &) { return LoopbackHttpServer::Response{}; });
    const std::string closedUrl = gone.url("/x");
    gone.stop();
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response r;
        const std::string &p = request.path;
        if (p == "/plain") {
            r.headers = {{"Content-Type", "text/plain"}, {"X-Thing", "one"}};
            r.body = "hello";
        } else if (p == "/echo") {
            // The answer repeats the method, the body and the content type as they arrived, so the
            // reply itself shows what a redirect did to the request.
            r.headers = {{"Content-Type", "text/plain"}};
            const auto type = request.headers.find("content-type");
            r.body =
                request.method + " " + request.body + " " + (type == request.headers.end() ? std::string("-") : type->second);
        } else if (p == "/missing") {
            r.status = 404;
            r.body = "nope";
        } else if (p == "/busy") {
            r.status = 503;
            r.reason = "Come Back Later";
            r.body = "later";
        } else if (p == "/denied") {
            r.status = 401;
            r.headers = {{"WWW-Authenticate", "Basic realm=\"x\""}};
            r.body = "who are you";
        } else if (p == "/moved") {
            r.status = 301;
            r.headers = {{"Location", "/plain"}};
        } else if (p == "/see-other") {
            // A 303 has the client go on with a GET and no body, while the 307 of /keep repeats
            // the method and the body. Both lead to /echo, where the difference becomes visible.
            r.status = 303;
            r.headers = {{"Location", "/echo"}};
        } else if (p == "/keep") {
            r.status = 307;
            r.headers = {{"Location", "/echo"}};
        } else if (p == "/away") {
            r.status = 307;
            r.headers = {{"Location", otherBase + "/x"}};
        } else if (p == "/to-closed") {
            r.status = 307;
            r.headers = {{"Location", closedUrl}};
        } else if (p == "/to-file") {
            // Leads from http to a local file. The row compares how both managers end such a
            // redirect.
            r.status = 302;
            r.headers = {{"Location", "file:///etc/passwd"}};
        } else if (p == "/loop") {
            r.status = 302;
            r.headers = {{"Location", "/loop"}};
        } else if (p == "/stall") {
            r.stall = true;
        } else {
            r.status = 404;
        }
        return r;
    });
    const auto get = [&](const std::string &path, std::function<void(QNetworkRequest &)> tune = {}) -> Prepare {
        // The path and tune are captured by value because the returned function runs long after
        // this call has ended. The server is captured by reference and must outlive the rows.
        return [&server, path, tune](QNetworkAccessManager &n) {
            QNetworkRequest request = requestFor(server.url(path));
            if (tune)
                tune(request);
            return n.get(request);
        };
    };
    const auto send = [&](const std::string &path, QByteArray verb, QByteArray body) -> Prepare {
        return [&server, path, verb, body](QNetworkAccessManager &n) {
            QNetworkRequest request = requestFor(server.url(path));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            // POST and PUT use the manager's own methods and other verbs go through
            // sendCustomRequest, so both ways into the manager are exercised.
            if (verb == "POST")
                return n.post(request, body);
            if (verb == "PUT")
                return n.put(request, body);
            return n.sendCustomRequest(request, verb, body);
        };
    };
    // The other server is a different origin, so under this policy the redirect from /away is
    // refused.
    const auto sameOrigin = [](QNetworkRequest &r) {
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    };
    struct Row {
        const char *name;
        Prepare prepare;
        // Requests the server hears, where Qt's own count varies from run
        // to run (Qt at times sends one more hop of a redirect loop after it
        // gave up); 0: as many as Qt sent.
        size_t requests = 0;
    };
    // In the row loop three redirects are allowed, so the first request and three more make the 4
    // that the server must hear.
    const std::vector<Row> rows = {
        {"plain", get("/plain")},
        {"missing", get("/missing")},
        {"busy", get("/busy")},
        {"denied", get("/denied")},
        {"moved", get("/moved")},
        {"post see-other", send("/see-other", "POST", "{\"a\":1}")},
        {"post keep", send("/keep", "POST", "{\"a\":1}")},
        {"put", send("/echo", "PUT", "[1]")},
        {"patch", send("/echo", "PATCH", "[2]")},
        {"custom keep", send("/keep", "PATCH", "[3]")},
        {"head", [&](QNetworkAccessManager &n) { return n.head(requestFor(server.url("/plain"))); }},
        {"away followed", get("/away")},
        {"away same origin", get("/away", sameOrigin)},
        {"to file", get("/to-file")},
        {"to a closed port", get("/to-closed")},
        {"loop", get("/loop", [](QNetworkRequest &r) { r.setMaximumRedirectsAllowed(3); }), 4},
        {"manual", get("/moved",
                       [](QNetworkRequest &r) {
                           // Under the manual policy the 301 itself is the answer, and the address
                           // it points to is read from the target.
                           r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
                       })},
        {"closed port", [&](QNetworkAccessManager &n) { return n.get(requestFor(closedUrl)); }},
        {"data scheme", [](QNetworkAccessManager &n) { return n.get(QNetworkRequest(QUrl("data:text/plain,abc"))); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets two new managers, so no open connection or cookie carries over from one
        // row to the next.
        QNetworkAccessManager qt;
        vesk::base::net::NetworkAccess ours;
        // The server's list of requests grows over all the rows. Those from index before up to
        // between are Qt's, and those from between on are ours.
        const size_t before = server.requestCount();
        const Seen want = run(qt, row.prepare);
        if (row.requests) {
            // Qt's extra hop may reach the server after its reply ended: let
            // the server's count settle before our manager's requests come.
            size_t settled = server.requestCount();
            // Six pauses of 50 ms in a row without a new request, 300 ms in all, count as settled,
            // and a late request starts the count again. An event loop is used instead of a sleep
            // so that Qt's manager can go on with its work meanwhile.
            for (int quiet = 0; quiet < 6;) {
                QEventLoop pause;
                QTimer::singleShot(50, &pause, &QEventLoop::quit);
                pause.exec();
                const size_t now = server.requestCount();
                quiet = now == settled ? quiet + 1 : 0;
                settled = now;
            }
        }
        // Taken only after the wait, or a late hop of Qt's would be counted among our requests.
        const size_t between = server.requestCount();
        const Seen got = run(ours, row.prepare);
        ASSERT_TRUE(want.finished);
        ASSERT_TRUE(got.finished);
        EXPECT_EQ(got.error, want.error);
        EXPECT_EQ(got.errorText.toStdString(), want.errorText.toStdString());
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.reason, want.reason);
        EXPECT_EQ(got.body.toStdString(), want.body.toStdString());
        EXPECT_EQ(got.url, want.url);
        EXPECT_EQ(got.contentType, want.contentType);
        EXPECT_EQ(got.custom, want.custom);
        EXPECT_EQ(got.target, want.target);
        EXPECT_EQ(got.redirects, want.redirects);
        EXPECT_EQ(got.signalOrder.join(' ').toStdString(), want.signalOrder.join(' ').toStdString());
        // The server heard the same requests, in the same order.
        const auto heard = server.requests();
        // Our manager must send exactly the given number. For Qt the number is only a lower bound,
        // because of the hop it may add.
        if (row.requests) {
            ASSERT_EQ(heard.size() - between, row.requests);
            ASSERT_GE(between - before, row.requests);
        } else {
            // Asserted and not merely expected, since the loop below pairs the requests by index.
            // Rows that never reach the server, such as the data scheme, have 0 on both sides.
            ASSERT_EQ(heard.size() - between, between - before);
        }
        // If before is 4 and between is 5, heard[4] from Qt is set against heard[5] from our
        // manager.
        for (size_t i = 0; i < heard.size() - between; ++i) {
            const auto &q = heard[before + i];
            const auto &o = heard[between + i];
            EXPECT_EQ(o.method, q.method);
            EXPECT_EQ(o.target, q.target);
            EXPECT_EQ(o.body, q.body);
        }
    }
    // The row that follows /away gets there once through each manager, which makes two.
    EXPECT_EQ(other.requestCount(), 2u) << "only the followed rows reach the other server";
}

TEST(NetworkAccess, CookiesTimeOutsAndUserVerifiedRedirects)
{
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response r;
        // The cookie comes with the redirect and not with the final answer, so the manager has to
        // store it before it goes on to /who.
        if (request.path == "/sign-in") {
            r.status = 302;
            r.headers = {{"Set-Cookie", "session=abc; Path=/"}, {"Location", "/who"}};
        } else if (request.path == "/who") {
            const auto cookie = request.headers.find("cookie");
            // Repeats the cookie header, so the body shows what was sent along, with nobody
            // standing for no cookie at all.
            r.body = cookie == request.headers.end() ? "nobody" : cookie->second;
        } else if (request.path == "/stall") {
            r.stall = true;
        }
        return r;
    });
    vesk::base::net::NetworkAccess network;
    // The manager takes ownership of the jar and keeps it between requests, which is why the
    // second request below still sends the cookie.
    network.setCookieJar(new QNetworkCookieJar(&network));
    // The cookie set by the redirect goes along to its target and later.
    Seen signedIn = run(network, [&](QNetworkAccessManager &n) { return n.get(requestFor(server.url("/sign-in"))); });
    EXPECT_EQ(signedIn.body, "session=abc");
    Seen again = run(network, [&](QNetworkAccessManager &n) { return n.get(requestFor(server.url("/who"))); });
    EXPECT_EQ(again.body, "session=abc");

    // A transfer time-out ends a silent server as Qt ends it.
    for (QNetworkAccessManager *n : {static_cast<QNetworkAccessManager *>(&network), new QNetworkAccessManager(&network)}) {
        // Our manager and a plain Qt one go through the same check. The Qt one is a child of
        // network and is deleted with it.
        QElapsedTimer took;
        took.start();
        const Seen silent = run(*n, [&](QNetworkAccessManager &m) {
            QNetworkRequest r = requestFor(server.url("/stall"));
            r.setTransferTimeout(300);
            return m.get(r);
        });
        EXPECT_TRUE(silent.finished);
        EXPECT_EQ(silent.error, QNetworkReply::OperationCanceledError);
        // The limit lies far below the 20 s that run would wait, so a pass means that the 300 ms
        // time-out ended the reply.
        EXPECT_LT(took.elapsed(), 5000);
    }

    // A user-verified redirect waits for redirectAllowed, and goes nowhere without it.
    for (const bool allow : {true, false}) {
        QNetworkRequest r = requestFor(server.url("/sign-in"));
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        QNetworkReply *reply = network.get(r);
        QUrl asked;
        // The reply stays on hold until the slot decides: redirectAllowed sends it on to the new
        // address, abort ends it with OperationCanceledError.
        QObject::connect(reply, &QNetworkReply::redirected, reply, [&, reply](const QUrl &to) {
            asked = to;
            if (allow)
                emit reply->redirectAllowed();
            else
                reply->abort();
        });
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        // A reply that is already finished sends no further signal, so entering the loop then
        // would cost the full 10 s.
        if (!reply->isFinished())
            loop.exec();
        EXPECT_TRUE(reply->isFinished());
        // The address is announced in both rounds, also when the redirect is then turned down.
        EXPECT_EQ(asked.path(), "/who");
        EXPECT_EQ(reply->error(), allow ? QNetworkReply::NoError : QNetworkReply::OperationCanceledError);
        // The body shows that the cookie from the redirect went along here too, once the redirect
        // was allowed.
        if (allow)
            EXPECT_EQ(reply->readAll(), "session=abc");
        delete reply;
    }
}

// A certificate the request does not trust: refused when nobody listens;
// shown to the manager's sslErrors receivers with the chain Qt shows; sent
// once they ignore the errors; trusted at once through the request's own
// authorities.
TEST(NetworkAccess, UntrustedCertificatesGoToTheSslErrorsReceivers)
{
    // The fixtures supply a certificate authority and a server certificate with its key. Without
    // them nothing below can run, so the test stops here with their error text.
    const test::TlsFixtures &tls = test::TlsFixtures::get();
    ASSERT_TRUE(tls.ok) << tls.error;
    LoopbackHttpServer server(
        [](const LoopbackHttpServer::Request &) {
            LoopbackHttpServer::Response r;
            r.body = "secret";
            return r;
        },
        LoopbackHttpServer::Options{"127.0.0.1", tls.leaf.certFile.string(), tls.leaf.keyFile.string()});
    // Both managers make the same plain request. It carries no TLS settings of its own, so the
    // test authority is unknown to it.
    const Prepare fetch = [&](QNetworkAccessManager &n) { return n.get(requestFor(server.url("/x"))); };

    // None connects no receiver, Looks records the errors but does not consent, and Ignores
    // records them and consents. Only the last may get the body.
    enum class Listener { None, Looks, Ignores };
    for (const Listener listener : {Listener::None, Listener::Looks, Listener::Ignores}) {
        SCOPED_TRACE(int(listener));
        QNetworkAccessManager qt;
        vesk::base::net::NetworkAccess ours;
        struct Heard {
            QList<QSslError::SslError> errors;
            QList<QSslCertificate> chain;
        };
        Heard fromQt, fromOurs;
        const auto listen = [&](QNetworkAccessManager &n, Heard &heard) {
            if (listener == Listener::None)
                return;
            QObject::connect(&n, &QNetworkAccessManager::sslErrors, &n,
                             [&heard, listener](QNetworkReply *reply, const QList<QSslError> &errors) {
                                 // Only the kinds of the errors are kept, and the certificates are
                                 // compared separately through the chain.
                                 for (const QSslError &e : errors)
                                     heard.errors << e.error();
                                 heard.chain = vesk::base::net::peerCertificateChain(reply);
                                 // Consent has to be given while the signal is being handled,
                                 // because the handshake is decided when the receivers return.
                                 if (listener == Listener::Ignores)
                                     reply->ignoreSslErrors();
                             });
        };
        listen(qt, fromQt);
        listen(ours, fromOurs);
        const Seen want = run(qt, fetch);
        // Qt's run is over at this point, so the differences taken from these two counts cover our
        // manager alone.
        const size_t requestsBefore = server.requestCount();
        const size_t connectionsBefore = server.connectionCount();
        const Seen got = run(ours, fetch);
        // Nothing of the request is sent before the certificate is trusted:
        // one handshake decides, and only the receivers' consent sends it
        // (on a second connection, held to the key they saw).
        EXPECT_EQ(server.requestCount() - requestsBefore, listener == Listener::Ignores ? 1u : 0u);
        EXPECT_EQ(server.connectionCount() - connectionsBefore, listener == Listener::Ignores ? 2u : 1u);
        EXPECT_EQ(got.error, want.error);
        EXPECT_EQ(got.errorText.toStdString(), want.errorText.toStdString());
        EXPECT_EQ(got.body, want.body);
        EXPECT_EQ(fromOurs.errors, fromQt.errors);
        EXPECT_EQ(fromOurs.chain, fromQt.chain);
        // Two empty lists would also compare equal, so this makes sure that the receivers were
        // really told of an error.
        if (listener != Listener::None)
            EXPECT_FALSE(fromOurs.errors.isEmpty());
        // A fixed expectation beside the comparison with Qt, so two managers that fail in the same
        // unexpected way do not pass.
        EXPECT_EQ(got.error, listener == Listener::Ignores ? QNetworkReply::NoError : QNetworkReply::SslHandshakeFailedError);
    }

    // The authority given in the request's configuration is trusted.
    vesk::base::net::NetworkAccess ours;
    bool asked = false;
    // This receiver only notes that it was called and does not consent, so success below has to
    // come from the added authority.
    QObject::connect(&ours, &QNetworkAccessManager::sslErrors, &ours, [&] { asked = true; });
    const Seen trusted = run(ours, [&](QNetworkAccessManager &n) {
        QNetworkRequest request = requestFor(server.url("/x"));
        // Starts from a copy of the default configuration and adds the authority to that copy, so
        // only this request trusts it and the default stays as it was.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(tls.ca);
        request.setSslConfiguration(config);
        return n.get(request);
    });
    EXPECT_EQ(trusted.error, QNetworkReply::NoError);
    EXPECT_EQ(trusted.body, "secret");
    EXPECT_FALSE(asked);
}
