// A plugin's net.fetch against hostile answers, each in a child whose
// address space could not hold a whole one: the promise is rejected with
// its sentence (or, for an answer from a host the plugin may not reach,
// the hosts refusal), the child lives, and memory stays near the cap.
#include "PluginTestTools.h"
#include "base/FetchCaps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace vesk::plugins;
using namespace vesk::app::test;

TEST(NetworkOperationsHostile, FetchesEndWithTheirSentenceWithinTheCapInAChild)
{
    if (vesk::test::inChildRun()) {
        TestPlugin p({PermissionNetwork}, {"127.0.0.1"});
        ASSERT_TRUE(p.start(kResultPrelude + "const url = '" + qgetenv("VESK_TEST_URL") + "';\n" + R"(
          export function activate(vesk) {
            vesk.net.fetch(url, {timeout: 3000}).then((r) => R('resolved ' + r.status + ' ' + r.text.length),
                                                      (e) => R(e.message));
          }
        )")) << p.runtime->lastError().toStdString();
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        (void)waitFor([&] { return !p.results().isEmpty(); }, 60000);
        vesk::test::endMeasuredChild();
        ASSERT_EQ(p.results().size(), 1) << p.log().join("\n").toStdString();
        const QString said = p.results()[0].toString();
        const QString wanted = QString::fromUtf8(std::getenv("VESK_TEST_SENTENCE"));
        EXPECT_TRUE(said.startsWith(wanted)) << said.toStdString() << "\nwanted: " << wanted.toStdString();
        return;
    }
    vesk::test::HostileHttpServer hostile;
    const std::string overCap = "The answer from 127.0.0.1 is larger than 32 MiB.";
    std::vector<std::pair<std::string, std::string>> rows = {
        {"/huge/x", overCap},
        {"/huge-unannounced/x", overCap},
        {"/endless/x", overCap},
        {"/to-same/x", overCap},
        {"/huge-error/x", overCap},
        {"/huge-error/x?open", overCap},
        {"/slow-headers/x", "Operation canceled"}, // the script's own time-out
        {"/to-file/x", "resolved 302 0"},          // never followed: the redirect itself is the answer
        {"/to-other/x", "net.fetch: 127.0.0.2 is not in the plugin's \"hosts\" list"},
        {"/to-tls/x", "resolved 307 0"}, // the https hop fails its handshake; the redirect is the answer
    };
    for (auto &row : rows)
        row.first = hostile.url(row.first);
    ASSERT_FALSE(hostile.tlsUrl("").empty()) << "no TLS certificates for the untrusted server";
    rows.emplace_back(hostile.tlsUrl("/huge/x"), "SSL handshake failed");
    for (const auto &[url, sentence] : rows) {
        SCOPED_TRACE(url);
        const auto out = vesk::test::runTestInChild("NetworkOperationsHostile.FetchesEndWithTheirSentenceWithinTheCapInAChild",
                                                    {{"VESK_TEST_URL", url}, {"VESK_TEST_SENTENCE", sentence}});
        EXPECT_TRUE(out.exited && out.exitCode == 0) << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        EXPECT_GE(grown, 0);
        EXPECT_LT(grown, vesk::base::fetchCapBytes(vesk::base::FetchKind::PluginFetch) + 48 * vesk::base::kMiB)
            << vesk::test::describe(out);
    }
    EXPECT_EQ(hostile.other().requestCount(), 0u) << "the plugin reached a host its manifest does not name";
    EXPECT_GE(hostile.tlsConnections(), 1u);
}
