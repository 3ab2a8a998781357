// net.fetch against a loopback HTTP server and net.socket against a
// loopback WebSocket server, both started and stopped by the tests.

#include "PluginTestTools.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TlsFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QSslSocket>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace vesk::plugins;
using namespace vesk::app::test;
using vesk::test::LoopbackHttpServer;

namespace {

// Routes on the exact path; a path with no branch gets the default Response. The port serves /away
// alone, to build an absolute address, so tests that don't ask for /away pass 0.
LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request &req, int port)
{
    LoopbackHttpServer::Response r;
    if (req.path == "/missing") {
        r.status = 404;
        // The mixed-case name and the non-ASCII value let the first test see that the script gets
        // the name in lower case and the value undamaged.
        r.headers = {{"X-Custom-Name", "Wert ü"}, {"Content-Type", "text/html"}};
        r.body = "<h1>not here</h1>";
    } else if (req.path == "/bytes") {
        // The length is given because the first byte is NUL: built from the literal alone, the
        // string would be empty.
        r.body = std::string("\x00\x01\xff\xfe", 4);
    } else if (req.path == "/empty") {
        r.body = "";
    } else if (req.path == "/echo") {
        // Joins method, user agent, content type, x-n and body with bars. A missing content type
        // or x-n shows as "-", but the user agent is read with at() and no check, so a request
        // without one throws here.
        r.body = req.method + "|" + req.headers.at("user-agent") + "|" +
                 (req.headers.count("content-type") ? req.headers.at("content-type") : "-") + "|" +
                 (req.headers.count("x-n") ? req.headers.at("x-n") : "-") + "|" + req.body;
    } else if (req.path == "/away") {
        r.status = 302;
        // The target is a host name that the plugins' lists leave out, and its path is one that a
        // test can look for among the recorded requests.
        r.headers = {{"Location", "http://localhost:" + std::to_string(port) + "/echo"}};
    } else if (req.path == "/hop") {
        r.status = 302;
        // A relative target stays on the same host, so the hosts list still allows it and the
        // fetch ends at /bytes.
        r.headers = {{"Location", "/bytes"}};
    } else if (req.path == "/stall") {
        // Serves the tests that need a request still pending: one lets a 300 ms time-out end it,
        // another stops the plugin meanwhile.
        r.stall = true;
    } else if (req.path == "/huge") {
        // 33 MiB is one MiB over the 32 MiB that the refusal sentence names.
        r.body.assign(33u * 1024 * 1024, 'x');
    }
    return r;
}

// A server on 127.0.0.1 giving the answers above, and its address.
struct AnsweringServer {
    // Stays 0 until the constructor's body has asked the server for its port.
    int port = 0;
    LoopbackHttpServer server;
    QByteArray base;

    // The handler captures this and reads port at each request, so setting port after the server
    // has been built is early enough. It also ties the server to this object's address: a copied
    // or moved instance would leave the handler pointing at the old one.
    AnsweringServer() : server([this](const LoopbackHttpServer::Request &r) { return answer(r, port); })
    {
        port = server.port();
        base = "http://127.0.0.1:" + QByteArray::number(port);
    }
};

} // namespace

// Six fetches are under way at once and may finish in any order. Objects are therefore looked up
// by path and strings are sorted before anything is compared.
TEST(NetworkOperations, FetchAnswersStatusHeadersAndBodies)
{
    const AnsweringServer site;
    TestPlugin p({PermissionNetwork}, {"127.0.0.1"});
    const QByteArray base = site.base;
    ASSERT_TRUE(p.start(kResultPrelude + "const base = '" + base + "';\n" + R"(
    const show = (r) => R({status: r.status, ok: r.ok, url: r.url, headers: r.headers, text: r.text, base64: r.base64});
    const fail = (e) => R('rejected:' + e.message);
    export function activate(vesk) {
      vesk.net.fetch(base + '/missing').then(show, fail);
      vesk.net.fetch(base + '/bytes', {binary: true}).then(show, fail);
      vesk.net.fetch(base + '/empty', {binary: true}).then(show, fail);
      vesk.net.fetch(base + '/echo', {method: 'post', body: {a: 1}, headers: {'X-N': 5}}).then((r) => R(r.text), fail);
      vesk.net.fetch(base + '/echo', {method: 'get', body: 'plain', headers: {'content-TYPE': 'text/x'}}).then((r) => R(r.text), fail);
      vesk.net.fetch(base + '/hop').then((r) => R(r.url), fail);
    }
  )")) << p.runtime->lastError().toStdString();
    // One result per fetch: three objects and three strings. A rejection also records a string, so
    // a failed fetch ends the wait and shows up in the comparisons instead of running out the
    // time.
    ASSERT_TRUE(waitFor([&] { return p.results().size() >= 6; }, 10000)) << p.log().join("\n").toStdString();
    std::map<QString, QJsonValue> byKind;
    QStringList texts;
    for (const QJsonValue &v : p.results()) {
        if (v.isString()) {
            texts << v.toString();
            continue;
        }
        byKind[v.toObject()["url"].toString().section('/', 3)] = v;
    }
    const QJsonObject missing = byKind["missing"].toObject();
    // An HTTP error status still resolves the promise; the script tells it from success by ok.
    EXPECT_EQ(missing["status"], 404);
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(missing["text"], "<h1>not here</h1>");
    EXPECT_EQ(missing["headers"].toObject()["x-custom-name"], "Wert ü");
    EXPECT_EQ(missing["headers"].toObject()["content-type"], "text/html");
    for (const QString &key : missing["headers"].toObject().keys())
        EXPECT_EQ(key, key.toLower());
    // The bytes 00 01 ff encode to "AAH/" and the single fe left over to "/g==".
    EXPECT_EQ(byKind["bytes"].toObject()["base64"], "AAH//g==");
    // With binary set, the body arrives as base64 and text stays empty.
    EXPECT_EQ(byKind["bytes"].toObject()["text"], "");
    // An empty body must still give a string; a missing field would compare as unequal.
    EXPECT_EQ(byKind["empty"].toObject()["base64"], "");
    // Capitals sort before small letters, so the order is GET, POST, then the http address.
    texts.sort();
    // The first row shows 'get' raised to capitals, a GET keeping its body, and the script's own
    // content type found despite its odd case. The second shows an object body sent as JSON with a
    // matching content type and the number 5 sent as header text. The third is the address after
    // the redirect, not the one asked for.
    EXPECT_EQ(texts, (QStringList{QString("GET|VESKGIS plugin com.example.api/2.0.1|text/x|-|plain"),
                                  QString("POST|VESKGIS plugin com.example.api/2.0.1|application/json|5|{\"a\":1}"),
                                  QString(base + "/bytes")}));
}

// Each fetch puts its label in front of its outcome, so sorting the results gives fixed positions
// whatever order they end in. A fetch that went through would read "resolved" and fail its
// comparison.
TEST(NetworkOperations, FetchRefusalsRedirectsTimeoutsAndTheSizeCap)
{
    AnsweringServer site;
    TestPlugin p({PermissionNetwork}, {"127.0.0.1"});
    const QByteArray base = site.base;
    ASSERT_TRUE(p.start(kResultPrelude + "const base = '" + base + "';\n" + R"(
    export function activate(vesk) {
      const tryIt = (label, url, o) => vesk.net.fetch(url, o).then((r) => R(label + ' resolved ' + r.status),
                                                                    (e) => R(label + ' ' + e.message));
      tryIt('ftp', 'ftp://127.0.0.1/x');
      tryIt('relative', '/x');
      tryIt('host', 'https://example.com/x');
      tryIt('redirect', base + '/away');
      tryIt('timeout', base + '/stall', {timeout: 300});
      tryIt('huge', base + '/huge');
    }
  )")) << p.runtime->lastError().toStdString();
    ASSERT_TRUE(waitFor([&] { return p.results().size() >= 6; }, 15000)) << p.log().join("\n").toStdString();
    QStringList r;
    for (const QJsonValue &v : p.results())
        r << v.toString();
    // Gives ftp, host, huge, redirect, relative, timeout; "redirect" precedes "relative" because d
    // comes before l.
    r.sort();
    // The wait accepts more than six results, and the fixed indexes below hold for exactly six.
    ASSERT_EQ(r.size(), 6);
    EXPECT_EQ(r[0], "ftp net.fetch needs an http or https address: ftp://127.0.0.1/x");
    EXPECT_EQ(r[1], "host net.fetch: example.com is not in the plugin's \"hosts\" list");
    EXPECT_EQ(r[2], "huge The answer from 127.0.0.1 is larger than 32 MiB.");
    // The hosts list is applied to the redirect's target too, and the sentence names that target,
    // not the host first asked.
    EXPECT_EQ(r[3], "redirect net.fetch: localhost is not in the plugin's \"hosts\" list");
    EXPECT_EQ(r[4], "relative net.fetch needs an http or https address: /x");
    // The wording of a time-out is left open; what counts is that the promise was rejected.
    EXPECT_TRUE(r[5].startsWith("timeout ")) << r[5].toStdString();
    EXPECT_FALSE(r[5].contains("resolved"));
    // The redirect was not followed: the server never saw /echo.
    for (const auto &req : site.server.requests())
        EXPECT_NE(req.path, "/echo");
    // A refusal goes to the plugin's log as well as to the script.
    EXPECT_TRUE(p.log().contains("ERROR net.fetch: example.com is not in the plugin's \"hosts\" list"));

    // Without the permission the promise is rejected, the call does not throw.
    TestPlugin refused;
    // The catch hangs on the returned promise, so a call that threw instead would leave no result
    // and fail the wait below.
    ASSERT_TRUE(refused.start(kResultPrelude + "export function activate(vesk) { vesk.net.fetch('" + base +
                              "/echo').catch((e) => R(e.message)); }"));
    ASSERT_TRUE(waitFor([&] { return !refused.results().isEmpty(); }));
    EXPECT_EQ(refused.results()[0], "net.fetch needs the \"network\" permission in plugin.json");
    site.server.stop();
}

// The test holds both ends of the connection: results are what the script saw, received is what
// the server saw. The first socket covers an ordinary life from too early a send to a send after
// closing, the second an oversized message.
TEST(NetworkOperations, WebSocketsCarryTextBinaryProtocolsAndClose)
{
    QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    // The script offers chat.v1 and chat.v2, so the common one must be picked although it is
    // offered second.
    server.setSupportedSubprotocols({"chat.v2"});
    // Port 0 lets the system choose a free port, which serverPort() gives back for the address.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QList<QWebSocket *> peers;
    QStringList received;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        QWebSocket *s = server.nextPendingConnection();
        peers << s;
        // The socket pointer is captured by value because the variable ends with the outer
        // handler.
        QObject::connect(s, &QWebSocket::textMessageReceived, [&received, s](const QString &t) {
            received << t;
            if (t == "hello") {
                s->sendTextMessage("text back");
                // The explicit length keeps the leading NUL. The bytes 00 ff reach the script as
                // base64 "AP8=", the text on which it closes the socket.
                s->sendBinaryMessage(QByteArray("\x00\xff", 2));
            }
            // One MiB above the 32 MiB cap on a message.
            if (t == "flood")
                s->sendBinaryMessage(QByteArray(33 * 1024 * 1024, 'f'));
        });
    });
    TestPlugin p({PermissionNetwork}, {"127.0.0.1"});
    const QByteArray url = "ws://127.0.0.1:" + QByteArray::number(server.serverPort()) + "/live";
    ASSERT_TRUE(p.start(kResultPrelude + "const url = '" + url + "';\n" + R"(
    export function activate(vesk) {
      const s = vesk.net.socket(url, {protocols: ['chat.v1', 'chat.v2']});
      E(() => s.send('too early'));
      s.on('open', () => { R('open'); s.send('hello'); s.send({o: 1}); })
       .on('message', (m) => { R('message ' + m); if (m === 'AP8=') { s.close(); } })
       .on('close', () => { R('close'); E(() => s.send('late')); })
       .on('error', (e) => R('error ' + e));
      globalThis.flood = () => {
        const f = vesk.net.socket(url);
        f.on('open', () => f.send('flood')).on('error', (e) => R('flood error ' + e)).on('close', () => R('flood close'));
      };
    }
  )")) << p.runtime->lastError().toStdString();
    ASSERT_TRUE(waitFor([&] { return p.results().contains(QJsonValue("close")); }, 10000)) << p.log().join("\n").toStdString();
    // Six results are expected, so this wait normally runs its full second. It gives a stray
    // seventh event time to arrive before the exact comparison, and its return value is not
    // needed.
    waitFor([&] { return p.results().size() >= 7; }, 1000);
    // Order matters here: sending throws both before the socket opens and after it closes, with
    // the same sentence.
    EXPECT_EQ(p.results(), (QList<QJsonValue>{"E:the socket is not open", "open", "message text back", "message AP8=", "close",
                                              "E:the socket is not open"}));
    ASSERT_EQ(peers.size(), 1);
    EXPECT_EQ(peers[0]->subprotocol(), "chat.v2");
    // The object was sent as its JSON text, while the two refused sends left nothing at the
    // server.
    EXPECT_EQ(received, (QStringList{"hello", "{\"o\":1}"}));
    // The script may hear of the close before the server's end has finished closing, and the close
    // code is read from that end.
    waitFor([&] { return peers[0]->state() == QAbstractSocket::UnconnectedState; }, 20000);
    EXPECT_EQ(peers[0]->closeCode(), QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(p.runtime->openSocketCount(), 0);

    // A message past the size cap ends the socket with a sentence.
    p.call("flood");
    // Waits for close, not for error, so it also shows that an oversized message ends the socket.
    ASSERT_TRUE(waitFor([&] { return p.results().contains(QJsonValue("flood close")); }, 20000))
        << p.log().join("\n").toStdString();
    EXPECT_TRUE(p.results().contains(QJsonValue(QStringLiteral("flood error A message from 127.0.0.1 was larger than 32 MiB."))));

    // Refusals happen in the call itself.
    TestPlugin limited({PermissionNetwork}, {"tiles.example.org"});
    ASSERT_TRUE(limited.start(kResultPrelude + "export function activate(vesk) { E(() => vesk.net.socket('" + url +
                              "')); E(() => vesk.net.socket('http://127.0.0.1/')); }"));
    // These results are there without waiting because both calls throw inside activate. The second
    // address has an unlisted host too, yet its scheme is what gets named, so the scheme is looked
    // at first.
    EXPECT_EQ(limited.results(), (QList<QJsonValue>{"E:net.socket: 127.0.0.1 is not in the plugin's \"hosts\" list",
                                                    "E:net.socket needs a ws or wss address: http://127.0.0.1/"}));
    for (QWebSocket *s : peers)
        s->deleteLater();
}

// At the moment of stopping the plugin has one open socket and one unanswered fetch, and neither
// may call back into the script afterwards.
TEST(NetworkOperations, StoppingAPluginSilencesItsSocketsAndRequests)
{
    QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QList<QWebSocket *> peers;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] { peers << server.nextPendingConnection(); });
    LoopbackHttpServer http([](const LoopbackHttpServer::Request &r) { return answer(r, 0); });
    TestPlugin p({PermissionNetwork});
    const QByteArray url = "ws://127.0.0.1:" + QByteArray::number(server.serverPort());
    ASSERT_TRUE(p.start(kResultPrelude + R"(
    export function activate(vesk) {
      const s = vesk.net.socket(')" +
                        url + R"(');
      s.on('open', () => R('open')).on('close', () => R('close')).on('error', () => R('error'));
      vesk.net.fetch(')" +
                        QByteArray::fromStdString(http.url("/stall")) + R"(').then(() => R('fetched'), () => R('failed'));
    }
  )"));
    // Both ends are needed: the script must have recorded its open, and peers[0] is used below.
    ASSERT_TRUE(waitFor([&] { return !p.results().isEmpty() && !peers.isEmpty(); }));
    // Must come before the peer closes; otherwise the script would rightly report the close.
    p.runtime->stop();
    peers[0]->close();
    QElapsedTimer t;
    t.start();
    // An event that must not come can't be waited for, so the loop runs events for a fixed 300 ms.
    while (t.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(p.results(), QList<QJsonValue>{"open"});
    http.stop();
    for (QWebSocket *s : peers)
        s->deleteLater();
}

namespace {

// An https server on 127.0.0.1 that answers every request with a redirect
// to `location`.
class RedirectingTlsServer : public QTcpServer {
public:
    explicit RedirectingTlsServer(QByteArray location) : m_location(std::move(location)) {}

protected:
    // Overridden to wrap the raw descriptor in a TLS socket. The socket is a child of the server
    // and goes with it, and it is not queued for nextPendingConnection.
    void incomingConnection(qintptr fd) override
    {
        const auto &tls = vesk::test::TlsFixtures::get();
        auto *s = new QSslSocket(this);
        s->setSocketDescriptor(fd);
        // The certificate and key must be in place before encryption starts, as the handshake
        // presents them.
        s->setLocalCertificate(tls.leaf.cert);
        s->setPrivateKey(tls.leaf.key);
        // A request can arrive in pieces, so the bytes are gathered until the blank line that ends
        // its header. Naming s as the context drops the connection along with the socket.
        connect(s, &QSslSocket::readyRead, s, [this, s] {
            m_request += s->readAll();
            if (!m_request.contains("\r\n\r\n"))
                return;
            // The length 5 is that of "moved".
            s->write("HTTP/1.1 302 Found\r\nLocation: " + m_location + "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
            // Closes only after the pending bytes have been written, so the answer is not cut
            // short.
            s->disconnectFromHost();
        });
        s->startServerEncryption();
    }

private:
    QByteArray m_location;
    QByteArray m_request;
};

} // namespace

// The redirect goes from https to plain http. The fetch must resolve with the 302 itself, and the
// plain server is there to show that nobody came.
TEST(NetworkOperations, AnHttpsAnswerRedirectingToHttpIsNotFollowed)
{
    const auto &tls = vesk::test::TlsFixtures::get();
    VESK_REQUIRE_TOOL(tls.ok, "openssl for the TLS fixtures: " + tls.error);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificate(tls.ca);
    // The default configuration holds for the whole process and is taken up by sockets made later,
    // so the test authority is added before the plugin starts.
    QSslConfiguration::setDefaultConfiguration(conf);
    LoopbackHttpServer plain([](const LoopbackHttpServer::Request &r) { return answer(r, 0); });
    RedirectingTlsServer server(QByteArray::fromStdString(plain.url("/echo")));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    TestPlugin p({PermissionNetwork}, {"127.0.0.1"});
    ASSERT_TRUE(p.start(kResultPrelude + "export function activate(vesk) { vesk.net.fetch('https://127.0.0.1:" +
                        QByteArray::number(server.serverPort()) +
                        "/start').then((r) => R([r.status, r.text]), (e) => R('rejected ' + e.message)); }"));
    ASSERT_TRUE(waitFor([&] { return !p.results().isEmpty(); }, 10000));
    // Six characters cover the bracket, the status, the comma and the opening quote; the text
    // after them is not compared.
    EXPECT_EQ(compactText(p.results()[0]).left(6), "[302,\"") << compactText(p.results()[0]).toStdString();
    EXPECT_EQ(plain.requestCount(), 0u);
    plain.stop();
}
