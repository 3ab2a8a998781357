/*
 * Reads the standard library's wall and steady clocks through the Clock interface, cut to whole
 * milliseconds. One stateless instance, created on first use, serves every caller.
 */
#include "base/Clock.h"

namespace vesk::base {

namespace {

class SystemClock final : public Clock {
public:
    std::int64_t wallMs() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    std::int64_t steadyMs() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

} // namespace

const Clock &systemClock()
{
    static const SystemClock clock;
    return clock;
}

} // namespace vesk::base
