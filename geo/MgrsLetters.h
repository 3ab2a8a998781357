#pragma once

#include <string_view>

// The letter sets of the Military Grid Reference System (the "AA" scheme
// used with WGS84), shared by its writer and its reader.
namespace vesk::geo::mgrs {

// 100 km column letters, chosen by (zone - 1) mod 3.
inline constexpr std::string_view kColumnSets[3] = {"ABCDEFGH", "JKLMNPQR", "STUVWXYZ"};

// 100 km row letters (no I or O); even zones start five letters later.
inline constexpr std::string_view kRowLetters = "ABCDEFGHJKLMNPQRSTUV";

// Latitude band letters, 8 degrees each from -80, X widened to 84.
inline constexpr std::string_view kBandLetters = "CDEFGHJKLMNPQRSTUVWX";

inline std::string_view columnSet(int zone) { return kColumnSets[((zone - 1) % 3 + 3) % 3]; }

} // namespace vesk::geo::mgrs
