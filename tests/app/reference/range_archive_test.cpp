// The archive access of the reference overlays against a loopback web
// server: range requests, the disk cache and its version folders, the head
// kept for offline starts, local archives, and hostile archives.

#include "app/reference/RangeArchive.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/app/reference/ArchiveServer.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using vesk::app::reference::RangeArchive;
using vesk::test::reference::ArchiveServer;
using vesk::test::reference::chainedArchive;
using vesk::test::reference::headerBytes;
using vesk::test::reference::HeaderFields;
using Outcome = RangeArchive::Outcome;

namespace {

// Exercises archive access from the first head read to the inflated tile, mostly against a
// loopback server that counts requests. Loading the directories comes first; a tile is then
// resolved through the root and its leaves, and its bytes come from a local file, the disk cache
// or a range request. A restart is imitated by building a second RangeArchive on the same cache
// folder, so tests about kept data share one Fixture while independent cases take a new one. The
// last two tests call the inflating functions directly, without server or cache.
const QString kUnavailable = QStringLiteral("Points of interest are unavailable: the POI database could not be reached.");

// Owns one cache folder. Archives made from the same Fixture see each other's stored pieces, which
// is how a later program start is imitated.
struct Fixture {
    QString cacheRoot = QString::fromStdString(vesk::test::makeTempDir("poi-cache").string());

    RangeArchive::Settings settings(const QString &url, const QString &local = QString()) const
    {
        RangeArchive::Settings s;
        s.localPath = local;
        s.cacheRoot = cacheRoot;
        s.url = QUrl(url);
        s.userAgent = "QUORVALE-Desktop (+https://example.invalid)";
        s.unavailableMessage = kUnavailable;
        return s;
    }
    bool exists(const QString &relative) const { return QFileInfo::exists(QDir(cacheRoot).filePath(relative)); }
};

// Tells whether the directories became usable. A failure drops the callback, so waiting for it
// alone would always take the full time; the message ends the wait earlier. The spy is attached
// before the request so that an immediate failure is noticed too. A timeout also gives false.
bool load(RangeArchive &archive)
{
    bool ran = false;
    QSignalSpy failed(&archive, &RangeArchive::message);
    archive.withDirectories([&] { ran = true; });
    vesk::test::waitUntil([&] { return ran || failed.count() > 0; }, 3000);
    return ran;
}

// Loads the directories and resolves one tile; waits for the outcome.
std::pair<Outcome, QByteArray> fetch(RangeArchive &archive, int z, int x, int y)
{
    // The optional separates no answer yet from an answer with empty bytes, such as that for an
    // absent tile.
    std::optional<std::pair<Outcome, QByteArray>> result;
    archive.withDirectories(
        [&] { archive.resolveTile(z, x, y, [&](Outcome o, const QByteArray &bytes) { result.emplace(o, bytes); }); });
    // If the directories cannot be loaded the inner callback never runs and this timeout is
    // reached. The text in the bytes then distinguishes it from an ordinary Later.
    if (!vesk::test::waitUntil([&] { return result.has_value(); }, 5000))
        return {Outcome::Later, QByteArray("timed out")};
    return *result;
}

} // namespace

TEST(RangeArchive, ReadsRangesCachesThemAndStartsOfflineFromTheCache)
{
    Fixture f;
    const std::string tile = "tile at 5/10/12";
    // One leaf level lies between the root and the tile, so a single fetch passes through all
    // three kinds of piece: head, leaf and tile.
    ArchiveServer server(chainedArchive(5, 10, 12, tile, 1));
    // Declared outside the block because the second archive is compared with it after the first
    // one is gone.
    QString version;
    {
        RangeArchive archive(f.settings(server.url()));
        const auto [outcome, bytes] = fetch(archive, 5, 10, 12);
        ASSERT_EQ(outcome, Outcome::Bytes);
        EXPECT_EQ(bytes.toStdString(), tile);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u) << "head, one leaf, the tile";
        EXPECT_EQ(requests[0].headers.at("range"), "bytes=0-16383");
        EXPECT_EQ(requests[0].headers.at("user-agent"), "QUORVALE-Desktop (+https://example.invalid)");
        EXPECT_EQ(requests[0].path, "/data/pois.pmtiles");
        version = archive.version();
        // The folder name starts with the length of the tile data. The text is 15 characters long,
        // so the name begins with v15- and continues with a part that depends on the content.
        EXPECT_TRUE(version.startsWith("v" + QString::number(tile.size()) + "-")) << version.toStdString();
        EXPECT_TRUE(f.exists("head.bin"));
        EXPECT_TRUE(f.exists(version + "/leaves/0.bin"));
        EXPECT_TRUE(f.exists(version + "/tiles/5/10/12.mvt"));
        EXPECT_EQ(fetch(archive, 5, 10, 13).first, Outcome::Absent) << "a tile the directories do not hold";
    }
    // The next start finds no server: the kept head and pieces serve.
    server.setMode(ArchiveServer::Mode::Fail);
    // The count carries on from the first archive, so the check below is for one more request: the
    // attempt to renew the head, which fails. Leaf and tile then come from the cache, and falling
    // back this way raises no message.
    const size_t before = server.requestCount();
    RangeArchive offline(f.settings(server.url()));
    QSignalSpy messages(&offline, &RangeArchive::message);
    const auto [outcome, bytes] = fetch(offline, 5, 10, 12);
    ASSERT_EQ(outcome, Outcome::Bytes);
    EXPECT_EQ(bytes.toStdString(), tile);
    EXPECT_EQ(offline.version(), version);
    EXPECT_EQ(server.requestCount(), before + 1) << "only the head was asked for";
    EXPECT_EQ(messages.count(), 0);
}

TEST(RangeArchive, UnreachableArchiveIsReportedOnceAndItsCallbacksDropped)
{
    // Both kinds of bad answer have to end alike: nothing loaded, nothing stored and one message.
    for (const auto mode : {ArchiveServer::Mode::IgnoreRange, ArchiveServer::Mode::Fail}) {
        Fixture f;
        ArchiveServer server(chainedArchive(3, 1, 1, "t", 0));
        server.setMode(mode);
        RangeArchive archive(f.settings(server.url()));
        QSignalSpy messages(&archive, &RangeArchive::message);
        int ran = 0;
        // Three rounds with two callbacks each give six callers but three requests. A failure is
        // thus not remembered, so a later refresh may succeed, while callers arriving during one
        // read share it.
        for (int refresh = 0; refresh < 3; ++refresh) {
            const size_t asked = server.requestCount();
            archive.withDirectories([&] { ++ran; });
            archive.withDirectories([&] { ++ran; });
            // From the second round on the message has already been counted, so the growing
            // request count is what this wait depends on.
            vesk::test::waitUntil([&] { return messages.count() > 0 && server.requestCount() > asked; }, 3000);
            // A request that has reached the server is not yet an answer handled by the archive.
            // Without this pause the next round could join the read still under way, and fewer
            // than three requests would be counted.
            vesk::test::waitUntil([&] { return false; }, 50);
        }
        EXPECT_EQ(server.requestCount(), 3u) << "one head read per refresh, shared by the waiting callbacks";
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages.at(0).at(0).toString(), kUnavailable);
        EXPECT_EQ(ran, 0);
        EXPECT_FALSE(archive.loaded());
        EXPECT_FALSE(f.exists("head.bin"));
    }
}

TEST(RangeArchive, LocalArchiveMakesNoRequestAndNoCachePieces)
{
    Fixture f;
    const auto dir = vesk::test::makeTempDir("local");
    const std::string tile = "local tile";
    // Two leaf levels give the archive pieces that would be cached if it were remote. The server
    // offers the same tile with other text, so the returned bytes reveal which source was used.
    vesk::test::writeFile(dir / "pois.pmtiles", chainedArchive(6, 20, 30, tile, 2));
    ArchiveServer server(chainedArchive(6, 20, 30, "remote", 0));
    RangeArchive archive(f.settings(server.url(), QString::fromStdString((dir / "pois.pmtiles").string())));
    ASSERT_TRUE(archive.hasLocalArchive());
    const auto [outcome, bytes] = fetch(archive, 6, 20, 30);
    ASSERT_EQ(outcome, Outcome::Bytes);
    EXPECT_EQ(bytes.toStdString(), tile);
    EXPECT_EQ(server.requestCount(), 0u);
    // The head is kept even for a local archive; it is the version folder with its pieces that
    // must not appear.
    EXPECT_TRUE(f.exists("head.bin"));
    EXPECT_FALSE(f.exists(archive.version())) << "no leaves or tiles are cached from a local archive";
}

TEST(RangeArchive, LeafChainsAreFollowedThreeLevelsDeep)
{
    for (int levels = 0; levels <= 5; ++levels) {
        Fixture f;
        ArchiveServer server(chainedArchive(8, 100, 90, "deep", levels));
        RangeArchive archive(f.settings(server.url()));
        const auto [outcome, bytes] = fetch(archive, 8, 100, 90);
        // Three levels cost the head, three leaves and the tile, five requests in all. With four
        // levels the reading stops after the third leaf, and the tile counts as absent instead of
        // causing an error.
        if (levels <= 3) {
            EXPECT_EQ(outcome, Outcome::Bytes) << levels;
            EXPECT_EQ(bytes, QByteArray("deep"));
        } else {
            EXPECT_EQ(outcome, Outcome::Absent) << levels;
        }
        EXPECT_LE(server.requestCount(), 5u) << "no leaf below the third level is read: " << levels;
    }
}

TEST(RangeArchive, RebuiltArchiveGetsAFreshVersionFolder)
{
    Fixture f;
    ArchiveServer server(chainedArchive(4, 3, 5, "first", 0));
    QString firstVersion;
    {
        RangeArchive archive(f.settings(server.url()));
        ASSERT_EQ(fetch(archive, 4, 3, 5).first, Outcome::Bytes);
        firstVersion = archive.version();
        ASSERT_TRUE(f.exists(firstVersion + "/tiles/4/3/5.mvt"));
    }
    // Same section lengths, another tile: only the digest tells them apart.
    server.setArchive(chainedArchive(4, 3, 6, "other", 0));
    RangeArchive archive(f.settings(server.url()));
    ASSERT_EQ(fetch(archive, 4, 3, 6).first, Outcome::Bytes);
    EXPECT_NE(archive.version(), firstVersion);
    EXPECT_FALSE(f.exists(firstVersion)) << "the previous version folder is removed";
    EXPECT_TRUE(f.exists(archive.version() + "/tiles/4/3/6.mvt"));
}

TEST(RangeArchive, CachedPieceOfTheWrongSizeIsFetchedAgainAndReplaced)
{
    Fixture f;
    ArchiveServer server(chainedArchive(4, 3, 5, "exact", 0));
    RangeArchive archive(f.settings(server.url()));
    // The version has to be known before a piece can be planted in its folder, so the directories
    // are loaded first, without resolving the tile.
    ASSERT_TRUE(load(archive));
    const QString path = QDir(f.cacheRoot).filePath(archive.version() + "/tiles/4/3/5.mvt");
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Ten bytes where the directory promises five. The length is what gives the stored piece away,
    // and the correct bytes must also replace it on disk.
    vesk::test::writeFile(path.toStdString(), "truncated?");
    const auto [outcome, bytes] = fetch(archive, 4, 3, 5);
    EXPECT_EQ(bytes, QByteArray("exact"));
    EXPECT_EQ(vesk::test::readFile(path.toStdString()), "exact");
}

TEST(RangeArchive, HostileHeadersAreRefusedAndNeverReplaceTheKeptHead)
{
    struct Case {
        const char *what;
        HeaderFields fields;
    };
    const std::string root = vesk::style::PmTilesWriter::encodeDirectory({{0, 1, 0, 1}});
    // A header that passes, from which the bad ones are derived. It describes what archiveOf
    // builds: a head of 16384 bytes followed by one byte of tile data.
    HeaderFields good;
    good.rootLength = root.size();
    good.tileDataOffset = 16384;
    good.tileDataLength = 1;
    // Works on a copy, so a case differs from the good header just in what its change sets, and a
    // refusal can be traced to that change.
    const auto with = [&](auto change) {
        HeaderFields f = good;
        change(f);
        return f;
    };
    const std::vector<Case> cases = {
        {"max zoom 27", with([](HeaderFields &f) { f.maxZoom = 27; })},
        {"max zoom 255", with([](HeaderFields &f) { f.maxZoom = 255; })},
        {"min above max", with([](HeaderFields &f) {
             f.minZoom = 9;
             f.maxZoom = 8;
         })},
        {"root past the head", with([](HeaderFields &f) { f.rootOffset = 16385; })},
        {"root ending past the head", with([](HeaderFields &f) { f.rootOffset = 16380; })},
        {"root offset near 2^64", with([](HeaderFields &f) { f.rootOffset = ~std::uint64_t(0) - 2; })},
        {"root length near 2^64", with([](HeaderFields &f) { f.rootLength = ~std::uint64_t(0); })},
        {"unknown compression", with([](HeaderFields &f) { f.internalCompression = 9; })},
    };
    const auto archiveOf = [&](const HeaderFields &fields) {
        std::string a = headerBytes(fields) + root;
        a.resize(16384, '\0');
        return a + "x";
    };
    ASSERT_TRUE(RangeArchive::usableHeader(QByteArray::fromStdString(archiveOf(good))));
    for (const Case &c : cases) {
        const std::string bytes = archiveOf(c.fields);
        // With compression 9 the second condition is false by itself, so that case is decided by
        // the load below, where the directory cannot be read.
        EXPECT_FALSE(RangeArchive::usableHeader(QByteArray::fromStdString(bytes)) && c.fields.internalCompression == 1) << c.what;
        Fixture f;
        ArchiveServer server(bytes);
        RangeArchive archive(f.settings(server.url()));
        QSignalSpy messages(&archive, &RangeArchive::message);
        EXPECT_FALSE(load(archive)) << c.what;
        EXPECT_EQ(messages.count(), 1) << c.what;
        EXPECT_FALSE(f.exists("head.bin")) << c.what;
    }
    // A good head kept from an earlier run survives a broken answer and serves.
    Fixture f;
    // The second half reuses one cache: a good head is stored, then the server changes to the
    // header with maximum zoom 27. Loading must succeed from the stored head and leave its bytes
    // untouched.
    ArchiveServer server(archiveOf(good));
    {
        RangeArchive archive(f.settings(server.url()));
        ASSERT_TRUE(load(archive));
    }
    const std::string kept = vesk::test::readFile((QDir(f.cacheRoot).filePath("head.bin")).toStdString());
    server.setArchive(archiveOf(cases[0].fields));
    RangeArchive archive(f.settings(server.url()));
    EXPECT_TRUE(load(archive));
    EXPECT_EQ(vesk::test::readFile((QDir(f.cacheRoot).filePath("head.bin")).toStdString()), kept);
}

TEST(RangeArchive, DirectoriesInflateWithinTheirCap)
{
    // One zero byte more than the cap. It packs to less than 16 KiB, so a directory like this
    // would fit into the head, and its packed size gives no warning.
    const std::string bomb = vesk::test::pmtiles::gzipBytes(std::string(RangeArchive::kMaxDirectoryBytes + 1, '\0'));
    EXPECT_LT(bomb.size(), 16384u);
    EXPECT_FALSE(RangeArchive::readDirectory(QByteArray::fromStdString(bomb), 2));
    const std::string entries = vesk::style::PmTilesWriter::encodeDirectory({{0, 1, 0, 10}, {5, 2, 10, 4}});
    const auto read = RangeArchive::readDirectory(QByteArray::fromStdString(vesk::test::pmtiles::gzipBytes(entries)), 2);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 2u);
    // A count of entries no directory of these bytes can hold.
    std::string huge = "\xff\xff\xff\xff\x0f";
    EXPECT_FALSE(RangeArchive::readDirectory(QByteArray::fromStdString(huge), 1));
    EXPECT_FALSE(RangeArchive::readDirectory(QByteArray("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 11), 1))
        << "an 11-byte varint";
}

TEST(RangeArchive, TilesInflateByTheHeadersCompressionWithinTheirCap)
{
    using vesk::app::reference::inflateArchiveTile;
    const std::string tile = "vector tile bytes";
    const QByteArray gzipped = QByteArray::fromStdString(vesk::test::pmtiles::gzipBytes(tile));
    vesk::style::Header plain;
    plain.tileCompression = vesk::style::kCompressionNone;
    vesk::style::Header gzip;
    gzip.tileCompression = vesk::style::kCompressionGzip;

    // Without a header the tile is taken as gzip, as the archives are built.
    EXPECT_EQ(inflateArchiveTile(gzipped, std::nullopt), tile);
    EXPECT_EQ(inflateArchiveTile(gzipped, gzip), tile);
    EXPECT_EQ(inflateArchiveTile(QByteArray::fromStdString(tile), plain), tile);
    EXPECT_FALSE(inflateArchiveTile(QByteArray::fromStdString(tile), gzip)) << "raw bytes where gzip is declared";
    EXPECT_FALSE(inflateArchiveTile(QByteArray(), plain)) << "an empty answer is no tile";

    const std::string bomb = vesk::test::pmtiles::gzipBytes(std::string(RangeArchive::kMaxTileBytes + 1, '\0'));
    EXPECT_FALSE(inflateArchiveTile(QByteArray::fromStdString(bomb), std::nullopt));
    // Exactly the cap must still be accepted, while one byte more was refused above, which fixes
    // the limit as inclusive.
    const std::string atCap(RangeArchive::kMaxTileBytes, '\0');
    EXPECT_EQ(inflateArchiveTile(QByteArray::fromStdString(vesk::test::pmtiles::gzipBytes(atCap)), gzip)->size(), atCap.size());
}
