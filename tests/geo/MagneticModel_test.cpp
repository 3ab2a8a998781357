/*
 * Checks the magnetic declination at known places and dates, the conversion of clock time to a
 * decimal year, and the notice given outside the model's span. Fixed clocks stand in for the
 * present, so the expected years can be worked out by hand. The warning test swaps in a handler
 * that collects messages in a shared list, and takes it out again before its last checks.
 */
#include "geo/GeoClock.h"
#include "geo/GeoWarnings.h"
#include "geo/MagneticModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vesk::geo;

namespace {

// At namespace scope because captureWarning, a plain function, has to reach it; a test must clear
// it before use.
std::vector<std::string> capturedWarnings;

void captureWarning(const std::string &text) { capturedWarnings.push_back(text); }

int64_t clockAt2027()
{
    return 1814400000000; // 2027-07-01 00:00 UTC
}

int64_t clockAt2032()
{
    return 1956528000000; // 2032-01-01 00:00 UTC
}

} // namespace

TEST(MagneticModel, RoundedDeclinations)
{
    // Results are rounded to a tenth of a degree.
    EXPECT_DOUBLE_EQ(declinationAt(45.5, -122.3, 2025.0), 14.6);
    EXPECT_DOUBLE_EQ(declinationAt(0, 0, 2025.0), -4.0);
    EXPECT_DOUBLE_EQ(declinationAt(-33.8568, 151.2153, 2027.5), 12.8);
    // Coordinates that are not finite give zero.
    EXPECT_EQ(declinationAt(std::nan(""), 0, 2025.0), 0);
    EXPECT_EQ(declinationAt(0, std::numeric_limits<double>::infinity(), 2025.0), 0);
    // The poles give a value, not a division by zero.
    EXPECT_TRUE(std::isfinite(wmmDeclination(2026, 90, 0)));
    EXPECT_TRUE(std::isfinite(wmmDeclination(2026, -90, 0)));
}

TEST(MagneticModel, DecimalYearFromTheClock)
{
    EXPECT_DOUBLE_EQ(decimalYearAt(1704067200000), 2024.0);                 // 2024-01-01
    // 182 full days come before 1 July in a leap year, 181 in others; noon adds half a day.
    EXPECT_DOUBLE_EQ(decimalYearAt(1719792000000), 2024.0 + 182.0 / 366.0); // 2024-07-01, leap year
    EXPECT_DOUBLE_EQ(decimalYearAt(1751371200000), 2025.0 + 181.5 / 365.0); // 2025-07-01 12:00
    EXPECT_DOUBLE_EQ(decimalYearAt(0), 1970.0);
    const vesk::base::ManualClock at2027(clockAt2027());
    EXPECT_DOUBLE_EQ(currentDecimalYear(at2027), 2027.0 + 181.0 / 365.0);
    EXPECT_DOUBLE_EQ(magneticDeclination(45.5, -122.3, at2027), declinationAt(45.5, -122.3, currentDecimalYear(at2027)));
    EXPECT_GT(currentDecimalYear(), 2020);
}

TEST(MagneticModel, SaysSoOutsideItsSpan)
{
    // Both ends of the span belong to it.
    EXPECT_FALSE(magneticModelCovers(2024.99));
    EXPECT_TRUE(magneticModelCovers(2025.0));
    EXPECT_TRUE(magneticModelCovers(2030.0));
    EXPECT_FALSE(magneticModelCovers(2030.01));
    EXPECT_FALSE(magneticModelNotice(2027).has_value());
    // The year in the text is rounded to one decimal: 2031.26 reads 2031.3.
    EXPECT_EQ(magneticModelNotice(2031.26).value_or(""),
              "Magnetic bearings use the WMM2025 model, valid from 2025.0 to 2030.0; for 2031.3 its "
              "declination is extrapolated and may be wrong.");

    // Used past its span, the model still answers but logs the notice once.
    capturedWarnings.clear();
    setWarningHandler(captureWarning);
    const vesk::base::ManualClock at2027(clockAt2027());
    const vesk::base::ManualClock at2032(clockAt2032());
    magneticDeclination(10, 10, at2027);
    EXPECT_TRUE(capturedWarnings.empty());
    const double late = magneticDeclination(10, 10, at2032);
    magneticDeclination(20, 20, at2032);
    // Taken out before the ASSERT below, which would leave the test early and keep the handler
    // installed for later tests.
    setWarningHandler(nullptr);
    EXPECT_TRUE(std::isfinite(late));
    ASSERT_EQ(capturedWarnings.size(), 1u);
    EXPECT_EQ(capturedWarnings[0], *magneticModelNotice(2032.0));
}
