#pragma once

// A one-pass reader for the plain XML that TAK devices write: elements,
// attributes in quotes, text and an XML declaration at the start. It keeps
// views into the text it was given (no copies, no unescaping) in buffers
// that the next read reuses, so reading an event allocates nothing once the
// buffers have grown to the events seen.
//
// It reads only what it is sure of and declines the rest: a document with
// an entity or character reference ("&"), a carriage return, a NUL byte, a
// comment, CDATA, a DTD, a processing instruction after the start, a name
// outside ASCII letters, digits and "_:.-", an attribute not preceded by
// white space, a repeated attribute, an end tag with white space, text
// outside the root element, or nesting deeper than kMaxDepth. For every
// document it accepts, the tree is the one tinyxml2 builds with entity
// processing on and white space kept (texts of white space alone between
// elements are not kept, as there); the caller reads what it declines with
// tinyxml2, which decides whether it is well formed.
//
// Costs: linear in the text; the attribute check is quadratic in the
// attributes of one element. Memory: a few words an element, attribute and
// text, bounded by the text's length; between reads at most kKeptEntries
// of each. Not thread-safe: one reader a thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::links::cot {

class PlainXml {
public:
    static constexpr int kMaxDepth = 64;
    // Entries of each buffer kept from one read to the next.
    static constexpr std::size_t kKeptEntries = 4096;

    struct Element {
        std::string_view name;
        std::uint32_t attributeBegin = 0;
        std::uint32_t attributeEnd = 0;
        std::int32_t firstChild = -1;
        std::int32_t nextSibling = -1;
        std::int32_t firstText = -1;
    };

    // Reads `xml`; false when it declines (the tree is then empty). The
    // views stay valid while `xml` lives and until the next read.
    bool read(std::string_view xml);

    // The root element; null before a successful read.
    const Element *root() const { return m_elements.empty() ? nullptr : &m_elements.front(); }
    // The first child (or next sibling) element named `name`; null when none.
    const Element *firstChild(const Element *element, std::string_view name) const;
    const Element *nextSibling(const Element *element, std::string_view name) const;
    // All child elements, in document order.
    const Element *firstChild(const Element *element) const;
    const Element *nextSibling(const Element *element) const;
    std::optional<std::string_view> attribute(const Element *element, std::string_view name) const;
    bool hasAttributes(const Element *element) const { return element->attributeEnd > element->attributeBegin; }
    // The attributes of `element` as (name, value), in document order.
    std::size_t attributeCount(const Element *element) const { return element->attributeEnd - element->attributeBegin; }
    std::pair<std::string_view, std::string_view> attributeAt(const Element *element, std::size_t k) const
    {
        const Attribute &a = m_attributes[element->attributeBegin + k];
        return {a.name, a.value};
    }
    // The element's own texts (not those of nested elements), in order.
    template <class F>
    void forEachText(const Element *element, F &&f) const
    {
        for (std::int32_t t = element->firstText; t >= 0; t = m_texts[std::size_t(t)].next)
            f(m_texts[std::size_t(t)].text);
    }

private:
    struct Attribute {
        std::string_view name;
        std::string_view value;
    };
    struct Text {
        std::string_view text;
        std::int32_t next = -1;
    };
    // Reads the element whose "<" is at `at`; `at` ends past its end tag.
    bool readElement(std::string_view xml, std::size_t &at, int depth);
    const Element *at(std::int32_t index) const { return index < 0 ? nullptr : &m_elements[std::size_t(index)]; }

    std::vector<Element> m_elements;
    std::vector<Attribute> m_attributes;
    std::vector<Text> m_texts;
};

} // namespace vesk::links::cot
