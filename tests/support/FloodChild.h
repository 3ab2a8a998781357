#pragma once

// Flood tests run in a child process (tests/support/ChildProcess.h): the
// child measures how much its memory grows and how long its event loop was
// held while the flood lasts; the parent checks that the child passed and
// grew within a bound, and prints both figures for the record.

#include "tests/support/ChildProcess.h"
#include "tests/support/StallProbe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace vesk::test {

// The child's side: start() before the flood, finish() once it is taken in.
class FloodMeasure {
public:
    // False when the child's address space could not be capped.
    bool start()
    {
        if (!beginMeasuredChild())
            return false;
        m_probe.start();
        return true;
    }
    // The longest stall, in ms; also printed as "worst-stall-ms=N".
    qint64 finish()
    {
        m_probe.stop();
        endMeasuredChild();
        std::printf("worst-stall-ms=%lld\n", static_cast<long long>(m_probe.worstMs()));
        std::fflush(stdout);
        return m_probe.worstMs();
    }

private:
    StallProbe m_probe;
};

// The parent's side: runs `testName` ("Suite.Name") in a child and checks it.
inline void expectFloodChild(const std::string &testName, std::int64_t maxGrownBytes, int timeoutSeconds = 180)
{
    const ChildOutcome out = runTestInChild(testName, {}, timeoutSeconds);
    EXPECT_TRUE(out.exited && out.exitCode == 0) << describe(out);
    const std::int64_t grown = childGrownBytes(out);
    std::printf("child: worst stall %s ms, grown %lld KiB\n", childValue(out.output, "worst-stall-ms").c_str(),
                static_cast<long long>(grown / 1024));
    EXPECT_GE(grown, 0) << describe(out);
    EXPECT_LT(grown, maxGrownBytes) << describe(out);
}

} // namespace vesk::test
