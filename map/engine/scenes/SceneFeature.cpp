/*
 * Reads polygons from GeoJSON into SceneFeature records and answers questions about them: typed
 * property lookups and a point-in-polygon test. decodeGeoJsonScene parses the bytes and passes
 * features to readFeature, which sends each polygon's coordinates to readPolygon. Two kinds of
 * trouble are kept apart: an unusable element is skipped, while a type that is not text fails the
 * whole document and drops what was already collected. The lookups accept any of the three value
 * kinds, so callers need not know how a source stored a property.
 */
#include "map/engine/scenes/SceneFeature.h"

#include "base/BoundedJson.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace vesk::map::engine {

namespace {

// strtod in the C locale, so a decimal point is read the same under every
// user locale.
double readLeadingNumber(const std::string &text, bool &ok)
{
    // Created once, on first use, and kept for the life of the process; initialisation of a local
    // static is thread-safe. If creation fails, the plain strtod below is used.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    const char *begin = text.c_str();
    char *end = nullptr;
    const double value = cLocale ? strtod_l(begin, &end, cLocale) : std::strtod(begin, &end);
    // No character consumed means no number: "12.5 m" gives 12.5, while "abc" leaves `end` at the
    // start and sets ok to false.
    ok = end != begin;
    return value;
}

// Keeps numbers, flags and text. Null, arrays and objects are left out, so the lookups treat such
// keys as absent. Integers are stored as doubles.
SceneProperties readProperties(const nlohmann::json &value)
{
    SceneProperties out;
    if (!value.is_object())
        return out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const auto &v = it.value();
        if (v.is_number())
            out[it.key()] = v.get<double>();
        else if (v.is_boolean())
            out[it.key()] = v.get<bool>();
        else if (v.is_string())
            out[it.key()] = v.get<std::string>();
    }
    return out;
}

void readPolygon(const nlohmann::json &coordinates, const SceneProperties &properties, std::vector<SceneFeature> &out)
{
    if (!coordinates.is_array())
        return;
    SceneFeature feature;
    for (const auto &ringValue : coordinates) {
        std::vector<std::array<double, 2>> ring;
        if (ringValue.is_array()) {
            for (const auto &position : ringValue) {
                // Only the first two numbers of a position are used, so a height after them is
                // ignored.
                if (position.is_array() && position.size() >= 2 && position[0].is_number() && position[1].is_number())
                    ring.push_back({position[0].get<double>(), position[1].get<double>()});
            }
        }
        // GeoJSON repeats the first point at the end, while SceneFeature rings are open. The
        // repeat has to go before the size test: A, B, C, A becomes a valid triangle, but A, B, A
        // shrinks to two points and is dropped.
        if (ring.size() >= 2 && ring.front() == ring.back())
            ring.pop_back();
        if (ring.size() >= 3)
            feature.rings.push_back(std::move(ring));
    }
    // The properties are copied only for a polygon that kept a ring. Each part of a MultiPolygon
    // gets its own copy.
    if (!feature.rings.empty()) {
        feature.properties = properties;
        out.push_back(std::move(feature));
    }
}

// Reads member `key` as text: absent is empty, present but not text makes
// the document unreadable.
std::optional<std::string> typeOf(const nlohmann::json &object)
{
    const auto it = object.find("type");
    if (it == object.end())
        return std::string();
    if (!it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// False when the document is unreadable as a whole.
bool readFeature(const nlohmann::json &feature, std::vector<SceneFeature> &out)
{
    // True here means "skipped, carry on"; false is reserved for a geometry type that is not text.
    if (!feature.is_object())
        return true;
    const auto geometry = feature.find("geometry");
    if (geometry == feature.end() || !geometry->is_object())
        return true;
    // Checked before the coordinates are looked up, so a bad type fails the document even when the
    // geometry has no coordinates.
    const auto type = typeOf(*geometry);
    if (!type)
        return false;
    const auto props = feature.find("properties");
    const SceneProperties properties = props == feature.end() ? SceneProperties{} : readProperties(*props);
    const auto coordinates = geometry->find("coordinates");
    if (coordinates == geometry->end())
        return true;
    if (*type == "Polygon") {
        readPolygon(*coordinates, properties, out);
    } else if (*type == "MultiPolygon" && coordinates->is_array()) {
        for (const auto &polygon : *coordinates)
            readPolygon(polygon, properties, out);
    }
    return true;
}

} // namespace

bool SceneFeature::flag(const std::string &key) const
{
    const auto it = properties.find(key);
    if (it == properties.end())
        return false;
    if (const bool *b = std::get_if<bool>(&it->second))
        return *b;
    if (const double *d = std::get_if<double>(&it->second))
        return !(*d == 0.0);
    // With flag and number ruled out, text is the only kind left, so std::get cannot throw.
    const auto &text = std::get<std::string>(it->second);
    return text == "true" || text == "1";
}

double SceneFeature::number(const std::string &key, double fallback) const
{
    const auto it = properties.find(key);
    if (it == properties.end())
        return fallback;
    if (const bool *b = std::get_if<bool>(&it->second))
        return *b ? 1.0 : 0.0;
    if (const double *d = std::get_if<double>(&it->second))
        return *d;
    // Text goes through the locale-independent reader, so "3.5" gives 3.5 under every user locale
    // and text without a leading number gives the fallback.
    bool ok = false;
    const double value = readLeadingNumber(std::get<std::string>(it->second), ok);
    return ok ? value : fallback;
}

std::string SceneFeature::text(const std::string &key) const
{
    const auto it = properties.find(key);
    if (it == properties.end())
        return {};
    if (const auto *s = std::get_if<std::string>(&it->second))
        return *s;
    return {};
}

// Counts the edges crossed by a ray running east from the point. In a square from 0 to 10, the
// point (5, 5) crosses only the edge at x = 10 and is inside; a hole from 4 to 6 adds a crossing
// at x = 6 and puts it outside again. Ring direction does not matter.
bool SceneFeature::contains(double longitude, double latitude) const
{
    bool inside = false;
    for (const auto &ring : rings) {
        const size_t n = ring.size();
        // j trails i by one and starts at the last point, which supplies the closing edge that
        // open rings do not store.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const double xi = ring[i][0], yi = ring[i][1];
            const double xj = ring[j][0], yj = ring[j][1];
            // The strict comparison at both ends counts a vertex shared by two rising edges once.
            // It also skips horizontal edges, so the division never has yj equal to yi.
            if ((latitude < yi) != (latitude < yj) && longitude < (xj - xi) * (latitude - yi) / (yj - yi) + xi)
                inside = !inside;
        }
    }
    return inside;
}

std::optional<std::vector<SceneFeature>> decodeGeoJsonScene(std::span<const std::byte> bytes)
{
    const auto document =
        vesk::base::parseBoundedJson(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    if (!document || !document->is_object())
        return std::nullopt;
    const auto type = typeOf(*document);
    if (!type)
        return std::nullopt;
    std::vector<SceneFeature> out;
    if (*type == "FeatureCollection") {
        const auto features = document->find("features");
        if (features != document->end() && features->is_array()) {
            // One unreadable feature ends the read with nothing, including the polygons already
            // gathered in `out`.
            for (const auto &feature : *features)
                if (!readFeature(feature, out))
                    return std::nullopt;
        }
    } else if (*type == "Feature") {
        if (!readFeature(*document, out))
            return std::nullopt;
    }
    return out;
}

} // namespace vesk::map::engine
