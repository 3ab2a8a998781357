// The record's compact text, its Base64 and the change hash checked against
// Node's own JSON, Buffer and a BigInt FNV-1a; the payload inside a written
// Cursor-on-Target event read back by @tak-ps/node-cot.
#include <gtest/gtest.h>

#include <QByteArray>

#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemPayload.h"
#include "gis/document/MapItemRecord.h"
#include "links/cot/CotDrawing.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis::document;

namespace {

// The two folders in use are mapitems and links. The package check in the second test builds its
// path here too, so it looks in the same place the script runs from.
std::filesystem::path scriptPath(const char *folder, const char *script)
{
    return vesk::test::sourceDir() / "tests" / "reference" / folder / script;
}

// Runs the script once for the whole batch, not once per line. Both tests rely on getting one
// answer per input line, in the same order, because they match answers to requests by index alone.
std::optional<std::vector<std::string>> runScript(const char *folder, const char *script, const std::vector<std::string> &lines)
{
    return vesk::geo::test::runWithInput("node " + vesk::test::shellQuote(scriptPath(folder, script).string()), lines);
}

// Records whose written forms matter: plain and odd texts, extras, deep
// values, non-ASCII names and keys that sort differently by case.
std::vector<json> sampleRecords()
{
    // The values are picked for where two JSON writers could part ways: an upper-case key beside
    // lower-case ones, a null, an empty object inside an array, and 1700000000123, which does not
    // fit in 32 bits. The 300-letter name makes the Base64 long enough that a writer which wraps
    // its lines would be noticed.
    return {
        json{{"id", "a1"}, {"name", "Camp"}},
        json{
            {"color", "#ff0000"}, {"id", "a1"}, {"latlng", {{"lat", 47.5}, {"lng", 8.25}}}, {"name", "Camp"}, {"type", "marker"}},
        json{{"id", "team-1:obj.7"},
             {"name", "Z\u00fcrich \u00b7 \u65e5\u672c \U0001F600"},
             {"desc", "quote \" backslash \\ tab \t line\nend </event> & <"},
             {"type", "route"},
             {"latlngs", json::array({{{"lat", -33.865143}, {"lng", 151.2099}}, {{"lat", 0.5}, {"lng", -0.25}}})},
             {"Status", "open"},
             {"assignment", {{"team", "B"}, {"b", json::array({1, 2, json::object()})}, {"A", nullptr}}},
             {"updatedAt", 1700000000123}},
        json{{"id", "u"}, {"name", std::string(300, 'x')}, {"flag", true}, {"count", -7}},
    };
}

} // namespace

TEST(MapItemReference, CompactTextBase64AndHashAgreeWithNode)
{
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    std::vector<std::string> requests;
    std::vector<std::string> expected;
    // Each record makes three requests. Base64 and hash are asked for the text written here, not
    // for the record, so a wrong compact text fails its own comparison and leaves the other two
    // able to pass.
    for (const json &record : sampleRecords()) {
        const std::string compact = itemCompactText(record);
        // dump() escapes line breaks inside strings, so even the record with a newline in its desc
        // stays one request on one line.
        requests.push_back(json{{"op", "compact"}, {"value", record}}.dump());
        expected.push_back(compact);
        requests.push_back(json{{"op", "base64"}, {"text", compact}}.dump());
        expected.push_back(QByteArray::fromStdString(compact).toBase64().toStdString());
        requests.push_back(json{{"op", "fnv"}, {"text", compact}}.dump());
        expected.push_back(itemContentHash(compact));
    }
    // Texts that are not JSON, for the hash alone. In UTF-8 the accented letter is two bytes, so
    // hashing characters instead of bytes would give another result.
    for (const char *text : {"abc", "", "\u00e9", "a longer text with spaces"}) {
        requests.push_back(json{{"op", "fnv"}, {"text", text}}.dump());
        expected.push_back(itemContentHash(text));
    }
    const auto answers = runScript("mapitems", "items.mjs", requests);
    ASSERT_TRUE(answers);
    // Four records with three requests each and four loose texts make 16 answers. The count has to
    // match before the loop indexes both lists.
    ASSERT_EQ(answers->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ((*answers)[i], expected[i]) << requests[i];
}

TEST(MapItemReference, PayloadInsideAWrittenEventReadsBackInNodeCot)
{
    // Node alone is not enough here: the reader package must also be installed beside the script.
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("node") &&
                          std::filesystem::exists(scriptPath("links", "node_modules/@tak-ps/node-cot/package.json")),
                      "node with @tak-ps/node-cot (tests/reference/links)");
    std::vector<std::string> events;
    std::vector<std::string> payloads;
    for (const json &record : sampleRecords()) {
        vesk::links::cot::Drawing drawing;
        // The id travels twice: in the uid after cotUidSafe, and in the payload. The checks below
        // expect the safe form from the uid and the untouched id from the payload.
        drawing.id = "VESK.p0000test.obj." + cotUidSafe(vesk::gis::document::items::itemIdText(record));
        drawing.kind = vesk::links::cot::DrawingKind::Marker;
        drawing.name = "Item";
        // Every record goes out as a marker at this one point, even the route. The record itself
        // is carried by the payload, so the drawing around it need not match.
        drawing.points = {{47.5, 8.25}};
        drawing.extraDetail = writeItemPayload(record);
        events.push_back(vesk::links::cot::writeMapItem(drawing, "VESK.p0000test", "Me", 1700000000000));
        payloads.push_back(drawing.extraDetail);
    }
    const auto answers = runScript("links", "read-events.mjs", events);
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), events.size());
    // Built again in the same order, so records[i] is the one written into events[i].
    const auto records = sampleRecords();
    for (std::size_t i = 0; i < events.size(); ++i) {
        const json answer = json::parse((*answers)[i]);
        // Stops here if the script could not read the event, before the nested keys below are
        // looked up.
        ASSERT_TRUE(answer.value("ok", false)) << (*answers)[i];
        const json &attributes = answer["raw"]["event"]["detail"]["__vesk"]["_attributes"];
        EXPECT_EQ(attributes["v"], "1");
        EXPECT_EQ(attributes["id"], vesk::gis::document::items::itemIdText(records[i]));
        // What node-cot read as the element's attributes is what our reader
        // takes from the same bytes.
        const auto ours = readItemPayload(QByteArray::fromStdString(events[i]));
        ASSERT_TRUE(ours);
        EXPECT_EQ(ours->item, records[i]);
        // The d attribute is Base64 of the record's JSON. It is compared after parsing, as values
        // and not as text.
        const QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(attributes["d"].get<std::string>()));
        EXPECT_EQ(json::parse(decoded.toStdString()), records[i]);
        EXPECT_EQ(itemIdFromCotUid(answer["raw"]["event"]["_attributes"]["uid"].get<std::string>()),
                  cotUidSafe(vesk::gis::document::items::itemIdText(records[i])));
    }
}
