/*
 * Chooses a transfer's time limit from its cap and an environment override.
 */
#include "base/FetchCaps.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace vesk::base {

int effectiveDeadlineMs(const FetchCap &cap)
{
    if (cap.deadlineMs <= 0)
        return 0;
    // Read once, at the first call with a positive deadline; later changes to the environment have
    // no effect.
    static const int configured = [] {
        const char *text = std::getenv("VESK_FETCH_DEADLINE_MS");
        if (!text)
            return 0;
        const std::string_view view(text);
        int value = 0;
        const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
        // The whole text must be a number: "5000" gives 5000, "5000ms" gives 0.
        return ec == std::errc() && end == view.data() + view.size() && value > 0 ? value : 0;
    }();
    return configured > 0 ? configured : cap.deadlineMs;
}

} // namespace vesk::base
