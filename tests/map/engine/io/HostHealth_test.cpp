// A tile host that keeps failing is handed out as a problem on its first
// failed answer and every 25th in a row after it, across its pauses; an
// answer starts the count again; the waiting problems stay bounded.
#include "map/engine/io/HostHealth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using vesk::map::engine::HostHealth;

namespace {

struct ManualClock {
    std::shared_ptr<std::atomic<long long>> ms = std::make_shared<std::atomic<long long>>(0);
    HostHealth::Clock clock() const
    {
        return [ms = ms] { return HostHealth::TimePoint(std::chrono::milliseconds(ms->load())); };
    }
    void advance(std::chrono::milliseconds by) { *ms += by.count(); }
};

std::vector<int> failuresOf(const std::vector<HostHealth::Problem> &problems)
{
    std::vector<int> counts;
    for (const auto &p : problems)
        counts.push_back(p.failures);
    return counts;
}

} // namespace

TEST(HostHealthProblems, FirstAndEveryTwentyFifthFailureInARow)
{
    ManualClock clock;
    HostHealth health(clock.clock());
    const std::string url = "https://tiles.example.org:8443/7/1/2.png";
    // Sixty failed answers, the host's pauses waited out in between.
    int failed = 0;
    while (failed < 60) {
        if (health.refusal(url)) {
            clock.advance(HostHealth::kLongestPause + std::chrono::seconds(1));
            continue;
        }
        health.failed(url, "HTTP 503.");
        ++failed;
    }
    const auto problems = health.takeProblems();
    EXPECT_EQ(failuresOf(problems), (std::vector<int>{1, 25, 50}));
    for (const auto &p : problems) {
        EXPECT_EQ(p.host, "tiles.example.org:8443");
        EXPECT_EQ(p.reason, "HTTP 503");
    }
    EXPECT_TRUE(health.takeProblems().empty()) << "taken once";

    // An answer starts again at 1; a host with no answer at all is one too.
    health.succeeded(url);
    health.failed(url, "HTTP 500");
    health.unreachable("http://127.0.0.1:9/a.png", "Connection refused");
    const auto again = health.takeProblems();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].failures, 1);
    EXPECT_EQ(again[1].host, "127.0.0.1:9");
    EXPECT_EQ(again[1].failures, 1);
    EXPECT_EQ(HostHealth::hostOf("http://127.0.0.1:9/a.png"), "127.0.0.1:9");
}

TEST(HostHealthProblems, WaitingProblemsStayBounded)
{
    HostHealth health;
    // Many hosts failing once each, nobody taking the problems.
    for (int i = 0; i < 1000; ++i)
        health.failed("https://h" + std::to_string(i) + ".example.org/t.png", "no");
    const auto problems = health.takeProblems();
    ASSERT_EQ(problems.size(), HostHealth::kMaxProblems);
    EXPECT_EQ(problems.back().host, "h999.example.org") << "the newest are kept";
}
