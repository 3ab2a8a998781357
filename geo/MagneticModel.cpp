/*
 * Evaluates a spherical harmonic model of the earth's field and turns the field's horizontal
 * direction into declination. magneticDeclination takes the year from the clock and calls
 * declinationAt, which checks the position, raises the extrapolation warning, calls wmmDeclination
 * and rounds. wmmDeclination moves the coefficients to the year, converts the latitude to
 * geocentric, builds the Legendre tables, sums the field and turns it back to geodetic axes.
 * Tables are indexed by degree n, then order m. Calls share just the factor table and the flag
 * that limits the warning to one.
 */
#include "geo/MagneticModel.h"

#include "geo/GeoClock.h"
#include "geo/GeoWarnings.h"
#include "base/JsNumber.h"
#include "geo/Utm.h"
#include "geo/Wmm2025Coefficients.h"

#include <array>
#include <atomic>
#include <cmath>

namespace vesk::geo {

using namespace vesk::base;

namespace {

constexpr int kN = wmm::kMaxDegree + 1;
constexpr double kEllipsoidA = 6378.137;     // km
constexpr double kEllipsoidB = 6356.7523142; // km
constexpr double kReferenceRadius = 6371.2;  // km

using Table = std::array<std::array<double, kN>, kN>;

// Schmidt semi-normalisation factors S(n, m) for Gauss-normalised
// Legendre functions.
const Table &schmidtFactors()
{
    // Built at the first call, which the language makes thread-safe for a local static, and only
    // read after that.
    static const Table factors = [] {
        Table s{};
        s[0][0] = 1;
        for (int n = 1; n < kN; ++n) {
            // Each row starts from the row above and then runs along m: S(2, 0) = 1 * 3 / 2 = 1.5,
            // and S(2, 1) = 1.5 * sqrt(2 * 2 / 3), about 1.732.
            s[n][0] = s[n - 1][0] * (2.0 * n - 1) / n;
            for (int m = 1; m <= n; ++m)
                s[n][m] = s[n][m - 1] * std::sqrt((n - m + 1.0) * (m == 1 ? 2.0 : 1.0) / (n + m));
        }
        return s;
    }();
    return factors;
}

void warnOnceWhenExtrapolated(double year)
{
    static std::atomic<bool> warned{false};
    // The span is tested first so that a covered year does not use up the flag. The exchange lets
    // one thread through even when several arrive together.
    if (magneticModelCovers(year) || warned.exchange(true))
        return;
    if (const auto notice = magneticModelNotice(year))
        warn(*notice);
}

} // namespace

bool magneticModelCovers(double year) { return year >= wmm::kEpoch && year <= wmm::kValidUntil; }

std::optional<std::string> magneticModelNotice(double year)
{
    if (magneticModelCovers(year))
        return std::nullopt;
    return std::string("Magnetic bearings use the ") + wmm::kName + " model, valid from " + jsToFixed(wmm::kEpoch, 1) + " to " +
           jsToFixed(wmm::kValidUntil, 1) + "; for " + jsToFixed(year, 1) + " its declination is extrapolated and may be wrong.";
}

double wmmDeclination(double year, double lat, double lon)
{
    const double dt = year - wmm::kEpoch;
    Table g{};
    Table h{};
    const Table &s = schmidtFactors();
    // The Schmidt factors go into the coefficients here, which lets the Legendre tables below stay
    // Gauss-normalised. Applying them in both places would scale the field twice.
    for (const auto &c : wmm::kCoefficients) {
        g[c.n][c.m] = (c.g + dt * c.gDot) * s[c.n][c.m];
        h[c.n][c.m] = (c.h + dt * c.hDot) * s[c.n][c.m];
    }

    // Geodetic latitude to geocentric colatitude and radius at height 0.
    const double phi = degToRad(lat);
    const double sinPhi = std::sin(phi);
    const double cosPhi = std::cos(phi);
    const double a2 = kEllipsoidA * kEllipsoidA;
    const double b2 = kEllipsoidB * kEllipsoidB;
    const double a4 = a2 * a2;
    const double b4 = b2 * b2;
    // On the ellipsoid this differs slightly from 90 degrees less the latitude, except at the
    // equator and the poles.
    const double theta = std::atan2(a2 * cosPhi, b2 * sinPhi);
    const double r = std::sqrt((a4 - (a4 - b4) * sinPhi * sinPhi) / (a2 - (a2 - b2) * sinPhi * sinPhi));
    const double cosTheta = std::cos(theta);
    double sinTheta = std::sin(theta);
    // The east sum divides by sinTheta, so an exact zero must be moved off zero.
    if (sinTheta == 0)
        sinTheta += 1e-8;

    // Gauss-normalised associated Legendre functions of cos(theta) and
    // their derivatives by theta.
    Table p{};
    Table dp{};
    p[0][0] = 1;
    dp[0][0] = 0;
    // Rows must be built in rising n, because each one reads the one or two rows before it.
    for (int n = 1; n < kN; ++n) {
        for (int m = 0; m <= n; ++m) {
            if (n == m) {
                p[n][m] = sinTheta * p[n - 1][m - 1];
                dp[n][m] = sinTheta * dp[n - 1][m - 1] + cosTheta * p[n - 1][m - 1];
            } else if (n == 1) {
                p[n][m] = cosTheta * p[n - 1][m];
                dp[n][m] = cosTheta * dp[n - 1][m] - sinTheta * p[n - 1][m];
            } else {
                // When m is n - 1, the entry two rows up lies outside the triangle and its term
                // drops out. For n = 2 and m = 0, k is 1 / 3, which gives cos^2(theta) - 1/3.
                const double k = (n - m > 1) ? ((n - 1.0) * (n - 1.0) - m * m) / ((2.0 * n - 1) * (2.0 * n - 3)) : 0.0;
                const double p2 = (n - m > 1) ? p[n - 2][m] : 0.0;
                const double dp2 = (n - m > 1) ? dp[n - 2][m] : 0.0;
                p[n][m] = cosTheta * p[n - 1][m] - k * p2;
                dp[n][m] = cosTheta * dp[n - 1][m] - sinTheta * p[n - 1][m] - k * dp2;
            }
        }
    }

    const double lambda = degToRad(lon);
    double north = 0; // -B_theta
    double east = 0;  //  B_phi
    double down = 0;  // -B_r
    // Starts at the power 2 because the loop multiplies before use, so degree 1 gets the cube.
    double ratio = std::pow(kReferenceRadius / r, 2);
    for (int n = 1; n < kN; ++n) {
        ratio *= kReferenceRadius / r; // (a/r)^(n+2)
        for (int m = 0; m <= n; ++m) {
            const double cosM = std::cos(m * lambda);
            const double sinM = std::sin(m * lambda);
            const double term = g[n][m] * cosM + h[n][m] * sinM;
            north += ratio * term * dp[n][m];
            east += ratio * m * (g[n][m] * sinM - h[n][m] * cosM) * p[n][m] / sinTheta;
            down -= ratio * (n + 1) * term * p[n][m];
        }
    }

    // From geocentric to geodetic axes: the angle between the geocentric
    // colatitude and the geodetic one.
    const double psi = (degToRad(90) - phi) - theta;
    // The turn lies in the plane of the meridian, so the east part stays as it is and just the
    // north part needs correcting.
    const double northGeodetic = north * std::cos(psi) - down * std::sin(psi);
    if (northGeodetic == 0 && east == 0)
        return 0;
    return radToDeg(std::atan2(east, northGeodetic));
}

double declinationAt(double lat, double lon, double year)
{
    // Tested before the warning, so a position that cannot be evaluated does not spend the single
    // notice.
    if (!std::isfinite(lat) || !std::isfinite(lon))
        return 0;
    warnOnceWhenExtrapolated(year);
    const double d = wmmDeclination(year, lat, lon);
    // The two roundings are not the same as one: 2.246 becomes 2.25 and then 2.3, while rounding
    // straight to tenths would give 2.2.
    const double hundredths = jsRound(d * 100) / 100;
    return jsRound(hundredths * 10) / 10;
}

double currentDecimalYear(const vesk::base::Clock &clock) { return decimalYearAt(clock.wallMs()); }

double magneticDeclination(double lat, double lon, const vesk::base::Clock &clock)
{
    return declinationAt(lat, lon, currentDecimalYear(clock));
}

} // namespace vesk::geo
