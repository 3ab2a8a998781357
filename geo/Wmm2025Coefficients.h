#pragma once

#include <array>

// The World Magnetic Model 2025 (NOAA NCEI and the British Geological
// Survey; public domain): Schmidt semi-normalised Gauss coefficients in
// nanotesla at epoch 2025.0 and their yearly change, degree and order 1
// to 12, in the order of the published coefficient file.
namespace vesk::geo::wmm {

struct Coefficient {
    int n;
    int m;
    double g;
    double h;
    double gDot;
    double hDot;
};

inline constexpr double kEpoch = 2025.0;
inline constexpr double kValidUntil = 2030.0;
inline constexpr int kMaxDegree = 12;
inline constexpr const char *kName = "WMM2025";

extern const std::array<Coefficient, 90> kCoefficients;

} // namespace vesk::geo::wmm
