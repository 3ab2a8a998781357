#pragma once

// Every Cursor-on-Target event the program sends, made as one line of XML
// from a small record: no declaration, no white space between elements,
// attributes in a fixed order, elements without children closed with "/>".
// Every text from a record passes through escapeXml. Times: `timeMs` is the
// event time in ms since the epoch (callers pass the current time); the
// event's time and start are formatTime(timeMs) and its stale
// formatTime(timeMs + staleSeconds × 1000, rounded). Coordinates are written
// with 7 decimals, heights with 1; ce and le are always 9999999.0.
//
// The writers cannot fail: every input gives a well-formed event (bad
// numbers print as "NaN" or "Infinity"). Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::links::cot {

// Team chat to a room, or to one contact when `recipientUid` is set.
struct OutgoingChat {
    std::string senderUid;
    std::string senderCallsign; // "VESK" when empty
    std::string text;
    std::string chatRoom = "All Chat Rooms";
    double staleSeconds = 120;
    std::string recipientUid;
    std::string recipientCallsign;
};

// A plugin's marker.
struct MarkerReport {
    std::string uid;
    std::string callsign; // "VESK marker" when empty
    double lat = 0;
    double lon = 0;
    std::string type = "a-f-G"; // also when empty
    std::string remarks;
    double staleSeconds = 3600;
};

struct Takv {
    std::string device;
    std::string platform;
    std::string os;
    std::string version;
};

// The own position report.
struct SelfReport {
    std::string uid;
    std::string callsign; // "VESK" when empty
    double lat = 0;
    double lon = 0;
    double hae = 0;
    std::string role = "Team Member";
    std::string team = "Cyan";
    double staleSeconds = 60;
    std::string endpoint;
    std::optional<Takv> takv;
    std::optional<int32_t> battery;
    std::optional<double> course;
    std::optional<double> speed;
};

// The sensor point of interest of an aircraft.
struct SpiReport {
    std::string uid;
    std::string callsign; // "SPI" when empty
    std::string linkUid;
    std::string linkType = "a-f-A-M-H-Q";
    double lat = 0;
    double lon = 0;
    double hae = 0;
    double staleSeconds = 10;
};

// A camera's view: angles in degrees, range in metres.
struct SensorView {
    double azimuth = 0;
    double elevation = 0;
    double roll = 0;
    double fov = 0;
    double vfov = 0;
    double range = 0;
    std::string model; // "Camera" when empty
};

// An aircraft with its camera footprint.
struct SensorReport {
    std::string uid;
    std::string callsign; // "UAS" when empty
    std::string type = "a-f-A-M-H-Q";
    double lat = 0;
    double lon = 0;
    double hae = 0;
    std::optional<double> course;
    std::optional<double> speed;
    std::optional<SensorView> sensor;
    std::string videoUrl;
    std::optional<int32_t> battery;
    std::string remarks;
    double staleSeconds = 10;
};

std::string writeChat(const OutgoingChat &chat, int64_t timeMs, std::string_view messageId);
std::string writeMarker(const MarkerReport &marker, int64_t timeMs);
std::string writeSelf(const SelfReport &self, int64_t timeMs);
std::string writeSpi(const SpiReport &spi, int64_t timeMs);
std::string writeSensor(const SensorReport &sensor, int64_t timeMs);
// Asks every receiver to remove `uid`; stale 20 s after the time. A
// non-empty `itemId` adds the program's own `__vesk` element naming it.
std::string writeDelete(std::string_view uid, int64_t timeMs, std::string_view itemId);

// The head of a drawing event: the `event` start tag (how "h-g-i-g-o"),
// the whole `point` and the `detail` start tag. `uid` and `type` are
// written as given, so the caller escapes them; the caller appends the
// detail's children and closes `detail` and `event`.
std::string writeEvent(std::string_view uid, std::string_view timeText, std::string_view staleText, std::string_view type,
                       double lat, double lon);

// &, <, >, " and ' as entities; every other byte unchanged.
std::string escapeXml(std::string_view text);

// 16 lower-case hexadecimal digits from a per-thread generator; for message
// and item ids, not for secrets.
std::string randomHex();

// formatTime(timeMs + round(staleSeconds × 1000)); a NaN stale counts as 0
// and the sum saturates at the 64-bit range.
std::string staleTimeText(int64_t timeMs, double staleSeconds);

} // namespace vesk::links::cot
