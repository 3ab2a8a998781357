// Archives whose leaf directories are tiny on disk but huge once decoded: the
// decoded-directory cache must stay within its byte cap, and lookups from
// many threads must answer or refuse without exhausting memory.
#include "map/engine/archives/PmTilesArchive.h"
#include "style/pmtiles/TileId.h"
#include "tests/map/engine/archives/PmTilesFixture.h"
#include "tests/support/AddressSpaceCap.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using vesk::map::engine::PmTilesArchive;
using vesk::style::DirectoryEntry;
using vesk::style::zxyToTileId;
using namespace vesk::test;
using namespace vesk::test::pmtiles;

namespace {

// One leaf directory of `count` one-tile runs with ids from `firstId` on,
// each one byte long and stored back to back from tile data offset 0;
// written directly, since building millions of entries one by one is slow.
std::string runsDirectory(std::uint64_t count, std::uint64_t firstId)
{
    std::string out;
    appendVarint(out, count);
    appendVarint(out, firstId);
    out.append(count - 1, '\x01'); // id deltas
    out.append(count, '\x01');     // run lengths
    out.append(count, '\x01');     // lengths
    out += '\x01';                 // the first offset is 0 (stored as 0 + 1)
    out.append(count - 1, '\x00'); // the rest follow one another
    return out;
}

// The tile a Hilbert tile id stands for, at any zoom; checked against
// zxyToTileId by the caller.
std::tuple<int, std::uint32_t, std::uint32_t> tileAt(std::uint64_t id)
{
    int z = 0;
    std::uint64_t start = 0;
    while (start + (std::uint64_t{1} << (2 * z)) <= id)
        start += std::uint64_t{1} << (2 * z), ++z;
    std::uint64_t t = id - start, x = 0, y = 0;
    for (std::uint64_t s = 1; s < (std::uint64_t{1} << z); s *= 2) {
        const std::uint64_t rx = 1 & (t / 2);
        const std::uint64_t ry = 1 & (t ^ rx);
        if (ry == 0) {
            if (rx == 1) {
                x = s - 1 - x;
                y = s - 1 - y;
            }
            std::swap(x, y);
        }
        x += s * rx;
        y += s * ry;
        t /= 4;
    }
    EXPECT_EQ(zxyToTileId(z, static_cast<int>(x), static_cast<int>(y)), id);
    return {z, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

struct HostileArchive {
    std::filesystem::path path;
    std::vector<std::uint64_t> firstIds; // first tile id of each leaf
};

// `leaves` gzip'd leaves of `entries` runs each, leaf k holding the ids from
// (k + 1) * 2^27 on, and `tileDataBytes` bytes of tile data ("TT...").
HostileArchive hostileArchive(int leaves, std::uint64_t entries, std::size_t tileDataBytes)
{
    RawArchive raw;
    raw.internalCompression = 2;
    std::vector<DirectoryEntry> root;
    HostileArchive archive;
    for (int k = 0; k < leaves; ++k) {
        const std::uint64_t first = (std::uint64_t{1} << 27) * static_cast<std::uint64_t>(k + 1);
        const std::string leaf = gzipBytes(runsDirectory(entries, first));
        root.push_back({first, 0, raw.leaves.size(), leaf.size()});
        raw.leaves += leaf;
        archive.firstIds.push_back(first);
    }
    raw.root = gzipBytes(encodeEntries(root));
    raw.tileData.assign(tileDataBytes, 'T');
    archive.path = makeTempDir() / "hostile.pmtiles";
    writeFile(archive.path, raw.bytes());
    return archive;
}

} // namespace

TEST(PmTilesHostileDirectories, DecodedDirectoryLimitsFollowTheCacheCap)
{
    EXPECT_EQ(PmTilesArchive::kMaxCachedDirectoryBytes, std::size_t{64} << 20);
    EXPECT_LE(PmTilesArchive::kMaxDirectoryEntries * sizeof(DirectoryEntry), PmTilesArchive::kMaxCachedDirectoryBytes);
    // The decoder refuses a count over the limit before allocating, and
    // decodes the same directory when the limit allows it.
    const std::string small = runsDirectory(1000, 1);
    EXPECT_FALSE(vesk::style::decodeDirectory(small, 999));
    const auto decoded = vesk::style::decodeDirectory(small, 1000);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1000u);
    EXPECT_EQ(decoded->back(), (DirectoryEntry{1000, 1, 999, 1}));
}

TEST(PmTilesHostileDirectories, LargeLeavesAreEvictedToStayWithinTheCap)
{
    // Four leaves of 1.5 million entries each: 48 MiB decoded apiece, so no
    // two fit in the cache together. Every lookup still finds its tile.
    constexpr std::uint64_t kEntries = 1'500'000;
    const HostileArchive hostile = hostileArchive(4, kEntries, 2);
    std::string error;
    const auto archive = vesk::test::valueOrEmpty(PmTilesArchive::open(hostile.path.string()), error);
    ASSERT_TRUE(archive) << error;
    for (int round = 0; round < 2; ++round) {
        for (const std::uint64_t first : hostile.firstIds) {
            // The leaf's entry i has id first + i and offset i; the tile
            // data holds two bytes, so entries 0 and 1 read and the rest are short.
            for (const std::uint64_t i : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, kEntries - 1}) {
                const auto [z, x, y] = tileAt(first + i);
                const auto tile = archive->getTile(z, x, y);
                if (i < 2) {
                    ASSERT_TRUE(tile) << "entry " << i;
                    EXPECT_EQ(std::string(tile->begin(), tile->end()), "T");
                } else {
                    EXPECT_FALSE(tile) << "entry " << i << " points past the tile data";
                }
            }
            EXPECT_LE(archive->cachedDirectoryBytes(), PmTilesArchive::kMaxCachedDirectoryBytes);
            EXPECT_GT(archive->cachedDirectoryBytes(), kEntries * sizeof(DirectoryEntry));
        }
    }
}

TEST(PmTilesHostileDirectories, HugeLeavesUnderAMemoryLimitAreRefused)
{
    // A quarter-megabyte archive whose four leaves decode to 15 million
    // entries each (480 MiB apiece). Eight threads look up tiles in all of
    // them in a child process whose address space is held to 1 GiB above
    // what it had: the child must finish, answering or refusing each lookup.
    constexpr std::uint64_t kEntries = 15'000'000;
    const HostileArchive hostile = hostileArchive(4, kEntries, 1);
    ASSERT_LT(std::filesystem::file_size(hostile.path), 512u * 1024);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!vesk::test::capAddressSpaceAbovePresent(std::uint64_t{1} << 30))
            _exit(4);
        std::atomic<int> outcome{0};
        try {
            std::string error;
            const auto archive = vesk::test::valueOrEmpty(PmTilesArchive::open(hostile.path.string()), error);
            if (!archive)
                _exit(5);
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t) {
                threads.emplace_back([&, t] {
                    try {
                        for (int round = 0; round < 3; ++round) {
                            for (std::size_t k = 0; k < hostile.firstIds.size(); ++k) {
                                const std::uint64_t id =
                                    hostile.firstIds[(k + static_cast<std::size_t>(t)) % hostile.firstIds.size()] +
                                    static_cast<std::uint64_t>(t);
                                const auto [z, x, y] = tileAt(id);
                                const auto tile = archive->getTile(z, x, y);
                                // Only entry 0 has its byte; any other answer is wrong.
                                if (tile && (t != 0 || std::string(tile->begin(), tile->end()) != "T"))
                                    outcome = 2;
                                if (archive->cachedDirectoryBytes() > PmTilesArchive::kMaxCachedDirectoryBytes)
                                    outcome = 6;
                            }
                        }
                    } catch (const std::bad_alloc &) {
                        outcome = 3;
                    }
                });
            }
            for (auto &thread : threads)
                thread.join();
        } catch (const std::bad_alloc &) {
            _exit(3);
        }
        _exit(outcome.load());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a wrong tile, 3: memory ran out, 6: the cache passed its cap";
}
