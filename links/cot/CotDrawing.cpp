/*
 * Turns received detections into map drawings and map drawings into CoT event text. On the way in,
 * readDrawing lets isMapObject turn away contacts and detections, then picks the shape from the
 * type, the radius and the link points. On the way out, writeMapItem first prepares the times,
 * colours and escaped texts that the kinds share, then writes the elements of the one kind and
 * closes the event with a common tail. Colours pass through argbBits one way and hexToArgb the
 * other; a colour that cannot be read gives no value, and the callers choose the fallback.
 */
#include "links/cot/CotDrawing.h"

#include "base/AsciiText.h"
#include "base/JsNumber.h"
#include "base/Utf8Text.h"
#include "links/cot/CotText.h"
#include "links/cot/CotTime.h"
#include "links/cot/CotWriter.h"

#include <cmath>
#include <cstdio>

namespace vesk::links::cot {

namespace {

constexpr const char *kOrange = "#f97316";
constexpr double kYearMs = 31536000000.0;
constexpr size_t kMaxRemarksBytes = 2000;
constexpr size_t kMaxShapePoints = 400;

// The low 32 bits of the integer part of a decimal ARGB number.
std::optional<uint32_t> argbBits(std::string_view text)
{
    const std::optional<double> value = parseNumber(trim(text));
    if (!value)
        return std::nullopt;
    // fmod is exact, so this is the two's complement low word of the
    // truncated value whatever its size.
    double low = std::fmod(std::trunc(*value), 4294967296.0);
    // fmod keeps the sign, and a negative double must not be cast to an unsigned type. "-1"
    // becomes 4294967295, which is 0xFFFFFFFF, opaque white.
    if (low < 0)
        low += 4294967296.0;
    return static_cast<uint32_t>(low);
}

std::string hexColour(uint32_t rgb)
{
    // Room for "#", six digits and the terminating zero; the mask below keeps the number to six
    // digits.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%06x", static_cast<unsigned>(rgb & 0xFFFFFF));
    return buffer;
}

bool knownAffiliationAtom(std::string_view type)
{
    if (type.size() < 3 || !startsWith(type, "a-"))
        return false;
    const char c = type[2];
    return c == 'f' || c == 'h' || c == 'n' || c == 'u';
}

std::string pointText(const LatLon &p) { return base::jsToFixed(p.first, 7) + "," + base::jsToFixed(p.second, 7); }

} // namespace

std::optional<std::string> argbToHex(std::string_view argb)
{
    const auto bits = argbBits(argb);
    if (!bits)
        return std::nullopt;
    return hexColour(*bits);
}

std::optional<double> argbAlpha(std::string_view argb)
{
    const auto bits = argbBits(argb);
    if (!bits)
        return std::nullopt;
    return static_cast<double>(*bits >> 24) / 255.0;
}

std::optional<std::string> hexToArgb(std::string_view color, double opacity)
{
    if (!color.empty() && color[0] == '#')
        color.remove_prefix(1);
    std::string digits;
    if (color.size() == 3) {
        for (char c : color)
            digits.append(2, c);
    } else if (color.size() == 8) {
        // The first two digits are the alpha, which gives way to `opacity`.
        digits = color.substr(2);
    } else if (color.size() == 6) {
        digits = color;
    } else {
        return std::nullopt;
    }
    uint32_t rgb = 0;
    for (char c : digits) {
        const int v = base::hexValue(c);
        if (v < 0)
            return std::nullopt;
        rgb = rgb * 16 + static_cast<uint32_t>(v);
    }
    const double clamped = std::isnan(opacity) ? 0.0 : std::fmin(1.0, std::fmax(0.0, opacity));
    // Rounded, not cut: an opacity of 0.5 gives 127.5 and so 128.
    const auto alpha = static_cast<uint32_t>(std::lround(clamped * 255));
    // With the alpha in the top byte, opaque colours come out negative: "#f97316" at opacity 1 is
    // 0xFFF97316, written "-429290".
    const auto argb = static_cast<int32_t>((alpha << 24) | rgb);
    return std::to_string(argb);
}

std::string affiliationColour(std::string_view type)
{
    if (startsWith(type, "a-f"))
        return "#00b7ff";
    if (startsWith(type, "a-h"))
        return "#ff3b30";
    if (startsWith(type, "a-n"))
        return "#00c85a";
    if (startsWith(type, "a-u"))
        return "#ffd400";
    return kOrange;
}

bool isDrawingType(std::string_view type)
{
    return startsWith(type, "u-d-") || startsWith(type, "u-r-b-c-c") || startsWith(type, "b-m-r");
}

bool hasContactInfo(const Detection &d) { return !d.endpoint.empty() || !d.platform.empty(); }

bool isMapObject(const Detection &d)
{
    // Tested before the type, because a contact or a detection can have an "a-" type as well.
    if (hasContactInfo(d) || isDetection(d))
        return false;
    if (startsWith(d.uid, "VESK.uas."))
        return false;
    if (isDrawingType(d.type) || startsWith(d.type, "b-m-p"))
        return true;
    if (!startsWith(d.type, "a-"))
        return false;
    // An atom counts when its `how` says a person placed it; with two or more link points it is
    // not taken for a marker.
    return startsWith(d.how, "h-") && d.points.size() < 2;
}

std::optional<Drawing> readDrawing(const Detection &d)
{
    if (!isMapObject(d))
        return std::nullopt;
    Drawing out;
    out.id = d.uid;
    // classify puts the uid in place of a missing callsign, so a callsign equal to the uid means
    // that the object has no name.
    out.name = d.callsign == d.uid ? std::string() : d.callsign;
    out.remarks = d.remarks;
    out.strokeWeight = d.strokeWeight;

    std::optional<std::string> stroke;
    // A stroke colour that is given but unreadable does not fall back to `color`; it ends as
    // orange.
    if (d.strokeColor)
        stroke = argbToHex(*d.strokeColor);
    else if (d.color)
        stroke = argbToHex(*d.color);

    // Has to come before the point count: a circle usually needs no vertices, and a drawing type
    // with fewer than 2 points is refused below.
    if (d.radius && (startsWith(d.type, "u-d-c") || startsWith(d.type, "u-r-b-c-c"))) {
        out.kind = DrawingKind::Circle;
        out.points = {{d.lat, d.lon}};
        out.radius = *d.radius;
        out.color = stroke.value_or(kOrange);
        return out;
    }

    if (d.points.size() < 2) {
        // A line or area without its vertices cannot be drawn, and showing it as a marker would
        // misstate it.
        if (isDrawingType(d.type))
            return std::nullopt;
        out.kind = DrawingKind::Marker;
        out.points = {{d.lat, d.lon}};
        const std::optional<std::string> plain = d.color ? argbToHex(*d.color) : std::nullopt;
        // White on an atom of known affiliation is taken as no colour chosen: "a-h-G" with "-1" is
        // shown in the hostile red "#ff3b30".
        if (!plain || (knownAffiliationAtom(d.type) && *plain == "#ffffff"))
            out.color = affiliationColour(d.type);
        else
            out.color = *plain;
        return out;
    }

    const std::vector<LatLon> &points = d.points;
    // Four points are the least for a closed ring: a triangle and its first corner again. The ends
    // must be exactly equal.
    const bool closed =
        points.size() >= 4 && points.front().first == points.back().first && points.front().second == points.back().second;
    const std::optional<double> fillAlpha = d.fillColor ? argbAlpha(*d.fillColor) : std::nullopt;
    const double alpha = fillAlpha.value_or(0.0);
    // An open "u-d-f" shape is an area only if its fill can be seen; with no fill or a fully
    // transparent one it stays a line.
    const bool polygon = closed || startsWith(d.type, "u-d-r") || startsWith(d.type, "u-d-p") || (d.type == "u-d-f" && alpha > 0);
    out.kind = polygon ? DrawingKind::Polygon : DrawingKind::Line;
    out.points = points;
    // The repeated corner is dropped, since a polygon here is closed by its kind; writeMapItem
    // adds the corner again.
    if (polygon && closed)
        out.points.pop_back();
    out.color = stroke.value_or(kOrange);
    if (polygon && fillAlpha)
        out.fillOpacity = std::round(alpha * 100) / 100;
    return out;
}

std::vector<LatLon> decimatePoints(const std::vector<LatLon> &points, size_t maxCount)
{
    if (points.size() <= maxCount)
        return points;
    if (maxCount == 0)
        return {};
    // Handled apart because the span below divides by maxCount - 1.
    if (maxCount == 1)
        return {points.front()};
    std::vector<LatLon> out;
    out.reserve(maxCount);
    // Ten points cut to four give a span of 3 and the indexes 0, 3, 6 and 9. The span is above 1
    // here, so no index comes twice.
    const double span = static_cast<double>(points.size() - 1) / static_cast<double>(maxCount - 1);
    for (size_t i = 0; i < maxCount; ++i) {
        const auto index = static_cast<size_t>(std::llround(static_cast<double>(i) * span));
        out.push_back(points[std::min(index, points.size() - 1)]);
    }
    return out;
}

std::string writeMapItem(const Drawing &d, std::string_view parentUid, std::string_view parentCallsign, int64_t timeMs)
{
    if (d.points.empty())
        return {};
    const std::string time = formatTime(timeMs);
    const std::string stale = staleTimeText(timeMs, kYearMs / 1000);
    const std::string colour = d.color.empty() ? std::string(kOrange) : d.color;
    // A colour that hexToArgb cannot read is written as "-1", opaque white; an empty one has
    // become orange by now.
    const std::string argb = hexToArgb(colour, 1).value_or("-1");
    // Cut before escaping, so that the cut cannot fall inside an entity such as "&amp;". The
    // escaped text may therefore be longer than the limit.
    const std::string remarks =
        startsWith(d.remarks, "data:") ? std::string() : escapeXml(base::utf8Prefix(d.remarks, kMaxRemarksBytes));
    // A missing, zero, negative or NaN weight becomes 3.
    const double weightValue = d.strokeWeight && *d.strokeWeight > 0 ? *d.strokeWeight : 3.0;
    const std::string weight = base::jsToFixed(weightValue, 1);
    const std::string id = escapeXml(d.id);
    const std::string name = escapeXml(d.name);

    std::string out;
    // Values go out as they are, so callers escape them first. The views may point at temporaries
    // in the call, which live until the call returns.
    auto element = [&out](std::string_view name,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> attributes) {
        out += '<';
        out += name;
        for (const auto &[key, value] : attributes) {
            out += ' ';
            out += key;
            out += "=\"";
            out += value;
            out += '"';
        }
        out += "/>";
    };
    // Closes the detail and event elements, so it must be the last thing added for a kind.
    auto tail = [&] {
        element("link", {{"uid", escapeXml(parentUid)},
                         {"production_time", time},
                         {"type", "a-f-G-U-C-I"},
                         {"parent_callsign", escapeXml(parentCallsign)},
                         {"relation", "p-p"}});
        if (remarks.empty())
            out += "<remarks/>";
        else
            out += "<remarks>" + remarks + "</remarks>";
        out += d.extraDetail;
        out += "<archive/></detail></event>";
    };

    switch (d.kind) {
    case DrawingKind::Marker: {
        const LatLon &p = d.points.front();
        // This assigns `out` and would wipe elements added before it, so it comes first in each
        // kind.
        out = writeEvent(id, time, stale, "b-m-p-s-m", p.first, p.second);
        element("contact", {{"callsign", d.name.empty() ? std::string("VESK marker") : name}});
        element("color", {{"argb", argb}});
        element("usericon", {{"iconsetpath", "COT_MAPPING_SPOTMAP/b-m-p-s-m/" + argb}});
        tail();
        return out;
    }
    case DrawingKind::Line:
    case DrawingKind::Polygon: {
        if (d.points.size() < 2)
            return {};
        // Thinned before the ring is closed, so a polygon of 400 kept corners is written with 401
        // links.
        std::vector<LatLon> points = decimatePoints(d.points, kMaxShapePoints);
        double latSum = 0;
        double lonSum = 0;
        for (const LatLon &p : points) {
            latSum += p.first;
            lonSum += p.second;
        }
        // Counted before the first corner is repeated; otherwise that corner would weigh twice in
        // the centre.
        const auto count = static_cast<double>(points.size());
        const bool polygon = d.kind == DrawingKind::Polygon;
        if (polygon)
            points.push_back(points.front());
        out = writeEvent(id, time, stale, "u-d-f", latSum / count, lonSum / count);
        for (const LatLon &p : points)
            element("link", {{"point", pointText(p)}});
        element("strokeColor", {{"value", argb}});
        element("strokeWeight", {{"value", weight}});
        // A polygon without an opacity gets a light fill, and an unreadable colour gives "0",
        // fully transparent.
        if (polygon)
            element("fillColor", {{"value", hexToArgb(colour, d.fillOpacity.value_or(0.25)).value_or("0")}});
        element("contact", {{"callsign", name}});
        element("labels_on", {{"value", "true"}});
        tail();
        return out;
    }
    case DrawingKind::Circle: {
        const LatLon &p = d.points.front();
        const std::string radius = base::jsToFixed(d.radius, 1);
        out = writeEvent(id, time, stale, "u-d-c-c", p.first, p.second);
        out += "<shape>";
        // Equal axes make the ellipse a circle.
        element("ellipse", {{"major", radius}, {"minor", radius}, {"angle", "360"}});
        out += "</shape>";
        element("strokeColor", {{"value", argb}});
        element("strokeWeight", {{"value", weight}});
        // Unlike a polygon, a circle without an opacity is written with a transparent fill.
        element("fillColor", {{"value", hexToArgb(colour, d.fillOpacity.value_or(0)).value_or("0")}});
        element("contact", {{"callsign", name}});
        element("labels_on", {{"value", "true"}});
        tail();
        return out;
    }
    }
    return {};
}

} // namespace vesk::links::cot
