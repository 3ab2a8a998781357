#pragma once

// Reads one Cursor-on-Target event given as XML text into a Message, with
// everything the program takes from its `detail` and from the detection
// element `vivu`. Splitting a byte stream into events is the transports'
// work: the text given here is one event.
//
// XML is parsed by tinyxml2 with entity processing on and white space kept;
// elements nested deeper than 100 levels make the parse fail. No function
// here throws, logs or keeps state; all may run on any thread at once.

#include "links/cot/CotMessage.h"

#include <optional>
#include <string>
#include <string_view>

namespace tinyxml2 {
class XMLElement;
}

namespace vesk::links::cot {

// One event; no value when the text is empty or blank, is no well-formed
// XML, has no top-level `event` element (or one with neither an attribute
// nor a child element), or the event has no `point` with content. Missing
// or unreadable times are 0, coordinates 0.
std::optional<Message> parseXml(std::string_view xml);

// The fields of the children of a `detail` element; a null element gives an
// empty Detail.
Detail readDetail(const tinyxml2::XMLElement *detail);

// The detail children of a TAK protocol event given as bare XML text; empty
// for blank or malformed text.
Detail readDetailFragment(std::string_view xmlDetail);

Vivu readVivu(const tinyxml2::XMLElement *vivu);

// Element helpers. All accept a null element.
// The trimmed concatenation of the element's own text and CDATA children
// (text inside nested elements is not included).
std::string elementText(const tinyxml2::XMLElement *element);
// False for null; true with an attribute or a child element; else whether
// the element's own text is not empty.
bool hasContent(const tinyxml2::XMLElement *element);
// The first child of that name when it passes hasContent, else null.
const tinyxml2::XMLElement *childWithContent(const tinyxml2::XMLElement *parent, const char *name);
std::string attributeText(const tinyxml2::XMLElement *element, const char *name);
std::optional<std::string> optionalAttributeText(const tinyxml2::XMLElement *element, const char *name);
// parseNumber of the attribute; 0 / no value when missing or no number.
double attributeNumber(const tinyxml2::XMLElement *element, const char *name);
std::optional<double> optionalAttributeNumber(const tinyxml2::XMLElement *element, const char *name);

} // namespace vesk::links::cot
