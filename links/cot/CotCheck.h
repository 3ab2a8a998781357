#pragma once

// The checks a received event passes before the team folds it in, whatever
// link carried it, and the cut of peer text for display and the log.
//
// An event is refused, whole, when
// - Position: the event point's latitude or longitude could not be read
//   (the reader holds 0 for it: "NaN", "Infinity", 1e400), or a latitude or
//   longitude (the event point or any link point) is not finite or outside
//   ±90° / ±180°, or a course or radius is not finite: it would be drawn,
//   counted or flown to at a place that is none;
// - Text: its uid, type, callsign, remarks or chat fields are not valid
//   UTF-8 (a peer's bytes that would show as replacement characters under
//   another sender's name).
// A report of where someone is (not a drawing or a review) is further not
// live when its time, start or stale text is given but unreadable, when its
// stale time is not after the receipt or is before its own time, or when
// its time lies more than kMaxAheadMs after the receipt or kMaxBehindMs
// before it (a clock of 1970 or 9999): such a report is not shown.
//
// Pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "links/cot/CotEvent.h"

namespace vesk::links::cot {

enum class Refusal { None, Position, Text, NotLive };

inline constexpr int64_t kMaxAheadMs = 60LL * 60 * 1000;       // 1 h
inline constexpr int64_t kMaxBehindMs = 24LL * 60 * 60 * 1000; // 24 h
// Callsigns and uids as the roster, the map and the log show them.
inline constexpr std::size_t kMaxShownNameBytes = 64;
// Chat and remarks text as the log shows it.
inline constexpr std::size_t kMaxLoggedTextBytes = 2000;

// Position or Text for an event that must not be folded in at all; None
// otherwise.
Refusal checkEvent(const Event &event);
// NotLive for a position report that must not be shown as live; None
// otherwise, against the receipt (the detection's receivedAt).
Refusal checkLive(const Detection &detection);

bool isValidUtf8(std::string_view text);
// `text` cut to at most `maxBytes` bytes at a character boundary.
std::string shownText(std::string_view text, std::size_t maxBytes = kMaxShownNameBytes);

} // namespace vesk::links::cot
