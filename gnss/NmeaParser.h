#pragma once

// The byte stream of a GNSS receiver turned into its current position: lines
// are cut at CR, LF or CR LF, read with the sentence codec, and the latest
// value of every quantity is held until a fix is asked for.

#include "gnss/NmeaSentence.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::gnss {

// One receiver fix.
struct Fix {
    double latitude = 0;            // degrees, north positive
    double longitude = 0;           // degrees, east positive
    std::optional<double> accuracy; // metres; never set from NMEA
    std::optional<double> heightAboveEllipsoid;
    std::optional<double> course; // degrees true
    std::optional<double> speed;  // metres per second
    int64_t timeMs = 0;           // ms since 1970-01-01T00:00:00Z
    bool timeFromArrival = true;  // true: the parser's clock, false: the receiver's date and time
    int quality = 0;              // GGA quality 0 to 8
    FixType fixType = FixType::None;
    std::optional<double> hdop, pdop, vdop;
    std::optional<double> satellitesUsed, satellitesInView;
    std::optional<std::string> talker;
    std::optional<double> altitudeMsl;
};

// "gps", "dgps", "pps", "rtk-fixed", "rtk-float", "estimated", "manual",
// "simulation" for 1 to 8, "invalid" otherwise.
const char *fixQualityName(int quality);
// Qualities 1 to 5.
bool isUsableFixQuality(int quality);
// "gnss" for receiver time, "received" for arrival time.
const char *timeSourceName(bool timeFromArrival);

class NmeaParser {
public:
    // Bytes of one line kept while its end has not arrived; older bytes of
    // a longer line are dropped and counted.
    static constexpr size_t kMaxLineBytes = 820;

    // `clock` gives ms since 1970 for fixes without the receiver's date and
    // time; it must not be empty.
    NmeaParser(bool strict, std::function<long long()> clock);

    // Consumes received bytes; returns the typed messages of the lines they
    // completed, in order, after applying each one.
    std::vector<NmeaMessage> feed(std::span<const char> bytes);
    void apply(const NmeaMessage &message);
    std::optional<Fix> currentFix() const;
    void reset();

    uint64_t droppedBytes() const { return m_droppedBytes; }
    // The bytes of the unfinished line.
    const std::string &pendingLine() const { return m_line; }

    static std::optional<NmeaMessage> parseSentence(std::string_view text, bool strict);

private:
    void takeLine(std::string_view line, std::vector<NmeaMessage> &out);

    bool m_strict;
    std::function<long long()> m_clock;
    std::string m_line;
    uint64_t m_droppedBytes = 0;
    std::optional<double> m_latitude, m_longitude;
    // What the sentences so far have said beside the position and the time.
    Fix m_held;
    std::optional<double> m_timeOfDay;
    bool m_qualityUsable = false;
    bool m_ggaSeen = false;
    bool m_rmcActive = false;
    bool m_rmcSeen = false;
    std::optional<NmeaDate> m_date;
    std::optional<double> m_dateTimeOfDay; // time of day of the RMC that set the date
};

} // namespace vesk::gnss
