// Key checks and the Google session request against hostile providers, each
// in a child whose address space could not hold a whole hostile answer: the
// check fails with its sentence, the child lives, its memory stays near the
// check's cap, and the key is sent to no other address than the provider's.
#include "base/FetchCaps.h"
#include "map/overlays/keys/GoogleTiles.h"
#include "map/overlays/keys/MapKeys.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/HostileHttpServer.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace vesk::map::overlays;
using vesk::test::HostileHttpServer;

namespace {

// Consists only of characters that percent-encoding leaves alone, so one plain search finds the
// key in a sentence whether or not it was encoded.
constexpr const char *kKey = "hostile-k3y";

// Points each provider root at one hostile address. Both timeouts are 4 s, longer than the 2 s
// fetch deadline the parent sets for the child, so a slow answer ends with the deadline's
// sentence. The clock is fixed to keep runs alike.
ProviderServices servicesAt(const QString &root)
{
    ProviderServices services;
    services.bingRoot = services.azureRoot = services.ionRoot = services.googleTilesRoot = root;
    services.checkTimeoutMs = 4000;
    services.sessionTimeoutMs = 4000;
    services.nowMs = [] { return qint64(1'700'000'000'000); };
    return services;
}

} // namespace

// One test in two roles: the parent starts this same test again for each provider and case, and
// the child, told its case by environment variables, runs a single check. The name passed to
// runTestInChild must therefore match this one.
TEST(ProviderKeysHostile, ChecksEndWithTheirSentenceWithinTheCapInAChild)
{
    if (vesk::test::inChildRun()) {
        QCoreApplication::setOrganizationName(QStringLiteral("VeskTest"));
        QCoreApplication::setApplicationName(QStringLiteral("ProviderKeysHostile"));
        const QString provider = QString::fromUtf8(std::getenv("VESK_TEST_PROVIDER"));
        MapKeys keys(servicesAt(QString::fromUtf8(std::getenv("VESK_TEST_ROOT"))));
        GoogleTiles google(keys, keys.services());
        // The two objects refer to each other, so the link back can be made only once both exist.
        keys.setGoogleTiles(&google);
        // Comes after the set-up, so that the measured stretch holds little besides the check
        // itself.
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        std::optional<QString> sentence;
        // The callback also runs with an empty string when a key is accepted; the optional keeps
        // that apart from no answer at all, which is tested once the measurement has ended.
        keys.check(provider, QString::fromLatin1(kKey), [&](const QString &error) { sentence = error; });
        (void)vesk::test::waitUntil([&] { return sentence.has_value(); }, 30000);
        vesk::test::endMeasuredChild();
        ASSERT_TRUE(sentence.has_value());
        const QString expected = QString::fromUtf8(std::getenv("VESK_TEST_SENTENCE"));
        // Only the start is compared, because the TLS case expects no particular reason and what
        // follows the colon is left open there.
        EXPECT_TRUE(sentence->startsWith(expected)) << sentence->toStdString() << "\nwanted: " << expected.toStdString();
        EXPECT_FALSE(sentence->contains(QLatin1String(kKey))) << sentence->toStdString();
        return;
    }
    HostileHttpServer hostile;
    const std::string overCap = "the answer is larger than 1 MB";
    const std::string late = "the answer did not arrive within 2 s";
    const std::string elsewhere =
        "the provider sent the request on to another address (" + hostile.otherUrl("") + "); a key is not sent there";
    struct Case {
        std::string root;
        std::string reason;    // after "Could not reach <provider>: "
        bool answered = false; // the redirect itself is the answer, not followed
    };
    // A redirect on the same server is followed and ends at the size cap. One to another address
    // is refused before the key goes there, and one to a file counts as the provider's own HTTP
    // 302 answer.
    std::vector<Case> cases = {
        {hostile.url("/huge"), overCap},     {hostile.url("/huge-unannounced"), overCap}, {hostile.url("/endless"), overCap},
        {hostile.url("/to-same"), overCap},  {hostile.url("/slow-body"), late},           {hostile.url("/slow-headers"), late},
        {hostile.url("/to-file"), "", true}, {hostile.url("/to-other"), elsewhere},
    };
    // Missing certificates fail the test but do not stop it, so the other cases still run.
    if (!hostile.tlsUrl("").empty())
        cases.push_back({hostile.tlsUrl("/huge"), ""});
    else
        ADD_FAILURE() << "no TLS certificates for the untrusted server";
    const struct {
        const char *id;
        const char *name;
        const char *refused;
    } providers[] = {{"ion", "Cesium ion", "Cesium ion refused this key (HTTP 302)."},
                     {"google", "Google", "Google refused the session (HTTP 302)"}};
    for (const auto &provider : providers) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(provider.id) + " " + c.root);
            // TLS connections are counted too, since a refused handshake never becomes a request.
            // Both counters run on through all cases, hence the snapshot before each child.
            const size_t before = hostile.main().requestCount() + hostile.tlsConnections();
            const auto out = vesk::test::runTestInChild(
                "ProviderKeysHostile.ChecksEndWithTheirSentenceWithinTheCapInAChild",
                {{"VESK_TEST_PROVIDER", provider.id},
                 {"VESK_TEST_ROOT", c.root},
                 {"VESK_TEST_SENTENCE",
                  c.answered ? provider.refused : std::string("Could not reach ") + provider.name + ": " + c.reason},
                 {"VESK_FETCH_DEADLINE_MS", "2000"}});
            EXPECT_TRUE(out.exited && out.exitCode == 0) << vesk::test::describe(out);
            // Without this, a check that failed before connecting could pass for one that
            // withstood the answer.
            EXPECT_GT(hostile.main().requestCount() + hostile.tlsConnections(), before) << "the check reached the server";
            const std::int64_t grown = vesk::test::childGrownBytes(out);
            EXPECT_GE(grown, 0);
            // The growth may be the check's cap plus 48 MiB for everything besides the body, so
            // keeping a whole oversized answer would show.
            EXPECT_LT(grown, vesk::base::fetchCapBytes(vesk::base::FetchKind::ProviderCheck) + 48 * vesk::base::kMiB)
                << vesk::test::describe(out);
        }
    }
    // Stands after the loops because this one count covers every child run.
    EXPECT_EQ(hostile.other().requestCount(), 0u) << "a key went to 127.0.0.2";
}
