/*
 * Decides whether a received event may be used at all and whether a position report is current.
 * checkEvent picks its tests by the kind of event in the variant and returns the first refusal it
 * meets, position before text. checkLive is a separate step for detections and measures against
 * receivedAt, not the system clock, so the same report gets the same answer whenever it is asked.
 */
#include "links/cot/CotCheck.h"

#include "base/Utf8Text.h"
#include "links/cot/CotTime.h"

#include <cmath>
#include <initializer_list>
#include <optional>

namespace vesk::links::cot {

namespace {

bool placeOk(double lat, double lon)
{
    // The limits are inclusive: a pole and the 180° meridian pass.
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90.0 && std::fabs(lon) <= 180.0;
}

bool allUtf8(std::initializer_list<std::string_view> texts)
{
    for (std::string_view text : texts)
        if (!isValidUtf8(text))
            return false;
    return true;
}

// A given time text that reads: its value; a given one that does not: no
// value and `bad` set; an empty one: no value.
std::optional<int64_t> readGiven(const std::string &text, bool &bad)
{
    if (text.empty())
        return std::nullopt;
    std::optional<int64_t> ms = parseTime(text);
    if (!ms)
        bad = true;
    return ms;
}

} // namespace

bool isValidUtf8(std::string_view text) { return vesk::base::isValidUtf8(text); }

std::string shownText(std::string_view text, std::size_t maxBytes) { return std::string(base::utf8Prefix(text, maxBytes)); }

Refusal checkEvent(const Event &event)
{
    if (const auto *d = std::get_if<Detection>(&event)) {
        // The flag is needed beside the numbers, since the 0 held for an unreadable coordinate
        // would pass placeOk.
        if (d->placeUnreadable || !placeOk(d->lat, d->lon))
            return Refusal::Position;
        for (const auto &[lat, lon] : d->points)
            if (!placeOk(lat, lon))
                return Refusal::Position;
        if ((d->course && !std::isfinite(*d->course)) || (d->radius && !std::isfinite(*d->radius)))
            return Refusal::Position;
        if (!allUtf8({d->uid, d->type, d->callsign, d->remarks, d->endpoint, d->platform}))
            return Refusal::Text;
        return Refusal::None;
    }
    if (const auto *chat = std::get_if<Chat>(&event)) {
        if (!allUtf8({chat->uid, chat->senderCallsign, chat->chatRoom, chat->text, chat->chatId, chat->senderUid}))
            return Refusal::Text;
        return Refusal::None;
    }
    if (const auto *del = std::get_if<Delete>(&event)) {
        if (!isValidUtf8(del->uid))
            return Refusal::Text;
        return Refusal::None;
    }
    if (const auto *control = std::get_if<Control>(&event)) {
        if (!isValidUtf8(control->contactUid))
            return Refusal::Text;
    }
    return Refusal::None;
}

Refusal checkLive(const Detection &d)
{
    // readGiven sets this flag but does not clear it, so one flag gathers the result of the three
    // calls.
    bool bad = false;
    const std::optional<int64_t> time = readGiven(d.timeAsReceived, bad);
    const std::optional<int64_t> start = readGiven(d.startAsReceived, bad);
    const std::optional<int64_t> stale = readGiven(d.staleText, bad);
    if (bad)
        return Refusal::NotLive;
    const int64_t now = d.receivedAt;
    // A stale time equal to the receipt is already refused, while one equal to the report's own
    // time or start passes. Times that were not given are skipped.
    if (stale && (*stale <= now || (time && *stale < *time) || (start && *stale < *start)))
        return Refusal::NotLive;
    // Both ends are inclusive: received at 100,000,000, times from 13,600,000 to 103,600,000 pass.
    for (const std::optional<int64_t> &at : {time, start})
        if (at && (*at > now + kMaxAheadMs || *at < now - kMaxBehindMs))
            return Refusal::NotLive;
    return Refusal::None;
}

} // namespace vesk::links::cot
