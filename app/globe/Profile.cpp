/*
 * Drops the samples without a height, then walks once over neighbouring survivors to add up climb
 * and descent and to track the height range.
 */
#include "app/globe/Profile.h"

#include <algorithm>
#include <cmath>

namespace vesk::app::globe {

std::optional<ProfileSummary> summarizeProfile(const std::vector<std::pair<double, double>> &pairs)
{
    ProfileSummary summary;
    for (const auto &pair : pairs)
        if (std::isfinite(pair.second))
            summary.samples.push_back(pair);
    if (summary.samples.size() < 2)
        return std::nullopt;
    summary.lengthM = pairs.back().first;
    summary.minM = summary.maxM = summary.samples.front().second;
    for (std::size_t i = 1; i < summary.samples.size(); ++i) {
        // Heights 100, 130, 120 give a gain of 30 and a loss of 10, both positive; across a
        // dropped sample the step joins its remaining neighbours.
        const double step = summary.samples[i].second - summary.samples[i - 1].second;
        if (step > 0)
            summary.gainM += step;
        else
            summary.lossM -= step;
        summary.minM = std::min(summary.minM, summary.samples[i].second);
        summary.maxM = std::max(summary.maxM, summary.samples[i].second);
    }
    return summary;
}

} // namespace vesk::app::globe
