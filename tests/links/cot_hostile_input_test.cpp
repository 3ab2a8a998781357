// Hostile input to the codec: giant numbers, deep or cut XML, invalid UTF-8,
// lying varints and random bytes give no event or a correct one, in time
// linear in their size and without a crash.
#include "links/cot/CotEvent.h"
#include "links/cot/CotReader.h"
#include "links/cot/CotText.h"
#include "links/cot/CotTime.h"
#include "links/cot/TakProtocol.h"
#include "tests/style/ProtobufWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <string>

using namespace vesk::links::cot;
using vesk::style::test::ProtobufWriter;

namespace {

std::string eventWith(const std::string &timeText, const std::string &detail)
{
    return "<event version=\"2.0\" uid=\"X-1\" type=\"a-u-G\" how=\"h-e\" time=\"" + timeText +
           "\"><point lat=\"10\" lon=\"20\"/><detail>" + detail + "</detail></event>";
}

double secondsFor(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(CotHostileInput, GiantNumbersAreReadInLinearTime)
{
    const std::string fraction(100000, '7');
    EXPECT_EQ(parseTime("2024-05-01T12:34:56." + fraction + "Z"), 1714566896777);
    const auto timed = parseXml(eventWith("2024-05-01T12:34:56." + fraction + "Z", "<remarks>x</remarks>"));
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->time, 1714566896777.0);

    const std::string digits(50000, '9');
    double seconds = secondsFor([&] {
        EXPECT_EQ(parseDetectionRemarks("Conf: " + digits + "%").score, 1); // Infinity is no score
        EXPECT_EQ(parseDetectionRemarks("seen " + digits).score, 1);
        EXPECT_EQ(parseDetectionRemarks("seen 0." + digits).score, 1);    // rounds up to 1
        EXPECT_EQ(parseDetectionRemarks("seen 0.4" + digits).score, 0.5); // 0.49999… rounds to 0.5
        EXPECT_EQ(parseDetectionRemarks("ArcFace: 0." + digits).arcface, 1);
        EXPECT_FALSE(parseNumber(digits + digits));
        EXPECT_EQ(parseNumber("0." + digits), 1);
        EXPECT_EQ(parseNumber("1e" + digits), std::nullopt);
        EXPECT_EQ(parseNumber("1e-" + digits), 0);
    });
    EXPECT_LT(seconds, 2.0);

    // Many near-misses of the score words: still one pass.
    std::string misses;
    for (int i = 0; i < 20000; ++i)
        misses += "conf: 12 thermal: . arcface ";
    seconds = secondsFor([&] { EXPECT_EQ(parseDetectionRemarks(misses).score, 1); });
    EXPECT_LT(seconds, 2.0);
    const auto event = parse(eventWith("2024", "<remarks>" + misses + "</remarks>"), 0);
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<Detection>(*event).score, 1);
}

TEST(CotHostileInput, DeepTruncatedAndInvalidXml)
{
    std::string open;
    std::string close;
    for (int i = 0; i < 150; ++i) {
        open += "<a>";
        close += "</a>";
    }
    EXPECT_FALSE(parseXml(eventWith("2024", open + close)));
    EXPECT_FALSE(parse(eventWith("2024", open + close), 0));
    std::string veryDeep;
    for (int i = 0; i < 200000; ++i)
        veryDeep += "<a>";
    EXPECT_FALSE(parse(eventWith("2024", veryDeep), 0));
    EXPECT_TRUE(readDetailFragment(open + close).remarks.empty());
    // 90 levels are fine.
    std::string fine;
    std::string fineClose;
    for (int i = 0; i < 90; ++i) {
        fine += "<a>";
        fineClose += "</a>";
    }
    EXPECT_TRUE(parseXml(eventWith("2024", "<remarks>r</remarks>" + fine + fineClose)));

    const std::string whole = eventWith("2024-05-01T12:34:56Z", "<contact callsign=\"Z\"/><remarks>hi</remarks>"
                                                                "<link point=\"1,2\"/>");
    for (size_t n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(parse(whole.substr(0, n), 0)) << n;
    EXPECT_TRUE(parse(whole, 0));

    // Invalid UTF-8 passes through as bytes; the event is still correct.
    const std::string bad = "\xC3\x28\xFF\xFE\xED\xA0\x80";
    const auto event = parse(eventWith("2024", "<contact callsign=\"" + bad + "\"/>"), 0);
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<Detection>(*event).callsign, bad);
    // Entities that name no character, or a character past Unicode: no
    // event, or the event itself.
    const auto odd = parse(eventWith("2024", "<remarks>&#x110000;&bogus;</remarks>"), 0);
    if (odd)
        EXPECT_EQ(std::get<Detection>(*odd).uid, "X-1");
    // A NUL byte ends the text for the XML parser: the event is cut short.
    EXPECT_FALSE(parse(std::string("<event uid=\"a\0b\"><point lat=\"1\" lon=\"1\"/></event>", 48), 0));
}

TEST(CotHostileInput, LyingLengthsAndRandomBytes)
{
    using namespace std::string_literals;
    // Stream header promising far more than arrived.
    EXPECT_FALSE(parse("\xBF\xFF\xFF\xFF\xFF\x0F"s + "\x12\x00"s, 0));
    // Sub-message lengths past their end at every level.
    const std::string lies[] = {
        "\x12\xFF\xFF\xFF\xFF\x0F"s,
        "\x12\x04\x7A\x7F\x0A\x01"s,
        "\x12\x06\x7A\x04\x12\x09\x0A\x01"s,
        "\x12\x02\x2A\x05"s,
    };
    for (const std::string &payload : lies) {
        EXPECT_TRUE(parseTakProtocol(payload).error) << testing::PrintToString(payload);
        EXPECT_FALSE(parse("\xBF\x01\xBF"s + payload, 0));
    }

    // A valid message with every byte changed in turn, then random buffers:
    // whatever comes out must be a complete, bounded result.
    ProtobufWriter contact;
    contact.bytes(1, "1.2.3.4:4242:tcp").bytes(2, "C");
    ProtobufWriter detail;
    detail.bytes(1, "<remarks>Conf: 50%</remarks>").message(2, contact);
    ProtobufWriter event;
    event.bytes(1, "a-h-G").bytes(5, "U").fixed64(10, 10).fixed64(11, 20).message(15, detail);
    ProtobufWriter tak;
    tak.message(2, event);
    const std::string message = "\xBF\x01\xBF"s + tak.data();
    std::mt19937 random(7);
    for (size_t i = 3; i < message.size(); ++i) {
        for (int k = 0; k < 8; ++k) {
            std::string mutated = message;
            mutated[i] = static_cast<char>(random());
            const auto result = parse(mutated, 0);
            if (result && std::holds_alternative<Detection>(*result)) {
                const Detection &d = std::get<Detection>(*result);
                EXPECT_TRUE(std::isfinite(d.lat) && std::fabs(d.lat) <= 90 && std::isfinite(d.lon) && std::fabs(d.lon) <= 180);
            }
        }
    }
    for (int i = 0; i < 20000; ++i) {
        std::string bytes(random() % 64, '\0');
        for (char &c : bytes)
            c = static_cast<char>(random());
        if (!bytes.empty() && i % 2 == 0)
            bytes[0] = static_cast<char>(0xBF);
        (void)parse(bytes, 0);
        (void)readProtoFields(bytes);
    }
}
