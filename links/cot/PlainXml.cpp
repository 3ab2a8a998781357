/*
 * Parses a small subset of XML into three flat vectors whose entries refer to one another by
 * index, with -1 ending a chain. read() refuses unsupported characters up front, steps over the
 * declaration and hands the root to readElement(), which calls itself for nested elements. An
 * element is appended before its children, so the root is entry 0 and the vector is in document
 * order. The lookup methods follow these indices and return pointers into the vector, which the
 * next read() invalidates.
 */
#include "links/cot/PlainXml.h"

#include <cstring>

namespace vesk::links::cot {

namespace {

// Narrower than isXmlSpace: read() has refused carriage returns before this is used, and a form
// feed or vertical tab inside a tag makes the reader decline.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// White space as tinyxml2 skips it between nodes.
bool isXmlSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

std::size_t skipBlanks(std::string_view xml, std::size_t i)
{
    while (i < xml.size() && isBlank(xml[i]))
        ++i;
    return i;
}

// The name at `i` (empty when none starts there); `i` moves past it.
std::string_view readName(std::string_view xml, std::size_t &i)
{
    const std::size_t begin = i;
    if (i >= xml.size() || !isNameStart(xml[i]))
        return {};
    ++i;
    while (i < xml.size() && isNameChar(xml[i]))
        ++i;
    return xml.substr(begin, i - begin);
}

bool allSpace(std::string_view text)
{
    for (const char c : text) {
        if (!isXmlSpace(c))
            return false;
    }
    return true;
}

} // namespace

bool PlainXml::read(std::string_view xml)
{
    // A rare large document does not keep its buffers for the thread's life.
    if (m_elements.capacity() > kKeptEntries || m_attributes.capacity() > kKeptEntries || m_texts.capacity() > kKeptEntries) {
        // clear() would keep the capacity, so each vector is swapped with an empty temporary that
        // frees it. One oversized buffer releases all three.
        std::vector<Element>().swap(m_elements);
        std::vector<Attribute>().swap(m_attributes);
        std::vector<Text>().swap(m_texts);
    }
    m_elements.clear();
    m_attributes.clear();
    m_texts.clear();
    const auto has = [xml](char c) { return std::memchr(xml.data(), c, xml.size()) != nullptr; };
    // The emptiness test comes first so that memchr never gets the null data pointer of a
    // default-constructed view.
    if (xml.empty() || has('&') || has('\r') || has('\0'))
        return false;
    std::size_t i = skipBlanks(xml, 0);
    if (xml.substr(i, 2) == "<?") {
        const std::size_t end = xml.find("?>", i + 2);
        if (end == std::string_view::npos)
            return false;
        i = skipBlanks(xml, end + 2);
    }
    if (i >= xml.size() || xml[i] != '<' || !readElement(xml, i, 1) || skipBlanks(xml, i) != xml.size()) {
        // Clearing the elements is enough: root() then returns null, and leftover attributes and
        // texts are cleared by the next read.
        m_elements.clear();
        return false;
    }
    return true;
}

bool PlainXml::readElement(std::string_view xml, std::size_t &i, int depth)
{
    if (depth > kMaxDepth)
        return false;
    ++i; // "<"
    const std::string_view name = readName(xml, i);
    if (name.empty())
        return false;
    // An index is kept rather than a reference, because reading a child appends to m_elements and
    // may move its storage.
    const auto self = std::int32_t(m_elements.size());
    // The attributes of an element are all appended before its first child is read, so one
    // begin/end range covers them.
    m_elements.push_back(Element{name, std::uint32_t(m_attributes.size()), std::uint32_t(m_attributes.size())});
    while (true) {
        const std::size_t before = i;
        i = skipBlanks(xml, i);
        if (i >= xml.size())
            return false;
        if (xml[i] == '/') {
            if (i + 1 >= xml.size() || xml[i + 1] != '>')
                return false;
            i += 2;
            return true;
        }
        if (xml[i] == '>') {
            ++i;
            break;
        }
        // An unchanged position means no blank stood before this attribute, as in a="1"b="2". The
        // slash and the closing bracket are handled earlier because they need no blank.
        if (i == before)
            return false;
        const std::string_view attributeName = readName(xml, i);
        if (attributeName.empty())
            return false;
        i = skipBlanks(xml, i);
        if (i >= xml.size() || xml[i] != '=')
            return false;
        i = skipBlanks(xml, i + 1);
        if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\''))
            return false;
        const std::size_t close = xml.find(xml[i], i + 1);
        if (close == std::string_view::npos)
            return false;
        for (std::size_t k = m_elements[std::size_t(self)].attributeBegin; k < m_attributes.size(); ++k) {
            if (m_attributes[k].name == attributeName)
                return false;
        }
        m_attributes.push_back(Attribute{attributeName, xml.substr(i + 1, close - i - 1)});
        m_elements[std::size_t(self)].attributeEnd = std::uint32_t(m_attributes.size());
        i = close + 1;
    }
    std::int32_t lastChild = -1;
    std::int32_t lastText = -1;
    while (true) {
        const std::size_t lt = xml.find('<', i);
        if (lt == std::string_view::npos)
            return false;
        const std::string_view text = xml.substr(i, lt - i);
        // Text on both sides of a child becomes two entries chained through next. Blanks around
        // other characters stay in the view.
        if (!text.empty() && !allSpace(text)) {
            const auto t = std::int32_t(m_texts.size());
            m_texts.push_back(Text{text});
            if (lastText < 0)
                m_elements[std::size_t(self)].firstText = t;
            else
                m_texts[std::size_t(lastText)].next = t;
            lastText = t;
        }
        i = lt;
        if (i + 1 >= xml.size())
            return false;
        if (xml[i + 1] == '/') {
            i += 2;
            if (readName(xml, i) != name || i >= xml.size() || xml[i] != '>')
                return false;
            ++i;
            return true;
        }
        if (xml[i + 1] == '!' || xml[i + 1] == '?')
            return false;
        // The child appends itself at exactly this index. Its descendants come right after it, so
        // siblings need not be adjacent and are linked explicitly.
        const auto child = std::int32_t(m_elements.size());
        if (!readElement(xml, i, depth + 1))
            return false;
        if (lastChild < 0)
            m_elements[std::size_t(self)].firstChild = child;
        else
            m_elements[std::size_t(lastChild)].nextSibling = child;
        lastChild = child;
    }
}

const PlainXml::Element *PlainXml::firstChild(const Element *element) const { return at(element->firstChild); }

const PlainXml::Element *PlainXml::nextSibling(const Element *element) const { return at(element->nextSibling); }

const PlainXml::Element *PlainXml::firstChild(const Element *element, std::string_view name) const
{
    const Element *child = firstChild(element);
    while (child && child->name != name)
        child = nextSibling(child);
    return child;
}

const PlainXml::Element *PlainXml::nextSibling(const Element *element, std::string_view name) const
{
    const Element *next = nextSibling(element);
    while (next && next->name != name)
        next = nextSibling(next);
    return next;
}

// nullopt means the attribute is absent; one written with empty quotes yields an empty view.
std::optional<std::string_view> PlainXml::attribute(const Element *element, std::string_view name) const
{
    for (std::uint32_t k = element->attributeBegin; k < element->attributeEnd; ++k) {
        if (m_attributes[k].name == name)
            return m_attributes[k].value;
    }
    return std::nullopt;
}

} // namespace vesk::links::cot
