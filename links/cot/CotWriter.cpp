/*
 * Builds outgoing CoT events as one line of XML from plain records. The record writers share one
 * path: escape outside text, write the event start tag through eventHead and the position through
 * point, open detail, add its children, close both elements and take the text out of a Line. Line
 * checks neither nesting nor names, so the order of calls is what keeps the XML well formed.
 * writeEvent stops after the detail start tag and leaves the rest to its caller. The only state
 * kept between calls is randomHex's per-thread generator.
 */
#include "links/cot/CotWriter.h"

#include "base/JsNumber.h"
#include "base/MarkupText.h"
#include "links/cot/CotTime.h"

#include <cmath>
#include <limits>
#include <random>

namespace vesk::links::cot {

namespace {

constexpr std::string_view kFar = "9999999.0";

// Builds one line of XML. Values given to `attr` are written as they are;
// callers escape outside text first.
class Line {
public:
    Line &open(std::string_view name)
    {
        closeStartTag();
        m_text += '<';
        m_text += name;
        m_pendingStart = true;
        return *this;
    }
    // Valid only between open and the call that ends the start tag; later it would put the
    // attribute into the element's content. The value is copied at once, so a view of a temporary
    // in the same statement is fine.
    Line &attr(std::string_view name, std::string_view value)
    {
        m_text += ' ';
        m_text += name;
        m_text += "=\"";
        m_text += value;
        m_text += '"';
        return *this;
    }
    // Ends an element that has no children.
    Line &empty()
    {
        m_text += "/>";
        m_pendingStart = false;
        return *this;
    }
    // Text content; the element is closed with "/>" when it is empty.
    Line &textElement(std::string_view name, std::string_view content)
    {
        // Expects open to have been called for the same element, because name serves only for the
        // end tag here.
        if (content.empty())
            return empty();
        closeStartTag();
        m_text += content;
        return close(name);
    }
    Line &close(std::string_view name)
    {
        closeStartTag();
        m_text += "</";
        m_text += name;
        m_text += '>';
        return *this;
    }
    Line &raw(std::string_view text)
    {
        closeStartTag();
        m_text += text;
        return *this;
    }
    std::string take()
    {
        // Completes a start tag that is still pending, which is how writeEvent's text ends with a
        // whole detail tag. The text is moved out, so the Line is finished after this.
        closeStartTag();
        return std::move(m_text);
    }

private:
    void closeStartTag()
    {
        if (m_pendingStart) {
            m_text += '>';
            m_pendingStart = false;
        }
    }
    std::string m_text;
    // True from open until the start tag is ended; the '>' is held back because attributes or an
    // immediate "/>" may still follow.
    bool m_pendingStart = false;
};

std::string fixed(double value, int digits) { return base::jsToFixed(value, digits); }

// The test is on the raw text, so a blank but non-empty name is kept. The result is already
// escaped.
std::string orDefault(std::string_view text, std::string_view fallback) { return escapeXml(text.empty() ? fallback : text); }

int64_t saturatingAdd(int64_t a, double b)
{
    constexpr auto lo = std::numeric_limits<int64_t>::min();
    constexpr auto hi = std::numeric_limits<int64_t>::max();
    if (std::isnan(b))
        return a;
    // Serves the range tests. The largest int64_t rounds up to 2^63 as a double, so the upper test
    // needs >=, whereas -2^63 is exact and still in range. An infinite offset ends here as well.
    const double sum = static_cast<double>(a) + b;
    if (sum >= 0x1p63)
        return hi;
    if (sum < -0x1p63)
        return lo;
    // Exact in integers whenever the offset itself fits.
    if (std::fabs(b) < 0x1p62) {
        // Doubles hold all integers exactly only up to 2^53, so the sum above can lose low digits:
        // 9007199254740993 + 2 comes out there as 9007199254740994, here as 9007199254740995. The
        // limits are compared before adding because signed overflow is undefined.
        const auto offset = static_cast<int64_t>(b);
        if ((offset > 0 && a > hi - offset) || (offset < 0 && a < lo - offset))
            return offset > 0 ? hi : lo;
        return a + offset;
    }
    return static_cast<int64_t>(sum);
}

// The event start tag with the common head attributes.
Line &eventHead(Line &line, std::string_view escapedUid, std::string_view escapedType, std::string_view how,
                const std::string &time, const std::string &stale)
{
    return line.open("event")
        .attr("version", "2.0")
        .attr("uid", escapedUid)
        .attr("type", escapedType)
        .attr("how", how)
        .attr("time", time)
        .attr("start", time)
        .attr("stale", stale);
}

Line &point(Line &line, std::string_view lat, std::string_view lon, std::string_view hae)
{
    return line.open("point").attr("lat", lat).attr("lon", lon).attr("hae", hae).attr("ce", kFar).attr("le", kFar).empty();
}

void track(Line &line, const std::optional<double> &course, const std::optional<double> &speed)
{
    // One known value is enough for the element, and the other is written as zero: course 90
    // without a speed gives "90.0" and "0.00".
    if (!course && !speed)
        return;
    line.open("track").attr("course", fixed(course.value_or(0), 1)).attr("speed", fixed(speed.value_or(0), 2)).empty();
}

void battery(Line &line, const std::optional<int32_t> &value)
{
    // A charge of 0 is still a value and is written; only an absent one leaves the element out.
    if (value)
        line.open("status").attr("battery", std::to_string(*value)).empty();
}

} // namespace

// Apply it once per value: a second pass would escape the "&" of the entities made by the first.
std::string escapeXml(std::string_view text) { return base::escapeMarkup(text, true); }

std::string randomHex()
{
    // Seeded once per thread on first use, so threads share nothing and need no lock. Each digit
    // takes the low four bits of a fresh draw.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (char &c : out)
        c = digits[engine() & 0xF];
    return out;
}

std::string staleTimeText(int64_t timeMs, double staleSeconds)
{
    // Rounds to whole milliseconds before the add; formatTime then drops what is below a second.
    // With timeMs 1500, 0.5 s gives 2000 and prints second 2, but with 1499 it gives 1999 and
    // prints second 1.
    const double ms = std::isnan(staleSeconds) ? 0.0 : std::round(staleSeconds * 1000);
    return formatTime(saturatingAdd(timeMs, ms));
}

std::string writeChat(const OutgoingChat &chat, int64_t timeMs, std::string_view messageId)
{
    // The recipient uid alone decides between direct and room chat. For a direct chat id is that
    // uid and room the callsign, or the uid again when the callsign is empty; otherwise both are
    // the room name.
    const bool direct = !chat.recipientUid.empty();
    const std::string id = escapeXml(direct ? chat.recipientUid : chat.chatRoom);
    const std::string room =
        escapeXml(direct ? (chat.recipientCallsign.empty() ? chat.recipientUid : chat.recipientCallsign) : chat.chatRoom);
    const std::string sender = escapeXml(chat.senderUid);
    const std::string callsign = orDefault(chat.senderCallsign, "VESK");
    const std::string message = escapeXml(messageId);
    const std::string time = formatTime(timeMs);

    Line line;
    // The event uid joins parts that are already escaped: sender A, room R and message m1 give
    // GeoChat.A.R.m1.
    eventHead(line, "GeoChat." + sender + "." + id + "." + message, "b-t-f", "h-g-i-g-o", time,
              staleTimeText(timeMs, chat.staleSeconds));
    point(line, "0.0", "0.0", "0.0");
    line.open("detail");
    line.open("__chat")
        .attr("parent", "RootContactGroup")
        .attr("groupOwner", "false")
        .attr("messageId", message)
        .attr("chatroom", room)
        .attr("id", id)
        .attr("senderCallsign", callsign);
    line.open("chatgrp").attr("uid0", sender).attr("uid1", id).attr("id", id).empty();
    line.close("__chat");
    line.open("link").attr("uid", sender).attr("type", "a-f-G-U-C-I").attr("relation", "p-p").empty();
    // Stays open here: textElement on the next line adds the text and end tag, or ends it with
    // "/>" when the chat text is empty.
    line.open("remarks").attr("source", "ZAD.F.VESK." + sender).attr("to", id).attr("time", time);
    line.textElement("remarks", escapeXml(chat.text));
    line.open("__serverdestination").attr("destinations", "").empty();
    line.open("contact").attr("callsign", callsign).empty();
    line.close("detail").close("event");
    return line.take();
}

std::string writeMarker(const MarkerReport &marker, int64_t timeMs)
{
    Line line;
    eventHead(line, escapeXml(marker.uid), orDefault(marker.type, "a-f-G"), "h-g-i-g-o", formatTime(timeMs),
              staleTimeText(timeMs, marker.staleSeconds));
    point(line, fixed(marker.lat, 7), fixed(marker.lon, 7), "0.0");
    line.open("detail");
    line.open("contact").attr("callsign", orDefault(marker.callsign, "VESK marker")).empty();
    // Without this test an empty text would still produce an empty remarks element.
    if (!marker.remarks.empty())
        line.open("remarks").textElement("remarks", escapeXml(marker.remarks));
    line.close("detail").close("event");
    return line.take();
}

std::string writeSelf(const SelfReport &self, int64_t timeMs)
{
    const std::string callsign = orDefault(self.callsign, "VESK");
    Line line;
    eventHead(line, escapeXml(self.uid), "a-f-G-U-C-I", "m-g", formatTime(timeMs), staleTimeText(timeMs, self.staleSeconds));
    point(line, fixed(self.lat, 7), fixed(self.lon, 7), fixed(self.hae, 1));
    line.open("detail");
    // The endpoint decides two things: whether contact carries it, and whether the uid element is
    // written at all.
    if (!self.endpoint.empty()) {
        line.open("contact").attr("callsign", callsign).attr("endpoint", escapeXml(self.endpoint)).empty();
        line.open("uid").attr("Droid", callsign).empty();
    } else {
        line.open("contact").attr("callsign", callsign).empty();
    }
    line.open("__group").attr("name", escapeXml(self.team)).attr("role", escapeXml(self.role)).empty();
    battery(line, self.battery);
    if (self.takv) {
        line.open("takv")
            .attr("device", escapeXml(self.takv->device))
            .attr("platform", escapeXml(self.takv->platform))
            .attr("os", escapeXml(self.takv->os))
            .attr("version", escapeXml(self.takv->version))
            .empty();
    }
    track(line, self.course, self.speed);
    line.open("precisionlocation").attr("altsrc", "GPS").attr("geopointsrc", "GPS").empty();
    line.open("remarks").textElement("remarks", "QUORVALE");
    line.close("detail").close("event");
    return line.take();
}

std::string writeSpi(const SpiReport &spi, int64_t timeMs)
{
    Line line;
    eventHead(line, escapeXml(spi.uid), "b-m-p-s-p-i", "m-g", formatTime(timeMs), staleTimeText(timeMs, spi.staleSeconds));
    point(line, fixed(spi.lat, 7), fixed(spi.lon, 7), fixed(spi.hae, 1));
    line.open("detail");
    line.open("contact").attr("callsign", orDefault(spi.callsign, "SPI")).empty();
    // Names the item this point belongs to; both values are written even when empty.
    line.open("link").attr("uid", escapeXml(spi.linkUid)).attr("type", escapeXml(spi.linkType)).attr("relation", "p-p").empty();
    line.open("precisionlocation").attr("altsrc", "DTED0").attr("geopointsrc", "Calc").empty();
    line.close("detail").close("event");
    return line.take();
}

std::string writeSensor(const SensorReport &sensor, int64_t timeMs)
{
    Line line;
    eventHead(line, escapeXml(sensor.uid), escapeXml(sensor.type), "m-g", formatTime(timeMs),
              staleTimeText(timeMs, sensor.staleSeconds));
    point(line, fixed(sensor.lat, 7), fixed(sensor.lon, 7), fixed(sensor.hae, 1));
    line.open("detail");
    line.open("contact").attr("callsign", orDefault(sensor.callsign, "UAS")).empty();
    track(line, sensor.course, sensor.speed);
    // Without a view the whole element is left out. Angles keep one decimal and the range none, so
    // 1234.6 is written as 1235.
    if (sensor.sensor) {
        const SensorView &view = *sensor.sensor;
        line.open("sensor")
            .attr("azimuth", fixed(view.azimuth, 1))
            .attr("elevation", fixed(view.elevation, 1))
            .attr("roll", fixed(view.roll, 1))
            .attr("fov", fixed(view.fov, 1))
            .attr("vfov", fixed(view.vfov, 1))
            .attr("range", fixed(view.range, 0))
            .attr("north", "0")
            .attr("model", orDefault(view.model, "Camera"))
            .attr("type", "r-e")
            .attr("version", "0.6")
            .attr("displayMagneticReference", "0")
            .attr("hideFov", "false")
            .empty();
    }
    if (!sensor.videoUrl.empty())
        line.open("__video").attr("url", escapeXml(sensor.videoUrl)).empty();
    battery(line, sensor.battery);
    line.open("precisionlocation").attr("altsrc", "GPS").attr("geopointsrc", "GPS").empty();
    if (!sensor.remarks.empty())
        line.open("remarks").textElement("remarks", escapeXml(sensor.remarks));
    line.close("detail").close("event");
    return line.take();
}

std::string writeDelete(std::string_view uid, int64_t timeMs, std::string_view itemId)
{
    // Used twice: the event gets a uid of its own, such as m1.delete for m1, while the link names
    // the item to remove.
    const std::string target = escapeXml(uid);
    Line line;
    eventHead(line, target + ".delete", "t-x-d-d", "h-g-i-g-o", formatTime(timeMs), staleTimeText(timeMs, 20));
    point(line, "0.0", "0.0", "0.0");
    line.open("detail");
    line.open("link").attr("uid", target).attr("relation", "none").attr("type", "none").empty();
    line.open("__forcedelete").empty();
    if (!itemId.empty())
        line.open("__vesk").attr("v", "1").attr("del", escapeXml(itemId)).empty();
    line.close("detail").close("event");
    return line.take();
}

std::string writeEvent(std::string_view uid, std::string_view timeText, std::string_view staleText, std::string_view type,
                       double lat, double lon)
{
    Line line;
    // Same attributes in the same order as eventHead, but with times given as finished text, so a
    // change to the common head must be made in both places.
    line.open("event")
        .attr("version", "2.0")
        .attr("uid", uid)
        .attr("type", type)
        .attr("how", "h-g-i-g-o")
        .attr("time", timeText)
        .attr("start", timeText)
        .attr("stale", staleText);
    point(line, fixed(lat, 7), fixed(lon, 7), "0.0");
    line.open("detail");
    return line.take();
}

} // namespace vesk::links::cot
