/*
 * Keeps the state of a receiver link apart from ports and timers: a search through baud rates, and
 * a feed that turns bytes into fixes. A search repeats currentRate followed by record or
 * recordOpenFailure until currentRate gives nothing, and verdict then sums it up. A feed goes
 * through beginConnect and markConnected before feed and checkStale do their work; stop clears it
 * for the next connection.
 */
#include "gnss/ExternalFeed.h"

#include <utility>

namespace vesk::gnss {

BaudProbe::BaudProbe() : m_rates{9600, 38400, 4800, 19200, 57600, 115200} {}

std::optional<int> BaudProbe::currentRate() const
{
    if (m_found || m_index >= m_rates.size())
        return std::nullopt;
    return m_rates[m_index];
}

void BaudProbe::record(int sentences, uint64_t bytes)
{
    const auto rate = currentRate();
    if (!rate)
        return;
    m_attempts.push_back({*rate, sentences, bytes, false});
    if (bytes > 0)
        m_sawBytes = true;
    if (sentences > 0) {
        m_found = true;
        m_foundRate = *rate;
    }
    // The index moves on even after a hit; m_foundRate keeps the rate, and m_found makes
    // currentRate return nothing from then on.
    ++m_index;
}

void BaudProbe::recordOpenFailure()
{
    const auto rate = currentRate();
    if (!rate)
        return;
    m_attempts.push_back({*rate, 0, 0, true});
    ++m_index;
}

BaudProbe::Verdict BaudProbe::verdict() const
{
    Verdict v;
    v.attempts = m_attempts;
    if (m_found) {
        v.kind = 0;
        v.rate = m_foundRate;
    } else {
        // Bytes at a single rate are enough for garbage. A port that could not be opened at any
        // rate ends as silent, because no bytes were seen.
        v.kind = m_sawBytes ? 1 : 2;
    }
    return v;
}

const char *verdictName(int kind) { return kind == 0 ? "found" : kind == 1 ? "garbage" : "silent"; }

// The clock may be a constant because only the number of parsed messages is used, never the time
// of a fix.
ProbeCounter::ProbeCounter() : m_parser(true, [] { return 0LL; }) {}

void ProbeCounter::feed(std::span<const char> data)
{
    bytes += data.size();
    sentences += m_parser.feed(data).size();
}

FixSignature FixSignature::of(const Fix &fix)
{
    return {fix.timeMs,  fix.latitude, fix.longitude, fix.heightAboveEllipsoid, fix.speed, fix.course,
            fix.quality, fix.fixType,  fix.hdop,      fix.satellitesUsed};
}

ExternalFeed::ExternalFeed(bool strict) : m_strict(strict) {}

void ExternalFeed::beginConnect(int64_t now)
{
    m_now = now;
    if (m_parser || m_connected)
        return;
    m_state = Connecting;
    m_problemText.reset();
    // The clock hands out the last time passed in, which is why the methods that take a time store
    // it before they call the parser.
    m_parser.emplace(m_strict, [this] { return static_cast<long long>(m_now); });
}

void ExternalFeed::markConnected(int64_t now)
{
    m_now = now;
    if (!m_parser || m_connected)
        return;
    m_connected = true;
    m_connectedAt = now;
    m_hasFix = false;
    m_lastFixValid = false;
}

std::optional<Fix> ExternalFeed::feed(std::span<const char> bytes, int64_t now)
{
    m_now = now;
    if (!m_parser)
        return std::nullopt;
    m_parser->feed(bytes);
    auto fix = m_parser->currentFix();
    if (!fix)
        return std::nullopt;
    // The parser returns its held fix after any read, even one that completes no sentence, so an
    // unchanged fix is filtered out here.
    const FixSignature signature = FixSignature::of(*fix);
    if (m_lastFixValid && signature == m_lastFix)
        return std::nullopt;
    m_lastFix = signature;
    m_lastFixValid = true;
    m_hasFix = true;
    m_lastFixAt = now;
    m_state = Live;
    return fix;
}

std::optional<Fix> ExternalFeed::currentFix(int64_t now)
{
    m_now = now;
    if (!m_parser)
        return std::nullopt;
    return m_parser->currentFix();
}

std::optional<ExternalFeed::Warning> ExternalFeed::checkStale(int64_t now)
{
    m_now = now;
    if (!m_connected)
        return std::nullopt;
    const int64_t age = m_hasFix ? now - m_lastFixAt : now - m_connectedAt;
    const int64_t limit = m_hasFix ? kStaleAfterFixMs : kNoFixLimitMs;
    // An age equal to the limit still passes: after a fix, 12000 ms is quiet and 12001 ms warns.
    // The state check gives one warning per silence; the next new fix sets Live and arms it again.
    if (age <= limit || m_state == Stale)
        return std::nullopt;
    m_state = Stale;
    Warning warning;
    warning.kind = m_hasFix ? 0 : 1;
    warning.ageMs = age;
    warning.text = m_hasFix ? "External GNSS stopped reporting a position" : "External GNSS connected but has not produced a fix";
    m_problemText = warning.text;
    return warning;
}

ExternalFeed::Warning ExternalFeed::fail(std::string text)
{
    // The parser and the connected flag stay, so a later new fix can bring the feed back to Live.
    // After abort the parser is gone and feed returns nothing.
    m_state = Error;
    m_problemText = text;
    return {2, std::nullopt, std::move(text)};
}

void ExternalFeed::abort(std::string text)
{
    m_parser.reset();
    m_state = Error;
    m_problemText = std::move(text);
}

void ExternalFeed::stop()
{
    m_connected = false;
    if (m_parser) {
        m_parser->reset();
        m_parser.reset();
    }
    // m_problemText is left alone here; the next beginConnect that takes effect clears it.
    m_lastFixValid = false;
    m_hasFix = false;
    m_connectedAt = 0;
    m_state = Idle;
}

const char *stateName(int state)
{
    static const char *const names[] = {"idle", "connecting", "live", "stale", "error"};
    return state >= 0 && state <= 4 ? names[state] : "idle";
}

std::optional<std::string> warningCode(int kind)
{
    if (kind == 0)
        return "EXTERNAL_GNSS_STALE";
    if (kind == 1)
        return "EXTERNAL_GNSS_NO_FIX";
    return std::nullopt;
}

} // namespace vesk::gnss
