#pragma once

// Shared by the feature model tests: non-finite numbers, small layers made
// from fields or ids, and bit-for-bit comparison of coordinate parts.
#include "gis/FeatureSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace vesk::test::featuremodel {

using namespace vesk::gis;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kMax = std::numeric_limits<double>::max();

inline FeatureSet withFields(std::initializer_list<Field> fields)
{
    FeatureSet set;
    set.fields = fields;
    return set;
}

inline Feature featureWithId(int64_t id)
{
    Feature f;
    f.id = id;
    return f;
}

// The bits of a double, so that NaN altitudes and signed zeros compare.
inline uint64_t bitsOf(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// The same coordinates, bit for bit, in a part held by the geometry and a
// plain list of lists kept beside it as the expected value.
inline ::testing::AssertionResult sameParts(const PartList &got, const std::vector<std::vector<Coord>> &want)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " parts, expected " << want.size();
    for (std::size_t p = 0; p < want.size(); ++p) {
        if (got[p].size() != want[p].size())
            return ::testing::AssertionFailure()
                   << "part " << p << ": " << got[p].size() << " coordinates, expected " << want[p].size();
        for (std::size_t i = 0; i < want[p].size(); ++i) {
            const Coord &a = got[p][i];
            const Coord &b = want[p][i];
            if (bitsOf(a.lon) != bitsOf(b.lon) || bitsOf(a.lat) != bitsOf(b.lat) || bitsOf(a.alt) != bitsOf(b.alt))
                return ::testing::AssertionFailure() << "part " << p << " coordinate " << i << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace vesk::test::featuremodel
