/*
 * Turns received XML, a whole event or a bare run of detail elements, into the plain records the
 * classifier reads. Text goes first to the calling thread's plain reader, and what that refuses is
 * parsed again by tinyxml2. Both trees are wrapped in small adapters with the same operations, so
 * a single set of templates holds the reading rules whichever parser ran. Reading runs downward
 * from event to point and detail, then to the chat and report parts inside the detail. Results are
 * copied into owned strings and numbers, so they outlive the tree they came from.
 */
#include "links/cot/CotReader.h"

#include "base/AsciiText.h"
#include "links/cot/CotText.h"
#include "links/cot/CotTime.h"

#include "links/cot/PlainXml.h"

#include <algorithm>
#include <tinyxml2.h>

namespace vesk::links::cot {

namespace {

using tinyxml2::XMLElement;

// Stands in when a chat has no chatroom attribute; a chatroom that is present but empty stays
// empty.
constexpr const char *kAllChatRooms = "All Chat Rooms";

// The length is passed along because a string_view need not end in a zero byte.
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
    // Cuts off an optional third part: "48.1, 11.5,300" leaves " 11.5", which is trimmed before it
    // is read. Without a second comma, find gives npos and the whole rest is kept.
    std::string_view rest = text.substr(comma + 1);
    rest = rest.substr(0, rest.find(','));
    const std::optional<double> lat = parseNumber(base::trimAscii(text.substr(0, comma)));
    const std::optional<double> lon = parseNumber(base::trimAscii(rest));
    if (!lat || !lon)
        return std::nullopt;
    return LatLon{*lat, *lon};
}

// The readers below run on either tree: tinyxml2's, or the plain reader's
// for the events it accepts (the same tree, read without a DOM). A tree is
// seen through `Element` (null for none), `child`, `next`, `anyChild`,
// `attribute`, `hasAttributeOrChild` and `forEachText`.
struct TinyTree {
    using Element = const XMLElement *;
    // A null element is accepted here and in `attribute`, so lookups can be chained through
    // children that may be missing. `next`, `anyChild`, `hasAttributeOrChild` and `forEachText`
    // need a real element.
    Element child(Element e, const char *name) const { return e ? e->FirstChildElement(name) : nullptr; }
    Element next(Element e, const char *name) const { return e->NextSiblingElement(name); }
    Element anyChild(Element e) const { return e->FirstChildElement(); }
    std::optional<std::string_view> attribute(Element e, const char *name) const
    {
        const char *value = e ? e->Attribute(name) : nullptr;
        if (!value)
            return std::nullopt;
        // The view points into the document's own memory and is valid as long as the document is.
        return std::string_view(value);
    }
    bool hasAttributeOrChild(Element e) const { return e->FirstAttribute() || e->FirstChildElement(); }
    template <class F>
    void forEachText(Element e, F &&f) const
    {
        // Visits direct children, so text inside nested elements is left out. CDATA sections are
        // text nodes in tinyxml2 and are included; comments are passed over.
        for (const tinyxml2::XMLNode *node = e->FirstChild(); node; node = node->NextSibling()) {
            if (const tinyxml2::XMLText *part = node->ToText()) {
                if (const char *value = part->Value())
                    f(std::string_view(value));
            }
        }
    }
};

// Holds a reference to the reader, so a tree must be finished with before the same reader reads
// its next input.
struct PlainTree {
    using Element = const PlainXml::Element *;
    const PlainXml &xml;
    Element child(Element e, const char *name) const { return e ? xml.firstChild(e, name) : nullptr; }
    Element next(Element e, const char *name) const { return xml.nextSibling(e, name); }
    Element anyChild(Element e) const { return xml.firstChild(e); }
    std::optional<std::string_view> attribute(Element e, const char *name) const
    {
        if (!e)
            return std::nullopt;
        return xml.attribute(e, name);
    }
    bool hasAttributeOrChild(Element e) const { return xml.hasAttributes(e) || xml.firstChild(e); }
    template <class F>
    void forEachText(Element e, F &&f) const
    {
        xml.forEachText(e, f);
    }
};

// The pieces are joined before trimming, so blanks between them survive: "a " followed by a CDATA
// "b" gives "a b". A null element gives empty text.
template <class Tree>
std::string textOf(const Tree &tree, typename Tree::Element e)
{
    if (!e)
        return {};
    std::string text;
    tree.forEachText(e, [&text](std::string_view part) { text += part; });
    return trim(text);
}

// True for an attribute, a child element or text that is not blank. An element holding nothing but
// spaces or line breaks counts as empty, as does null.
template <class Tree>
bool contentOf(const Tree &tree, typename Tree::Element e)
{
    if (!e)
        return false;
    if (tree.hasAttributeOrChild(e))
        return true;
    bool any = false;
    tree.forEachText(e, [&any](std::string_view part) { any = any || !base::trimAscii(part).empty(); });
    return any;
}

// Looks at the first child of that name alone: when it is empty the answer is null, even if a
// later sibling of the same name has content.
template <class Tree>
typename Tree::Element childWithContentOf(const Tree &tree, typename Tree::Element parent, const char *name)
{
    if (!parent)
        return nullptr;
    const auto child = tree.child(parent, name);
    return contentOf(tree, child) ? child : nullptr;
}

// Keeps an absent attribute (no value) apart from one that is present but empty (an empty string);
// `attributeTextOf` folds the two together.
template <class Tree>
std::optional<std::string> optionalTextOf(const Tree &tree, typename Tree::Element e, const char *name)
{
    const auto value = tree.attribute(e, name);
    if (!value)
        return std::nullopt;
    return std::string(*value);
}

template <class Tree>
std::string attributeTextOf(const Tree &tree, typename Tree::Element e, const char *name)
{
    const auto value = tree.attribute(e, name);
    return value ? std::string(*value) : std::string();
}

template <class Tree>
std::optional<double> optionalNumberOf(const Tree &tree, typename Tree::Element e, const char *name)
{
    const auto value = tree.attribute(e, name);
    if (!value)
        return std::nullopt;
    return parseNumber(*value);
}

// Absent, unreadable and a true 0 all come out as 0; use `optionalNumberOf` where the difference
// matters.
template <class Tree>
double numberOf(const Tree &tree, typename Tree::Element e, const char *name)
{
    return optionalNumberOf(tree, e, name).value_or(0.0);
}

template <class Tree>
Vivu readVivuOf(const Tree &tree, typename Tree::Element vivu)
{
    Vivu out;
    if (!vivu)
        return out;
    out.schema = optionalNumberOf(tree, vivu, "schema");
    // Score types match in any case, and the last of a repeated type wins. A later one without a
    // readable value clears the earlier: thermal 0.8 followed by a thermal with no value leaves no
    // value.
    for (auto score = tree.child(vivu, "score"); score; score = tree.next(score, "score")) {
        const std::string type = base::lowerAscii(attributeTextOf(tree, score, "type"));
        if (type == "thermal")
            out.thermal = optionalNumberOf(tree, score, "value");
        else if (type == "reid")
            out.reid = optionalNumberOf(tree, score, "value");
        else if (type == "composite")
            out.composite = optionalNumberOf(tree, score, "value");
    }
    // The groups below stay without a value when their element is missing or empty. An element
    // with content but without the expected attributes still yields a group, its fields at their
    // defaults.
    if (const auto e = childWithContentOf(tree, vivu, "thresholds"))
        out.thresholds = Thresholds{optionalNumberOf(tree, e, "autoalert"), optionalNumberOf(tree, e, "review")};
    if (const auto e = childWithContentOf(tree, vivu, "source"))
        out.source = DetectionSource{attributeTextOf(tree, e, "sensor"), attributeTextOf(tree, e, "mode"),
                                     optionalNumberOf(tree, e, "altitude_agl_m")};
    if (const auto e = childWithContentOf(tree, vivu, "mission"))
        out.mission = Mission{attributeTextOf(tree, e, "id"), attributeTextOf(tree, e, "op")};
    if (const auto e = childWithContentOf(tree, vivu, "tier"))
        out.tier = attributeTextOf(tree, e, "value");
    if (const auto e = childWithContentOf(tree, vivu, "media"))
        out.media = Media{attributeTextOf(tree, e, "type"), attributeTextOf(tree, e, "url"), optionalNumberOf(tree, e, "bytes")};
    return out;
}

template <class Tree>
Detail readDetailOf(const Tree &tree, typename Tree::Element detail)
{
    Detail out;
    if (!detail)
        return out;
    out.remarks = textOf(tree, tree.child(detail, "remarks"));
    if (const auto color = tree.child(detail, "color")) {
        out.color = optionalTextOf(tree, color, "argb");
        // `value` is consulted when `argb` is absent; an `argb` that is present but empty still
        // wins.
        if (!out.color)
            out.color = optionalTextOf(tree, color, "value");
    }
    const auto contact = tree.child(detail, "contact");
    out.callsign = attributeTextOf(tree, contact, "callsign");
    out.endpoint = attributeTextOf(tree, contact, "endpoint");
    out.platform = attributeTextOf(tree, tree.child(detail, "takv"), "platform");
    out.course = optionalNumberOf(tree, tree.child(detail, "track"), "course");

    // The first non-empty uid among links that have no point and no relation "none"; it serves as
    // the chat sender's fallback below.
    std::string linkUid;
    for (auto link = tree.child(detail, "link"); link; link = tree.next(link, "link")) {
        if (const auto point = tree.attribute(link, "point")) {
            if (const std::optional<LatLon> p = linkPoint(*point))
                out.points.push_back(*p);
            // A link with a point attribute counts as geometry even when the point cannot be read,
            // so its uid never becomes a delete target or a sender.
            continue;
        }
        const auto relation = tree.attribute(link, "relation");
        if (relation && *relation == "none")
            out.deletedUid = attributeTextOf(tree, link, "uid");
        else if (linkUid.empty())
            linkUid = attributeTextOf(tree, link, "uid");
    }

    if (const auto e = tree.child(detail, "strokeColor"))
        out.strokeColor = optionalTextOf(tree, e, "value");
    if (const auto e = tree.child(detail, "fillColor"))
        out.fillColor = optionalTextOf(tree, e, "value");
    out.strokeWeight = optionalNumberOf(tree, tree.child(detail, "strokeWeight"), "value");
    if (const auto shape = tree.child(detail, "shape")) {
        const auto ellipse = tree.child(shape, "ellipse");
        // A missing shape axis reads as 0, so minor 10 with major 25 gives radius 25, and an
        // ellipse without axes gives none.
        const double axis = std::max(numberOf(tree, ellipse, "minor"), numberOf(tree, ellipse, "major"));
        if (axis > 0)
            out.radius = axis;
    }

    const auto chat = tree.child(detail, "__chat");
    // An empty `__chat` element does not make the event a chat.
    out.isChat = contentOf(tree, chat);
    if (out.isChat) {
        out.chatSenderCallsign = attributeTextOf(tree, chat, "senderCallsign");
        out.chatRoom = optionalTextOf(tree, chat, "chatroom").value_or(kAllChatRooms);
        out.chatId = attributeTextOf(tree, chat, "id");
        out.chatSenderUid = attributeTextOf(tree, tree.child(chat, "chatgrp"), "uid0");
        // Needs the link loop above to have run already.
        if (out.chatSenderUid.empty())
            out.chatSenderUid = linkUid;
    }

    const auto vivu = tree.child(detail, "vivu");
    // Stricter than `contentOf`: a `vivu` element holding nothing but text is not taken as a
    // report.
    if (vivu && tree.hasAttributeOrChild(vivu))
        out.vivu = readVivuOf(tree, vivu);
    return out;
}

// The event of a tree whose first top-level element named `event` is
// `event` (null when there is none).
template <class Tree>
std::optional<Message> readEventOf(const Tree &tree, typename Tree::Element event)
{
    if (!event || !tree.hasAttributeOrChild(event))
        return std::nullopt;
    const auto point = tree.child(event, "point");
    // A missing or empty point rejects the event, whereas a point with content but no usable
    // latitude or longitude is kept and flagged through `placeUnreadable`.
    if (!contentOf(tree, point))
        return std::nullopt;

    Message message;
    message.type = attributeTextOf(tree, event, "type");
    message.uid = attributeTextOf(tree, event, "uid");
    message.timeText = attributeTextOf(tree, event, "time");
    message.startText = attributeTextOf(tree, event, "start");
    // A time that cannot be parsed becomes 0 while its text is kept. Present-day millisecond
    // counts, about 1.7e12, are far below 2^53, so a double holds them exactly.
    message.time = static_cast<double>(parseTime(message.timeText).value_or(0));
    message.staleText = attributeTextOf(tree, event, "stale");
    message.stale = static_cast<double>(parseTime(message.staleText).value_or(0));
    message.how = attributeTextOf(tree, event, "how");
    // Kept optional until the flag is set, so that a real latitude of 0 on the equator is not
    // mistaken for a missing one.
    const std::optional<double> lat = optionalNumberOf(tree, point, "lat");
    const std::optional<double> lon = optionalNumberOf(tree, point, "lon");
    message.lat = lat.value_or(0.0);
    message.lon = lon.value_or(0.0);
    message.hae = numberOf(tree, point, "hae");
    message.placeUnreadable = !lat || !lon;
    const auto detail = tree.child(event, "detail");
    if (detail && tree.anyChild(detail))
        message.detail = readDetailOf(tree, detail);
    // Must follow the detail, which supplies the callsign; without a detail it stays empty.
    message.callsign = message.detail.callsign;
    return message;
}

// The plain reader of this thread, its buffers kept from event to event.
PlainXml &plainReader()
{
    // One reader per thread lets parses run in parallel without a lock. A second read on the same
    // thread reuses the buffers, so the first tree must be done with by then.
    thread_local PlainXml reader;
    return reader;
}

} // namespace

// From here the tinyxml2 helpers forward to the shared templates, so callers holding a tinyxml2
// tree get the same rules. `TinyTree` has no state, hence a temporary is enough.
std::string elementText(const XMLElement *element) { return textOf(TinyTree{}, element); }

bool hasContent(const XMLElement *element) { return contentOf(TinyTree{}, element); }

const XMLElement *childWithContent(const XMLElement *parent, const char *name)
{
    return childWithContentOf(TinyTree{}, parent, name);
}

std::optional<std::string> optionalAttributeText(const XMLElement *element, const char *name)
{
    return optionalTextOf(TinyTree{}, element, name);
}

std::string attributeText(const XMLElement *element, const char *name) { return attributeTextOf(TinyTree{}, element, name); }

std::optional<double> optionalAttributeNumber(const XMLElement *element, const char *name)
{
    return optionalNumberOf(TinyTree{}, element, name);
}

double attributeNumber(const XMLElement *element, const char *name) { return numberOf(TinyTree{}, element, name); }

Vivu readVivu(const XMLElement *vivu) { return readVivuOf(TinyTree{}, vivu); }

Detail readDetail(const XMLElement *detail) { return readDetailOf(TinyTree{}, detail); }

// Blank or malformed input gives a default Detail, so the caller cannot tell a failed parse from
// an empty fragment.
Detail readDetailFragment(std::string_view xmlDetail)
{
    if (base::trimAscii(xmlDetail).empty())
        return {};
    std::string wrapped;
    // 17 is the length of the two tags, 8 and 9 characters. The wrapper gives the fragment a
    // single root, since it may hold several elements side by side.
    wrapped.reserve(xmlDetail.size() + 17);
    wrapped.append("<detail>").append(xmlDetail).append("</detail>");
    if (PlainXml &plain = plainReader(); plain.read(wrapped))
        return readDetailOf(PlainTree{plain}, plain.root());
    // Entities are decoded and whitespace is kept as received, so line breaks and runs of blanks
    // inside remarks survive; `textOf` trims the ends.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!parseDocument(document, wrapped))
        return {};
    return readDetail(document.FirstChildElement("detail"));
}

std::optional<Message> parseXml(std::string_view xml)
{
    if (base::trimAscii(xml).empty())
        return std::nullopt;
    // Most events are plain XML, read in one pass into buffers this thread
    // keeps; tinyxml2 reads (or refuses) the others.
    if (PlainXml &plain = plainReader(); plain.read(xml)) {
        const PlainTree tree{plain};
        const auto root = plain.root();
        // A document the plain reader accepts but whose root has another name is no event, and
        // tinyxml2 is not tried for it.
        return readEventOf(tree, root->name == "event" ? root : nullptr);
    }
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!parseDocument(document, xml))
        return std::nullopt;
    // Finds the first top-level `event`, passing over a declaration or comment before it; null,
    // and so no message, when there is none.
    return readEventOf(TinyTree{}, document.FirstChildElement("event"));
}

} // namespace vesk::links::cot
