/*
 * Cuts a byte stream into lines, parses each one, and merges the sentences into one held state
 * from which a fix is made on demand. feed joins a line split over several reads and passes
 * complete lines to takeLine, which parses them and has apply update the held values. currentFix
 * reads that state without changing it, checks that the receiver vouches for the position, and
 * works out the time. Memory for an unfinished line is bounded: only its last kMaxLineBytes are
 * kept.
 */
#include "gnss/NmeaParser.h"

#include "base/AsciiText.h"
#include "base/JsNumber.h"

#include <utility>

namespace vesk::gnss {

const char *fixQualityName(int quality)
{
    static const char *const names[] = {"gps", "dgps", "pps", "rtk-fixed", "rtk-float", "estimated", "manual", "simulation"};
    return quality >= 1 && quality <= 8 ? names[quality - 1] : "invalid";
}

// Qualities 6 to 8 have names but do not count as usable, so currentFix returns nothing while the
// latest GGA carries one.
bool isUsableFixQuality(int quality) { return quality >= 1 && quality <= 5; }

const char *timeSourceName(bool timeFromArrival) { return timeFromArrival ? "received" : "gnss"; }

NmeaParser::NmeaParser(bool strict, std::function<long long()> clock) : m_strict(strict), m_clock(std::move(clock)) {}

std::optional<NmeaMessage> NmeaParser::parseSentence(std::string_view text, bool strict)
{
    return parseTypedSentence(text, strict);
}

void NmeaParser::takeLine(std::string_view line, std::vector<NmeaMessage> &out)
{
    // A line longer than the buffer would have lost its head had it come in
    // smaller reads; it loses it here too, so the result never depends on
    // how the stream was cut into reads.
    if (line.size() > kMaxLineBytes) {
        m_droppedBytes += line.size() - kMaxLineBytes;
        line = line.substr(line.size() - kMaxLineBytes);
    }
    if (base::trimAscii(line).empty())
        return;
    if (auto message = parseSentence(line, m_strict)) {
        // Applied before the message is moved into the list, as its contents are gone from here
        // afterwards.
        apply(*message);
        out.push_back(std::move(*message));
    }
}

std::vector<NmeaMessage> NmeaParser::feed(std::span<const char> bytes)
{
    std::vector<NmeaMessage> out;
    if (bytes.empty())
        return out;
    const std::string_view in(bytes.data(), bytes.size());
    size_t start = 0;
    for (;;) {
        const size_t end = in.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            break;
        // A CR LF pair counts as one line end. When a read ends between the two, the LF opens the
        // next read as an empty line, which takeLine skips.
        const size_t next = in[end] == '\r' && end + 1 < in.size() && in[end + 1] == '\n' ? end + 2 : end + 1;
        // Only the first line of a read can continue an earlier one; start is above zero from then
        // on.
        if (start == 0 && !m_line.empty()) {
            // The unfinished line of earlier reads plus the head of this one,
            // cut to the buffer's size before it is joined.
            std::string_view head = in.substr(0, end);
            // A head that fills the buffer alone would push out all the earlier text anyway, so
            // that text is counted as dropped and not joined.
            if (head.size() >= kMaxLineBytes) {
                m_droppedBytes += m_line.size();
                m_line.clear();
            }
            m_line.append(head);
            std::string line = std::move(m_line);
            // A moved-from string has no specified content, so it is cleared before new text is
            // added.
            m_line.clear();
            takeLine(line, out);
        } else {
            takeLine(in.substr(start, end - start), out);
        }
        start = next;
    }
    std::string_view rest = in.substr(start);
    if (rest.size() > kMaxLineBytes) {
        m_droppedBytes += rest.size() - kMaxLineBytes;
        rest = rest.substr(rest.size() - kMaxLineBytes);
    }
    m_line.append(rest);
    // The tail is kept, not the head, matching the cut that takeLine makes.
    if (m_line.size() > kMaxLineBytes) {
        m_droppedBytes += m_line.size() - kMaxLineBytes;
        m_line.erase(0, m_line.size() - kMaxLineBytes);
    }
    return out;
}

void NmeaParser::apply(const NmeaMessage &message)
{
    // An empty field leaves the held value as it was, so a sentence that lacks a value does not
    // erase one given by another.
    auto keep = [](std::optional<double> &held, const std::optional<double> &value) {
        if (value)
            held = value;
    };
    if (const auto *gga = std::get_if<GgaData>(&message.data)) {
        keep(m_latitude, gga->latitude);
        keep(m_longitude, gga->longitude);
        // Set without keep, so a lost fix shows at once instead of hiding behind the last good
        // quality.
        m_held.quality = gga->quality;
        m_qualityUsable = isUsableFixQuality(gga->quality);
        m_ggaSeen = true;
        keep(m_held.hdop, gga->hdop);
        keep(m_held.satellitesUsed, gga->satellitesUsed);
        keep(m_held.heightAboveEllipsoid, gga->heightAboveEllipsoid);
        keep(m_held.altitudeMsl, gga->altitudeMsl);
        keep(m_timeOfDay, gga->timeOfDay);
    } else if (const auto *rmc = std::get_if<RmcData>(&message.data)) {
        m_rmcActive = rmc->active;
        m_rmcSeen = true;
        keep(m_latitude, rmc->latitude);
        keep(m_longitude, rmc->longitude);
        keep(m_held.speed, rmc->speedMps);
        keep(m_held.course, rmc->course);
        if (rmc->date) {
            m_date = rmc->date;
            // The time is stored with the date it came with, even when empty, so currentFix can
            // tell whether a later time of day has crossed midnight.
            m_dateTimeOfDay = rmc->timeOfDay;
        }
        keep(m_timeOfDay, rmc->timeOfDay);
    } else if (const auto *gsa = std::get_if<GsaData>(&message.data)) {
        m_held.fixType = gsa->fixType;
        keep(m_held.pdop, gsa->pdop);
        keep(m_held.hdop, gsa->hdop);
        keep(m_held.vdop, gsa->vdop);
    } else if (const auto *gsv = std::get_if<GsvData>(&message.data)) {
        keep(m_held.satellitesInView, gsv->satellitesInView);
    } else if (const auto *vtg = std::get_if<VtgData>(&message.data)) {
        keep(m_held.speed, vtg->speedMps);
        keep(m_held.course, vtg->courseTrue);
    }
    if (!message.talker.empty())
        m_held.talker = message.talker;
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day at the end. For 1970-01-01, y becomes
    // 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

} // namespace

std::optional<Fix> NmeaParser::currentFix() const
{
    if (!m_latitude || !m_longitude)
        return std::nullopt;
    // Each sentence type seen so far can veto: a good GGA with an inactive RMC gives no fix. With
    // only one of the two types seen, that one decides.
    if ((m_ggaSeen && !m_qualityUsable) || (m_rmcSeen && !m_rmcActive) || (!m_ggaSeen && !m_rmcSeen))
        return std::nullopt;
    // Exactly 0, 0 is treated as no position; a zero in just one of the two passes.
    if (*m_latitude == 0 && *m_longitude == 0)
        return std::nullopt;
    Fix fix = m_held;
    fix.latitude = *m_latitude;
    fix.longitude = *m_longitude;
    if (m_date && m_timeOfDay) {
        int64_t days = daysFromCivil(m_date->year, static_cast<unsigned>(m_date->month), static_cast<unsigned>(m_date->day));
        // The date comes with the RMC only; a time of day held from a later
        // GGA that has passed midnight belongs to the next day (and one from
        // a late sentence of the day before to the previous day).
        if (m_dateTimeOfDay) {
            // Half a day is the dividing line. An RMC at 86399 s followed by a GGA at 1 s differs
            // by 86398, so the day moves on by one.
            if (*m_dateTimeOfDay - *m_timeOfDay > 43200)
                ++days;
            else if (*m_timeOfDay - *m_dateTimeOfDay > 43200)
                --days;
        }
        fix.timeMs = days * 86400000 + static_cast<int64_t>(base::jsRound(*m_timeOfDay * 1000));
        fix.timeFromArrival = false;
    } else {
        fix.timeMs = m_clock();
        fix.timeFromArrival = true;
    }
    return fix;
}

void NmeaParser::reset()
{
    // The assignment below replaces the whole object, so the flag and the clock are taken out
    // first and handed to the new parser.
    const bool strict = m_strict;
    auto clock = std::move(m_clock);
    *this = NmeaParser(strict, std::move(clock));
}

} // namespace vesk::gnss
