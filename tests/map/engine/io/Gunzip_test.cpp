/*
 * Checks that gunzipBytes restores gzip and zlib data and gives no result for input that is
 * broken, cut short or too large. The helpers build the packed input with zlib itself, and seeded
 * noise supplies content that hardly shrinks. The result is optional, so an empty output and a
 * failure stay distinct.
 */
#include "map/engine/io/Gunzip.h"

#include <gtest/gtest.h>
#include <random>
#include <zlib.h>

using namespace vesk::map::engine;

namespace {

// Compresses with zlib's deflate: window bits 31 for gzip, 15 for zlib.
std::string compress(const std::string &data, int windowBits)
{
    // Zeroing the struct leaves its allocator pointers null, which makes zlib use its own.
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete the
    // stream.
    std::string out(deflateBound(&s, uLong(data.size())) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // Cuts off the unused tail; total_out has to be read before deflateEnd.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string gzip(const std::string &data) { return compress(data, 31); }

std::string noise(size_t size, unsigned seed)
{
    // The fixed seed gives the same bytes in each run.
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char &c : out)
        c = char(random() & 0xff);
    return out;
}

} // namespace

TEST(GunzipBytes, InflatesGzipAndZlib)
{
    const std::string text = "vector tile bytes " + std::string(100000, 'a') + noise(70000, 1);
    EXPECT_EQ(gunzipBytes(gzip(text)), text);
    EXPECT_EQ(gunzipBytes(compress(text, 15)), text);
    const std::string empty;
    // Empty content is a success holding an empty string, not a refusal.
    EXPECT_EQ(gunzipBytes(gzip(empty)), std::string());

    const std::string packed = gzip(text);
    auto asBytes = gunzipBytes(std::span<const std::byte>(reinterpret_cast<const std::byte *>(packed.data()), packed.size()));
    ASSERT_TRUE(asBytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(asBytes->data()), asBytes->size()), text);
}

TEST(GunzipBytes, TheFirstMemberEndsTheOutput)
{
    // A gzip file may hold several members; reading stops after the first, so neither a second
    // member nor garbage changes the result.
    EXPECT_EQ(gunzipBytes(gzip("first") + gzip("second")), "first");
    EXPECT_EQ(gunzipBytes(gzip("first") + "trailing garbage"), "first");
}

TEST(GunzipBytes, RefusesBrokenInput)
{
    const std::string text = noise(200000, 2);
    const std::string packed = gzip(text);
    std::string corrupt = packed;
    corrupt[corrupt.size() / 2] ^= 0x55;
    std::string badCrc = packed;
    // The gzip trailer is 8 bytes, a 4-byte CRC and then a 4-byte length, so the sixth byte from
    // the end lies in the CRC.
    badCrc[badCrc.size() - 6] ^= 0x01;

    struct Case {
        const char *name;
        std::string input;
    };
    // Cutting 8 bytes removes just the trailer: all content could be inflated, yet the input is
    // refused because its check is absent.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"not compressed", "just some plain text that is not compressed"},
        {"png", "\x89PNG\r\n\x1a\n"},
        {"header only", packed.substr(0, 10)},
        {"cut in the middle", packed.substr(0, packed.size() / 2)},
        {"cut before the trailer", packed.substr(0, packed.size() - 8)},
        {"cut one byte short", packed.substr(0, packed.size() - 1)},
        {"corrupt data", corrupt},
        {"bad checksum", badCrc},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(gunzipBytes(c.input)) << c.name;
}

TEST(GunzipBytes, TruncatedOnAStepBoundaryIsRefused)
{
    // Exactly 65,536 bytes of content whose stream is cut before its end.
    const std::string text = noise(65536, 3);
    const std::string packed = compress(text, 31);
    // The content can be complete and fill its last step exactly here, so a full output must not
    // be taken for the stream's end.
    EXPECT_FALSE(gunzipBytes(packed.substr(0, packed.size() - 8)));
    EXPECT_EQ(gunzipBytes(packed), text);
}

TEST(GunzipBytes, CapsTheInflatedSize)
{
    // A small bomb: 80 MiB of zeros packed into well under a megabyte.
    std::string bomb;
    {
        z_stream s{};
        deflateInit2(&s, 1, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
        std::string zeros(1 << 20, '\0');
        std::string chunk(1 << 16, '\0');
        for (int i = 0; i < 80; ++i) {
            s.next_in = reinterpret_cast<Bytef *>(zeros.data());
            s.avail_in = uInt(zeros.size());
            // A full chunk may mean that more output is waiting, so deflate is called again until
            // it leaves room.
            do {
                s.next_out = reinterpret_cast<Bytef *>(chunk.data());
                s.avail_out = uInt(chunk.size());
                // The last of the 80 one-MiB rounds finishes the stream.
                deflate(&s, i == 79 ? Z_FINISH : Z_NO_FLUSH);
                bomb.append(chunk.data(), chunk.size() - s.avail_out);
            } while (s.avail_out == 0);
        }
        deflateEnd(&s);
    }
    ASSERT_LT(bomb.size(), 1u << 20);
    EXPECT_FALSE(gunzipBytes(bomb));

    const std::string text(1000, 'z');
    // The limit is inclusive: 1000 bytes pass at 1000. At 999 the input is refused, not shortened,
    // and 0 is a real limit, not "unlimited".
    EXPECT_EQ(gunzipBytes(gzip(text), 1000), text);
    EXPECT_FALSE(gunzipBytes(gzip(text), 999));
    EXPECT_FALSE(gunzipBytes(gzip(text), 0));
}
