/*
 * Writes simple point layers as GeoJSON text directly, without GDAL. isPlainPointSet decides
 * whether a set qualifies, and writePointsGeoJson runs it before producing anything, so its loop
 * can rely on the checked shape and types. Text gathers in one buffer that is handed to the
 * callback whenever it passes the size limit, and once more at the end.
 */
#include "gis/GeoJsonPoints.h"

#include "base/JsonText.h"
#include "base/Utf8Text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <variant>

namespace vesk::gis {

namespace {

// A threshold for handing over, not a cap: a piece exceeds it by up to the rest of the feature
// that crossed it.
constexpr std::size_t kPieceBytes = 1 << 20;

// The index a value of that field type holds (Value's alternatives).
std::size_t alternativeOf(FieldType type)
{
    switch (type) {
    case FieldType::Boolean: return 1;
    case FieldType::Integer: return 2;
    case FieldType::Double: return 3;
    default: return 4; // text and dates
    }
}

void appendEscaped(std::string &out, std::string_view text)
{
    out += '"';
    base::appendJsonStringBody(out, text);
    out += '"';
}

// The shortest text that reads back as the same double; a whole number gets
// ".0" so that a reader takes the field for a real-number field (and -0
// stays negative).
void appendDouble(std::string &out, double value)
{
    // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so the
    // conversion cannot run out of room.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, std::size_t(end - buffer));
    out += text;
    // 5 comes out as "5" and becomes "5.0", while "0.25" and "1e+30" already read as real numbers.
    if (text.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

void appendInteger(std::string &out, int64_t value)
{
    // The longest int64_t, -9223372036854775808, takes 20 characters.
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, std::size_t(end - buffer));
}

} // namespace

bool isStrictUtf8(std::string_view text) { return vesk::base::isValidUtf8(text); }

bool isPlainPointSet(const FeatureSet &set)
{
    if (set.kind != GeometryKind::Point || set.features.empty() || !isStrictUtf8(set.name))
        return false;
    for (const Field &field : set.fields)
        if (!isStrictUtf8(field.name))
            return false;
    for (const Feature &feature : set.features) {
        const Geometry &g = feature.geometry;
        if (g.kind != GeometryKind::Point || g.parts.size() != 1 || g.parts.front().size() != 1 || !g.polygons.empty())
            return false;
        const Coord &c = g.parts.front().front();
        // A NaN altitude means the point has none; a real altitude rules the set out because only
        // two coordinates are written.
        if (!std::isnan(c.alt) || !std::isfinite(c.lon) || !std::isfinite(c.lat))
            return false;
        // A feature may hold fewer values than there are fields; values beyond the last field are
        // ignored, here and in the writer alike.
        const std::size_t count = std::min(set.fields.size(), feature.values.size());
        for (std::size_t i = 0; i < count; ++i) {
            const Value &value = feature.values[i];
            // Null fits a field of any type, so it must be let through before the comparison of
            // alternatives, which it would fail.
            if (isNull(value))
                continue;
            if (value.index() != alternativeOf(set.fields[i].type))
                return false;
            if (const Text *text = std::get_if<Text>(&value); text && !isStrictUtf8(*text))
                return false;
        }
    }
    return true;
}

bool writePointsGeoJson(const FeatureSet &set, const std::function<bool(std::string_view)> &out)
{
    if (!isPlainPointSet(set))
        return false;
    // Escaping each name once here spares repeating it for every feature.
    std::vector<std::string> keys; // each field's name as a JSON key with its colon
    keys.reserve(set.fields.size());
    for (const Field &field : set.fields) {
        std::string key;
        appendEscaped(key, field.name);
        key += ':';
        keys.push_back(std::move(key));
    }
    std::string piece;
    // The extra 64 KiB lets the feature that crosses the threshold usually fit without the buffer
    // growing.
    piece.reserve(kPieceBytes + 64 * 1024);
    piece += R"({"type":"FeatureCollection","name":)";
    appendEscaped(piece, set.name);
    piece += R"(,"crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:OGC:1.3:CRS84"}},"features":[)";
    bool first = true;
    for (const Feature &feature : set.features) {
        piece += first ? "\n" : ",\n";
        first = false;
        piece += R"({"type":"Feature","properties":{)";
        // Fields past the end of a short value list get no key at all, which keeps a missing value
        // distinct from an explicit null.
        const std::size_t count = std::min(set.fields.size(), feature.values.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (i)
                piece += ',';
            piece += keys[i];
            const Value &value = feature.values[i];
            if (isNull(value))
                piece += "null";
            else if (const bool *b = std::get_if<bool>(&value))
                piece += *b ? "true" : "false";
            else if (const int64_t *n = std::get_if<int64_t>(&value))
                appendInteger(piece, *n);
            else if (const double *d = std::get_if<double>(&value))
                appendDouble(piece, *d);
            else
                appendEscaped(piece, std::get<Text>(value));
        }
        const Coord &c = feature.geometry.parts.front().front();
        piece += R"(},"geometry":{"type":"Point","coordinates":[)";
        appendDouble(piece, c.lon);
        piece += ',';
        appendDouble(piece, c.lat);
        piece += "]}}";
        // Checked only after a complete feature, so no piece ends inside one. The callback gets a
        // view of this buffer, which is cleared right afterwards, so it must use or copy the bytes
        // before returning.
        if (piece.size() >= kPieceBytes) {
            if (!out(piece))
                return false;
            piece.clear();
        }
    }
    // The closing text always goes out in a final call, even when the last feature has just
    // emptied the buffer.
    piece += "\n]}\n";
    return out(piece);
}

} // namespace vesk::gis
