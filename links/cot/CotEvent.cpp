/*
 * Turns received bytes into one Event, and answers questions about events and raw texts. parse
 * lets sniffFraming find the framing, hands the payload to the XML or the protobuf reader, and
 * passes the resulting message to classify, which tries chat, then delete, then detection; a
 * protobuf control message skips classify. A detection takes its scores from the viVU detail or,
 * failing that, from its remarks, and scoreOrigin records which for isDetection to use later. The
 * echo tests search the raw text and need no parse before them.
 */
#include "links/cot/CotEvent.h"

#include "base/AsciiText.h"
#include "base/JsNumber.h"
#include "links/cot/CotReader.h"
#include "links/cot/CotText.h"
#include "links/cot/CotTime.h"
#include "links/cot/TakProtocol.h"

#include <cmath>

namespace vesk::links::cot {

namespace {

using base::isAsciiDigit;
using base::isAsciiSpace;

constexpr std::string_view kOwnChatSource = "ZAD.F.VESK.";

// Whether `word` (lower case) stands at `at`, in any case.
bool wordAt(std::string_view text, size_t at, std::string_view word)
{
    if (at + word.size() > text.size())
        return false;
    for (size_t k = 0; k < word.size(); ++k) {
        // Just the text is lowered, so an upper-case letter in `word` would not match.
        if (base::lowerAscii(text[at + k]) != word[k])
            return false;
    }
    return true;
}

// The number after the first "<word>" (any case) that is followed by at
// least one colon or blank and then by a run of `digits` (digits, and
// points when `points` is set); when `percent` is set the run must end in
// "%". The run is returned without the sign; no value when nothing matches.
std::optional<std::string_view> labelledNumber(std::string_view text, std::string_view word, bool points, bool percent)
{
    size_t at = 0;
    while (at + word.size() <= text.size()) {
        if (!wordAt(text, at, word)) {
            ++at;
            continue;
        }
        size_t i = at + word.size();
        const size_t separatorBegin = i;
        while (i < text.size() && (text[i] == ':' || isAsciiSpace(text[i])))
            ++i;
        const size_t runBegin = i;
        while (i < text.size() && (isAsciiDigit(text[i]) || (points && text[i] == '.')))
            ++i;
        // The separator is required, so "conf85%" does not match. For "conf" with `percent` and
        // without `points`, "Conf: 85%" gives "85", while "conf: 8.5%" fails because the run stops
        // at the point.
        if (i > separatorBegin && runBegin > separatorBegin && i > runBegin && (!percent || (i < text.size() && text[i] == '%')))
            return text.substr(runBegin, i - runBegin);
        // The next occurrence cannot start inside the run just scanned.
        at = std::max(at + 1, i);
    }
    return std::nullopt;
}

// A decimal number (digits, a point, digits) at the very end of the text,
// blanks after it allowed.
std::optional<std::string_view> trailingDecimal(std::string_view text)
{
    size_t end = text.size();
    while (end > 0 && isAsciiSpace(text[end - 1]))
        --end;
    // Read backwards from the end: "person 0.87 " gives "0.87", while "person 7" and "person .5"
    // give nothing, as digits are needed on both sides of the point.
    size_t i = end;
    while (i > 0 && isAsciiDigit(text[i - 1]))
        --i;
    if (i == end || i == 0 || text[i - 1] != '.')
        return std::nullopt;
    const size_t point = i - 1;
    size_t begin = point;
    while (begin > 0 && isAsciiDigit(text[begin - 1]))
        --begin;
    if (begin == point)
        return std::nullopt;
    return text.substr(begin, end - begin);
}

bool placedOnEarth(double lat, double lon)
{
    if (!std::isfinite(lat) || !std::isfinite(lon))
        return false;
    // Exactly 0, 0 is taken as no position at all.
    if (lat == 0 && lon == 0)
        return false;
    return std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
}

std::optional<Event> classify(Message &&message, int64_t nowMs, bool &offEarth)
{
    Detail &detail = message.detail;
    if (startsWith(message.type, "b-t-f") || detail.isChat) {
        // A chat without text is dropped here and does not go on to become a detection.
        if (detail.remarks.empty())
            return std::nullopt;
        Chat chat;
        chat.uid = message.uid;
        // The sender's name comes from the chat detail, then from the contact callsign, then from
        // a fixed fallback.
        if (detail.isChat && !detail.chatSenderCallsign.empty())
            chat.senderCallsign = detail.chatSenderCallsign;
        else if (!message.callsign.empty())
            chat.senderCallsign = message.callsign;
        else
            chat.senderCallsign = "ATAK";
        chat.chatRoom = detail.isChat && !detail.chatRoom.empty() ? detail.chatRoom : "All Chat Rooms";
        chat.text = std::move(detail.remarks);
        chat.receivedAt = nowMs;
        chat.chatId = std::move(detail.chatId);
        chat.senderUid = std::move(detail.chatSenderUid);
        return chat;
    }
    // Ahead of the place test, so a delete without a usable position still goes through.
    if (startsWith(message.type, "t-x-d-d")) {
        if (detail.deletedUid.empty())
            return std::nullopt;
        return Delete{std::move(detail.deletedUid), nowMs};
    }
    if (!placedOnEarth(message.lat, message.lon)) {
        // Tells the caller of a position that is out of range or not finite; the plain 0, 0 is
        // dropped without setting the flag.
        offEarth = !(message.lat == 0 && message.lon == 0);
        return std::nullopt;
    }

    // Made in its place: a Detection is large, and the event is moved on
    // several times before it is folded in.
    std::optional<Event> event(std::in_place, std::in_place_type<Detection>);
    Detection &d = std::get<Detection>(*event);
    d.uid = normaliseVivuUid(message.uid);
    d.lat = message.lat;
    d.lon = message.lon;
    d.hae = message.hae;
    // The fallback is the uid as received, not the normalised one in d.uid.
    d.callsign = message.callsign.empty() ? message.uid : message.callsign;
    d.remarks = detail.remarks;
    if (detail.vivu) {
        const Vivu &vivu = *detail.vivu;
        d.thresholds = vivu.thresholds;
        d.tier = vivu.tier;
        d.source = vivu.source;
        d.mission = vivu.mission;
        d.media = vivu.media;
    }
    // The scores come from one source together: without a composite the viVU thermal and reid
    // values are not used, and the remarks supply the three.
    if (detail.vivu && detail.vivu->composite) {
        d.score = *detail.vivu->composite;
        d.thermal = detail.vivu->thermal;
        d.arcface = detail.vivu->reid;
        d.scoreOrigin = "vivu";
    } else {
        const RemarksScores scores = parseDetectionRemarks(d.remarks);
        d.score = scores.score;
        d.thermal = scores.thermal;
        d.arcface = scores.arcface;
        d.scoreOrigin = "remarks";
    }
    d.color = std::move(detail.color);
    // Must run before message.type is moved away two lines below.
    d.affiliation = affiliationName(message.type);
    d.receivedAt = nowMs;
    d.type = std::move(message.type);
    d.timeText = formatTimeIfPositive(message.time);
    d.timeAsReceived = std::move(message.timeText);
    d.startAsReceived = std::move(message.startText);
    d.placeUnreadable = message.placeUnreadable;
    d.staleText = std::move(message.staleText);
    d.how = std::move(message.how);
    // A value on the message itself wins over the one in its detail; the same holds for platform
    // and course.
    d.endpoint = !message.endpoint.empty() ? std::move(message.endpoint) : std::move(detail.endpoint);
    d.platform = !message.platform.empty() ? std::move(message.platform) : std::move(detail.platform);
    d.course = message.course ? message.course : detail.course;
    // Moves the ShapeDetail base that both types share in one step, leaving the other fields of
    // `d` as set above.
    static_cast<ShapeDetail &>(d) = std::move(static_cast<ShapeDetail &>(detail));
    d.fromVivu = detail.vivu.has_value();
    return event;
}

// The value of the uid attribute in the start tag of the first `event`
// element, when there is one.
std::optional<std::string_view> eventUid(std::string_view text)
{
    size_t at = 0;
    while ((at = text.find("<event", at)) != std::string_view::npos) {
        size_t i = at + 6;
        // Moved on before the test, so that `continue` searches past this hit.
        at = i;
        if (i < text.size() && !isAsciiSpace(text[i]) && text[i] != '>' && text[i] != '/')
            continue; // <events…> or similar: another element
        // Attributes: name, "=", a quoted value; up to the end of the tag.
        while (i < text.size()) {
            while (i < text.size() && isAsciiSpace(text[i]))
                ++i;
            // The tag ends here without a uid. Later event elements are not tried.
            if (i >= text.size() || text[i] == '>' || text[i] == '/')
                return std::nullopt;
            const size_t nameBegin = i;
            while (i < text.size() && text[i] != '=' && text[i] != '>' && !isAsciiSpace(text[i]))
                ++i;
            const std::string_view name = text.substr(nameBegin, i - nameBegin);
            while (i < text.size() && isAsciiSpace(text[i]))
                ++i;
            if (i >= text.size() || text[i] != '=')
                return std::nullopt;
            ++i;
            while (i < text.size() && isAsciiSpace(text[i]))
                ++i;
            if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
                return std::nullopt;
            const char quote = text[i++];
            const size_t close = text.find(quote, i);
            if (close == std::string_view::npos)
                return std::nullopt;
            if (name == "uid")
                return text.substr(i, close - i);
            // Jumps over the whole quoted value, so a '>' or a "uid=" inside it is not taken for
            // markup.
            i = close + 1;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

} // namespace

std::optional<Event> parse(std::string_view bytes, int64_t nowMs)
{
    bool offEarth = false;
    return parse(bytes, nowMs, offEarth);
}

std::optional<Event> parse(std::string_view bytes, int64_t nowMs, bool &offEarth)
{
    // Cleared first, so a value left from an earlier call does not survive an early return.
    offEarth = false;
    const Framing framing = sniffFraming(bytes);
    switch (framing.kind) {
    case FrameKind::None: return std::nullopt;
    case FrameKind::Xml: {
        std::optional<Message> message = parseXml(framing.payload);
        if (!message)
            return std::nullopt;
        return classify(std::move(*message), nowMs, offEarth);
    }
    case FrameKind::Protobuf: {
        TakProtocolMessage tak = parseTakProtocol(framing.payload);
        if (tak.error)
            return std::nullopt;
        // A message wins when the payload holds a control part too.
        if (tak.message)
            return classify(std::move(*tak.message), nowMs, offEarth);
        if (tak.control)
            return Control{tak.control->minProtoVersion, tak.control->maxProtoVersion, std::move(tak.control->contactUid), nowMs};
        return std::nullopt;
    }
    }
    return std::nullopt;
}

// Keeps four decimals: 0.87654 becomes 8765.4, then 8765, then 0.8765.
double round4(double x) { return base::jsRound(x * 10000) / 10000; }

RemarksScores parseDetectionRemarks(std::string_view remarks)
{
    RemarksScores out;
    auto number = [](std::optional<std::string_view> run) -> std::optional<double> {
        if (!run)
            return std::nullopt;
        return parseNumber(*run);
    };
    if (const auto arcface = number(labelledNumber(remarks, "arcface", true, false)))
        out.arcface = round4(*arcface);
    if (const auto thermal = number(labelledNumber(remarks, "thermal", true, false)))
        out.thermal = round4(*thermal);
    // The overall score is the first of these found: a "conf" percentage, the arcface value, a
    // decimal at the end of the text, else 1. "conf: 85%, arcface: 0.7" gives 0.85, and "person
    // 0.87654" gives 0.8765.
    if (const auto percent = number(labelledNumber(remarks, "conf", false, true))) {
        out.score = round4(*percent / 100);
    } else if (out.arcface) {
        out.score = *out.arcface;
    } else if (const auto tail = trailingDecimal(remarks)) {
        const auto value = parseNumber(*tail);
        out.score = value ? round4(*value) : 1.0;
    } else {
        out.score = 1;
    }
    return out;
}

std::string normaliseVivuUid(std::string_view uid)
{
    // Gives the prefix one spelling, because isDetection compares it with case: "VIVU-12" becomes
    // "viVU-12", while "vivux1" stays as it is.
    if (uid.size() > 4 && (uid[4] == '-' || uid[4] == '.') && wordAt(uid, 0, "vivu"))
        return "viVU" + std::string(uid.substr(4));
    return std::string(uid);
}

std::string affiliationName(std::string_view type)
{
    // The first two parts of the type split at "-".
    const size_t dash = type.find('-');
    if (dash == std::string_view::npos || type.substr(0, dash) != "a")
        return "unknown";
    std::string_view second = type.substr(dash + 1);
    // "a-f-G" leaves "f". With no second dash, find gives npos and substr keeps the rest. A part
    // longer than one letter counts as unknown.
    second = second.substr(0, second.find('-'));
    if (second.size() != 1)
        return "unknown";
    switch (second[0]) {
    case 'f': return "friend";
    case 'h': return "hostile";
    case 'n': return "neutral";
    default: return "unknown";
    }
}

bool isDetection(const Detection &d)
{
    if (d.fromVivu || d.scoreOrigin == "vivu")
        return true;
    // Relies on the spelling that normaliseVivuUid gave the uid in classify.
    if (startsWith(d.uid, "viVU-") || startsWith(d.uid, "viVU."))
        return true;
    const std::string lower = base::lowerAscii(d.remarks);
    // The colon or blank keeps words such as "confirmed" from making a plain remark a detection.
    for (std::string_view word : {"conf:", "conf ", "thermal:", "thermal ", "arcface:", "arcface "}) {
        if (contains(lower, word))
            return true;
    }
    return false;
}

bool isOwnEcho(std::string_view text)
{
    if (text.size() <= 5 || !contains(text, "<event"))
        return false;
    if (text.size() > 9) {
        // Reads the event's own uid instead of searching the text, so a peer's event that merely
        // links to a "VESK." uid is not taken for an echo.
        const auto uid = eventUid(text);
        if (uid && startsWith(*uid, "VESK."))
            return true;
    }
    return text.size() > 10 && contains(text, kOwnChatSource);
}

bool isEchoOf(std::string_view text, std::string_view uid)
{
    if (text.empty() || uid.empty() || text.size() <= 5 || !contains(text, "<event"))
        return false;
    // The closing quote keeps uid "A.1" from matching "A.12"; the ".obj." form catches uids built
    // on this one. This search also finds a uid attribute on an inner element.
    const std::string attribute = "uid=\"" + std::string(uid);
    return contains(text, attribute + "\"") || contains(text, attribute + ".obj.") ||
           contains(text, std::string(kOwnChatSource) + std::string(uid));
}

DetectionStyle affiliationColours(double score, std::string_view type, const std::optional<Thresholds> &thresholds)
{
    // Friends get the track style whatever their score or the thresholds.
    if (startsWith(type, "a-f"))
        return {"#3b82f6", "#1d4ed8", "track"};
    auto threshold = [&](const std::optional<double> Thresholds::*member, double fallback) {
        if (thresholds) {
            const std::optional<double> &value = (*thresholds).*member;
            // A missing or non-finite threshold falls back on its own, so one given value can
            // stand beside one default.
            if (value && std::isfinite(*value))
                return *value;
        }
        return fallback;
    };
    const double autoAlert = threshold(&Thresholds::autoalert, 0.85);
    const double review = threshold(&Thresholds::review, 0.6);
    // The limits are inclusive and the higher one is tested first. With the defaults, 0.85 is
    // "auto", 0.6 is "review" and 0.59 is "low"; a NaN score fails both tests and is "low".
    if (score >= autoAlert)
        return {"#ef4444", "#991b1b", "auto"};
    if (score >= review)
        return {"#f59e0b", "#92400e", "review"};
    return {"#64748b", "#334155", "low"};
}

} // namespace vesk::links::cot
