// The stream parser: line cutting across reads, the line buffer's bound,
// which held values make a fix, and its time.
#include "gnss/NmeaParser.h"
#include "tests/gnss/NmeaSentences.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace vesk::gnss;

using vesk::gnss::test::withChecksum;
namespace {

std::vector<NmeaMessage> feed(NmeaParser &p, const std::string &bytes)
{
    return p.feed(std::span<const char>(bytes.data(), bytes.size()));
}

const std::string kGga = withChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
const std::string kRmc = withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,010324,003.1,W");

constexpr long long kClock = 1700000000123;

// 2024-03-01T00:00:00Z in ms.
constexpr int64_t kMarch1 = 1709251200000;

} // namespace

TEST(NmeaParser, LinesAcrossReads)
{
    NmeaParser p(true, [] { return kClock; });
    const std::string a = kGga.substr(0, 20), b = kGga.substr(20) + "\r\n";
    EXPECT_TRUE(feed(p, a).empty());
    EXPECT_EQ(feed(p, b).size(), 1u);

    EXPECT_EQ(feed(p, kGga + "\r\n" + kRmc + "\n" + kGga + "\r").size(), 3u);
    // CR at the end of one read, LF at the start of the next: one message,
    // then an empty line skipped.
    EXPECT_EQ(feed(p, kGga + "\r").size(), 1u);
    EXPECT_EQ(feed(p, "\n").size(), 0u);
    EXPECT_EQ(feed(p, "\n\r" + kGga + "\n\r\n \t \n").size(), 1u);
    EXPECT_TRUE(feed(p, "").empty());
    EXPECT_EQ(p.droppedBytes(), 0u);

    // The same stream cut into single bytes gives the same messages.
    NmeaParser q(true, [] { return kClock; });
    const std::string stream = kGga + "\r\n" + kRmc + "\r\nnoise\n" + kGga + "\n";
    size_t count = 0;
    for (char c : stream)
        count += q.feed(std::span<const char>(&c, 1)).size();
    EXPECT_EQ(count, 3u);
}

TEST(NmeaParser, LineBufferIsBounded)
{
    NmeaParser p(true, [] { return kClock; });
    feed(p, std::string(900, 'x'));
    EXPECT_EQ(p.pendingLine().size(), 820u);
    EXPECT_EQ(p.droppedBytes(), 80u);
    feed(p, std::string(100, 'y'));
    EXPECT_EQ(p.pendingLine().size(), 820u);
    EXPECT_EQ(p.droppedBytes(), 180u);
    EXPECT_EQ(p.pendingLine().substr(720), std::string(100, 'y'));
    // The cut line fails and the next sentence reads.
    EXPECT_EQ(feed(p, "\n" + kGga + "\n").size(), 1u);
    EXPECT_TRUE(p.pendingLine().empty());

    // Megabytes without a line end, in one read and in many.
    NmeaParser q(false, [] { return kClock; });
    const std::string big(4 << 20, '$');
    feed(q, big);
    EXPECT_EQ(q.pendingLine().size(), 820u);
    for (int i = 0; i < 64; ++i)
        feed(q, std::string(65536, ','));
    EXPECT_EQ(q.pendingLine().size(), 820u);
    EXPECT_EQ(q.droppedBytes(), big.size() + 64u * 65536 - 820);
    EXPECT_EQ(feed(q, "\n" + kRmc + "\n").size(), 1u);

    // A line too long for the buffer reads the same in one read as in pieces.
    std::string longLine = withChecksum("GPGSV,1,1,1" + std::string(900, ',')) + "\n";
    NmeaParser whole(false, [] { return kClock; }), pieces(false, [] { return kClock; });
    const size_t a = feed(whole, longLine).size();
    const size_t b = feed(pieces, longLine.substr(0, 500)).size() + feed(pieces, longLine.substr(500)).size();
    EXPECT_EQ(a, b);
    EXPECT_EQ(whole.droppedBytes(), pieces.droppedBytes());
}

TEST(NmeaParser, WhichHeldValuesMakeAFix)
{
    NmeaParser p(true, [] { return kClock; });
    EXPECT_FALSE(p.currentFix());

    // GGA alone: quality 1, arrival time.
    feed(p, kGga + "\n");
    auto fix = p.currentFix();
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->quality, 1);
    EXPECT_STREQ(fixQualityName(fix->quality), "gps");
    EXPECT_TRUE(fix->timeFromArrival);
    EXPECT_EQ(fix->timeMs, kClock);
    EXPECT_STREQ(timeSourceName(fix->timeFromArrival), "received");
    EXPECT_NEAR(*fix->heightAboveEllipsoid, 592.3, 1e-9);
    EXPECT_DOUBLE_EQ(*fix->altitudeMsl, 545.4);
    EXPECT_EQ(fix->talker, "GP");
    EXPECT_FALSE(fix->accuracy);

    // GGA quality 0 with empty position: no fix, position still held; back
    // with quality 1.
    feed(p, withChecksum("GPGGA,123520,,,,,0,,,,,,,,") + "\n");
    EXPECT_FALSE(p.currentFix());
    feed(p, withChecksum("GPGGA,123521,,,,,1,,,,,,,,") + "\n");
    ASSERT_TRUE(p.currentFix());
    EXPECT_NEAR(p.currentFix()->latitude, 48.1173, 1e-12);

    // RMC "V" while the GGA says 1.
    feed(p, withChecksum("GPRMC,123522,V,4807.038,N,01131.000,E,,,010324,,") + "\n");
    EXPECT_FALSE(p.currentFix());

    // GSA after GGA replaces the HDOP, a later GGA replaces it again.
    NmeaParser h(true, [] { return kClock; });
    feed(h, kGga + "\n" + withChecksum("GPGSA,A,3,01,02,03,,,,,,,,,,2.0,1.5,1.2") + "\n");
    EXPECT_DOUBLE_EQ(*h.currentFix()->hdop, 1.5);
    EXPECT_EQ(h.currentFix()->fixType, FixType::ThreeD);
    feed(h, kGga + "\n");
    EXPECT_DOUBLE_EQ(*h.currentFix()->hdop, 0.9);
    h.reset();
    EXPECT_FALSE(h.currentFix());
    EXPECT_EQ(h.pendingLine(), "");
    feed(h, kRmc + "\n");
    EXPECT_TRUE(h.currentFix());

    struct Case {
        const char *name;
        std::string lines;
        bool fix;
    } cases[] = {
        {"estimated quality", withChecksum("GPGGA,123519,4807.038,N,01131.000,E,6,08,0.9,545.4,M,46.9,M,,"), false},
        {"quality 5", withChecksum("GPGGA,123519,4807.038,N,01131.000,E,5,08,0.9,545.4,M,46.9,M,,"), true},
        {"null island", withChecksum("GPGGA,123519,0000.000,N,00000.000,E,1,08,0.9,545.4,M,46.9,M,,"), false},
        {"no position", withChecksum("GPGGA,123519,,,,,1,08,0.9,545.4,M,46.9,M,,"), false},
        {"position without GGA or RMC", withChecksum("GPGSA,A,3,,,,,,,,,,,,,1,1,1"), false},
        {"RMC V", withChecksum("GPRMC,123519,V,4807.038,N,01131.000,E,,,010324,,"), false},
        {"unchecksummed", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false},
    };
    for (const auto &c : cases) {
        NmeaParser q(true, [] { return kClock; });
        feed(q, c.lines + "\r\n");
        EXPECT_EQ(q.currentFix().has_value(), c.fix) << c.name;
    }
}

TEST(NmeaParser, FixTimes)
{
    // RMC alone: receiver time, quality 0 named "invalid", no HDOP.
    NmeaParser p(true, [] { return kClock; });
    feed(p, kRmc + "\n");
    auto fix = p.currentFix();
    ASSERT_TRUE(fix);
    EXPECT_FALSE(fix->timeFromArrival);
    EXPECT_EQ(fix->timeMs, kMarch1 + 45319000);
    EXPECT_STREQ(fixQualityName(fix->quality), "invalid");
    EXPECT_FALSE(fix->hdop);
    EXPECT_FALSE(fix->satellitesUsed);
    EXPECT_NEAR(*fix->speed, 22.4 * 0.5144444444444445, 1e-12);
    EXPECT_DOUBLE_EQ(*fix->course, 84.4);

    // Fractions are rounded to whole milliseconds.
    feed(p, withChecksum("GPGGA,123519.0005,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\n");
    EXPECT_EQ(p.currentFix()->timeMs, kMarch1 + 45319001);

    // Across midnight: the held date moves on with the GGA's time of day,
    // so the fix is never a day in the past, and back with a late sentence.
    NmeaParser m(true, [] { return kClock; });
    feed(m, withChecksum("GPRMC,235959,A,4807.038,N,01131.000,E,,,010324,,") + "\n");
    EXPECT_EQ(m.currentFix()->timeMs, kMarch1 + 86399000);
    feed(m, withChecksum("GPGGA,000001,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\n");
    EXPECT_EQ(m.currentFix()->timeMs, kMarch1 + 86400000 + 1000);
    feed(m, withChecksum("GPRMC,000002,A,4807.038,N,01131.000,E,,,020324,,") + "\n");
    EXPECT_EQ(m.currentFix()->timeMs, kMarch1 + 86400000 + 2000);
    feed(m, withChecksum("GPGGA,235959.5,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\n");
    EXPECT_EQ(m.currentFix()->timeMs, kMarch1 + 86399500);
    // The end of a leap year's February.
    NmeaParser leap(true, [] { return kClock; });
    feed(leap, withChecksum("GPRMC,235959,A,4807.038,N,01131.000,E,,,290224,,") + "\n" +
                   withChecksum("GPGGA,000000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\n");
    EXPECT_EQ(leap.currentFix()->timeMs, kMarch1);
}
