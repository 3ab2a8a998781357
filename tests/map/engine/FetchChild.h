#pragma once

// The environment of a child that runs the engine's fetches under an
// address-space limit (runTestInChild, beginMeasuredChild): no disk cache,
// so answers are not written out; a short whole-transfer deadline, so slow
// answers end in seconds; and few heaps: glibc reserves 64 MiB of address
// space for each thread's heap, and with the engine's many worker threads
// that alone passes the child's limit, which is there to measure what the
// transfers hold.

#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

inline std::vector<std::pair<std::string, std::string>>
engineFetchChildEnvironment(std::vector<std::pair<std::string, std::string>> variables, int deadlineMs = 3000)
{
    variables.emplace_back("VESK_ENGINE_CACHE", "off");
    variables.emplace_back("VESK_FETCH_DEADLINE_MS", std::to_string(deadlineMs));
    variables.emplace_back("MALLOC_ARENA_MAX", "2");
    return variables;
}

} // namespace vesk::test
