/*
 * Checks an updater that reads a version manifest, fetches the checksum list of a newer release,
 * downloads the package, verifies its SHA-256 and then replaces the running AppImage or keeps a
 * setup program for the quit. The rules tests cover version order, install kinds, checksum lists
 * and addresses without a server. The fixture tests publish() a release on a loopback server, call
 * startUpdater() and wait for a message or a number of requests. The requests come in a fixed
 * order, so their number shows how far an attempt got. Environment variables and the updates
 * folder are shared between tests, so they are set up and cleared around each one.
 */
#include "app/shell/Updater.h"

#include "EventWait.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

using namespace vesk::app::shell;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

// Gives 64 lower-case hex digits, the form that publish() writes into the checksum list.
std::string sha256Hex(const std::string &bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// The same names serve as the server path, the entry in the checksum list and the file in the
// updates folder. Their version has to match the 1.2 that publish() puts in the manifest.
const std::string kAppImageName = "veskgis-1.2-linux-x86_64.AppImage";
const std::string kSetupName = "veskgis-1.2-win-x64-setup.exe";

TEST(UpdaterRulesTest, ComparesVersions)
{
    struct Case {
        QString candidate, current;
        bool newer;
    };
    // Parts are compared as numbers from the left, so 1.10 is above 1.9, and missing parts count
    // as 0, so 1.2 equals 1.2.0. Blanks around the whole version are ignored, but not inside it. A
    // part that is no plain number gives false once the comparison reaches it: 1.2 beats 1.1.x at
    // the second part, while against 1.x that part cannot be compared. A number too long for 64
    // bits must still count as large.
    const std::vector<Case> cases{
        {"1.1.17", "1.1.17", false},
        {"1.2", "1.1.17", true},
        {"1.1.17.1", "1.1.17", true},
        {"1.1.18-rc1", "1.1.17", false},
        {"1.1.16", "1.1.17", false},
        {"1.2", "1.2.0", false},
        {"1.2.0.1", "1.2", true},
        {" 1.2 ", "1.1.17", true},
        {"1.10", "1.9", true},
        {"01.2", "1.1", true},
        {"1..2", "1.1", false},
        {"", "1.1.17", false},
        {"2", "1.1.17", true},
        {"1.2", "1.1.x", true},
        {"1.2", "1.x", false},
        {"1.+2", "1.1", false},
        {"99999999999999999999999.0", "1.0", true},
        {"1.2 .3", "1.1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isNewerVersion(c.candidate, c.current), c.newer) << qPrintable(c.candidate) << " vs " << qPrintable(c.current);
}

TEST(UpdaterRulesTest, FindsTheInstallKind)
{
    // The AppImage rule looks at the disk: the path must lead to an existing file, so a folder
    // with the right name and a missing file both give Other.
    const auto dir = makeTempDir("kind");
    writeFile(dir / "VESKGIS.AppImage", "image");
    fs::create_directories(dir / "folder.AppImage");
    const QString image = QString::fromStdString((dir / "VESKGIS.AppImage").string());
    struct Case {
        QString appDir, localAppData, appImage;
        InstallKind kind;
    };
    // A valid AppImage path wins over the two folders. Otherwise the program folder must be
    // Programs\VESKGIS below the local data folder. Case, slash direction, a closing slash and
    // ".." make no difference there. An empty folder on either side gives Other.
    const std::vector<Case> cases{
        {"", "", image, InstallKind::AppImage},
        {"/x", "/y", image, InstallKind::AppImage},
        {"", "", QString::fromStdString((dir / "missing.AppImage").string()), InstallKind::Other},
        {"", "", QString::fromStdString((dir / "folder.AppImage").string()), InstallKind::Other},
        {R"(C:\Users\Ann\AppData\Local\Programs\VESKGIS)", R"(C:\Users\Ann\AppData\Local)", "", InstallKind::UserSetup},
        {"c:/users/ann/appdata/local/programs/veskgis/", R"(C:\Users\Ann\AppData\Local)", "", InstallKind::UserSetup},
        {R"(C:\Users\Ann\AppData\Local\Programs\VESKGIS\..\VESKGIS)", R"(C:\Users\Ann\AppData\Local\)", "",
         InstallKind::UserSetup},
        {R"(C:\Program Files\VESKGIS)", R"(C:\Users\Ann\AppData\Local)", "", InstallKind::Other},
        {R"(C:\Users\Ann\AppData\Local\Programs\VESKGIS)", "", "", InstallKind::Other},
        {"", R"(C:\Users\Ann\AppData\Local)", "", InstallKind::Other},
        // A Debian package install: the package manager updates it, the program only says where the release is.
        {"/usr/lib/veskgis", "", "", InstallKind::Other},
    };
    for (const auto &c : cases)
        EXPECT_EQ(installKindFor(c.appDir, c.localAppData, c.appImage), c.kind) << qPrintable(c.appDir + " " + c.appImage);
    EXPECT_EQ(packageName(InstallKind::AppImage, "1.2"), QString::fromStdString(kAppImageName));
    EXPECT_EQ(packageName(InstallKind::UserSetup, "1.2"), QString::fromStdString(kSetupName));
    // Without a package for this kind the name is empty, so there is nothing to download.
    EXPECT_EQ(packageName(InstallKind::Other, "1.2"), "");
}

TEST(UpdaterRulesTest, ReadsChecksumLists)
{
    const std::string lower(64, 'a');
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    struct Case {
        std::string list;
        QString name;
        QString expected;
    };
    // A line holds 64 hex digits, white space, an optional "*" and the file name; the digits are
    // returned in lower case. The name is the whole rest of the line and must match exactly, so
    // neither "pkg.AppImage.sig" nor "old-pkg.AppImage" will do. One star is taken off, so "**x"
    // names "*x", but a star alone is itself the name. Hashes of 63 or 65 digits are refused, and
    // of two lines for one name the first wins.
    const std::vector<Case> cases{
        {lower + "  pkg.AppImage\n", "pkg.AppImage", QString::fromStdString(lower)},
        {upper + " *pkg.AppImage\n", "pkg.AppImage", QString::fromStdString(upper).toLower()},
        {lower + "  other\r\n" + upper + "  pkg.AppImage\r\n", "pkg.AppImage", QString::fromStdString(upper).toLower()},
        {"  " + lower + "\tpkg.AppImage   ", "pkg.AppImage", QString::fromStdString(lower)},
        {lower + "  pkg.AppImage.sig\n" + lower + "  old-pkg.AppImage\n", "pkg.AppImage", ""},
        {lower + "  PKG.AppImage\n", "pkg.AppImage", ""},
        {lower.substr(1) + "  pkg.AppImage\n", "pkg.AppImage", ""},
        {lower + "a  pkg.AppImage\n", "pkg.AppImage", ""},
        {lower + "pkg.AppImage\n", "pkg.AppImage", ""},
        {lower + "  pkg AppImage\n", "pkg", ""},
        {lower + "  *\n", "*", QString::fromStdString(lower)},
        {lower + "  **x\n", "*x", QString::fromStdString(lower)},
        {std::string(63, 'g') + "0  pkg\n", "pkg", ""},
        {lower + "  first\n" + upper + "  first\n", "first", QString::fromStdString(lower)},
        {"", "pkg", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(checksumFor(QByteArray::fromStdString(c.list), c.name), c.expected) << c.list;
}

TEST(UpdaterRulesTest, AddressesAndRequests)
{
    qunsetenv("VESK_UPDATE_VERSION_URL");
    qunsetenv("VESK_UPDATE_BASE");
    EXPECT_EQ(versionUrl(), "https://quorvale.app/version.json");
    EXPECT_EQ(updateBase(), "https://packages.quorvale.app/downloads");
    EXPECT_EQ(downloadsPage(), "https://quorvale.app/downloads");
    // An empty address counts as unset and gives the built-in one, unlike the off switches, where
    // empty still means set.
    qputenv("VESK_UPDATE_VERSION_URL", "");
    qputenv("VESK_UPDATE_BASE", "https://mirror.example/dl//");
    EXPECT_EQ(versionUrl(), "https://quorvale.app/version.json");
    // Closing slashes are cut off, because paths are later joined to the base with a slash of
    // their own.
    EXPECT_EQ(updateBase(), "https://mirror.example/dl");
    qunsetenv("VESK_UPDATE_VERSION_URL");
    qunsetenv("VESK_UPDATE_BASE");

    const QNetworkRequest request = makeUpdateRequest("https://quorvale.app/version.json", 20000);
    EXPECT_EQ(request.header(QNetworkRequest::UserAgentHeader).toString(), "QUORVALE-Desktop (+https://quorvale.app)");
    // A cached manifest could hide a new release, so the request has to bypass the cache.
    EXPECT_EQ(request.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(), QNetworkRequest::AlwaysNetwork);
    EXPECT_EQ(request.transferTimeout(), 20000);

    struct Case {
        const char *url;
        bool allowLoopback;
        bool followed;
    };
    const std::vector<Case> cases{
        {"https://quorvale.app/v.json", false, true},   {"HTTPS://quorvale.app/v.json", false, true},
        {"http://quorvale.app/v.json", false, false},   {"http://quorvale.app/v.json", true, false},
        {"http://127.0.0.1:8080/v.json", false, false}, {"http://127.0.0.1:8080/v.json", true, true},
        {"http://localhost/v.json", true, true},        {"http://[::1]/v.json", true, true},
        {"ftp://127.0.0.1/v.json", true, false},        {"file:///tmp/v.json", true, false},
        {"http://127.0.0.2/v.json", true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isFollowableUpdateUrl(QUrl(QString::fromLatin1(c.url)), c.allowLoopback), c.followed) << c.url;
}

// The update service on 127.0.0.1: a manifest, checksum lists and packages.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt builds per-application folders from these two names, so they are set before
        // updatesDir() is asked for.
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
        QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
        // Removes what an interrupted earlier run may have left, since a verified package found
        // there would save a request and upset the counts.
        QDir(updatesDir()).removeRecursively();
        m_dir = makeTempDir("update");
        m_appImage = m_dir / "VESKGIS.AppImage";
        writeFile(m_appImage, "old program");
        m_server = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request &request) {
            std::lock_guard lock(m_mutex);
            LoopbackHttpServer::Response response;
            const auto it = m_routes.find(request.path);
            // A path without a route answers 404, so a test sees a missing file unless it has set
            // one up.
            if (it == m_routes.end()) {
                response.status = 404;
                return response;
            }
            return it->second;
        });
        qunsetenv("VESK_NO_UPDATE");
        qputenv("VESK_UPDATE_VERSION_URL", QByteArray::fromStdString(m_server->url("/version.json")));
        qputenv("VESK_UPDATE_BASE", QByteArray::fromStdString(m_server->url("/dl/")));
        // Names the file that the updater is to replace: a small text file in the temporary
        // folder.
        qputenv("APPIMAGE", QByteArray::fromStdString(m_appImage.string()));
    }

    void TearDown() override
    {
        // The updater goes first, because its callback writes to m_messages and it may still have
        // a request open. After that the server can stop and the updates folder can be deleted.
        m_updater.reset();
        // Has to be done by hand: the mutex and routes that the handler uses are declared after
        // m_server and so are destroyed before it.
        m_server->stop();
        qputenv("VESK_NO_UPDATE", "1");
        qunsetenv("VESK_UPDATE_VERSION_URL");
        qunsetenv("VESK_UPDATE_BASE");
        qunsetenv("APPIMAGE");
        QDir(updatesDir()).removeRecursively();
    }

    // Replaces an earlier route for the same path, so a test can publish() a good release and then
    // spoil one part of it.
    void route(const std::string &path, std::string body, int status = 200)
    {
        std::lock_guard lock(m_mutex);
        LoopbackHttpServer::Response response;
        response.status = status;
        response.body = std::move(body);
        m_routes[path] = response;
    }
    void route(const std::string &path, const LoopbackHttpServer::Response &response)
    {
        std::lock_guard lock(m_mutex);
        m_routes[path] = response;
    }

    // A release 1.2 whose list has the right checksum of `package`.
    void publish(const std::string &package, const std::string &listedHashOf = "")
    {
        route("/version.json", R"({"veskgis": "1.2", "other": 3})");
        // With listedHashOf given, the list carries the hash of other bytes than those served,
        // which makes the package fail its check.
        const std::string hash = sha256Hex(listedHashOf.empty() ? package : listedHashOf);
        // The ".sig" line comes first so that a match on the start of the name would show up, and
        // the entries use both forms, with and without the star.
        route("/dl/SHA256SUMS-veskgis-1.2.txt",
              hash + "  " + kSetupName + ".sig\n" + hash + " *" + kAppImageName + "\n" + hash + "  " + kSetupName + "\n");
        route("/dl/" + kAppImageName, package);
        route("/dl/" + kSetupName, package);
    }

    void startUpdater(InstallKind kind, bool allowLoopback = true)
    {
        // The installed version is 1.1.17, so the published 1.2 counts as newer. Assigning here
        // destroys the updater of an earlier attempt before the new one starts.
        m_updater = std::make_unique<Updater>(QStringLiteral("1.1.17"), [this](const QString &m) { m_messages << m; });
        // The test server speaks plain HTTP, so without this the manifest address is refused. It
        // must be set before start().
        m_updater->setAllowLoopbackHttp(allowLoopback);
        m_updater->start(0, kind);
    }

    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const auto &r : m_server->requests())
            out.push_back(r.path);
        return out;
    }

    // Waits for n requests, then lets the replies be handled.
    void settleAfter(std::size_t n)
    {
        // Counts requests since the server started, so a test with several attempts has to pass
        // the running total, not the number for one attempt.
        waitUntil([&] { return m_server->requestCount() >= n; });
        // The last request has arrived but its reply may not have been handled yet. Tests that
        // expect nothing to happen rely on this extra time.
        runEventsFor(300);
    }

    fs::path updates() const { return fs::path(updatesDir().toStdString()); }

    fs::path m_dir;
    fs::path m_appImage;
    std::unique_ptr<LoopbackHttpServer> m_server;
    std::unique_ptr<Updater> m_updater;
    std::mutex m_mutex;
    std::map<std::string, LoopbackHttpServer::Response> m_routes;
    QStringList m_messages;
};

} // namespace

TEST_F(UpdaterTest, NewerReleaseReplacesTheAppImage)
{
    publish("new program bytes");
    startUpdater(InstallKind::AppImage);
    ASSERT_TRUE(waitUntil([&] { return !m_messages.isEmpty(); }));
    EXPECT_EQ(m_messages, QStringList{"VESK Dididovevov 1.2 is installed and starts the next time you open the app."});
    EXPECT_EQ(readFile(m_appImage), "new program bytes");
    // The new file must be executable, or the app could not be started next time.
    EXPECT_EQ(fs::status(m_appImage).permissions() & fs::perms::all, fs::perms(0755));
    // The copy is written beside the image under this name and then renamed over it, so none may
    // remain after success.
    EXPECT_FALSE(fs::exists(m_appImage.string() + ".new"));
    EXPECT_FALSE(fs::exists(updates() / kAppImageName));
    EXPECT_FALSE(fs::exists(updates() / (kAppImageName + ".part")));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/version.json", "/dl/SHA256SUMS-veskgis-1.2.txt", "/dl/" + kAppImageName}));
    for (const auto &request : m_server->requests())
        EXPECT_EQ(request.headers.at("user-agent"), "QUORVALE-Desktop (+https://quorvale.app)");
}

TEST_F(UpdaterTest, PackageFailingItsChecksumIsNeverStaged)
{
    publish("tampered bytes", "the real package");
    startUpdater(InstallKind::AppImage);
    // The third request is the package, so the download did take place and the checksum is what
    // stopped the attempt.
    settleAfter(3);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(readFile(m_appImage), "old program");
    EXPECT_FALSE(fs::exists(m_appImage.string() + ".new"));
    EXPECT_FALSE(fs::exists(updates() / kAppImageName));
    EXPECT_FALSE(fs::exists(updates() / (kAppImageName + ".part")));
}

TEST_F(UpdaterTest, DroppedDownloadLeavesNothingBehind)
{
    publish("new program bytes");
    LoopbackHttpServer::Response drop;
    drop.hangUp = true;
    route("/dl/" + kAppImageName, drop);
    startUpdater(InstallKind::AppImage);
    // A download that breaks off has to remove its part file, unlike one that is interrupted by
    // the quit.
    settleAfter(3);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(readFile(m_appImage), "old program");
    EXPECT_FALSE(fs::exists(updates() / (kAppImageName + ".part")));
    EXPECT_FALSE(fs::exists(updates() / kAppImageName));

    // A package that is missing on the server is the same.
    route("/dl/" + kAppImageName, "not found", 404);
    startUpdater(InstallKind::AppImage);
    // A running total: three requests for the dropped download and three for this one.
    settleAfter(6);
    EXPECT_FALSE(fs::exists(updates() / (kAppImageName + ".part")));
    EXPECT_EQ(readFile(m_appImage), "old program");
}

TEST_F(UpdaterTest, NoNewerReleaseClearsTheUpdatesFolder)
{
    // These replies arrive with status 200 but name no newer version: equal, older, not a string,
    // under another key or not readable. The updater takes that as "nothing to install" and clears
    // its folder.
    const std::vector<std::string> manifests{R"({"veskgis": "1.1.17"})",
                                             R"({"veskgis": "1.1.16"})",
                                             R"({"veskgis": 1.2})",
                                             R"({"other": "9"})",
                                             R"(["1.2"])",
                                             "not json at all",
                                             R"({"veskgis": "1.1.18-rc1"})",
                                             "",
                                             std::string(5000, '{')};
    std::size_t requests = 0;
    for (const auto &manifest : manifests) {
        // Written again in each pass, because the pass before has deleted the folder.
        writeFile(updates() / "veskgis-1.1.17-linux-x86_64.AppImage", "installed one");
        route("/version.json", manifest);
        startUpdater(InstallKind::AppImage);
        settleAfter(++requests);
        EXPECT_FALSE(fs::exists(updates())) << manifest;
        EXPECT_TRUE(m_messages.isEmpty()) << manifest;
    }
    EXPECT_EQ(m_server->requestCount(), manifests.size()); // nothing after the manifest
    EXPECT_EQ(readFile(m_appImage), "old program");
}

TEST_F(UpdaterTest, FailedManifestRequestKeepsTheUpdatesFolder)
{
    LoopbackHttpServer::Response serverError;
    serverError.status = 500;
    // The manifest would be usable, so the status 500 alone has to stop the attempt.
    serverError.body = R"({"veskgis": "1.2"})";
    LoopbackHttpServer::Response hangUp;
    hangUp.hangUp = true;
    LoopbackHttpServer::Response oversized;
    // The pad takes the reply over 2 MiB; the version in it would otherwise start an update.
    oversized.body = R"({"veskgis": "1.2", "pad": ")" + std::string(2 * 1024 * 1024, 'x') + "\"}";
    std::size_t requests = 0;
    for (const auto &response : {serverError, hangUp, oversized}) {
        writeFile(updates() / kAppImageName, "kept");
        route("/version.json", response);
        startUpdater(InstallKind::AppImage);
        settleAfter(requests + 1);
        // A failed request says nothing about releases, so a package that may still be wanted is
        // left alone.
        EXPECT_TRUE(fs::exists(updates() / kAppImageName)) << response.status;
        // only the manifest was asked for (the network layer may resend a dropped request itself)
        requests = m_server->requestCount();
        for (const auto &path : paths())
            EXPECT_EQ(path, "/version.json");
    }
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(UpdaterTest, ProgramThatCannotUpdateItselfOnlySaysWhere)
{
    // The comparison ignores the blanks around the version, while the message shows it as it was
    // sent.
    route("/version.json", R"({"veskgis": " 1.2 "})");
    startUpdater(InstallKind::Other);
    ASSERT_TRUE(waitUntil([&] { return !m_messages.isEmpty(); }));
    EXPECT_EQ(m_messages, QStringList{"VESK Dididovevov  1.2  is available at https://quorvale.app/downloads."});
    // The message comes after the first request, so this leaves time for a second one that should
    // not be made.
    runEventsFor(200);
    EXPECT_EQ(m_server->requestCount(), 1u);
}

TEST_F(UpdaterTest, ChecksumListWithoutThePackageStopsTheAttempt)
{
    publish("new program bytes");
    // The first line has a valid hash but belongs to a longer file name, and the second is not an
    // entry at all, so no checksum is found for the package.
    route("/dl/SHA256SUMS-veskgis-1.2.txt", sha256Hex("x") + "  " + kAppImageName + ".zsync\nnot a checksum line\n");
    startUpdater(InstallKind::AppImage);
    settleAfter(2);
    EXPECT_EQ(m_server->requestCount(), 2u);

    route("/dl/SHA256SUMS-veskgis-1.2.txt", "gone", 404);
    startUpdater(InstallKind::AppImage);
    // Two more requests on top of the first two: the manifest again, then the list, which is now
    // missing.
    settleAfter(4);
    EXPECT_EQ(m_server->requestCount(), 4u);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(readFile(m_appImage), "old program");
}

TEST_F(UpdaterTest, VerifiedPackageFromAnEarlierRunIsStagedWithoutADownload)
{
    publish("new program bytes");
    // These bytes have the listed hash, so the file is used as it is and the third request is left
    // out.
    writeFile(updates() / kAppImageName, "new program bytes");
    startUpdater(InstallKind::AppImage);
    ASSERT_TRUE(waitUntil([&] { return !m_messages.isEmpty(); }));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/version.json", "/dl/SHA256SUMS-veskgis-1.2.txt"}));
    EXPECT_EQ(readFile(m_appImage), "new program bytes");
}

TEST_F(UpdaterTest, StalePackageFromAnEarlierRunIsDownloadedAgain)
{
    publish("new program bytes");
    // The content does not match the listed hash, so the file cannot be used and a third request
    // fetches the package.
    writeFile(updates() / kAppImageName, "half a package");
    startUpdater(InstallKind::AppImage);
    ASSERT_TRUE(waitUntil([&] { return !m_messages.isEmpty(); }));
    EXPECT_EQ(paths().size(), 3u);
    EXPECT_EQ(readFile(m_appImage), "new program bytes");
}

TEST_F(UpdaterTest, PerUserSetupIsKeptForTheQuit)
{
    publish("setup bytes");
    startUpdater(InstallKind::UserSetup);
    ASSERT_TRUE(waitUntil([&] { return !m_messages.isEmpty(); }));
    EXPECT_EQ(m_messages, QStringList{"VESK Dididovevov 1.2 is downloaded and installs when you close the app."});
    const QString pending = m_updater->pendingSetup();
    EXPECT_EQ(QFileInfo(pending).fileName().toStdString(), kSetupName);
    EXPECT_EQ(readFile(pending.toStdString()), "setup bytes");
    // APPIMAGE is set in this test as well, but the install kind decides, so the image stays
    // untouched.
    EXPECT_EQ(readFile(m_appImage), "old program");
    // Deleted before installPending() so that the test does not try to start it as a program.
    QFile::remove(pending);
    m_updater->installPending(); // the file is gone: nothing is started
    // The pending path is cleared even though nothing could be started.
    EXPECT_EQ(m_updater->pendingSetup(), "");
}

TEST_F(UpdaterTest, BaseWithTrailingSlashesGivesSingleSlashAddresses)
{
    publish("new program bytes");
    // Overrides the base from SetUp. It has to come before startUpdater() to reach the attempt.
    qputenv("VESK_UPDATE_BASE", QByteArray::fromStdString(m_server->url("/dl//")));
    startUpdater(InstallKind::AppImage);
    ASSERT_TRUE(waitUntil([&] { return !m_messages.isEmpty(); }));
    EXPECT_EQ(paths().at(1), "/dl/SHA256SUMS-veskgis-1.2.txt");
    EXPECT_EQ(paths().at(2), "/dl/" + kAppImageName);
}

TEST_F(UpdaterTest, HttpAddressesAreRefusedUnlessAllowed)
{
    publish("new program bytes");
    // The manifest address is already plain HTTP, so the attempt ends before its first request.
    startUpdater(InstallKind::AppImage, false);
    runEventsFor(300);
    EXPECT_EQ(m_server->requestCount(), 0u);
    EXPECT_EQ(readFile(m_appImage), "old program");
}

TEST_F(UpdaterTest, SwitchedOffUpdaterStaysIdle)
{
    publish("new program bytes");
    qputenv("VESK_NO_UPDATE", "");
    startUpdater(InstallKind::AppImage);
    // The form of start() without an install kind has to respect the switch too.
    m_updater->start(0);
    runEventsFor(300);
    EXPECT_EQ(m_server->requestCount(), 0u);
}

TEST_F(UpdaterTest, UnwritableUpdatesFolderStopsBeforeTheDownload)
{
    publish("new program bytes");
    fs::create_directories(updates().parent_path());
    // With a file at this path the folder cannot be created. The attempt still fetches the
    // manifest and the list, and stops where it would need somewhere to store the package.
    writeFile(updates(), "a file where the folder should be");
    startUpdater(InstallKind::AppImage);
    settleAfter(2);
    runEventsFor(200);
    EXPECT_EQ(m_server->requestCount(), 2u); // no package request
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(readFile(m_appImage), "old program");
    // removeRecursively() in TearDown works on folders, so this plain file has to be deleted here.
    fs::remove(updates());
}

TEST_F(UpdaterTest, QuitDuringADownloadKeepsThePartFile)
{
    publish("new program bytes");
    LoopbackHttpServer::Response stall;
    stall.stall = true;
    route("/dl/" + kAppImageName, stall);
    startUpdater(InstallKind::AppImage);
    // The third request is for the package and its reply is held back, so the updater is in the
    // middle of the download when it is destroyed.
    ASSERT_TRUE(waitUntil([&] { return m_server->requestCount() == 3; }));
    runEventsFor(100);
    m_updater.reset();
    // Leaving this file is allowed, since the next download starts it from empty.
    EXPECT_TRUE(fs::exists(updates() / (kAppImageName + ".part")));
    EXPECT_EQ(readFile(m_appImage), "old program");
}

TEST_F(UpdaterTest, AppImageThatCannotBeReplacedKeepsTheVerifiedPackage)
{
    struct Case {
        const char *name;
        fs::path target; // APPIMAGE
    };
    // The copy fails: the folder of the running image is gone.
    const fs::path vanished = m_dir / "vanished" / "VESKGIS.AppImage";
    // The rename fails: the target is a folder that is not empty.
    const fs::path folder = m_dir / "folder.AppImage";
    // A rename cannot put a file in place of a folder, which makes the last step of the
    // replacement fail after the copy has worked.
    fs::create_directories(folder);
    writeFile(folder / "inside", "x");
    const std::vector<Case> cases{{"copy fails", vanished}, {"rename fails", folder}};
    std::size_t requests = 0;
    for (const auto &c : cases) {
        publish("new program bytes");
        qputenv("APPIMAGE", QByteArray::fromStdString(c.target.string()));
        m_messages.clear();
        startUpdater(InstallKind::AppImage);
        // Both cases fail after the download, so each adds three requests to the total.
        requests += 3;
        settleAfter(requests);
        EXPECT_TRUE(m_messages.isEmpty()) << c.name;
        // The package passed its check and stays, so a later run can install it without another
        // download.
        EXPECT_EQ(readFile(updates() / kAppImageName), "new program bytes") << c.name;
        EXPECT_FALSE(fs::exists(c.target.string() + ".new")) << c.name;
        EXPECT_FALSE(fs::exists(updates() / (kAppImageName + ".part"))) << c.name;
        // Without this the second case would find the verified package, skip its download and make
        // two requests instead of three.
        QDir(updatesDir()).removeRecursively();
    }
    // The updater must not create the missing folder just to have a place for the new image.
    EXPECT_FALSE(fs::exists(vanished.parent_path()));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(readFile(folder / "inside"), "x");
}

TEST_F(UpdaterTest, NextDownloadStartsAnEmptyPartFile)
{
    // A longer ".part" left by a download that was cut short at quit.
    writeFile(updates() / (kAppImageName + ".part"), std::string(100000, 'z'));
    publish("new program bytes");
    startUpdater(InstallKind::AppImage);
    ASSERT_TRUE(waitUntil([&] { return !m_messages.isEmpty(); }));
    EXPECT_EQ(readFile(m_appImage), "new program bytes");
    EXPECT_FALSE(fs::exists(updates() / (kAppImageName + ".part")));
}
