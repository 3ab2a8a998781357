// The one-pass reader of plain XML against tinyxml2: every document it
// accepts gives tinyxml2's tree, and the event reader gives the same event
// whichever of the two read it.
#include "links/cot/CotReader.h"
#include "links/cot/PlainXml.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

using vesk::links::cot::PlainXml;

namespace {

// A tree as text: names, attributes, own texts, then children, nested.
void describe(const PlainXml &xml, const PlainXml::Element *e, std::ostringstream &out)
{
    out << '<' << e->name;
    for (std::size_t k = 0; k < xml.attributeCount(e); ++k) {
        const auto [name, value] = xml.attributeAt(e, k);
        out << " [" << name << "]=[" << value << ']';
    }
    out << '>';
    xml.forEachText(e, [&out](std::string_view text) { out << "{text:" << text << '}'; });
    for (const PlainXml::Element *child = xml.firstChild(e); child; child = xml.nextSibling(child))
        describe(xml, child, out);
    out << "</>";
}

// tinyxml2's tree in the same form: each element's texts before its
// children.
void describeTextsFirst(const tinyxml2::XMLElement *e, std::ostringstream &out)
{
    out << '<' << e->Name();
    for (const tinyxml2::XMLAttribute *a = e->FirstAttribute(); a; a = a->Next())
        out << " [" << a->Name() << "]=[" << a->Value() << ']';
    out << '>';
    for (const tinyxml2::XMLNode *n = e->FirstChild(); n; n = n->NextSibling()) {
        if (const tinyxml2::XMLText *t = n->ToText())
            out << "{text:" << t->Value() << '}';
    }
    for (const tinyxml2::XMLElement *child = e->FirstChildElement(); child; child = child->NextSiblingElement())
        describeTextsFirst(child, out);
    out << "</>";
}

// What tinyxml2 makes of `xml` with the reader's settings: the root's tree,
// or no value when the text is not well formed or has no single root.
std::optional<std::string> tinyTree(const std::string &xml)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS)
        return std::nullopt;
    const tinyxml2::XMLElement *root = document.FirstChildElement();
    if (!root)
        return std::nullopt;
    std::ostringstream out;
    describeTextsFirst(root, out);
    return out.str();
}

std::optional<std::string> plainTree(const std::string &xml)
{
    PlainXml plain;
    if (!plain.read(xml))
        return std::nullopt;
    std::ostringstream out;
    describe(plain, plain.root(), out);
    return out.str();
}

const std::vector<std::string> &fixtures()
{
    static const std::vector<std::string> documents = {
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<event version="2.0" uid="ANDROID-1" type="a-f-G-U-C" how="m-g" time="2024-05-01T12:34:56.789Z" )"
        R"(start="2024-05-01T12:34:56Z" stale="2024-05-01T12:44:56Z"><point lat="45.5" lon="-122.25" hae="12" )"
        R"(ce="9" le="9"/><detail><contact callsign="Alpha" endpoint="*:-1:stcp"/><__group name="Cyan" )"
        R"(role="Team Member"/><takv platform="ATAK-CIV" version="5.1"/><track course="271.5" speed="1"/>)"
        R"(<remarks>Conf: 87% seen </remarks></detail></event>)",
        "<event uid='GeoChat.A.All Chat Rooms.1' type='b-t-f' how='h-g-i-g-o' time='2024-05-01T12:00:00Z'>\n"
        "  <point lat='1' lon='2' hae='0'/>\n"
        "  <detail>\n    <__chat chatroom='Ops' id='Ops' senderCallsign='Bravo'><chatgrp uid0='U-B' uid1='All'/></__chat>\n"
        "    <link uid='U-B' type='a-f-G' relation='p-p'/>\n    <remarks source='BAO.F.ATAK.U-B' time='x'>hello\tthere</remarks>\n"
        "  </detail>\n</event>\n",
        R"(<event uid="viVU-7" type="a-u-G" time="2024-05-01T12:00:00Z"><point lat="10" lon="20"/><detail>)"
        R"(<vivu schema="2"><score type="Thermal" value="0.4"/><score type="composite" value="0.91"/>)"
        R"(<thresholds autoalert="0.9" review="0.5"/><source sensor="eo" mode="day" altitude_agl_m="120"/>)"
        R"(<mission id="M1" op="watch"/><tier value="auto"/><media type="image" url="http://x/y.jpg" bytes="100"/></vivu>)"
        R"(<shape><ellipse minor="10" major="25"/></shape><strokeColor value="-1"/><fillColor value="5"/>)"
        R"(<strokeWeight value="3"/><link point="45.1, -122.7, 30"/><link point="45.2,-122.8"/>)"
        R"(<color argb="-65536"/></detail></event>)",
        R"(<event uid="D-1" type="t-x-d-d"><point lat="0" lon="0"/><detail><link uid="X-1" relation="none" )"
        R"(type="a-f-G"/><link uid="X-2" relation="none"/></detail></event>)",
        "<event uid=\"T\" type=\"a-f-G\"><point lat=\"x\" lon=\"1\"/><detail>only text</detail>\n\n</event>",
        "<event><point lat=\"1\" lon=\"2\"/><detail><remarks>a<b/>  <c/>b</remarks></detail></event>",
    };
    return documents;
}

} // namespace

TEST(PlainXml, AcceptsPlainDocumentsAsTinyxml2ReadsThem)
{
    for (const std::string &xml : fixtures()) {
        SCOPED_TRACE(xml);
        const auto plain = plainTree(xml);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(plain, tinyTree(xml));
    }
}

TEST(PlainXml, DeclinesWhatItDoesNotRead)
{
    // Each is declined; whether it is well formed is tinyxml2's to say.
    const char *const cases[] = {
        "",
        "   ",
        "<event uid=\"a&amp;b\"/>",
        "<event>&#65;</event>",
        "<event>\r\n</event>",
        "<!-- note --><event/>",
        "<event><![CDATA[x]]></event>",
        "<!DOCTYPE event><event/>",
        "<event><?pi x?></event>",
        "<event/><?pi x?>",
        "<event/><event/>",
        "<event/>tail",
        "text<event/>",
        "<event a=\"1\" a=\"2\"/>",
        "<event a=\"1\"b=\"2\"/>",
        "<event a=1/>",
        "<event a=\"1/>",
        "<event></event >",
        "<event></other>",
        "<event>",
        "<event",
        "<évent/>",
        "<event é=\"1\"/>",
        "<1event/>",
        "<event/",
        "\xEF\xBB\xBF<event/>",
        "<?xml version=\"1.0\"",
    };
    for (const char *xml : cases) {
        SCOPED_TRACE(xml);
        PlainXml plain;
        EXPECT_FALSE(plain.read(xml));
        EXPECT_EQ(plain.root(), nullptr);
    }
    // A NUL ends tinyxml2's text early; the reader leaves such text to it.
    PlainXml plain;
    EXPECT_FALSE(plain.read(std::string_view("<event/>\0<x/>", 13)));
    // Deeper than its bound: declined, and the buffers are ready for the next.
    std::string deep;
    for (int i = 0; i <= PlainXml::kMaxDepth; ++i)
        deep += "<a>";
    for (int i = 0; i <= PlainXml::kMaxDepth; ++i)
        deep += "</a>";
    EXPECT_FALSE(plain.read(deep));
    EXPECT_TRUE(plain.read("<event a='1'/>"));
    EXPECT_EQ(plain.attribute(plain.root(), "a"), std::optional<std::string_view>("1"));
}

// Every one-byte change of the fixtures that the reader accepts is a
// document that tinyxml2 reads to the same tree: the reader never accepts
// what tinyxml2 would refuse, nor reads it differently.
TEST(PlainXml, NeverAcceptsWhatTinyxml2ReadsOtherwise)
{
    const std::string inserts = "<>\"'/= a:-.\t\n\v!?&";
    int accepted = 0;
    int declined = 0;
    for (const std::string &xml : fixtures()) {
        std::vector<std::string> variants;
        for (std::size_t i = 0; i < xml.size(); ++i) {
            variants.push_back(xml.substr(0, i) + xml.substr(i + 1));
            for (const char c : inserts)
                variants.push_back(xml.substr(0, i) + c + xml.substr(i));
        }
        for (const std::string &variant : variants) {
            const auto plain = plainTree(variant);
            if (!plain) {
                ++declined;
                continue;
            }
            ++accepted;
            const auto tiny = tinyTree(variant);
            ASSERT_EQ(plain, tiny) << variant;
        }
    }
    // Both sides of the check ran.
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(declined, 1000);
}

namespace {

std::string describe(const vesk::links::cot::Message &m)
{
    std::ostringstream out;
    const auto opt = [&out](const auto &value) {
        if (value)
            out << '[' << *value << ']';
        else
            out << "[-]";
    };
    out.precision(17);
    out << m.type << '|' << m.uid << '|' << m.time << '|' << m.stale << '|' << m.staleText << '|' << m.how << '|' << m.lat << '|'
        << m.lon << '|' << m.hae << '|' << m.callsign << '|' << m.timeText << '|' << m.startText << '|' << m.placeUnreadable
        << '|';
    const vesk::links::cot::Detail &d = m.detail;
    out << d.remarks << '|';
    opt(d.color);
    out << d.callsign << '|' << d.isChat << '|' << d.chatSenderCallsign << '|' << d.chatRoom << '|' << d.chatId << '|'
        << d.chatSenderUid << '|' << d.endpoint << '|' << d.platform << '|' << d.deletedUid << '|';
    opt(d.course);
    for (const auto &[lat, lon] : d.points)
        out << '(' << lat << ',' << lon << ')';
    opt(d.strokeColor);
    opt(d.fillColor);
    opt(d.strokeWeight);
    opt(d.radius);
    if (const auto &v = d.vivu) {
        out << "vivu";
        opt(v->schema);
        opt(v->thermal);
        opt(v->reid);
        opt(v->composite);
        if (v->thresholds) {
            opt(v->thresholds->autoalert);
            opt(v->thresholds->review);
        }
        if (v->source) {
            out << v->source->sensor << '/' << v->source->mode;
            opt(v->source->altitudeAglM);
        }
        if (v->mission)
            out << v->mission->id << '/' << v->mission->op;
        opt(v->tier);
        if (v->media) {
            out << v->media->type << '/' << v->media->url;
            opt(v->media->bytes);
        }
    }
    return out.str();
}

} // namespace

// The event reader gives the same event from either tree: a comment in
// front (which tinyxml2 skips) leaves the text to tinyxml2.
TEST(PlainXml, EventsReadTheSameFromEitherTree)
{
    for (const std::string &xml : fixtures()) {
        SCOPED_TRACE(xml);
        const std::string body = xml.rfind("<?", 0) == 0 ? xml.substr(xml.find("?>") + 2) : xml;
        const auto plain = vesk::links::cot::parseXml(xml);
        const auto tiny = vesk::links::cot::parseXml("<!-- via tinyxml2 -->" + body);
        ASSERT_EQ(plain.has_value(), tiny.has_value());
        if (plain)
            EXPECT_EQ(describe(*plain), describe(*tiny));
    }
    // A TAK protocol event's detail fragment, likewise.
    const std::string fragment = R"(<contact callsign="C" endpoint="e"/><__chat chatroom="R" senderCallsign="S">)"
                                 R"(<chatgrp uid0="U0"/></__chat><remarks> hi </remarks><link point="1,2"/>)";
    vesk::links::cot::Message plainFragment;
    vesk::links::cot::Message tinyFragment;
    plainFragment.detail = vesk::links::cot::readDetailFragment(fragment);
    tinyFragment.detail = vesk::links::cot::readDetailFragment("<!-- via tinyxml2 -->" + fragment);
    EXPECT_EQ(plainFragment.detail.callsign, "C");
    EXPECT_EQ(describe(plainFragment), describe(tinyFragment));
    // Texts of white space alone between elements are not part of the text.
    const auto message = vesk::links::cot::parseXml(fixtures().back());
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->detail.remarks, "ab");
}
