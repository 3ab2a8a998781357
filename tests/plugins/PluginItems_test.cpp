/*
 * Checks how an item written by a script becomes a stored record, how a patch is laid over an
 * existing record, and how a stored record is read back in script form. Two helpers run
 * parsePluginItem with a fixed id and clock; one gives back the error text, the other the record.
 * Results are compared with exact strings and JSON values, so the wording of a refusal and the
 * names of the stored keys are pinned here. A null existing pointer means a new item; otherwise it
 * points to the record being patched.
 */
#include "plugins/api/PluginItems.h"

#include <gtest/gtest.h>

using namespace vesk::plugins;
using json = nlohmann::json;

namespace {

// Passed in as the clock, so time stamps can be compared exactly. It differs from the small stamps
// used as input (1, 5, 10, 20), so a stamp copied from the input cannot pass for it. The value
// does not fit in 32 bits.
constexpr std::int64_t kNow = 1700000000000;

// Turns both outcomes into text: an item that is let through shows up as a mismatch with
// "(accepted)", and error() is read only after a failed parse.
std::string refusal(const json &item, const json *existing = nullptr)
{
    const auto record = parsePluginItem(item, existing, "id-1", kNow);
    return record.ok() ? std::string("(accepted)") : record.error();
}

json accepted(const json &item, const json *existing = nullptr)
{
    const auto record = parsePluginItem(item, existing, "id-1", kNow);
    // EXPECT and not ASSERT, because the ASSERT macros need a function returning void. After a
    // failure the test goes on with what valueOrDefault gives.
    EXPECT_TRUE(record.ok()) << item.dump() << ": " << record.error();
    return record.valueOrDefault();
}

// Counts copies of the whole string, not bytes: 101 copies of the two-byte letter used below make
// 202 bytes. That name is refused while 200 single-byte letters pass, so the length that counts is
// the one in bytes.
std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

// These are all new items, as no existing record is passed. Where an item has several faults, the
// expected text belongs to the check that runs first: a bad kind wins over a bad name, and an
// unknown kind over missing coordinates. Without a kind, points make the item a line, and an item
// with neither is judged as a point.
TEST(PluginItems, RefusalsNameTheFirstProblemInTheirFixedOrder)
{
    // 100001 valid pairs, so that only their number can be wrong. Too many points are answered
    // with the same message as too few.
    const json manyPoints = [] {
        json a = json::array();
        for (int i = 0; i < 100001; ++i)
            a.push_back(json::array({1.0, 2.0}));
        return a;
    }();
    const struct {
        // In a braced list, nlohmann::json makes an object when every element is an array of two
        // whose first part is a string, and an array otherwise. Where that guess would be wrong or
        // unclear, json::array() or json::object() is written out.
        json item;
        const char *message;
    } cases[] = {
        {json::array(), "an item must be an object"},
        {"text", "an item must be an object"},
        {json::object(), "a point needs lat and lon in range"},
        {{{"kind", "line"}}, "a line or area needs points: [[lat, lon], ...]"},
        {{{"kind", "polygon"}, {"lat", 1}, {"lon", 2}}, "kind must be point, line, area or circle"},
        {{{"kind", "Point"}}, "kind must be point, line, area or circle"},
        // The kind is checked before the name, the name before the geometry.
        {{{"kind", "x"}, {"name", 5}}, "kind must be point, line, area or circle"},
        {{{"name", nullptr}, {"lat", 1}, {"lon", 2}}, "name must be text of at most 200 characters"},
        {{{"name", repeat("a", 201)}, {"lat", 1}, {"lon", 2}}, "name must be text of at most 200 characters"},
        {{{"name", repeat("\xc3\xa9", 101)}, {"lat", 1}, {"lon", 2}}, "name must be text of at most 200 characters"},
        {{{"notes", repeat("n", 20001)}, {"lat", 1}, {"lon", 2}}, "notes must be text of at most 20000 characters"},
        {{{"colour", "#EF444"}, {"lat", 1}, {"lon", 2}}, "colour must look like #RRGGBB"},
        {{{"colour", "red"}, {"lat", 1}, {"lon", 2}}, "colour must look like #RRGGBB"},
        {{{"colour", "#EF4444\n"}, {"lat", 1}, {"lon", 2}}, "colour must look like #RRGGBB"},
        {{{"colour", "#GG4444"}, {"lat", 1}, {"lon", 2}}, "colour must look like #RRGGBB"},
        {{{"symbol", repeat("s", 65)}, {"lat", 1}, {"lon", 2}}, "symbol must be a symbol name"},
        {{{"symbol", 3}, {"lat", 1}, {"lon", 2}}, "symbol must be a symbol name"},
        {{{"lat", 91}, {"lon", 0}}, "a point needs lat and lon in range"},
        {{{"lat", 0}, {"lon", -180.5}}, "a point needs lat and lon in range"},
        {{{"lat", "45"}, {"lon", 0}}, "a point needs lat and lon in range"},
        {{{"lat", 45}}, "a point needs lat and lon in range"},
        {{{"lon", 45}}, "a point needs lat and lon in range"},
        {{{"kind", "line"}, {"points", "1,2"}}, "a line or area needs points: [[lat, lon], ...]"},
        {{{"kind", "line"}, {"points", json::array()}}, "a line needs at least 2 points"},
        {{{"kind", "area"}, {"points", {{1, 2}, {3, 4}}}}, "an area needs at least 3 points"},
        {{{"points", {{1, 2}, {3}}}}, "every point must be [lat, lon] in range"},
        {{{"points", {{1, 2}, {"3", "4"}}}}, "every point must be [lat, lon] in range"},
        {{{"points", {{1, 2}, {95, 4}}}}, "every point must be [lat, lon] in range"},
        {{{"points", manyPoints}}, "a line needs at least 2 points"},
        {{{"kind", "circle"}, {"lat", 1}, {"lon", 2}}, "a circle needs a radius in metres"},
        {{{"kind", "circle"}, {"lat", 1}, {"lon", 2}, {"radius", 0}}, "radius must be a number of metres above 0"},
        {{{"kind", "circle"}, {"lat", 1}, {"lon", 2}, {"radius", "50"}}, "radius must be a number of metres above 0"},
        {{{"notes", 5}, {"lat", 1}, {"lon", 2}}, "notes must be text of at most 20000 characters"},
        {{{"colour", nullptr}, {"lat", 1}, {"lon", 2}}, "colour must look like #RRGGBB"},
        {{{"name", json::array()}, {"lat", 1}, {"lon", 2}}, "name must be text of at most 200 characters"},
        {{{"lat", true}, {"lon", 2}}, "a point needs lat and lon in range"},
        {{{"lat", 1}, {"lon", json::object()}}, "a point needs lat and lon in range"},
        {{{"kind", "circle"}, {"lat", 1}, {"lon", 2}, {"radius", -3}}, "radius must be a number of metres above 0"},
        {{{"lat", 1}, {"lon", 2}, {"fields", "sar"}}, "fields must be an object of sar and clue blocks"},
        {{{"lat", 1}, {"lon", 2}, {"fields", {{"clue", {{"time", json::array({1})}}}}}},
         "fields.clue.time must be text of at most 500 characters, a number or null"},
        {{{"lat", 1}, {"lon", 2}, {"fields", nullptr}}, "fields must be an object of sar and clue blocks"},
        {{{"lat", 1}, {"lon", 2}, {"fields", {{"other", json::object()}}}}, "fields.other is not a field block; use sar or clue"},
        {{{"lat", 1}, {"lon", 2}, {"fields", {{"sar", 1}}}}, "fields.sar must be an object"},
        // "clue" comes before "sar" in byte order.
        {{{"lat", 1}, {"lon", 2}, {"fields", {{"sar", {{"Foo", 1}}}, {"clue", {{"bar", 2}}}}}},
         "fields.clue.bar is not a known field"},
        {{{"lat", 1}, {"lon", 2}, {"fields", {{"sar", {{"status", 1}}}}}}, "fields.sar.status is not a known field"},
        {{{"lat", 1}, {"lon", 2}, {"fields", {{"sar", {{"Status", true}}}}}},
         "fields.sar.Status must be text of at most 500 characters, a number or null"},
        {{{"lat", 1}, {"lon", 2}, {"fields", {{"sar", {{"Status", repeat("x", 501)}}}}}},
         "fields.sar.Status must be text of at most 500 characters, a number or null"},
    };
    // The message is only built on failure, and the dump is cut to 120 characters because the case
    // with 100001 points alone would print about a million.
    for (const auto &c : cases)
        EXPECT_EQ(refusal(c.item), c.message) << c.item.dump().substr(0, 120);
}

// Covers what is written when a script leaves keys out, and which keys it cannot set itself.
TEST(PluginItems, NewItemsGetTheirStoredFormAndDefaults)
{
    // Latitude 90, longitude -180 and a name of 200 letters are the last values still accepted, so
    // those limits are inclusive. The type, id, createdAt and extra keys try to get past the
    // parser.
    const json point = accepted({{"lat", 90},
                                 {"lon", -180},
                                 {"name", repeat("a", 200)},
                                 {"type", "circle"},
                                 {"id", "forged"},
                                 {"createdAt", 5},
                                 {"extra", 1}});
    EXPECT_EQ(point["id"], "id-1");
    // The script's "type" is ignored. The kind, here a point because lat and lon are given,
    // decides the stored type.
    EXPECT_EQ(point["type"], "marker");
    // Scripts say lon, records say lng, and the pair is nested under latlng.
    EXPECT_EQ(point["latlng"], (json{{"lat", 90.0}, {"lng", -180.0}}));
    EXPECT_EQ(point["pinIcon"], "pt_dot");
    EXPECT_EQ(point["color"], "#EF4444");
    EXPECT_EQ(point["createdAt"], kNow);
    EXPECT_EQ(point["updatedAt"], kNow);
    EXPECT_FALSE(point.contains("extra"));

    // The three points use the three accepted spellings: a pair, lat with lng, and lat with lon.
    // They must all end up in the same stored form.
    const json area = accepted({{"kind", "area"},
                                {"points", {{1, 2}, {{"lat", 3}, {"lng", 4}}, {{"lat", 5}, {"lon", 6}}}},
                                {"colour", "#ef4444"},
                                {"symbol", ""}});
    EXPECT_EQ(area["type"], "polygon");
    // The case of the hex digits is kept, not normalised.
    EXPECT_EQ(area["color"], "#ef4444");
    // An empty symbol that was named is stored as it is; the pt_dot default is for a point that
    // names none.
    EXPECT_EQ(area["pinIcon"], "");
    EXPECT_EQ(area["latlngs"], (json{{{"lat", 1.0}, {"lng", 2.0}}, {{"lat", 3.0}, {"lng", 4.0}}, {{"lat", 5.0}, {"lng", 6.0}}}));
    // A third number in a point does not make it invalid.
    const json line = accepted({{"points", {{1, 2, 300}, {3, 4}}}});
    EXPECT_EQ(line["type"], "line");
    EXPECT_FALSE(line.contains("pinIcon"));

    // Goes through both directions: parsed to a record, then read back as a script item.
    const json circle = accepted({{"kind", "circle"}, {"lat", 10}, {"lon", 20}, {"radius", 250}});
    const json read = toPluginItem(circle);
    EXPECT_EQ(read["kind"], "circle");
    EXPECT_EQ(read["type"], "circle");
    EXPECT_EQ(read["lat"], 10.0);
    EXPECT_EQ(read["radius"], 250.0);
    // Needed beside the comparison above, since json treats the integer 250 and 250.0 as equal.
    // The radius was given as an integer and must be stored as a float.
    EXPECT_TRUE(read["radius"].is_number_float());
}

TEST(PluginItems, PatchesChangeOnlyWhatTheyName)
{
    // "track" is a stored type that scripts have no kind for, and "Secret" is a field they do not
    // know. Both must survive patches that don't touch them.
    const json stored{{"id", "s1"},
                      {"type", "track"},
                      {"name", "Old"},
                      {"color", "#112233"},
                      {"latlngs", {{{"lat", 1}, {"lng", 2}}, {{"lat", 3}, {"lng", 4}}}},
                      {"sar", {{"Priority", "High"}, {"Secret", "kept"}}},
                      {"createdAt", 10},
                      {"updatedAt", 20}};
    // A track stays a track; fields merge; unknown stored fields stay.
    const json a = accepted({{"name", "New"}, {"fields", {{"sar", {{"Status", "Assigned"}}}}}, {"updatedAt", 1}}, &stored);
    EXPECT_EQ(a["type"], "track");
    EXPECT_EQ(a["name"], "New");
    EXPECT_EQ(a["latlngs"], stored["latlngs"]);
    // Merging goes field by field: Status is added beside Priority instead of replacing the whole
    // block.
    EXPECT_EQ(a["sar"], (json{{"Priority", "High"}, {"Secret", "kept"}, {"Status", "Assigned"}}));
    EXPECT_EQ(a["createdAt"], 10);
    // The clock wins over the updatedAt of 1 in the patch, while createdAt stays at the stored 10.
    EXPECT_EQ(a["updatedAt"], kNow);
    // Secret is kept in the record but left out of what the script reads.
    EXPECT_EQ(toPluginItem(a)["fields"], (json{{"sar", {{"Priority", "High"}, {"Status", "Assigned"}}}}));

    // Removing the last known field keeps the block only for the unknown one.
    const json b = accepted({{"fields", {{"sar", {{"Priority", nullptr}}}}}}, &stored);
    EXPECT_EQ(b["sar"], (json{{"Secret", "kept"}}));
    // With only Secret left there is nothing to show, so the key is missing altogether, not an
    // empty object.
    EXPECT_FALSE(toPluginItem(b).contains("fields"));
    // A null for the whole block removes it with its unknown fields, unlike a null for one field.
    const json c = accepted({{"fields", {{"sar", nullptr}}}}, &stored);
    EXPECT_FALSE(c.contains("sar"));

    // A line turned into an area becomes a polygon; into a point, a marker.
    const json d = accepted({{"kind", "area"}, {"points", {{1, 1}, {2, 2}, {3, 3}}}}, &stored);
    EXPECT_EQ(d["type"], "polygon");
    const json e = accepted({{"kind", "point"}, {"lat", 5}, {"lon", 6}}, &stored);
    EXPECT_EQ(e["type"], "marker");
    EXPECT_FALSE(e.contains("latlngs"));
    // The stored track had no pinIcon, so the new point gets the default.
    EXPECT_EQ(e["pinIcon"], "pt_dot");

    // A patch with points on a stored point keeps the point.
    const json point{{"id", "p"}, {"latlng", {{"lat", 1}, {"lng", 2}}}, {"pinIcon", "flag"}};
    // For a new item, points alone would mean a line. In a patch the stored kind holds unless
    // "kind" is named, so the points are ignored, not refused.
    const json f = accepted({{"points", {{1, 2}, {3, 4}}}}, &point);
    EXPECT_EQ(f["latlng"], point["latlng"]);
    EXPECT_FALSE(f.contains("latlngs"));
    // The missing lon is not filled in from the stored 2; a position changes as a pair or not at
    // all.
    EXPECT_EQ(refusal({{"lat", 3}}, &point), "a point needs lat and lon in range");

    // A circle's name alone keeps centre and radius.
    const json circle{{"id", "c"}, {"type", "circle"}, {"latlng", {{"lat", 1}, {"lng", 2}}}, {"radius", 80.0}};
    // A new circle without a radius is refused; here the stored one is used.
    const json g = accepted({{"name", "Ring"}}, &circle);
    EXPECT_EQ(g["radius"], 80.0);
    EXPECT_EQ(g["latlng"], circle["latlng"]);
    // A failed patch leaves the stored record untouched (it is a copy).
    EXPECT_EQ(refusal({{"name", "x"}, {"colour", "bad"}}, &circle), "colour must look like #RRGGBB");
    EXPECT_FALSE(circle.contains("name"));
}

TEST(PluginItems, StoredRecordsReadAsScriptItems)
{
    // The kind follows from the stored type and sometimes the number of points: freedraw with two
    // points is a line, with three an area, while measure stays a line with three. The type circle
    // wins over any latlngs. A record that is not even an object still reads as a point.
    const struct {
        json record;
        const char *kind;
    } kinds[] = {
        {{{"type", "freehand-area"}, {"latlngs", {{1, 2}}}}, "area"},
        {{{"type", "freedraw"}, {"latlngs", {{1, 2}, {3, 4}}}}, "line"},
        {{{"type", "freedraw"}, {"latlngs", {{1, 2}, {3, 4}, {5, 6}}}}, "area"},
        {{{"type", "measure"}, {"latlngs", {{1, 2}, {3, 4}, {5, 6}}}}, "line"},
        {{{"type", "circle"}, {"latlngs", {{1, 2}, {3, 4}, {5, 6}}}}, "circle"},
        {{{"latlng", {"a", "b"}}}, "point"},
        {json::array(), "point"},
    };
    for (const auto &k : kinds)
        EXPECT_EQ(toPluginItem(k.record)["kind"], k.kind) << k.record.dump();

    // A damaged record is read as far as it goes: the numeric id becomes text, and the position
    // made of strings is left out instead of failing the read.
    const json item = toPluginItem({{"id", 42},
                                    {"latlng", {"a", "b"}},
                                    {"pinIcon", ""},
                                    {"clue", {{"foundBy", "Ann"}, {"time", 5}, {"bogus", "x"}, {"location", true}}},
                                    {"updatedAt", 99}});
    // Whole objects are compared, so an unexpected key fails too. There is no lat, lon, symbol or
    // createdAt, and of the clue block only foundBy and time remain.
    EXPECT_EQ(item, (json{{"id", "42"},
                          {"kind", "point"},
                          {"type", "marker"},
                          {"name", ""},
                          {"notes", ""},
                          {"colour", "#EF4444"},
                          {"fields", {{"clue", {{"foundBy", "Ann"}, {"time", 5}}}}},
                          {"updatedAt", 99}}));
    // The entry "bad" is skipped, so three stored entries give two points.
    const json line = toPluginItem({{"id", "l"}, {"type", "route"}, {"latlngs", {{{"lat", 1}, {"lng", 2}}, "bad", {3, 4}}}});
    EXPECT_EQ(line["points"], (json{{1.0, 2.0}, {3.0, 4.0}}));
    EXPECT_EQ(line["type"], "route");
    EXPECT_EQ(itemIdText(1.5), "1.5");
    // A boolean gives an empty id; it is not read as the number 1.
    EXPECT_EQ(itemIdText(true), "");
}
