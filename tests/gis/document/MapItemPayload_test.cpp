// The map-item element inside Cursor-on-Target events and the uid rules.
#include <gtest/gtest.h>

#include "gis/document/MapItemPayload.h"
#include "gis/document/MapItemRecord.h"

using namespace vesk::gis::document;

namespace {

// Wraps an element in a small event, so that the reader has to find it among other markup instead
// of at the first byte.
QByteArray eventWith(const std::string &element)
{
    return QByteArray::fromStdString("<event version=\"2.0\" uid=\"X\"><detail>" + element + "</detail></event>");
}

std::string element(const std::string &attributes) { return "<__vesk v=\"1\"" + attributes + "/>"; }

// Works on raw bytes, so a record holding the lone byte 0xFF is encoded unchanged and the UTF-8
// case below tests the reader, not this helper.
std::string base64(const std::string &text) { return QByteArray::fromStdString(text).toBase64().toStdString(); }

} // namespace

TEST(MapItemPayload, ItemFormWrittenAndReadBack)
{
    const json record = {{"id", "a1"}, {"name", "Camp"}};
    const std::string compact = itemCompactText(record);
    // Compact means no spaces: {"id":"a1","name":"Camp"} is 25 bytes. As 25 = 8 * 3 + 1, its
    // Base64 text ends in two padding signs, which the d attribute has to carry too.
    ASSERT_EQ(compact.size(), 25u);
    const std::string written = writeItemPayload(record);
    EXPECT_EQ(written, "<__vesk v=\"1\" id=\"a1\" d=\"" + base64(compact) + "\"/>");
    // The id starts at 18: 7 characters for the tag name with its bracket, a space, 5 for v="1",
    // another space and 4 for id=".
    EXPECT_EQ(written.find("a1"), 18u);

    const auto read = readItemPayload(eventWith(written));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, ItemPayload::Item);
    EXPECT_EQ(read->id, "a1");
    EXPECT_EQ(read->item, record);

    // Quotes and ampersands in an id survive the attribute both ways.
    const json odd = {{"id", "a\"b&c'd<e>"}};
    // The apostrophe stays as it is because the attribute is delimited by double quotes.
    const std::string oddElement = writeItemPayload(odd);
    EXPECT_NE(oddElement.find("id=\"a&quot;b&amp;c'd&lt;e&gt;\""), std::string::npos);
    EXPECT_EQ(xmlAttribute(QString::fromStdString(oddElement), "id"), QString("a\"b&c'd<e>"));
    EXPECT_EQ(writeItemRef("a\"b&c"), "<__vesk v=\"1\" ref=\"a&quot;b&amp;c\"/>");
    EXPECT_EQ(readItemPayload(eventWith(writeItemRef("a\"b&c")))->id, "a\"b&c");
}

TEST(MapItemPayload, ReadingTable)
{
    const std::string good = base64(R"({"id":"a1","name":"Camp"})");
    struct Case {
        const char *what;
        std::string element;
        std::optional<ItemPayload::Kind> kind;
        std::string id;
    };
    // The kind is what the reader must report, and an empty kind means it must give nothing. A
    // filled del wins over ref, while an empty del counts as absent. For a record in d, the id
    // comes from the decoded record: the element with id="zz" still reads as "a1".
    const std::vector<Case> cases = {
        {"del and ref: a delete", element(" del=\"x1\" ref=\"x2\""), ItemPayload::Delete, "x1"},
        {"empty del, ref", element(" del=\"\" ref=\"x2\""), ItemPayload::Ref, "x2"},
        {"d before id with extras between", "<__vesk d=\"" + good + "\" extra=\"1\" v=\"1\" id=\"zz\"/>", ItemPayload::Item,
         "a1"},
        {"numeric record id", element(" d=\"" + base64(R"({"id":42})") + "\""), ItemPayload::Item, "42"},
        {"single quotes", "<__vesk v='1' del='x1'/>", std::nullopt, ""},
        {"array", element(" d=\"" + base64("[1,2]") + "\""), std::nullopt, ""},
        {"object without id", element(" d=\"" + base64(R"({"name":"x"})") + "\""), std::nullopt, ""},
        {"not JSON", element(" d=\"" + base64("not json") + "\""), std::nullopt, ""},
        {"broken Base64 decodes to nothing usable", element(" d=\"!!!***\""), std::nullopt, ""},
        {"Base64 with junk between its characters still decodes",
         element(" d=\"" + good.substr(0, 8) + "\t*" + good.substr(8) + "\""), ItemPayload::Item, "a1"},
        {"nested too deep", element(" d=\"" + base64(std::string(500, '[') + std::string(500, ']')) + "\""), std::nullopt, ""},
        {"deep inside an object",
         element(" d=\"" + base64("{\"id\":\"a\",\"x\":" + std::string(300, '[') + std::string(300, ']') + "}") + "\""),
         std::nullopt, ""},
        {"a record whose text is not UTF-8", element(" d=\"" + base64("{\"id\":\"a\",\"name\":\"\xFF\"}") + "\""), std::nullopt,
         ""},
        {"nothing but v", element(""), std::nullopt, ""},
        {"id= is not d=", "<__vesk v=\"1\" id=\"" + good + "\"/>", std::nullopt, ""},
        {"no closing bracket", "<__vesk v=\"1\" del=\"x1\"", std::nullopt, ""},
    };
    for (const Case &c : cases) {
        QByteArray bytes = QByteArray::fromStdString(c.element);
        // The element without a closing bracket is passed bare. Wrapped in an event, the '>' of
        // the following end tag would stand in for the missing one and the case would test
        // something else.
        if (c.element.back() == '>')
            bytes = eventWith(c.element);
        const auto read = readItemPayload(bytes);
        // Has to be an ASSERT: a mismatch here would otherwise dereference an empty optional
        // below.
        ASSERT_EQ(read.has_value(), c.kind.has_value()) << c.what;
        if (!read)
            continue;
        EXPECT_EQ(read->kind, *c.kind) << c.what;
        EXPECT_EQ(read->id, c.id) << c.what;
    }
    EXPECT_FALSE(readItemPayload(QByteArray("<event><detail/></event>")));
    // Invalid UTF-8 inside the element does not stop the reading.
    EXPECT_EQ(readItemPayload(eventWith("<__vesk v=\"1\" x=\"\xFF\xFE\" del=\"q\"/>"))->id, "q");
}

TEST(MapItemPayload, AttributeReading)
{
    // Entities are decoded in one pass: &amp;quot; becomes the text &quot; and is not decoded
    // again into a quote.
    const QString text = "<__vesk v=\"1\"\tdel=\"&lt;a&gt; &amp;quot; &#39;\" ref=\"r";
    EXPECT_EQ(xmlAttribute(text, "del"), QString("<a> &quot; '"));
    EXPECT_EQ(xmlAttribute(text, "ref"), std::nullopt) << "no closing quote";
    // A name has to match whole: the d that ends xd is not the attribute d.
    EXPECT_EQ(xmlAttribute("<__vesk xd=\"1\"", "d"), std::nullopt);
    EXPECT_EQ(xmlAttribute("<__vesk d=\"\"", "d"), QString(""));
}

TEST(MapItemPayload, UidRules)
{
    // The id is what follows ".obj." directly after a single non-empty node part, and it may hold
    // dots itself ("a.b"). The "tak:" prefix is accepted, but another character before VESK is
    // not.
    const struct {
        const char *uid;
        const char *id;
    } ids[] = {{"VESK.k3x9.obj.team-1-obj-7", "team-1-obj-7"},
               {"tak:VESK.k3x9.obj.a.b", "a.b"},
               {"VESK.k3x9", ""},
               {"ANDROID-1", ""},
               {"VESK..obj.a", ""},
               {"VESK.k3x9.obj.", ""},
               {"VESK.k3x9.other.obj.a", ""},
               {"xVESK.k3x9.obj.a", ""}};
    for (const auto &c : ids)
        EXPECT_EQ(itemIdFromCotUid(c.uid), c.id) << c.uid;

    EXPECT_EQ(cotUidSafe("team-1:obj.7"), "team-1-obj-7");
    EXPECT_EQ(cotUidSafe("a_B-9"), "a_B-9");
    // Replacement goes byte by byte, so the two-byte é gives two hyphens.
    EXPECT_EQ(cotUidSafe("caf\xC3\xA9"), "caf--");

    EXPECT_EQ(cotSenderNode("<event uid=\"VESK.p1234abcd.obj.x\">"), "p1234abcd");
    // An empty node name does not end the search, which goes on to the next uid.
    EXPECT_EQ(cotSenderNode("<event uid=\"VESK.\"><link uid=\"VESK.d12\"/>"), "d12");
    EXPECT_EQ(cotSenderNode("<event uid=\"ANDROID-1\">"), "");
    // The opening tag takes 15 bytes, so the link starts at byte 4,111, past the searched part.
    QByteArray late = "<event uid=\"A\">" + QByteArray(4096, ' ') + "<link uid=\"VESK.late\"/>";
    EXPECT_EQ(cotSenderNode(late), "") << "only the first 4,096 bytes are searched";
}

TEST(MapItemPayload, OnlyAsciiWhiteSpaceOpensAnAttribute)
{
    EXPECT_EQ(xmlAttribute(QString::fromUtf8("<__vesk\u00a0del=\"x\""), "del"), std::nullopt);
    // The del after the no-break space is passed over and the search goes on to the one after a
    // plain space.
    EXPECT_EQ(xmlAttribute(QString::fromUtf8("<__vesk\u00a0del=\"x\" del=\"y\""), "del"), QString("y"));
    EXPECT_EQ(xmlAttribute("<__vesk\ndel=\"x\"", "del"), QString("x"));
}
