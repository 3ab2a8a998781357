#pragma once

// The one entry point for received Cursor-on-Target traffic: `parse`
// recognises the framing (XML or TAK protocol), reads the event and
// classifies it as a Detection, Chat, Control or Delete. Also here: the
// detection score read from remarks text, the tests that recognise the
// program's own events coming back, and the styling of detection markers.
//
// Free functions without state; any thread. Nothing throws or logs.

#include "links/cot/CotMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::links::cot {

// Any placed event that is neither chat nor delete: contacts, markers,
// shapes and detections alike.
struct Detection : ShapeDetail {
    std::string uid; // normaliseVivuUid of the event uid
    double lat = 0;
    double lon = 0;
    double hae = 0;
    std::string callsign; // the uid when the event has none
    std::string remarks;
    double score = 1;
    std::optional<double> thermal;
    std::optional<double> arcface;
    std::optional<Thresholds> thresholds;
    std::optional<std::string> tier;
    std::optional<DetectionSource> source;
    std::optional<Mission> mission;
    std::optional<Media> media;
    std::string scoreOrigin; // "vivu" or "remarks"
    std::optional<std::string> color;
    std::string affiliation;
    int64_t receivedAt = 0;
    std::string type;
    std::string timeText;
    std::string staleText;
    std::string how;
    std::string endpoint;
    std::string platform;
    std::optional<double> course;
    bool fromVivu = false;
    // The event's `time` and `start` texts as received (see CotMessage.h).
    std::string timeAsReceived;
    std::string startAsReceived;
    // The event point's latitude or longitude could not be read (see
    // CotMessage.h): lat and lon hold 0 in its place.
    bool placeUnreadable = false;
};

// A team chat message.
struct Chat {
    std::string uid;
    std::string senderCallsign;
    std::string chatRoom;
    std::string text;
    int64_t receivedAt = 0;
    std::string chatId;
    std::string senderUid;
};

// The control part of a TAK protocol message.
struct Control {
    double minProtoVersion = 0;
    double maxProtoVersion = 0;
    std::string contactUid;
    int64_t receivedAt = 0;
};

// A request to remove the thing with `uid`.
struct Delete {
    std::string uid;
    int64_t receivedAt = 0;
};

using Event = std::variant<Detection, Chat, Control, Delete>;

// Classifies one received buffer; `nowMs` (the local receive time) becomes
// `receivedAt`. No event for an unknown framing, malformed input, a chat
// without text, a delete without a target, and an event that is not placed
// on the earth: at exactly 0, 0, or at a latitude or longitude that is not
// finite or outside ±90 / ±180 degrees.
std::optional<Event> parse(std::string_view bytes, int64_t nowMs);
// As above; `offEarth` tells whether the bytes were an event whose place is
// no number or off the earth (and so no event), for the owner to count.
std::optional<Event> parse(std::string_view bytes, int64_t nowMs, bool &offEarth);

struct RemarksScores {
    double score = 1;
    std::optional<double> thermal;
    std::optional<double> arcface;
};

// Scores written into remarks text by detection tools: "Conf: 87%" (score
// 0.87), "ArcFace: 0.81" and "Thermal: 36.6" (any case, colons or blanks
// between), else a decimal number at the very end of the text, else 1.
// Linear in the length of the text.
RemarksScores parseDetectionRemarks(std::string_view remarks);

// JavaScript's Math.round(x * 10000) / 10000.
double round4(double x);

// "vivu-…"/"vivu.…" in any case becomes "viVU-…"/"viVU.…"; other uids are
// returned unchanged.
std::string normaliseVivuUid(std::string_view uid);

// "friend", "hostile", "neutral" for atoms a-f-…, a-h-…, a-n-…; "unknown"
// for everything else.
std::string affiliationName(std::string_view type);

// A detection rather than a plain contact or marker: it came with `vivu`,
// a viVU uid, or score words in its remarks.
bool isDetection(const Detection &detection);

// The program's own event coming back: an XML event whose own uid (the
// uid attribute of the `event` element) begins with "VESK.", or a chat
// whose remarks source is the program's ("ZAD.F.VESK."). Uids in other
// elements (a link to one of the program's items) do not count.
bool isOwnEcho(std::string_view text);

// A copy of the program's own item `uid`: an XML event holding uid="<uid>",
// uid="<uid>.obj.…" or "ZAD.F.VESK.<uid>".
bool isEchoOf(std::string_view text, std::string_view uid);

struct DetectionStyle {
    std::string fill;    // #rrggbb
    std::string outline; // #rrggbb
    std::string tier;    // "track", "auto", "review" or "low"
};

// Friendly tracks (types a-f…) are blue whatever the score; others by score
// against the auto-alert (default 0.85) and review (default 0.6) thresholds.
DetectionStyle affiliationColours(double score, std::string_view type, const std::optional<Thresholds> &thresholds);

} // namespace vesk::links::cot
