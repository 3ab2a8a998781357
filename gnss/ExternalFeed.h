#pragma once

// The decisions of the receiver link that need no serial port or timer: the
// baud-rate search, the sentence count of one probed rate, and the feed
// state of the one connected receiver. Every time is passed in (ms since
// 1970); nothing here reads a clock.

#include "gnss/NmeaParser.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk::gnss {

class BaudProbe {
public:
    struct Attempt {
        int rate = 0;
        int sentences = 0;
        uint64_t bytes = 0;
        bool openFailed = false;
    };
    struct Verdict {
        int kind = 2; // 0 found, 1 garbage, 2 silent
        std::optional<int> rate;
        std::vector<Attempt> attempts;
    };

    BaudProbe();

    // The rate to try now; nothing once one was found or all were tried.
    std::optional<int> currentRate() const;
    void record(int sentences, uint64_t bytes);
    void recordOpenFailure();
    Verdict verdict() const;

    const std::vector<int> &rates() const { return m_rates; }
    const std::vector<Attempt> &attempts() const { return m_attempts; }

private:
    std::vector<int> m_rates;
    size_t m_index = 0;
    std::vector<Attempt> m_attempts;
    int m_foundRate = 0;
    bool m_found = false;
    bool m_sawBytes = false;
};

// "found", "garbage", "silent".
const char *verdictName(int kind);

// Bytes and checksummed sentences of the five read types seen at one rate.
class ProbeCounter {
public:
    ProbeCounter();
    void feed(std::span<const char> bytes);

    uint64_t sentences = 0;
    uint64_t bytes = 0;

private:
    NmeaParser m_parser;
};

// The values that tell one fix from another.
struct FixSignature {
    int64_t timeMs = 0;
    double latitude = 0, longitude = 0;
    std::optional<double> heightAboveEllipsoid, speed, course;
    int quality = 0;
    FixType fixType = FixType::None;
    std::optional<double> hdop, satellitesUsed;
    friend bool operator==(const FixSignature &, const FixSignature &) = default;
    static FixSignature of(const Fix &fix);
};

class ExternalFeed {
public:
    enum State { Idle = 0, Connecting = 1, Live = 2, Stale = 3, Error = 4 };
    struct Warning {
        int kind = 0; // 0 stale, 1 no fix yet, 2 error
        std::optional<int64_t> ageMs;
        std::string text;
    };
    static constexpr int64_t kStaleAfterFixMs = 12000;
    static constexpr int64_t kNoFixLimitMs = 45000;

    explicit ExternalFeed(bool strict);
    // The parser's clock reads this object: it stays where it was made.
    ExternalFeed(const ExternalFeed &) = delete;
    ExternalFeed &operator=(const ExternalFeed &) = delete;

    void beginConnect(int64_t now);
    void markConnected(int64_t now);
    // A fix only when it differs from the previous one.
    std::optional<Fix> feed(std::span<const char> bytes, int64_t now);
    std::optional<Fix> currentFix(int64_t now);
    std::optional<Warning> checkStale(int64_t now);
    Warning fail(std::string text);
    void abort(std::string text);
    void stop();

    State state() const { return m_state; }
    bool connected() const { return m_connected; }
    bool hasFix() const { return m_hasFix; }
    int64_t lastFixAt() const { return m_lastFixAt; }
    int64_t connectedAt() const { return m_connectedAt; }
    const std::optional<std::string> &problemText() const { return m_problemText; }
    bool hasParser() const { return m_parser.has_value(); }

private:
    bool m_strict;
    int64_t m_now = 0;
    std::optional<NmeaParser> m_parser;
    bool m_connected = false;
    int64_t m_connectedAt = 0;
    int64_t m_lastFixAt = 0;
    bool m_hasFix = false;
    FixSignature m_lastFix;
    bool m_lastFixValid = false;
    State m_state = Idle;
    std::optional<std::string> m_problemText;
};

// "idle", "connecting", "live", "stale", "error".
const char *stateName(int state);
// "EXTERNAL_GNSS_STALE", "EXTERNAL_GNSS_NO_FIX", or nothing.
std::optional<std::string> warningCode(int kind);

} // namespace vesk::gnss
