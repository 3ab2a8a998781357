#pragma once

// Holding a (child) process's address space to a little above what it has
// now, so a test can show that work stays within a bound instead of
// exhausting memory.

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace vesk::test {

// Caps the address space at its present size plus `extraBytes`; false when
// the present size could not be read or the cap not set.
inline bool capAddressSpaceAbovePresent(std::uint64_t extraBytes)
{
    long vmKiB = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            vmKiB = std::stol(line.substr(7));
    if (vmKiB == 0)
        return false;
    const rlim_t limit = static_cast<rlim_t>(vmKiB) * 1024 + static_cast<rlim_t>(extraBytes);
    const rlimit cap{limit, limit};
    return setrlimit(RLIMIT_AS, &cap) == 0;
}

} // namespace vesk::test
