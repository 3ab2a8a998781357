// The baud-rate search verdicts, the probe's sentence count, and the feed
// state of one receiver driven with an injected clock.
#include "gnss/ExternalFeed.h"
#include "tests/gnss/NmeaSentences.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace vesk::gnss;

using vesk::gnss::test::sentenceLine;
namespace {

std::span<const char> bytes(const std::string &s) { return {s.data(), s.size()}; }

// The fixed date 010324 and the given time make up the receiver time, so changing only the time is
// enough to make a new fix.
std::string rmcAt(const char *time, const char *lat = "4807.038")
{
    return sentenceLine(std::string("GPRMC,") + time + ",A," + lat + ",N,01131.000,E,1.0,10.0,010324,,");
}

} // namespace

TEST(BaudProbe, Verdicts)
{
    BaudProbe probe;
    EXPECT_EQ(probe.rates(), (std::vector<int>{9600, 38400, 4800, 19200, 57600, 115200}));
    EXPECT_EQ(probe.currentRate(), 9600);
    probe.record(0, 0);
    EXPECT_EQ(probe.currentRate(), 38400);
    probe.record(0, 500);
    // Three sentences at the third rate, 4800, end the search with three rates untried, so
    // currentRate() is empty from here on.
    probe.record(3, 100);
    EXPECT_FALSE(probe.currentRate());
    probe.record(9, 9); // after the end: nothing
    probe.recordOpenFailure();
    auto v = probe.verdict();
    EXPECT_EQ(v.kind, 0);
    EXPECT_STREQ(verdictName(v.kind), "found");
    EXPECT_EQ(v.rate, 4800);
    // Still three attempts: the two calls made after the end added none.
    ASSERT_EQ(v.attempts.size(), 3u);
    EXPECT_EQ(v.attempts[1].bytes, 500u);

    BaudProbe garbage;
    // Each record moves on to the next rate, which is what ends this loop. Bytes without one
    // sentence at any rate make the verdict garbage.
    while (garbage.currentRate())
        garbage.record(0, 10);
    v = garbage.verdict();
    EXPECT_EQ(v.kind, 1);
    EXPECT_STREQ(verdictName(v.kind), "garbage");
    EXPECT_FALSE(v.rate);
    EXPECT_EQ(v.attempts.size(), 6u);

    BaudProbe silent;
    // Odd attempts fail to open and even ones read no bytes. Both count as attempts, and with no
    // byte at any rate the verdict is silent.
    for (int i = 0; silent.currentRate(); ++i)
        i % 2 ? silent.recordOpenFailure() : silent.record(0, 0);
    v = silent.verdict();
    EXPECT_EQ(v.kind, 2);
    EXPECT_STREQ(verdictName(v.kind), "silent");
    EXPECT_EQ(v.attempts.size(), 6u);
    EXPECT_TRUE(v.attempts[1].openFailed);
    EXPECT_FALSE(v.attempts[0].openFailed);
    EXPECT_STREQ(verdictName(7), "silent");
}

TEST(BaudProbe, CounterCountsOnlyChecksummedTypedSentences)
{
    ProbeCounter counter;
    // Three of these sentences have a checksum, yet only two count, so a good checksum alone is
    // not enough.
    const std::string data = sentenceLine("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
                             "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n" +
                             sentenceLine("GPGLL,4916.45,N,12311.12,W,225444,A") + sentenceLine("GPVTG,,T,,M,,N,,K") +
                             "\x7f\xff\x01 noise";
    counter.feed(bytes(data));
    EXPECT_EQ(counter.sentences, 2u);
    // Every byte counts, noise included; the byte total is what separates garbage from silent in
    // the verdict.
    EXPECT_EQ(counter.bytes, data.size());
}

TEST(ExternalFeed, StaleAndNoFixWarnings)
{
    ExternalFeed feed(true);
    EXPECT_EQ(feed.state(), ExternalFeed::Idle);
    feed.beginConnect(1000);
    EXPECT_EQ(feed.state(), ExternalFeed::Connecting);
    feed.markConnected(1000);
    // Without a fix, the age runs from markConnected and must exceed the limit: 46000 - 1000 =
    // 45000 gives nothing, one millisecond more warns.
    EXPECT_FALSE(feed.checkStale(46000)); // exactly 45,000 ms
    auto w = feed.checkStale(46001);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->kind, 1);
    EXPECT_EQ(w->ageMs, 45001);
    EXPECT_EQ(w->text, "External GNSS connected but has not produced a fix");
    EXPECT_EQ(warningCode(w->kind), "EXTERNAL_GNSS_NO_FIX");
    EXPECT_EQ(feed.state(), ExternalFeed::Stale);
    EXPECT_EQ(feed.problemText(), w->text);
    // The warning came once; while the feed stays stale, further checks return nothing.
    EXPECT_FALSE(feed.checkStale(50000));

    // A fix makes it live; the same bytes again are no new fix.
    const auto first = rmcAt("123519");
    ASSERT_TRUE(feed.feed(bytes(first), 60000));
    EXPECT_EQ(feed.state(), ExternalFeed::Live);
    // The repeat carries the same receiver time, so lastFixAt stays at 60000 and the stale limit
    // is not put off.
    EXPECT_FALSE(feed.feed(bytes(first), 61000));
    EXPECT_EQ(feed.state(), ExternalFeed::Live);
    EXPECT_EQ(feed.lastFixAt(), 60000);
    EXPECT_FALSE(feed.checkStale(72000));
    // After a fix the limit is 12,000 ms from that fix: 72001 - 60000 = 12001, and the kind
    // changes from 1 to 0.
    w = feed.checkStale(72001);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->kind, 0);
    EXPECT_EQ(w->ageMs, 12001);
    EXPECT_EQ(w->text, "External GNSS stopped reporting a position");
    EXPECT_EQ(warningCode(0), "EXTERNAL_GNSS_STALE");
    EXPECT_FALSE(warningCode(2));
    EXPECT_FALSE(feed.checkStale(90000));
    ASSERT_TRUE(feed.feed(bytes(rmcAt("123520")), 91000));
    EXPECT_EQ(feed.state(), ExternalFeed::Live);
    // The fix at 91000 armed the warning again: 103001 - 91000 = 12001.
    EXPECT_TRUE(feed.checkStale(103001));

    // A fix without receiver time is new at every call.
    ExternalFeed arrival(true);
    arrival.beginConnect(0);
    arrival.markConnected(0);
    const auto gga = sentenceLine("GPGGA,,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    auto f1 = arrival.feed(bytes(gga), 10);
    auto f2 = arrival.feed(bytes(gga), 20);
    ASSERT_TRUE(f1 && f2);
    EXPECT_EQ(f1->timeMs, 10);
    EXPECT_EQ(f2->timeMs, 20);
    // With no receiver time, currentFix stamps the fix with the time it is asked at, not the
    // arrival at 20.
    EXPECT_EQ(arrival.currentFix(30)->timeMs, 30);
}

TEST(ExternalFeed, ErrorsAndStops)
{
    ExternalFeed feed(true);
    EXPECT_FALSE(feed.feed(bytes(rmcAt("123519")), 5)); // no parser: dropped
    feed.beginConnect(0);
    // abort drops the parser and keeps the text as the problem; the next beginConnect makes a
    // parser and clears the text.
    feed.abort("could not open");
    EXPECT_EQ(feed.state(), ExternalFeed::Error);
    EXPECT_FALSE(feed.hasParser());
    EXPECT_EQ(feed.problemText(), "could not open");
    feed.beginConnect(10);
    EXPECT_EQ(feed.state(), ExternalFeed::Connecting);
    EXPECT_TRUE(feed.hasParser());
    EXPECT_FALSE(feed.problemText());
    feed.markConnected(10);
    feed.beginConnect(20); // already connected: nothing
    EXPECT_EQ(feed.connectedAt(), 10);

    ASSERT_TRUE(feed.feed(bytes(rmcAt("123519")), 100));
    // Unlike abort, fail leaves the feed able to parse, so the next new fix brings it from Error
    // back to Live.
    const auto w = feed.fail("Input/output error");
    EXPECT_EQ(w.kind, 2);
    EXPECT_FALSE(w.ageMs);
    EXPECT_EQ(feed.state(), ExternalFeed::Error);
    ASSERT_TRUE(feed.feed(bytes(rmcAt("123520")), 200));
    EXPECT_EQ(feed.state(), ExternalFeed::Live);

    feed.stop();
    EXPECT_EQ(feed.state(), ExternalFeed::Idle);
    EXPECT_FALSE(feed.connected());
    EXPECT_FALSE(feed.hasFix());
    // After stop a fresh sentence is dropped, and no stale warning comes however late the check,
    // because nothing is connected.
    EXPECT_FALSE(feed.feed(bytes(rmcAt("123521")), 300));
    EXPECT_FALSE(feed.checkStale(1000000));
    EXPECT_STREQ(stateName(feed.state()), "idle");
    EXPECT_STREQ(stateName(3), "stale");
    EXPECT_STREQ(stateName(99), "idle");
    // The parser was reset: a new connection starts from nothing.
    feed.beginConnect(400);
    feed.markConnected(400);
    EXPECT_FALSE(feed.currentFix(400));
}
