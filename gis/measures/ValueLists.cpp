/*
 * Turns one column of a feature set into lists: its numbers in feature order, or its distinct
 * values with counts. Both functions check the index against the declared fields, then against
 * each feature, since a feature may hold fewer values than there are fields.
 */
#include "gis/measures/ValueLists.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

namespace vesk::gis::measures {

std::vector<double> numericValues(const FeatureSet &set, int fieldIndex)
{
    std::vector<double> numbers;
    if (fieldIndex < 0 || std::size_t(fieldIndex) >= set.fields.size())
        return numbers;
    const std::size_t index = std::size_t(fieldIndex);
    for (const Feature &feature : set.features) {
        if (index >= feature.values.size())
            continue;
        if (const auto n = toNumber(feature.values[index]))
            numbers.push_back(*n);
    }
    return numbers;
}

std::vector<ValueCount> uniqueValues(const FeatureSet &set, int fieldIndex, std::size_t limit)
{
    std::vector<ValueCount> groups;
    if (fieldIndex < 0 || std::size_t(fieldIndex) >= set.fields.size())
        return groups;
    const std::size_t index = std::size_t(fieldIndex);
    // Group keys: the display text, or no text at all for the null group.
    std::map<std::optional<std::string>, std::size_t> positions;
    // Used for a feature too short to hold the field, so that it is still counted here, while
    // numericValues skips it.
    static const Value nullValue;
    for (const Feature &feature : set.features) {
        const Value &value = index < feature.values.size() ? feature.values[index] : nullValue;
        std::optional<std::string> key;
        if (!isNull(value))
            key = valueToText(value, -1);
        const auto found = positions.find(key);
        if (found != positions.end()) {
            groups[found->second].count += 1;
            continue;
        }
        // Only new keys are turned away at the limit; the loop goes on so that listed groups keep
        // counting. With limit 2, the texts a, b, c, a give a twice and b once.
        if (groups.size() >= limit)
            continue;
        positions.emplace(std::move(key), groups.size());
        groups.push_back({value, 1});
    }
    // Sorting comes last because it moves the groups, after which the indexes in positions no
    // longer fit.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ValueCount &a, const ValueCount &b) { return compareValues(a.value, b.value) < 0; });
    return groups;
}

} // namespace vesk::gis::measures
