/*
 * Checks the small helpers around ServerSession that turn typed or received values into addresses,
 * versions, times, trust keys and decisions about TLS errors. Most tests walk a table of inputs
 * with expected results and print the failing input. No session is created and the tests share no
 * state, so they can run in any order. The trust key is compared with the output of the sha256sum
 * program, which makes the expected hash independent of the application's own code.
 */
#include "app/server/ServerSession.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vesk::app::server;

namespace {

// A bare name gets https and port 8446, while an address typed with a scheme keeps its port or
// absence of one. The ws schemes become their http counterparts, and user, path, query and
// fragment are dropped.
TEST(ServerHelpers, NormalizeAddress)
{
    // The hosted server is the exception among bare names: it gets https but no port.
    const QString hosted = hostedServerHost();
    struct Case {
        QString typed;
        QString expected; // empty: invalid
    } cases[] = {
        {QStringLiteral("tak.example.org"), QStringLiteral("https://tak.example.org:8446")},
        {QStringLiteral("  TAK.Example.ORG  "), QStringLiteral("https://tak.example.org:8446")},
        {hosted, QStringLiteral("https://") + hosted},
        {QStringLiteral("https://tak.example.org"), QStringLiteral("https://tak.example.org")},
        {QStringLiteral("http://tak.example.org"), QStringLiteral("http://tak.example.org")},
        {QStringLiteral("wss://tak.example.org:8446"), QStringLiteral("https://tak.example.org:8446")},
        {QStringLiteral("ws://tak.example.org:9000"), QStringLiteral("http://tak.example.org:9000")},
        {QStringLiteral("HTTPS://me:pw@Tak.Example.org:9443/x/y?q=1#f"), QStringLiteral("https://tak.example.org:9443")},
        {QStringLiteral("tak.example.org:9443"), QStringLiteral("https://tak.example.org:9443")},
        {QStringLiteral("10.0.0.5"), QStringLiteral("https://10.0.0.5:8446")},
        {QStringLiteral("ftp://tak.example.org"), QString()},
        {QString(), QString()},
        {QStringLiteral("   "), QString()},
        {QStringLiteral("https://"), QString()},
        {QStringLiteral("https:///path"), QString()},
    };
    for (const Case &c : cases) {
        const QUrl url = ServerSession::normalizeAddress(c.typed);
        // An empty expectation asks only for an invalid URL, not for a particular text.
        if (c.expected.isEmpty())
            EXPECT_FALSE(url.isValid()) << c.typed.toStdString() << " -> " << url.toString().toStdString();
        else
            EXPECT_EQ(url.toString(), c.expected) << c.typed.toStdString();
    }
}

TEST(ServerHelpers, VersionAtLeast)
{
    struct Case {
        const char *text;
        int major, minor, patch;
        bool expected;
    } cases[] = {
        {"VESK TAK 3.0.9", 3, 0, 9, true},
        {"3.0.8", 3, 0, 9, false},
        {"2.9.99", 3, 0, 9, false},
        {"0.0.0", 99, 99, 99, true},
        {"10.0.0", 9, 9, 9, true},
        {"9.9.9", 10, 0, 0, false},
        {"3.1", 3, 0, 9, false},
        {"no version", 0, 0, 1, false},
        {"", 0, 0, 1, false},
        {"build 1.2 then 4.5.6-rc1", 4, 5, 6, true},
        {"v3.0.10", 3, 0, 9, true},
        {"99999999999999999999.0.0", 3, 0, 9, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(versionAtLeast(QString::fromLatin1(c.text), c.major, c.minor, c.patch), c.expected) << c.text;
}

// The rows sit on both sides of the range limits: 172.16 to 172.31 is private and 172.32 is not,
// 100.64 to 100.127 is and 100.128 is not. Each loopback host here is private as well. Spaces and
// case do not matter.
TEST(ServerHelpers, PrivateAndLoopbackHosts)
{
    struct Case {
        const char *host;
        bool isPrivate;
        bool isLoopback;
    } cases[] = {
        {"  LocalHost ", true, true},      {"app.localhost", true, true},
        {"127.0.0.1", true, true},         {"::1", true, true},
        {"10.1.2.3", true, false},         {"172.16.0.1", true, false},
        {"172.32.0.1", false, false},      {"192.168.4.20", true, false},
        {"100.64.0.1", true, false},       {"100.127.255.254", true, false},
        {"100.128.0.1", false, false},     {"169.254.1.1", true, false},
        {"fe80::1", true, false},          {"fd12:3456::1", true, false},
        {"printer.local", true, false},    {"box.tail1234.ts.net", true, false},
        {"8.8.8.8", false, false},         {"tak.example.org", false, false},
        {"2001:4860::8888", false, false}, {"", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isPrivateHost(QString::fromLatin1(c.host)), c.isPrivate) << c.host;
        EXPECT_EQ(isLoopbackHost(QString::fromLatin1(c.host)), c.isLoopback) << c.host;
    }
}

TEST(ServerHelpers, ParseServerTime)
{
    const QDateTime micro = parseServerTime(QJsonValue(QStringLiteral("2026-03-04T05:06:07.123456Z")));
    ASSERT_TRUE(micro.isValid());
    // Digits beyond the millisecond are cut: .123456 becomes 123 ms.
    EXPECT_EQ(micro, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 123), Qt::UTC));
    EXPECT_EQ(parseServerTime(QJsonValue(QStringLiteral("2026-03-04T05:06:07Z"))),
              QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
    // Covers text that is no time, a number, null, and a text of the right shape whose month, day
    // and hour do not exist.
    for (const QJsonValue &bad : {QJsonValue(QStringLiteral("next tuesday")), QJsonValue(42), QJsonValue(),
                                  QJsonValue(QStringLiteral("2026-13-40T99:00:00Z"))})
        EXPECT_FALSE(parseServerTime(bad).isValid());
}

// The key hashes the lower-case host, a space and the port, with 443 filled in for https. An
// address with and without ":443" therefore shares one key.
TEST(ServerHelpers, TrustKeyMatchesSha256sum)
{
    VESK_REQUIRE_PROGRAM("sha256sum", "coreutils");
    struct Case {
        const char *address;
        const char *hashed;
    } cases[] = {{"https://Tak.Example.org", "tak.example.org 443"},
                 {"https://tak.example.org:443", "tak.example.org 443"},
                 {"https://tak.example.org:8446", "tak.example.org 8446"},
                 {"https://127.0.0.1:9", "127.0.0.1 9"}};
    for (const Case &c : cases) {
        std::string out;
        // printf adds no line break; one more byte would change the whole hash.
        ASSERT_EQ(vesk::test::runCommand("printf %s " + vesk::test::shellQuote(c.hashed) + " | sha256sum", &out), 0);
        // The first 32 of the 64 hex digits are used.
        EXPECT_EQ(trustKey(QUrl(QString::fromLatin1(c.address))),
                  QStringLiteral("serverTrust/") + QString::fromStdString(out.substr(0, 32)))
            << c.address;
    }
    // The port is part of the key, so two servers on one host are remembered apart.
    EXPECT_NE(trustKey(QUrl(QStringLiteral("https://a:8446"))), trustKey(QUrl(QStringLiteral("https://a:8447"))));
}

TEST(ServerHelpers, DefaultLiveUrlAndAcceptableErrors)
{
    // The live address follows the scheme, https to wss and http to ws, and keeps host and port.
    EXPECT_EQ(defaultLiveUrl(QUrl(QStringLiteral("https://tak.example.org:8446"))).toString(),
              QStringLiteral("wss://tak.example.org:8446/cot/ws"));
    EXPECT_EQ(defaultLiveUrl(QUrl(QStringLiteral("http://10.0.0.2:8446"))).toString(),
              QStringLiteral("ws://10.0.0.2:8446/cot/ws"));
    using E = QSslError;
    // An empty list is not acceptable. Otherwise every error must be of the accepted kinds: a
    // self-signed chain passes alone but fails together with a wrong host name.
    EXPECT_FALSE(acceptableSslErrors({}));
    EXPECT_TRUE(acceptableSslErrors({E(E::SelfSignedCertificateInChain)}));
    EXPECT_TRUE(
        acceptableSslErrors({E(E::UnableToGetLocalIssuerCertificate), E(E::UnableToVerifyFirstCertificate),
                             E(E::CertificateUntrusted), E(E::UnableToGetIssuerCertificate), E(E::SelfSignedCertificate)}));
    EXPECT_FALSE(acceptableSslErrors({E(E::SelfSignedCertificateInChain), E(E::HostNameMismatch)}));
    EXPECT_FALSE(acceptableSslErrors({E(E::CertificateExpired)}));
    EXPECT_TRUE(deviceTokenName().startsWith(QLatin1String("VESK Dididovevov on ")));
}

} // namespace
