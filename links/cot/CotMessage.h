#pragma once

// The record of one received Cursor-on-Target event, as the XML reader
// (CotReader.h) and the TAK protocol decoder (TakProtocol.h) fill it and the
// classifier (CotEvent.h) reads it. Plain values; absent is empty, false or
// no value.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::links::cot {

// A (latitude, longitude) pair in degrees.
using LatLon = std::pair<double, double>;

// Alert thresholds of a detection report.
struct Thresholds {
    std::optional<double> autoalert;
    std::optional<double> review;
};

// The sensor that made a detection.
struct DetectionSource {
    std::string sensor;
    std::string mode;
    std::optional<double> altitudeAglM;
};

struct Mission {
    std::string id;
    std::string op;
};

// A picture or clip attached to a detection.
struct Media {
    std::string type;
    std::string url;
    std::optional<double> bytes;
};

// A detection report carried as the `vivu` detail element.
struct Vivu {
    std::optional<double> schema;
    std::optional<double> thermal;
    std::optional<double> reid;
    std::optional<double> composite;
    std::optional<Thresholds> thresholds;
    std::optional<DetectionSource> source;
    std::optional<Mission> mission;
    std::optional<std::string> tier;
    std::optional<Media> media;
};

// The outline of a drawn object as its `detail` gives it; the classified
// event (CotEvent.h) carries it on unchanged.
struct ShapeDetail {
    // One entry per `link` with a readable point, in document order.
    std::vector<LatLon> points;
    std::optional<std::string> strokeColor;
    std::optional<std::string> fillColor;
    std::optional<double> strokeWeight;
    // The larger ellipse axis, when above 0.
    std::optional<double> radius;
};

// What the codec takes from an event's `detail`.
struct Detail : ShapeDetail {
    std::string remarks;
    // The colour as received: a signed decimal ARGB number (see CotDrawing.h).
    std::optional<std::string> color;
    std::string callsign;
    bool isChat = false;
    // The four chat fields are read only for a chat.
    std::string chatSenderCallsign;
    std::string chatRoom;
    std::string chatId;
    std::string chatSenderUid;
    std::optional<Vivu> vivu;
    std::string endpoint;
    std::string platform;
    std::optional<double> course;
    // The uid that a delete event names (its last link of relation "none").
    std::string deletedUid;
};

// One parsed event.
struct Message {
    std::string type;
    std::string uid;
    double time = 0;  // ms since the epoch; 0 when absent or unreadable
    double stale = 0; // same rule
    std::string staleText;
    std::string how;
    double lat = 0;
    double lon = 0;
    double hae = 0;
    std::string callsign;
    // Filled only from the TAK protocol's own contact, takv and track parts.
    std::string endpoint;
    std::string platform;
    std::optional<double> course;
    Detail detail;
    // The `time` and `start` texts as received (from the TAK protocol: the
    // time as formatTimeIfPositive gives it, no start), for the checks an
    // event passes before it is shown (CotCheck.h).
    std::string timeText;
    std::string startText;
    // The point's latitude or longitude is absent or no number (and so
    // read as 0 above).
    bool placeUnreadable = false;
};

} // namespace vesk::links::cot
