#pragma once

// Running one test of the current test program again in a child process,
// so that a fault which would end a process (memory exhausted, a crash, a
// hang) ends only the child, and the parent can look at how it ended and
// how much memory it took at its peak.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

struct ChildOutcome {
    bool started = false;
    bool exited = false; // ended by exit (not by a signal)
    int exitCode = -1;
    int signal = 0;              // the signal that ended it, when not exited
    bool timedOut = false;       // killed after the time allowed
    std::int64_t peakRssKiB = 0; // the child's peak resident memory
    std::string output;          // its standard output and error
};

// True inside a child started by runTestInChild.
bool inChildRun();

// Runs the test `suite.name` of this program in a child with `environment`
// added; waits at most `timeoutSeconds`, then kills it.
ChildOutcome runTestInChild(const std::string &testName, const std::vector<std::pair<std::string, std::string>> &environment,
                            int timeoutSeconds = 120);

// In the child: caps the address space at its present size plus
// `extraBytes` (an allocation beyond fails instead of growing the process);
// false when that could not be done.
bool capChildAddressSpace(std::uint64_t extraBytes);

// The resident memory now and the peak so far, in KiB (from /proc/self/status).
std::int64_t residentKiB();
std::int64_t peakResidentKiB();

// A line "key=value" of the child's output; empty when absent.
std::string childValue(const std::string &output, const std::string &key);

} // namespace vesk::test

namespace vesk::test {

// The measured part of a child run: begin caps the address space at its
// present size plus `extraBytes` and notes the resident memory; end prints
// "grown-kib=N", how far the peak rose above that note. False from begin
// when the cap could not be set.
bool beginMeasuredChild(std::uint64_t extraBytes = std::uint64_t(1) << 30);
void endMeasuredChild();
// The child's "grown-kib" in bytes; -1 when it printed none.
std::int64_t childGrownBytes(const ChildOutcome &outcome);
// What the outcome says for a failure message.
std::string describe(const ChildOutcome &outcome);

} // namespace vesk::test
