// Time from resuming a stored sign-in (settings, sealed token, stored
// authority) to the first good identity answer, over loopback TLS; the peer
// is one bare GET of the same identity with the same TLS configuration and
// token on a fresh network manager, the floor any resume pays.
#include "base/secrets/SecretStore.h"
#include "app/server/ServerSession.h"
#include "tests/support/TeamServerStandIn.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TlsFixtures.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>

#include <benchmark/benchmark.h>

#include <memory>

using vesk::app::server::certificateFingerprint;
using vesk::app::server::ServerSession;

using namespace vesk;

namespace {

// prepare() fills these two before the benchmarks run, and both benchmarks then use the one
// server. main() resets the server itself, because a global would otherwise outlive the
// application object.
std::unique_ptr<test::TeamServerStandIn> g_server;
QString g_token;

// Checks the condition before the first round of events, so one that already holds returns at
// once. There is no time limit: the condition has to become true on failure too, which is why the
// waits on a session also accept SignedOut.
void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

// Signs in once for real, so that the benchmarks find a stored sign-in to resume. The session is
// local and gone on return; what it stored and the running server are what carries over.
bool prepare()
{
    const auto &tls = test::TlsFixtures::get();
    if (!tls.ok)
        return false;
    g_server = std::make_unique<test::TeamServerStandIn>(test::TlsFixtures::serverConfig(tls.leaf, {tls.ca}));
    if (!g_server->listen())
        return false;
    ServerSession session;
    session.setTrustedFingerprint(certificateFingerprint(tls.ca));
    session.signIn(g_server->address(), QStringLiteral("ana"), QStringLiteral("correct horse"));
    // SignedIn alone does not end the wait: the session must also be reachable. A refused sign-in
    // ends it through SignedOut, and the check below then fails the preparation.
    spinUntil([&] {
        return session.state() == vesk::app::server::ServerState::SignedOut ||
               (session.state() == vesk::app::server::ServerState::SignedIn && session.isReachable());
    });
    if (session.state() != vesk::app::server::ServerState::SignedIn)
        return false;
    // Reads the token back from the secret store under the session's own form of the address, not
    // the text passed to signIn. A missing secret becomes an empty token, which makes prepare()
    // return false.
    g_token = QString::fromUtf8(
        vesk::base::secrets::loadSecret(QStringLiteral("server-token ") + session.address().toString()).value_or(""));
    return !g_token.isEmpty();
}

void BM_ResumeToFirstIdentity(benchmark::State &state)
{
    for (auto _ : state) {
        // A new session each time, so nothing held in memory by the last one shortens the resume.
        // Its construction and destruction are part of the measured time.
        ServerSession session;
        session.resume();
        spinUntil([&] { return session.state() == vesk::app::server::ServerState::SignedOut || session.isReachable(); });
        if (!session.isReachable())
            state.SkipWithError("resume failed");
    }
}
BENCHMARK(BM_ResumeToFirstIdentity)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BareIdentityRequest(benchmark::State &state)
{
    const auto &tls = test::TlsFixtures::get();
    for (auto _ : state) {
        // A manager that lived across iterations could keep its connection open; a new one makes
        // each request pay for connecting and the TLS handshake.
        QNetworkAccessManager net;
        QNetworkRequest req(QUrl(g_server->address() + QStringLiteral("/api/me")));
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // The server's certificate comes from the test fixtures, so their authority is added to
        // the default ones for the handshake to verify.
        config.addCaCertificate(tls.ca);
        req.setSslConfiguration(config);
        req.setRawHeader("Authorization", "Bearer " + g_token.toUtf8());
        QNetworkReply *reply = net.get(req);
        spinUntil([&] { return reply->isFinished(); });
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            state.SkipWithError("request failed");
        delete reply;
    }
}
BENCHMARK(BM_BareIdentityRequest)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    test::testHome();
    QCoreApplication app(argc, argv);
    // A default-constructed QSettings finds its store by these two names, so they are set before
    // prepare() creates the first session.
    QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
    QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
    if (!prepare()) {
        fprintf(stderr, "could not prepare the stand-in sign-in\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Taken down while the application object still exists.
    g_server.reset();
    return 0;
}
