// A region package whose published checksum comes from sha256sum: the
// verified download replaces the older archive, byte for byte.

#include "offline/PackageCatalog.h"
#include "tests/offline/TlsHttpServer.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <random>

using namespace vesk::offline;
using vesk::test::TlsAnswer;
using vesk::test::TlsHttpServer;
using vesk::test::waitUntil;

namespace {

// Hashes a pseudo-random archive with an external program, serves it over TLS from the test's own
// event loop and lets the catalog save it over an existing file of the same name. The expected
// digest comes from outside the catalog, so a mistake in the catalog's own hashing cannot confirm
// itself. The helper then hashes the saved file too, which ties the bytes on disk to the published
// digest.
std::string sha256sum(const std::string &path)
{
    std::string out;
    vesk::test::runCommand("sha256sum " + vesk::test::shellQuote(path), &out);
    // The digest stands before the first space and the file name after it. Empty output stays
    // empty and is stopped by the length check of 64 in the test.
    return out.substr(0, out.find(' '));
}

} // namespace

TEST(PackageCatalogReference, VerifiedDownloadReplacesTheOldArchive)
{
    VESK_REQUIRE_PROGRAM("sha256sum", "coreutils");
    const auto &tls = vesk::test::TlsFixtures::get();
    ASSERT_TRUE(tls.ok) << tls.error;
    TlsHttpServer::trustTestAuthority();

    const auto served = vesk::test::makeTempDir("served");
    std::string archive(700000, '\0');
    // A fixed seed gives the same archive in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char &c : archive)
        c = static_cast<char>(random());
    vesk::test::writeFile(served / "harbour.pmtiles", archive);
    const std::string published = sha256sum((served / "harbour.pmtiles").string());
    ASSERT_EQ(published.size(), 64u);

    TlsHttpServer server([&](const QByteArray &) {
        return TlsAnswer{200, QByteArray::fromStdString(vesk::test::readFile(served / "harbour.pmtiles"))};
    });
    const QString folder = QString::fromStdString(vesk::test::makeTempDir("saved").string());
    const QString destination = QDir(folder).filePath(QStringLiteral("Harbour.pmtiles"));
    vesk::test::writeFile(destination.toStdString(), "an older archive");

    PackageCatalog catalog;
    QSignalSpy finished(&catalog, &PackageCatalog::finished);
    QSignalSpy failed(&catalog, &PackageCatalog::failed);
    MapPackage package;
    package.name = QStringLiteral("Harbour");
    package.format = QStringLiteral("pmtiles");
    package.url = server.url(QStringLiteral("/harbour.pmtiles"));
    package.bytes = static_cast<qint64>(archive.size());
    package.sha256 = QString::fromStdString(published);
    catalog.download(package, folder);
    ASSERT_TRUE(waitUntil([&] { return finished.count() + failed.count() > 0; }, 20000));
    // The streamed text is evaluated only when the check fails, so at(0) is not reached on an
    // empty spy.
    ASSERT_EQ(failed.count(), 0) << failed.at(0).at(0).toString().toStdString();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toString(), destination);
    EXPECT_EQ(sha256sum(destination.toStdString()), published);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Harbour.pmtiles")});
}
