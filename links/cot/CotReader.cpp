#include "links/cot/CotReader.h"

#include "base/AsciiText.h"
#include "links/cot/CotText.h"
#include "links/cot/CotTime.h"

#include <algorithm>
#include <tinyxml2.h>

namespace vesk::links::cot {

namespace {

using tinyxml2::XMLElement;

constexpr const char *kAllChatRooms = "All Chat Rooms";

bool parseDocument(tinyxml2::XMLDocument &document, std::string_view xml)
{
    return document.Parse(xml.data(), xml.size()) == tinyxml2::XML_SUCCESS;
}

// A link's "lat,lon[,hae]" point; no value without a comma or a number.
std::optional<LatLon> linkPoint(std::string_view text)
{
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(comma + 1);
    rest = rest.substr(0, rest.find(','));
    const std::optional<double> lat = parseNumber(base::trimAscii(text.substr(0, comma)));
    const std::optional<double> lon = parseNumber(base::trimAscii(rest));
    if (!lat || !lon)
        return std::nullopt;
    return LatLon{*lat, *lon};
}

} // namespace

std::string elementText(const XMLElement *element)
{
    if (!element)
        return {};
    std::string text;
    for (const tinyxml2::XMLNode *node = element->FirstChild(); node; node = node->NextSibling()) {
        if (const tinyxml2::XMLText *part = node->ToText()) {
            if (const char *value = part->Value())
                text += value;
        }
    }
    return trim(text);
}

bool hasContent(const XMLElement *element)
{
    if (!element)
        return false;
    if (element->FirstAttribute() || element->FirstChildElement())
        return true;
    return !elementText(element).empty();
}

const XMLElement *childWithContent(const XMLElement *parent, const char *name)
{
    if (!parent)
        return nullptr;
    const XMLElement *child = parent->FirstChildElement(name);
    return hasContent(child) ? child : nullptr;
}

std::optional<std::string> optionalAttributeText(const XMLElement *element, const char *name)
{
    if (!element)
        return std::nullopt;
    const char *value = element->Attribute(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::string attributeText(const XMLElement *element, const char *name)
{
    return optionalAttributeText(element, name).value_or(std::string());
}

std::optional<double> optionalAttributeNumber(const XMLElement *element, const char *name)
{
    if (!element)
        return std::nullopt;
    const char *value = element->Attribute(name);
    if (!value)
        return std::nullopt;
    return parseNumber(value);
}

double attributeNumber(const XMLElement *element, const char *name)
{
    return optionalAttributeNumber(element, name).value_or(0.0);
}

Vivu readVivu(const XMLElement *vivu)
{
    Vivu out;
    if (!vivu)
        return out;
    out.schema = optionalAttributeNumber(vivu, "schema");
    for (const XMLElement *score = vivu->FirstChildElement("score"); score; score = score->NextSiblingElement("score")) {
        const std::string type = base::lowerAscii(attributeText(score, "type"));
        if (type == "thermal")
            out.thermal = optionalAttributeNumber(score, "value");
        else if (type == "reid")
            out.reid = optionalAttributeNumber(score, "value");
        else if (type == "composite")
            out.composite = optionalAttributeNumber(score, "value");
    }
    if (const XMLElement *e = childWithContent(vivu, "thresholds"))
        out.thresholds = Thresholds{optionalAttributeNumber(e, "autoalert"), optionalAttributeNumber(e, "review")};
    if (const XMLElement *e = childWithContent(vivu, "source"))
        out.source =
            DetectionSource{attributeText(e, "sensor"), attributeText(e, "mode"), optionalAttributeNumber(e, "altitude_agl_m")};
    if (const XMLElement *e = childWithContent(vivu, "mission"))
        out.mission = Mission{attributeText(e, "id"), attributeText(e, "op")};
    if (const XMLElement *e = childWithContent(vivu, "tier"))
        out.tier = attributeText(e, "value");
    if (const XMLElement *e = childWithContent(vivu, "media"))
        out.media = Media{attributeText(e, "type"), attributeText(e, "url"), optionalAttributeNumber(e, "bytes")};
    return out;
}

Detail readDetail(const XMLElement *detail)
{
    Detail out;
    if (!detail)
        return out;
    out.remarks = elementText(detail->FirstChildElement("remarks"));
    if (const XMLElement *color = detail->FirstChildElement("color")) {
        out.color = optionalAttributeText(color, "argb");
        if (!out.color)
            out.color = optionalAttributeText(color, "value");
    }
    const XMLElement *contact = detail->FirstChildElement("contact");
    out.callsign = attributeText(contact, "callsign");
    out.endpoint = attributeText(contact, "endpoint");
    out.platform = attributeText(detail->FirstChildElement("takv"), "platform");
    out.course = optionalAttributeNumber(detail->FirstChildElement("track"), "course");

    std::string linkUid;
    for (const XMLElement *link = detail->FirstChildElement("link"); link; link = link->NextSiblingElement("link")) {
        if (const char *point = link->Attribute("point")) {
            if (const std::optional<LatLon> p = linkPoint(point))
                out.points.push_back(*p);
            continue;
        }
        const char *relation = link->Attribute("relation");
        if (relation && std::string_view(relation) == "none")
            out.deletedUid = attributeText(link, "uid");
        else if (linkUid.empty())
            linkUid = attributeText(link, "uid");
    }

    if (const XMLElement *e = detail->FirstChildElement("strokeColor"))
        out.strokeColor = optionalAttributeText(e, "value");
    if (const XMLElement *e = detail->FirstChildElement("fillColor"))
        out.fillColor = optionalAttributeText(e, "value");
    out.strokeWeight = optionalAttributeNumber(detail->FirstChildElement("strokeWeight"), "value");
    if (const XMLElement *shape = detail->FirstChildElement("shape")) {
        const XMLElement *ellipse = shape->FirstChildElement("ellipse");
        const double axis = std::max(attributeNumber(ellipse, "minor"), attributeNumber(ellipse, "major"));
        if (axis > 0)
            out.radius = axis;
    }

    const XMLElement *chat = detail->FirstChildElement("__chat");
    out.isChat = hasContent(chat);
    if (out.isChat) {
        out.chatSenderCallsign = attributeText(chat, "senderCallsign");
        out.chatRoom = optionalAttributeText(chat, "chatroom").value_or(kAllChatRooms);
        out.chatId = attributeText(chat, "id");
        out.chatSenderUid = attributeText(chat->FirstChildElement("chatgrp"), "uid0");
        if (out.chatSenderUid.empty())
            out.chatSenderUid = linkUid;
    }

    const XMLElement *vivu = detail->FirstChildElement("vivu");
    if (vivu && (vivu->FirstAttribute() || vivu->FirstChildElement()))
        out.vivu = readVivu(vivu);
    return out;
}

Detail readDetailFragment(std::string_view xmlDetail)
{
    if (base::trimAscii(xmlDetail).empty())
        return {};
    std::string wrapped;
    wrapped.reserve(xmlDetail.size() + 17);
    wrapped.append("<detail>").append(xmlDetail).append("</detail>");
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!parseDocument(document, wrapped))
        return {};
    return readDetail(document.FirstChildElement("detail"));
}

std::optional<Message> parseXml(std::string_view xml)
{
    if (base::trimAscii(xml).empty())
        return std::nullopt;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!parseDocument(document, xml))
        return std::nullopt;
    const XMLElement *event = document.FirstChildElement("event");
    if (!event || (!event->FirstAttribute() && !event->FirstChildElement()))
        return std::nullopt;
    const XMLElement *point = event->FirstChildElement("point");
    if (!hasContent(point))
        return std::nullopt;

    Message message;
    message.type = attributeText(event, "type");
    message.uid = attributeText(event, "uid");
    message.timeText = attributeText(event, "time");
    message.startText = attributeText(event, "start");
    message.time = static_cast<double>(parseTime(message.timeText).value_or(0));
    message.staleText = attributeText(event, "stale");
    message.stale = static_cast<double>(parseTime(message.staleText).value_or(0));
    message.how = attributeText(event, "how");
    message.lat = attributeNumber(point, "lat");
    message.lon = attributeNumber(point, "lon");
    message.hae = attributeNumber(point, "hae");
    message.placeUnreadable = !optionalAttributeNumber(point, "lat") || !optionalAttributeNumber(point, "lon");
    const XMLElement *detail = event->FirstChildElement("detail");
    if (detail && detail->FirstChildElement())
        message.detail = readDetail(detail);
    message.callsign = message.detail.callsign;
    return message;
}

} // namespace vesk::links::cot
