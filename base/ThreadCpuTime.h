#pragma once

// The processor time the calling thread has used so far, in ms: what a
// probe of the GUI thread's lateness counts as the thread's own work (the
// rest of a late turn is the scheduler's, on a loaded machine).

#include <cstdint>

#include <time.h>

namespace vesk::base {

inline std::int64_t threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace vesk::base
