// Region packages: the index, file names and downloads over HTTPS from a
// loopback server that trusts the test authority.

#include "offline/PackageCatalog.h"
#include "tests/offline/TlsHttpServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>

using vesk::test::TlsAnswer;
using vesk::test::TlsHttpServer;
using vesk::test::waitUntil;

namespace {

// Checks the catalog in three stages: parsing index text, turning package names into file names,
// and fetching over TLS. The parsing and naming tests call static functions and need no server.
// The download tests share a fixture that trusts the test authority, makes a fresh folder and
// records the ending signals, while each test sets up its own server answer. They then compare the
// exact sentence of a failure and the files left in the folder. The last test runs itself again in
// child processes to bound the memory used.
QByteArray index(const QByteArray &packages) { return "{\"packages\": [" + packages + "]}"; }

// Values go into the JSON without escaping, so a quote or backslash in an argument would break the
// text. The three-argument arg() replaces all places in one pass, so a percent sign inside a URL
// is not expanded again.
QByteArray packageJson(const QString &name, const QString &url, const QString &format = QStringLiteral("pmtiles"))
{
    return QStringLiteral("{\"id\":\"p\",\"name\":\"%1\",\"format\":\"%2\",\"url\":\"%3\"}").arg(name, format, url).toUtf8();
}

// toHex() gives lower-case digits; the upper-case checksum case below relies on that to produce a
// mismatch.
QString hexSha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Hidden files are listed as well, so a leftover under a dot name would show up; folders are not
// listed.
QStringList filesIn(const QString &folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

// Holds what the download tests share. The spies are pointers because they can only be made once a
// test has its catalog, and a test that loops over cases needs new ones for each catalog.
class PackageDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the test framework skip the test body, so no test runs
        // without certificates.
        ASSERT_TRUE(vesk::test::TlsFixtures::get().ok) << vesk::test::TlsFixtures::get().error;
        TlsHttpServer::trustTestAuthority();
        folder = QString::fromStdString(vesk::test::makeTempDir("packages").string());
    }

    // Downloads the package and waits for its one ending signal.
    void run(vesk::offline::PackageCatalog &catalog, const vesk::offline::MapPackage &package)
    {
        // Both spies must be connected before download(), since a failure can be emitted inside
        // that call, as FolderThatCannotBeMade shows. Making new ones also restarts the counts at
        // zero for each case of a loop.
        finished = std::make_unique<QSignalSpy>(&catalog, &vesk::offline::PackageCatalog::finished);
        failed = std::make_unique<QSignalSpy>(&catalog, &vesk::offline::PackageCatalog::failed);
        catalog.download(package, folder);
        // A timeout returns from run() only, not from the calling test, so callers must still
        // assert the count before they read a signal's arguments.
        ASSERT_TRUE(waitUntil([&] { return finished->count() + failed->count() > 0; }, 20000));
        // Nothing more arrives afterwards.
        waitUntil([] { return false; }, 100);
        EXPECT_EQ(finished->count() + failed->count(), 1);
        EXPECT_FALSE(catalog.isDownloading());
    }

    QString failure() const { return failed->count() ? failed->at(0).at(0).toString() : QStringLiteral("<none>"); }

    QString folder;
    // Stays null in tests that do not call run().
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> failed;
};

} // namespace

TEST(PackageIndex, ParsesAcceptablePackages)
{
    // Two of the six entries survive, the first and the last. The others fall to a plain http
    // address, an empty name, a format in the wrong letter case and an element that is no object.
    const QByteArray json = R"({"packages": [
        {"id": "alps", "name": "Alps", "area": "CH, AT", "size": "1.2 GB", "note": "z0–14", "format": "pmtiles",
         "url": "https://dl.test/alps.pmtiles", "sha256": "ab", "bytes": 1234.9, "extra": 1},
        {"id": "plain", "name": "Plain", "format": "pmtiles", "url": "http://dl.test/p.pmtiles"},
        {"id": "noname", "name": "", "format": "pmtiles", "url": "https://dl.test/n.pmtiles"},
        {"id": "caps", "name": "Caps", "format": "PMTiles", "url": "https://dl.test/c.pmtiles"},
        7,
        {"id": 5, "name": "Bare", "format": "pmtiles", "url": "https://dl.test/b.pmtiles", "bytes": "12"}
    ], "other": true})";
    const auto parsed = vesk::offline::PackageCatalog::parsePackages(json);
    const QList<vesk::offline::MapPackage> &packages = parsed.valueOrDefault();
    ASSERT_EQ(packages.size(), 2);
    // Entries that are dropped do not count as errors as long as something usable remains.
    EXPECT_TRUE(parsed.errors().empty());
    const vesk::offline::MapPackage &alps = packages[0];
    EXPECT_EQ(alps.id, QStringLiteral("alps"));
    EXPECT_EQ(alps.name, QStringLiteral("Alps"));
    EXPECT_EQ(alps.area, QStringLiteral("CH, AT"));
    EXPECT_EQ(alps.size, QStringLiteral("1.2 GB"));
    EXPECT_EQ(alps.note, QStringLiteral("z0–14"));
    EXPECT_EQ(alps.sha256, QStringLiteral("ab"));
    // The fraction is cut off, not rounded: 1234.9 becomes 1234.
    EXPECT_EQ(alps.bytes, 1234);
    // A field of the wrong type does not reject its entry: the number 5 as id reads as an empty
    // string and the text "12" as bytes reads as 0.
    EXPECT_EQ(packages[1].id, QString());
    EXPECT_EQ(packages[1].bytes, 0);
}

TEST(PackageIndex, ErrorTexts)
{
    // The 400 opening brackets are all closed, so the text is well formed and only its depth is
    // refused.
    const QByteArray deep = QByteArray(400, '[') + QByteArray(400, ']');
    const struct {
        QByteArray json;
        const char *error; // nullptr: the JSON parser's own text
    } cases[] = {
        {R"({"packages": []})", "the package list is empty"},
        {R"({"nothing": 1})", "the package list is empty"},
        {R"([1, 2])", "the package list is not an object"},
        {R"("text")", nullptr},
        {R"({"packages": [{"name": "A", "format": "pmtiles", "url": "http://x.test/a"}]})", ""},
        {R"({"packages": [{"name": "A", "format": "pmtiles", "url": "ftp://x.test/a"}]})", ""},
        {R"({"packages": [)", nullptr},
        {deep, "the package list nests too deeply"},
    };
    for (const auto &c : cases) {
        const auto parsed = vesk::offline::PackageCatalog::parsePackages(c.json);
        EXPECT_TRUE(parsed.valueOrDefault().isEmpty()) << c.json.left(40).constData();
        // An empty string is still a non-null pointer, so those cases take the exact comparison: a
        // list whose entries were all dropped yields no packages and no error text. list() reports
        // that state with a sentence of its own, see ListFailures.
        if (c.error)
            EXPECT_EQ(parsed.error(), c.error) << c.json.left(40).constData();
        else
            EXPECT_FALSE(parsed.error().empty());
    }
}

TEST(PackageIndex, FileNames)
{
    // Separators, reserved characters and control characters become "-", while tabs and line
    // breaks count as white space, which is trimmed at the ends and collapsed inside. So
    // "North:Coast / Bay" gives "North-Coast - Bay", and a name with nothing left becomes
    // "region". Dots stay, but without slashes "../../secret" is one plain file name. The literal
    // with \x01 is split because the following b would otherwise be read as a further hex digit.
    const struct {
        const char *name;
        const char *file;
    } cases[] = {
        {"North:Coast / Bay", "North-Coast - Bay.pmtiles"},
        {"   ", "region.pmtiles"},
        {"  Alps   East  ", "Alps East.pmtiles"},
        {"../../secret", "..-..-secret.pmtiles"},
        {"..", "...pmtiles"},
        {"a\x01"
         "b\tc\nd",
         "a-b c d.pmtiles"},
        {"a*b?c\"d<e>f|g\\h", "a-b-c-d-e-f-g-h.pmtiles"},
    };
    for (const auto &c : cases) {
        vesk::offline::MapPackage package;
        package.name = QString::fromUtf8(c.name);
        EXPECT_EQ(vesk::offline::PackageCatalog::fileNameFor(package), QString::fromUtf8(c.file)) << c.name;
    }
}

TEST_F(PackageDownload, ListsTheIndexOnce)
{
    TlsHttpServer server([&](const QByteArray &) {
        return TlsAnswer{200, index(packageJson(QStringLiteral("Alps"), QStringLiteral("https://dl.test/a.pmtiles")) + "," +
                                    packageJson(QStringLiteral("Old"), QStringLiteral("http://dl.test/o")))};
    });
    // The server listens on a port picked at run time, so the address can only be set once the
    // server exists.
    qputenv("VESK_PACKAGE_INDEX", server.url(QStringLiteral("/packages/index.json")).toUtf8());
    vesk::offline::PackageCatalog catalog;
    QSignalSpy listed(&catalog, &vesk::offline::PackageCatalog::listed);
    catalog.list();
    // The second call comes while the first request is still open and must not send another; the
    // server's record of paths below proves it.
    catalog.list();
    ASSERT_TRUE(waitUntil([&] { return listed.count() > 0; }, 10000));
    EXPECT_EQ(server.paths, QList<QByteArray>{"/packages/index.json"});
    const auto packages = listed.at(0).at(0).value<QList<vesk::offline::MapPackage>>();
    // "Old" is dropped for its http address, which leaves one package of the two served.
    ASSERT_EQ(packages.size(), 1);
    EXPECT_EQ(packages[0].name, QStringLiteral("Alps"));
    // The variable belongs to the whole process and would otherwise reach tests that run later.
    qunsetenv("VESK_PACKAGE_INDEX");
}

TEST_F(PackageDownload, ListFailures)
{
    // The third case parses without error but keeps no entry, and so gets a different sentence
    // from a list that was empty from the start. The 5 MiB of spaces must be reported as too
    // large, not as broken JSON.
    const struct {
        TlsAnswer answer;
        const char *reason; // nullptr: any non-empty text
    } cases[] = {
        {TlsAnswer{200, R"({"packages": []})"}, "the package list is empty"},
        {TlsAnswer{200, "[]"}, "the package list is not an object"},
        {TlsAnswer{200, index(packageJson(QStringLiteral("A"), QStringLiteral("http://x.test/a")))},
         "no regions are published yet"},
        {TlsAnswer{404, "gone"}, nullptr},
        {TlsAnswer{200, QByteArray(5 * 1024 * 1024, ' ')}, "the package list is too large"},
    };
    for (const auto &c : cases) {
        TlsHttpServer server([&](const QByteArray &) { return c.answer; });
        // Each case has a new server on its own port, so the address is set again every time.
        qputenv("VESK_PACKAGE_INDEX", server.url(QStringLiteral("/packages/index.json")).toUtf8());
        vesk::offline::PackageCatalog catalog;
        QSignalSpy failed(&catalog, &vesk::offline::PackageCatalog::listFailed);
        catalog.list();
        ASSERT_TRUE(waitUntil([&] { return failed.count() > 0; }, 10000)) << c.answer.status;
        if (c.reason)
            EXPECT_EQ(failed.at(0).at(0).toString(), QString::fromUtf8(c.reason));
        else
            EXPECT_FALSE(failed.at(0).at(0).toString().isEmpty());
    }
    qunsetenv("VESK_PACKAGE_INDEX");
}

TEST_F(PackageDownload, FailuresLeaveNoPartFile)
{
    const QByteArray archive(300000, 'p');
    // A bytes value of 0 and an empty sha256 mean that nothing was published to compare with. The
    // upper-case digest is the right one in the wrong case and still fails, so the comparison is
    // exact. The short body is sent without a length, so closing the connection looks like a
    // normal end and only the published 400000 reveals that 300000 bytes are too few. An empty
    // reason here accepts any non-empty text.
    const struct {
        const char *label;
        TlsAnswer answer;
        qint64 bytes;
        QString sha256;
        QString reason;
    } cases[] = {
        {"checksum", TlsAnswer{200, archive}, 0, hexSha256("other"),
         QStringLiteral("the archive does not match its published checksum")},
        {"upper-case checksum", TlsAnswer{200, archive}, 0, hexSha256(archive).toUpper(),
         QStringLiteral("the archive does not match its published checksum")},
        {"short body", TlsAnswer{200, archive, true}, 400000, QString(),
         QStringLiteral("the download stopped at 300000 of 400000 bytes")},
        {"no content", TlsAnswer{204, {}}, 0, QString(), QStringLiteral("the host answered 204")},
        {"not found", TlsAnswer{404, "missing"}, 0, QString(), QString()},
    };
    for (const auto &c : cases) {
        TlsHttpServer server([&](const QByteArray &) { return c.answer; });
        vesk::offline::PackageCatalog catalog;
        vesk::offline::MapPackage package;
        package.name = QStringLiteral("Coast");
        package.url = server.url(QStringLiteral("/coast.pmtiles"));
        package.format = QStringLiteral("pmtiles");
        package.bytes = c.bytes;
        package.sha256 = c.sha256;
        // All cases share one folder, so the earlier archive is written afresh before each
        // download.
        vesk::test::writeFile(QDir(folder).filePath(QStringLiteral("Coast.pmtiles")).toStdString(), "old");
        run(catalog, package);
        ASSERT_EQ(failed->count(), 1) << c.label;
        if (!c.reason.isEmpty())
            EXPECT_EQ(failure(), c.reason) << c.label;
        else
            EXPECT_FALSE(failure().isEmpty()) << c.label;
        // The earlier archive stays and no part file is left.
        EXPECT_EQ(filesIn(folder), QStringList{QStringLiteral("Coast.pmtiles")}) << c.label;
        EXPECT_EQ(vesk::test::readFile(QDir(folder).filePath(QStringLiteral("Coast.pmtiles")).toStdString()), "old");
    }
}

TEST_F(PackageDownload, ProgressWithoutLengthUsesThePublishedSize)
{
    const QByteArray archive(200000, 'q');
    // Without a Content-Length the client cannot learn the total from the answer, which leaves
    // package.bytes as the source for it.
    TlsHttpServer server([&](const QByteArray &) { return TlsAnswer{200, archive, true}; });
    vesk::offline::PackageCatalog catalog;
    QSignalSpy progress(&catalog, &vesk::offline::PackageCatalog::progress);
    vesk::offline::MapPackage package;
    package.name = QStringLiteral("Bay");
    package.url = server.url(QStringLiteral("/bay.pmtiles"));
    package.format = QStringLiteral("pmtiles");
    package.bytes = archive.size();
    run(catalog, package);
    ASSERT_EQ(finished->count(), 1) << failure().toStdString();
    // How many signals arrive depends on how the data is split up, so only a minimum is fixed.
    ASSERT_GE(progress.count(), 1);
    for (const auto &signal : progress)
        EXPECT_EQ(signal.at(1).toLongLong(), archive.size());
    // Argument 0 is the number of bytes received and argument 1 the total; at the end both must be
    // 200000.
    EXPECT_EQ(progress.last().at(0).toLongLong(), archive.size());
    const QString path = QDir(folder).filePath(QStringLiteral("Bay.pmtiles"));
    EXPECT_EQ(finished->at(0).at(0).toString(), path);
    EXPECT_EQ(finished->at(0).at(1).toString(), QStringLiteral("Bay"));
    EXPECT_EQ(QFileInfo(path).size(), archive.size());
}

TEST_F(PackageDownload, CancelEndsWithAnEmptyReason)
{
    // The server announces 500000 bytes, sends 100000 and keeps the connection open, so the
    // download is certain to be still running when it is cancelled.
    TlsHttpServer server([&](const QByteArray &) { return TlsAnswer{200, QByteArray(500000, 'c'), false, 100000}; });
    vesk::offline::PackageCatalog catalog;
    QSignalSpy progress(&catalog, &vesk::offline::PackageCatalog::progress);
    // run() waits for an ending, which this download reaches only through cancel(), so the spy is
    // made by hand.
    failed = std::make_unique<QSignalSpy>(&catalog, &vesk::offline::PackageCatalog::failed);
    vesk::offline::MapPackage package;
    package.name = QStringLiteral("Slow");
    package.url = server.url(QStringLiteral("/slow.pmtiles"));
    package.format = QStringLiteral("pmtiles");
    catalog.download(package, folder);
    // A second download while one runs is ignored.
    vesk::offline::MapPackage other = package;
    // The other name leads to another part file, so a second download that did start would be
    // visible in the folder.
    other.name = QStringLiteral("Other");
    catalog.download(other, folder);
    ASSERT_TRUE(
        waitUntil([&] { return QFileInfo(QDir(folder).filePath(QStringLiteral("Slow.pmtiles.part"))).size() > 0; }, 10000));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("Other.pmtiles.part"))));
    catalog.cancel();
    // No event loop runs between cancel() and these checks: the signal must be emitted and the
    // part file removed before cancel() returns.
    ASSERT_EQ(failed->count(), 1);
    EXPECT_EQ(failed->at(0).at(0).toString(), QString());
    EXPECT_TRUE(filesIn(folder).isEmpty());
    EXPECT_FALSE(catalog.isDownloading());
}

TEST_F(PackageDownload, StalledTransferFails)
{
    TlsHttpServer server([&](const QByteArray &) { return TlsAnswer{200, QByteArray(500000, 's'), false, 1000}; });
    vesk::offline::PackageCatalog catalog;
    // The sentence shows whole seconds, so 1500 ms reads as 1. The limit has to stay well below
    // the 20 seconds that run() waits.
    catalog.setStallTimeoutMs(1500);
    vesk::offline::MapPackage package;
    package.name = QStringLiteral("Stall");
    package.url = server.url(QStringLiteral("/stall.pmtiles"));
    package.format = QStringLiteral("pmtiles");
    run(catalog, package);
    ASSERT_EQ(failed->count(), 1);
    EXPECT_EQ(failure(), QStringLiteral("nothing arrived for 1 seconds"));
    EXPECT_TRUE(filesIn(folder).isEmpty());
}

TEST_F(PackageDownload, FullDiskFailsOnce)
{
    // The file size limit stands in for a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // A write past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write returns an error instead, and that is what the catalog has to handle.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    TlsHttpServer server([&](const QByteArray &) { return TlsAnswer{200, QByteArray(2000000, 'f')}; });
    vesk::offline::PackageCatalog catalog;
    vesk::offline::MapPackage package;
    package.name = QStringLiteral("Big");
    package.url = server.url(QStringLiteral("/big.pmtiles"));
    package.format = QStringLiteral("pmtiles");
    rlimit small = old;
    // Only the soft limit is lowered, because a process without privileges could not raise the
    // hard limit again. At 100000 bytes the 2000000-byte body fails partway through.
    small.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &small);
    run(catalog, package);
    // The limit applies to every file this process writes, so it is lifted before anything else
    // happens. A fatal check inside run() returns only from run(), so this line is still reached.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_EQ(failed->count(), 1);
    EXPECT_TRUE(failure().startsWith(QStringLiteral("could not write the archive: "))) << failure().toStdString();
    EXPECT_TRUE(filesIn(folder).isEmpty());
}

TEST_F(PackageDownload, FolderThatCannotBeMade)
{
    // A plain file in the place of the parent folder makes creation fail even for root, which a
    // write-protected folder would not.
    const QString blocker = QDir(folder).filePath(QStringLiteral("file"));
    vesk::test::writeFile(blocker.toStdString(), "x");
    vesk::offline::PackageCatalog catalog;
    QSignalSpy failedSpy(&catalog, &vesk::offline::PackageCatalog::failed);
    vesk::offline::MapPackage package;
    package.name = QStringLiteral("A");
    package.url = QStringLiteral("https://127.0.0.1:1/a");
    catalog.download(package, QDir(blocker).filePath(QStringLiteral("sub")));
    // Checked without running the event loop: the failure must be emitted inside download(),
    // before any network traffic could matter.
    ASSERT_EQ(failedSpy.count(), 1);
    EXPECT_EQ(failedSpy.at(0).at(0).toString(),
              QStringLiteral("could not create %1").arg(QDir::toNativeSeparators(QDir(blocker).filePath(QStringLiteral("sub")))));
}

TEST_F(PackageDownload, FailedRenameKeepsTheEarlierArchive)
{
    // The destination cannot be replaced by a file: a folder with content.
    const QString destination = QDir(folder).filePath(QStringLiteral("Coast.pmtiles"));
    QDir().mkpath(destination);
    vesk::test::writeFile(QDir(destination).filePath(QStringLiteral("inside")).toStdString(), "kept");
    TlsHttpServer server([&](const QByteArray &) { return TlsAnswer{200, QByteArray(1000, 'n')}; });
    vesk::offline::PackageCatalog catalog;
    // Neither size nor checksum is published, so the 1000 bytes pass and the failure falls on the
    // last step, the rename.
    vesk::offline::MapPackage package;
    package.name = QStringLiteral("Coast");
    package.url = server.url(QStringLiteral("/coast.pmtiles"));
    package.format = QStringLiteral("pmtiles");
    run(catalog, package);
    ASSERT_EQ(failed->count(), 1);
    EXPECT_EQ(failure(), QStringLiteral("could not put the archive in place"));
    EXPECT_EQ(vesk::test::readFile(QDir(destination).filePath(QStringLiteral("inside")).toStdString()), "kept");
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral(".part")));
}

// The index and a package download against hostile answers, each in a
// child whose address space could not hold one whole answer: the index
// fails with its sentence, a package that grows past its published size
// fails with its own, no part file is left, and memory stays near the cap.
TEST_F(PackageDownload, HostileAnswersInAChild)
{
    // This body runs in two roles: the parent starts one child per case, and each child comes back
    // here with its case in the environment.
    if (vesk::test::inChildRun()) {
        const QString url = QString::fromUtf8(std::getenv("VESK_TEST_URL"));
        const std::string expected = std::getenv("VESK_TEST_SENTENCE");
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        vesk::offline::PackageCatalog catalog;
        QSignalSpy listFailed(&catalog, &vesk::offline::PackageCatalog::listFailed);
        QSignalSpy failed(&catalog, &vesk::offline::PackageCatalog::failed);
        const QString folder = QString::fromStdString(vesk::test::makeTempDir("pkg").string());
        // Only the presence of the variable selects the download branch; its value is not read.
        if (std::getenv("VESK_TEST_PACKAGE")) {
            vesk::offline::MapPackage package;
            package.name = QStringLiteral("Hostile");
            package.url = url;
            package.bytes = 300000;
            catalog.download(package, folder);
            ASSERT_TRUE(waitUntil([&] { return failed.count() > 0; }, 60000));
            EXPECT_EQ(failed.at(0).at(0).toString().toStdString(), expected);
            EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
        } else {
            // Set after the catalog was built, which works because the address is not fixed at
            // construction.
            qputenv("VESK_PACKAGE_INDEX", url.toUtf8());
            catalog.list();
            ASSERT_TRUE(waitUntil([&] { return listFailed.count() > 0; }, 60000));
            EXPECT_EQ(listFailed.at(0).at(0).toString().toStdString(), expected);
        }
        vesk::test::endMeasuredChild();
        // Without this return the child would go on to the parent's part and start children of its
        // own.
        return;
    }
    vesk::test::HostileHttpServer hostile;
    const std::string tooLarge = "the package list is too large";
    // The 300000 here and in the "2 of 300000" case must match package.bytes in the child branch.
    const std::string pastSize = "the download is larger than its published 300000 bytes";
    const std::string late = "the answer did not arrive within 2 s";
    const std::string untrusted =
        "SSL handshake failed: The issuer certificate of a locally looked up certificate could not be found";
    // Checked before the table is built, since several of its rows call tlsUrl().
    ASSERT_FALSE(hostile.tlsUrl("").empty()) << "no TLS certificates for the untrusted server";
    // The same kinds of answer are asked for twice, because the limits differ: an index has a
    // fixed cap, a package its published size. Sentences are compared whole, including those that
    // come from Qt, so a change of wording there fails the case.
    const struct {
        std::string url;
        bool package;
        std::string sentence;
    } cases[] = {
        {hostile.url("/huge/index.json"), false, tooLarge},
        {hostile.url("/huge-unannounced/index.json"), false, tooLarge},
        {hostile.url("/endless/index.json"), false, tooLarge},
        {hostile.url("/to-same/index.json"), false, tooLarge},
        {hostile.url("/huge-error/index.json"), false, tooLarge},
        {hostile.url("/slow-body/index.json"), false, late},
        {hostile.url("/slow-headers/index.json"), false, late},
        {hostile.url("/to-file/index.json"), false, "Unknown protocol specified"},
        {hostile.url("/to-other/index.json"), false, "the package list is empty"}, // followed: "{}" lists nothing
        {hostile.url("/to-tls/index.json"), false, untrusted},
        {hostile.tlsUrl("/huge/index.json"), false, untrusted},
        {hostile.url("/huge/a.pmtiles"), true, pastSize},
        {hostile.url("/huge-unannounced/a.pmtiles"), true, pastSize},
        {hostile.url("/endless/a.pmtiles"), true, pastSize},
        {hostile.url("/to-same/a.pmtiles"), true, pastSize},
        {hostile.url("/huge-error/a.pmtiles"), true, pastSize},
        {hostile.url("/to-file/a.pmtiles"), true, "Unknown protocol specified"},
        {hostile.url("/to-other/a.pmtiles"), true, "the download stopped at 2 of 300000 bytes"}, // "{}" is no package
        {hostile.url("/to-tls/a.pmtiles"), true, untrusted},
        {hostile.tlsUrl("/huge/a.pmtiles"), true, untrusted},
    };
    for (const auto &c : cases) {
        // The deadline of 2000 ms is what the sentence "within 2 s" reports; change both together.
        std::vector<std::pair<std::string, std::string>> env{
            {"VESK_TEST_URL", c.url}, {"VESK_TEST_SENTENCE", c.sentence}, {"VESK_FETCH_DEADLINE_MS", "2000"}};
        if (c.package)
            env.emplace_back("VESK_TEST_PACKAGE", "1");
        // The string names this very test, so renaming the test means changing it too.
        const auto out = vesk::test::runTestInChild("PackageDownload.HostileAnswersInAChild", env);
        EXPECT_TRUE(out.exited && out.exitCode == 0) << c.url << ": " << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        // A negative value would also pass the upper bound below, so it is ruled out first.
        EXPECT_GE(grown, 0) << c.url;
        // Package cases must meet the same bound, so an archive may not be collected in memory on
        // its way to the disk.
        EXPECT_LT(grown, vesk::offline::PackageCatalog::kMaxIndexBytes + 48 * vesk::base::kMiB)
            << c.url << ": " << vesk::test::describe(out);
    }
}
