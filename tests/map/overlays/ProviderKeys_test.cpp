// The provider-key store, its key checks against loopback stand-ins of the
// providers, and the sentences it makes of their replies.

#include "base/secrets/SecretStore.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "map/overlays/keys/GoogleTiles.h"
#include "map/overlays/keys/MapKeys.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

// Readable failures.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

using namespace vesk::map::overlays;
using vesk::test::LoopbackHttpServer;

namespace {

// The slash, plus and equals sign change under percent-encoding (%2F, %2B, %3D), so a request
// shows whether a provider gets the key encoded or raw, and masking has to cope with both forms.
constexpr const char *kKey = "k3y/with+odd=chars";

// The names must be set before QSettings is made, as its default constructor picks the file by
// them. Only settings are cleared: the secret store's key file outlives a test, so a test that
// alters it has to put it right again.
void resetSettings()
{
    QCoreApplication::setOrganizationName(QStringLiteral("VeskTest"));
    QCoreApplication::setApplicationName(QStringLiteral("ProviderKeys"));
    QSettings settings;
    settings.clear();
    settings.sync();
}

// Every settings file under the test home, as bytes.
QByteArray allSettingsBytes()
{
    // Reads raw bytes instead of asking QSettings, so a key in the clear is found under whatever
    // name it was written. Files that cannot be opened are skipped, so an empty result proves
    // nothing by itself.
    QByteArray all;
    QDirIterator it(QString::fromLocal8Bit(qgetenv("HOME")), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.fileName().endsWith(QLatin1String(".conf")) && file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

// Sends the checks to the loopback server. Providers with a root setting get its address;
// MapTiler's URL comes from a catalogue template with a full host name, so that host is rerouted
// instead. The 400 ms timeouts end a stalled check long before runCheck stops waiting.
ProviderServices servicesAt(const LoopbackHttpServer &server)
{
    ProviderServices services;
    const QString root = QString::fromStdString(server.url("")).chopped(0);
    // Trailing slashes are removed so that a root joined to a path such as /REST/v1 has a single
    // slash between them.
    QString base = root;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    services.bingRoot = services.azureRoot = services.ionRoot = services.googleTilesRoot = base;
    services.hostRoutes.insert(QStringLiteral("api.maptiler.com"), base);
    services.checkTimeoutMs = 400;
    services.sessionTimeoutMs = 400;
    services.nowMs = [] { return qint64(1'700'000'000'000); };
    return services;
}

// Runs one check and waits for its sentence.
std::optional<QString> runCheck(MapKeys &keys, const QString &provider, const QString &key)
{
    // Three outcomes: an empty string means the key was accepted, text is the complaint, and no
    // value means that nothing came within 5 s.
    std::optional<QString> result;
    keys.check(provider, key, [&](const QString &error) { result = error; });
    vesk::test::waitUntil([&] { return result.has_value(); }, 5000);
    return result;
}

class ProviderKeysTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
};

// Follows keys through storing, reopening and removal. A key must come back trimmed from a second
// store, while the settings files contain neither secret and the old plain entries do not exist.
TEST_F(ProviderKeysTest, KeysAreTrimmedSealedAndAnnounced)
{
    MapKeys keys(ProviderServices::fromEnvironment());
    QSignalSpy changed(&keys, &MapKeys::changed);
    EXPECT_TRUE(keys.setKey(QStringLiteral("maptiler"), QStringLiteral("  abcSECRET123  ")));
    EXPECT_EQ(keys.key(QStringLiteral("maptiler")), QStringLiteral("abcSECRET123"));
    EXPECT_TRUE(keys.setKey(QStringLiteral("google"), QStringLiteral("gooSECRET456")));
    // Stops here on a mismatch, since the next line indexes the first signal.
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[0][0].toString(), QStringLiteral("maptiler"));

    // Another store (a restart) reads the same keys; nothing is in the clear.
    MapKeys again(ProviderServices::fromEnvironment());
    EXPECT_EQ(again.key(QStringLiteral("maptiler")), QStringLiteral("abcSECRET123"));
    EXPECT_EQ(again.key(QStringLiteral("google")), QStringLiteral("gooSECRET456"));
    const QByteArray files = allSettingsBytes();
    // Guards the searches below, which would pass trivially if no settings file had been found.
    EXPECT_FALSE(files.isEmpty());
    EXPECT_FALSE(files.contains("abcSECRET123"));
    EXPECT_FALSE(files.contains("gooSECRET456"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("mapKeys/maptiler")));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("google/tilesKey")));

    // Blanks remove the key and still announce it.
    EXPECT_TRUE(keys.setKey(QStringLiteral("maptiler"), QStringLiteral("   ")));
    EXPECT_EQ(changed.size(), 3);
    EXPECT_TRUE(keys.key(QStringLiteral("maptiler")).isEmpty());
    EXPECT_TRUE(MapKeys(ProviderServices::fromEnvironment()).key(QStringLiteral("maptiler")).isEmpty());
    // Google's key has a settings name of its own; the other provider tested here follows the
    // mapKeys/ pattern.
    EXPECT_EQ(MapKeys::settingsKey(QStringLiteral("google")), QStringLiteral("google/tilesKey"));
    EXPECT_EQ(MapKeys::settingsKey(QStringLiteral("bing")), QStringLiteral("mapKeys/bing"));
}

// Asking for a key is enough to move it: after key() returns the trimmed value, the plain entry is
// gone and a new store still finds the key.
TEST_F(ProviderKeysTest, PlainKeysOfOlderSettingsAreReadAndMovedIntoTheSecretStore)
{
    {
        // The inner scope closes these settings before the store opens, so it meets the plain keys
        // as an earlier run would have left them.
        QSettings settings;
        settings.setValue(QStringLiteral("google/tilesKey"), QStringLiteral(" oldGoogleKey "));
        settings.setValue(QStringLiteral("mapKeys/here"), QStringLiteral("oldHereKey"));
        settings.sync();
    }
    MapKeys keys(ProviderServices::fromEnvironment());
    EXPECT_EQ(keys.key(QStringLiteral("google")), QStringLiteral("oldGoogleKey"));
    EXPECT_EQ(keys.key(QStringLiteral("here")), QStringLiteral("oldHereKey"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("google/tilesKey")));
    EXPECT_FALSE(allSettingsBytes().contains("oldHereKey"));
    EXPECT_EQ(MapKeys(ProviderServices::fromEnvironment()).key(QStringLiteral("here")), QStringLiteral("oldHereKey"));
}

// Unlike the test before, no key is asked for before the move, so migratePlainKeys has to find the
// entries by itself. Bing has both a sealed and a plain key, to settle which one counts.
TEST_F(ProviderKeysTest, PlainKeysAreAllSealedAtStartWithoutBeingAskedFor)
{
    {
        MapKeys earlier(ProviderServices::fromEnvironment());
        ASSERT_TRUE(earlier.setKey(QStringLiteral("bing"), QStringLiteral("sealedBingKey")));
    }
    {
        QSettings settings;
        settings.setValue(QStringLiteral("google/tilesKey"), QStringLiteral(" oldGoogleKey "));
        settings.setValue(QStringLiteral("mapKeys/here"), QStringLiteral("oldHereKey"));
        settings.setValue(QStringLiteral("mapKeys/tomtom"), QStringLiteral("oldTomTomKey"));
        // A plain copy beside a sealed key: the sealed one wins.
        settings.setValue(QStringLiteral("mapKeys/bing"), QStringLiteral("staleBingKey"));
        settings.sync();
    }
    MapKeys keys(ProviderServices::fromEnvironment());
    // Four entries are cleared though only three keys are newly sealed: google, here and tomtom
    // move, and the stale bing copy is dropped yet still counted.
    EXPECT_EQ(keys.migratePlainKeys(), 4);
    const QByteArray settingsBytes = allSettingsBytes();
    for (const char *secret : {"oldGoogleKey", "oldHereKey", "oldTomTomKey", "staleBingKey"})
        EXPECT_FALSE(settingsBytes.contains(secret)) << secret;
    EXPECT_FALSE(QSettings().contains(QStringLiteral("google/tilesKey")));
    MapKeys later(ProviderServices::fromEnvironment());
    EXPECT_EQ(later.key(QStringLiteral("google")), QStringLiteral("oldGoogleKey"));
    EXPECT_EQ(later.key(QStringLiteral("here")), QStringLiteral("oldHereKey"));
    EXPECT_EQ(later.key(QStringLiteral("tomtom")), QStringLiteral("oldTomTomKey"));
    EXPECT_EQ(later.key(QStringLiteral("bing")), QStringLiteral("sealedBingKey"));
    // A repeated run finds no plain entries and returns 0, so the move can be made at every start.
    EXPECT_EQ(later.migratePlainKeys(), 0) << "nothing left to move";
}

TEST_F(ProviderKeysTest, AKeyTheSecretStoreCannotKeepIsNotStoredAtAll)
{
    // A key file that others can read is refused by the secret store.
    MapKeys keys(ProviderServices::fromEnvironment());
    // The first key is stored while all is well, so that the key file exists and its permissions
    // can be spoiled.
    ASSERT_TRUE(keys.setKey(QStringLiteral("os"), QStringLiteral("first")));
    QFile::setPermissions(vesk::base::secrets::secretKeyFilePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QSignalSpy changed(&keys, &MapKeys::changed);
    // The failure is reported by the return value, but the change is announced all the same.
    // Afterwards the provider has no key: neither the new one nor "first" is returned.
    EXPECT_FALSE(keys.setKey(QStringLiteral("os"), QStringLiteral("plainLeakCandidate")));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(keys.key(QStringLiteral("os")).isEmpty());
    EXPECT_FALSE(allSettingsBytes().contains("plainLeakCandidate"));
    // Owner-only access is restored because the key file is shared with later tests, whose stores
    // would refuse it otherwise.
    QFile::setPermissions(vesk::base::secrets::secretKeyFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(ProviderKeysTest, ADamagedOrMissingKeyFileLosesKeysButLeaksNothing)
{
    MapKeys keys(ProviderServices::fromEnvironment());
    ASSERT_TRUE(keys.setKey(QStringLiteral("mapbox"), QStringLiteral("mbSecret")));
    const QString keyFile = vesk::base::secrets::secretKeyFilePath();
    // A key file of the wrong length: nothing opens and nothing is stored.
    {
        // The scope closes the file, so the five bytes are on disk before the next store reads
        // them.
        QFile file(keyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("short");
    }
    EXPECT_TRUE(MapKeys(ProviderServices::fromEnvironment()).key(QStringLiteral("mapbox")).isEmpty());
    MapKeys damaged(ProviderServices::fromEnvironment());
    // A damaged key file is not replaced silently: storing fails until the file is removed, and
    // the secret is not written in plain form as a fallback.
    EXPECT_FALSE(damaged.setKey(QStringLiteral("stadia"), QStringLiteral("stSecret")));
    EXPECT_TRUE(damaged.key(QStringLiteral("stadia")).isEmpty());
    EXPECT_FALSE(allSettingsBytes().contains("stSecret"));
    // Without a key file a new one is made; the old sealed keys stay closed.
    ASSERT_TRUE(QFile::remove(keyFile));
    MapKeys fresh(ProviderServices::fromEnvironment());
    // The sealed entry is still in the settings, but it was sealed with the removed key file, so
    // it reads as no key instead of as an error or garbage.
    EXPECT_TRUE(fresh.key(QStringLiteral("mapbox")).isEmpty());
    EXPECT_TRUE(fresh.setKey(QStringLiteral("stadia"), QStringLiteral("stSecret")));
    EXPECT_EQ(MapKeys(ProviderServices::fromEnvironment()).key(QStringLiteral("stadia")), QStringLiteral("stSecret"));
    // Removes the owner's read and write bits and expects nothing to be left, so group and others
    // have no access. The User flags are masked as well because Qt also reports the rights of the
    // current user, here the owner.
    EXPECT_EQ(QFile::permissions(keyFile) &
                  ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions());
}

TEST_F(ProviderKeysTest, ChecksAskEachProviderItsOwnWay)
{
    // Only Bing needs a body: it reports a bad key inside a successful reply, so its check reads
    // the result code. For the other three the default response is enough.
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        if (request.path == "/REST/v1/Imagery/Metadata/Aerial")
            response.body = R"({"authenticationResultCode":"ValidCredentials"})";
        return response;
    });
    MapKeys keys(servicesAt(server));
    // The surrounding blanks must not reach the providers: check trims the key as setKey does.
    const QString key = QStringLiteral("  ") + QString::fromLatin1(kKey) + QStringLiteral(" ");
    EXPECT_EQ(runCheck(keys, QStringLiteral("bing"), key), QString());
    EXPECT_EQ(runCheck(keys, QStringLiteral("azure"), key), QString());
    EXPECT_EQ(runCheck(keys, QStringLiteral("ion"), key), QString());
    EXPECT_EQ(runCheck(keys, QStringLiteral("maptiler"), key), QString());
    const auto requests = server.requests();
    // Requests are matched by position, so the four checks above must stay in this order, one
    // request each.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/REST/v1/Imagery/Metadata/Aerial?output=json&key=k3y%2Fwith%2Bodd%3Dchars");
    EXPECT_EQ(requests[1].target,
              "/map/tileset?api-version=2024-04-01&tilesetId=microsoft.base.road&subscription-key=k3y%2Fwith%2Bodd%3Dchars");
    EXPECT_EQ(requests[2].target, "/v1/assets/2/endpoint?access_token=k3y%2Fwith%2Bodd%3Dchars");
    // A template provider: its first web basemap's tile 2/1/1, the key as it is.
    EXPECT_NE(requests[3].target.find("/2/1/1"), std::string::npos) << requests[3].target;
    EXPECT_NE(requests[3].target.find(kKey), std::string::npos) << requests[3].target;
    // The whole header is compared, so this line has to change together with the version in it.
    EXPECT_EQ(requests[0].headers.at("user-agent"), "VESKGIS/1.1.17 (+https://quorvale.app)");

    // Nothing to check against: the answer comes before check returns.
    std::optional<QString> at;
    // No waiting here: the callback runs inside check, and the request count below shows that
    // nothing was sent.
    keys.check(QStringLiteral("no-such-provider"), QStringLiteral("x"), [&](const QString &e) { at = e; });
    EXPECT_EQ(at, QStringLiteral("There is nothing to check this key against."));
    EXPECT_EQ(server.requestCount(), 4u);
}

// Each case gives a status and body and the exact sentence a user would read. The provider's own
// message is added after a colon when there is one; an empty or HTML body adds nothing.
TEST_F(ProviderKeysTest, RefusalsBecomeSentencesWithTheKeyMasked)
{
    const std::string key = kKey;
    struct Case {
        const char *provider;
        int status;
        std::string body;
        const char *expected;
    };
    const std::string longMessage(500, 'x');
    // Well-formed JSON nested 5000 deep. Whether the parser gives up or returns an array, there is
    // no result code in it, so the sentence is the one for a missing answer.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // The key is masked in both forms: raw in the Azure message, and in the Cesium ion message
    // percent-encoded with lower-case hex digits, although the requests use upper case. The Bing
    // rows have status 200, so there the body alone decides.
    const Case cases[] = {
        {"azure", 401, "", "Azure Maps refused this key (HTTP 401)."},
        {"azure", 403, R"({"error":{"code":"x","message":"Key )" + key + R"( is wrong"}})",
         "Azure Maps refused this key (HTTP 403): Key <key> is wrong"},
        {"ion", 401, R"({"message":"Invalid access token k3y%2fwith%2bodd%3dchars"})",
         "Cesium ion refused this key (HTTP 401): Invalid access token <key>"},
        {"ion", 404, "<html><body>Not found</body></html>", "Cesium ion refused this key (HTTP 404)."},
        {"bing", 200, R"({"authenticationResultCode":"InvalidCredentials"})",
         "Bing Maps did not accept this key (InvalidCredentials)."},
        {"bing", 200, R"({"brandLogoUri":"x"})", "Bing Maps did not accept this key (no answer)."},
        {"bing", 200, deep, "Bing Maps did not accept this key (no answer)."},
        {"bing", 200, "not json at all", "Bing Maps did not accept this key (no answer)."},
    };
    for (const Case &c : cases) {
        // The handler holds a reference to the case, which is valid because the server lives for
        // one turn of the loop.
        LoopbackHttpServer server([&c](const LoopbackHttpServer::Request &) {
            LoopbackHttpServer::Response response;
            response.status = c.status;
            response.body = c.body;
            return response;
        });
        MapKeys keys(servicesAt(server));
        EXPECT_EQ(runCheck(keys, QString::fromLatin1(c.provider), QString::fromStdString(key)), QString::fromUtf8(c.expected))
            << c.provider << " " << c.status;
    }

    // A 500-character error: the sentence's detail is cut to 300 characters.
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.status = 400;
        // The body is not JSON, so the text itself serves as the message.
        response.body = longMessage;
        return response;
    });
    MapKeys keys(servicesAt(server));
    const auto sentence = runCheck(keys, QStringLiteral("azure"), QString::fromStdString(key));
    ASSERT_TRUE(sentence.has_value());
    EXPECT_EQ(*sentence, QStringLiteral("Azure Maps refused this key (HTTP 400): ") + QString(300, QLatin1Char('x')));
}

// Three ways to get no usable reply, each worded "Could not reach" and not as a refused key, since
// the key has not been judged.
TEST_F(ProviderKeysTest, UnreachableHangingAndHugeRepliesAreNoAnswer)
{
    LoopbackHttpServer hanging([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        // The server takes the request but never answers, so the 400 ms timeout ends the check.
        // The reason after the colon is left open.
        response.stall = true;
        return response;
    });
    MapKeys keys(servicesAt(hanging));
    const auto hang = runCheck(keys, QStringLiteral("azure"), QString::fromLatin1(kKey));
    ASSERT_TRUE(hang.has_value());
    EXPECT_TRUE(hang->startsWith(QStringLiteral("Could not reach Azure Maps: "))) << hang->toStdString();
    hanging.stop();

    LoopbackHttpServer huge([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        // 3 MiB is well over the 1 MB cap, so the check ends with the size sentence and not with a
        // verdict on the key.
        response.body = std::string(3 * 1024 * 1024, 'a');
        return response;
    });
    MapKeys hugeKeys(servicesAt(huge));
    EXPECT_EQ(runCheck(hugeKeys, QStringLiteral("ion"), QStringLiteral("k")),
              QStringLiteral("Could not reach Cesium ion: the answer is larger than 1 MB"));

    // Nothing listens: the reply's error names the URL, with the key masked.
    ProviderServices closed = servicesAt(huge);
    // The address was taken while the server still ran; stopping it leaves a port that refuses
    // connections.
    huge.stop();
    MapKeys closedKeys(closed);
    const auto refused = runCheck(closedKeys, QStringLiteral("maptiler"), QString::fromLatin1(kKey));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->startsWith(QStringLiteral("Could not reach MapTiler: "))) << refused->toStdString();
    // Looks for the first three characters only, because they are the same in the raw and the
    // encoded key.
    EXPECT_FALSE(refused->contains(QLatin1String("k3y"))) << refused->toStdString();
}

TEST_F(ProviderKeysTest, ReplyErrorTextAndRedaction)
{
    struct Case {
        const char *body;
        const char *expected;
    };
    // The order of the rows shows which field wins. A string in "error" decides even when empty,
    // and an "error" object without a message gives way to "message". An empty "errorMessage" is
    // passed over for the next field, and a list gives its first entry. JSON with no known field
    // is shown whole, and markup gives nothing.
    const Case cases[] = {
        {R"({"error":{"message":"Bad key"}})", "Bad key"},
        {R"({"error":"plain error"})", "plain error"},
        {R"({"error":"","message":"ignored"})", ""},
        {R"({"error":{"code":1},"message":"from message"})", "from message"},
        {R"({"errorMessage":"","error_description":"desc"})", "desc"},
        {R"({"statusDescription":"Unauthorized"})", "Unauthorized"},
        {R"({"errorDetails":["first","second"]})", "first"},
        {R"({"other":1})", R"({"other":1})"},
        {"  plain words \n", "plain words"},
        {"<?xml version=\"1.0\"?><Error/>", ""},
        {"[1,2]", "[1,2]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(replyErrorText(QByteArray(c.body)), QString::fromUtf8(c.expected)) << c.body;

    // Runs of blanks and line breaks shrink to one space, so a provider's message fits on one
    // line.
    EXPECT_EQ(redactKey(QStringLiteral("a KEY  b\n KEY"), QStringLiteral("KEY")), QStringLiteral("a <key> b <key>"));
    // Without a key nothing is masked; an empty search text would otherwise match at every
    // position.
    EXPECT_EQ(redactKey(QStringLiteral("a KEY"), QString()), QStringLiteral("a KEY"));
    EXPECT_EQ(redactKey(QStringLiteral("q=a%2Fb&r=a%2fb"), QStringLiteral("a/b")), QStringLiteral("q=<key>&r=<key>"));
    // The 300-character limit holds without a key too: 400 letters come back as 300.
    EXPECT_EQ(redactKey(QString(400, QLatin1Char('y')), QString()).size(), 300);
    EXPECT_EQ(providerDisplayName(QStringLiteral("tomtom")), QStringLiteral("TomTom"));
    // An unknown id is returned unchanged, so a sentence always has a name to show.
    EXPECT_EQ(providerDisplayName(QStringLiteral("unknown")), QStringLiteral("unknown"));
    // Titles are joined with ", ", so n titles have n - 1 separators. The count works only while
    // no title contains a comma and a space itself.
    EXPECT_EQ(keyedBasemapTitles(QStringLiteral("thunderforest")).count(QStringLiteral(", ")) + 1,
              qsizetype(basemapsForProvider("thunderforest").size()));
}

} // namespace
