/*
 * Cuts buffered TAK traffic into whole messages, and inspects or edits single messages by text
 * search, without parsing the XML. splitStream looks at the first bytes to tell a mesh datagram,
 * plain text ended by a closing event tag, and length-prefixed frames, which it walks with
 * readStreamFrame. Bytes that do not yet make a whole message come back in `rest`, so that the
 * caller can try again with more. positionKey and rewriteContactEndpoint take one message and give
 * an empty key or the unchanged bytes when they do not find what they look for. Nothing is
 * remembered between calls.
 */
#include "links/TakMesh.h"

#include "base/AsciiText.h"

#include <string_view>

namespace vesk::links {

namespace {

// The cast matters: where char is signed, a QByteArray element with this bit pattern is negative
// and would not equal the plain int 0xBF.
constexpr char kMagic = static_cast<char>(0xBF);

bool isWordByte(char c) { return vesk::base::isAsciiLetter(c) || vesk::base::isAsciiDigit(c) || c == '_'; }

// The end of "d{1,3}(.d{1,3}){3}" at i, or npos.
size_t scanDottedQuad(std::string_view s, size_t i)
{
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= s.size() || s[i] != '.')
                return std::string_view::npos;
            ++i;
        }
        size_t digits = 0;
        // The count of digits is checked, not their value. A fourth digit stays unread and then
        // fails the test for '.' here or for ':' in portAndProtocolFollow.
        while (i < s.size() && digits < 3 && vesk::base::isAsciiDigit(s[i])) {
            ++i;
            ++digits;
        }
        if (digits == 0)
            return std::string_view::npos;
    }
    return i;
}

// ":digits:tcp"" or ":digits:srctcp"" at i.
bool portAndProtocolFollow(std::string_view s, size_t i)
{
    if (i >= s.size() || s[i] != ':')
        return false;
    ++i;
    const size_t digitsStart = i;
    while (i < s.size() && vesk::base::isAsciiDigit(s[i]))
        ++i;
    if (i == digitsStart || i >= s.size() || s[i] != ':')
        return false;
    const std::string_view rest = s.substr(i + 1);
    // The closing quote is part of the comparison, so a longer protocol name that merely starts
    // with "tcp" does not match.
    return rest.substr(0, 4) == "tcp\"" || rest.substr(0, 7) == "srctcp\"";
}

// The value of attribute `name` in the tag `tag` (a whole attribute name:
// a space or tab before it), or nothing.
std::string_view attributeIn(std::string_view tag, std::string_view name)
{
    for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        // Skips a hit inside a longer name, such as "type" in "subtype", and searches on.
        if (at == 0 || (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n' && tag[at - 1] != '\r'))
            continue;
        size_t p = at + name.size();
        if (p + 1 >= tag.size() || tag[p] != '=' || (tag[p + 1] != '"' && tag[p + 1] != '\''))
            continue;
        const char quote = tag[p + 1];
        p += 2;
        const size_t end = tag.find(quote, p);
        if (end == std::string_view::npos)
            return {};
        return tag.substr(p, end - p);
    }
    return {};
}

} // namespace

std::string TakMesh::positionKey(const QByteArray &message)
{
    std::string_view s(message.constData(), static_cast<size_t>(message.size()));
    // Behind a mesh header the text is searched only when the middle byte is 0; another value
    // there gives no key.
    if (isMeshHeader(message)) {
        if (message[1] != 0)
            return {};
        s.remove_prefix(3);
    }
    const size_t open = s.find("<event");
    if (open == std::string_view::npos)
        return {};
    const size_t close = s.find('>', open);
    if (close == std::string_view::npos)
        return {};
    // 6 is the length of "<event". The blank after it stays in the tag, because attributeIn
    // accepts a name only with a blank before it.
    const std::string_view tag = s.substr(open + 6, close - open - 6);
    if (attributeIn(tag, "type").substr(0, 2) != "a-")
        return {};
    return std::string(attributeIn(tag, "uid"));
}

bool TakMesh::isMeshHeader(const QByteArray &b)
{
    // The second marker sets this header apart from a stream frame, which has its payload or more
    // length bytes in third place.
    return b.size() >= 3 && b[0] == kMagic && static_cast<unsigned char>(b[1]) < 0x80 && b[2] == kMagic;
}

TakMesh::StreamFrame TakMesh::readStreamFrame(const QByteArray &b, qsizetype at)
{
    if (at < 0 || at >= b.size() || b[at] != kMagic)
        return {};
    quint64 length = 0;
    qsizetype p = at + 1;
    for (int i = 0;; ++i) {
        // Seven length bytes at most, so the shift stays at 42 or less. A length that is cut off
        // and one that is too long both give a frame that is not ok.
        if (i == 7 || p >= b.size())
            return {};
        const auto byte = static_cast<unsigned char>(b[p++]);
        // Seven bits per byte, lowest group first, the high bit set while more follow: AC 02 gives
        // 44 + (2 << 7) = 300.
        length |= static_cast<quint64>(byte & 0x7F) << (7 * i);
        if (byte < 0x80)
            break;
    }
    // Compared with the bytes left instead of adding to p, so a huge length cannot overflow.
    if (length > static_cast<quint64>(b.size() - p))
        return {};
    return {true, p + static_cast<qsizetype>(length)};
}

TakMesh::StreamSplit TakMesh::splitStream(const QByteArray &buffer)
{
    StreamSplit out;
    // A mesh datagram is not cut: it comes back whole in `rest`, with no messages.
    if (buffer.isEmpty() || isMeshHeader(buffer)) {
        out.rest = buffer;
        return out;
    }
    if (buffer[0] != kMagic) {
        static const QByteArray kClose = "</event>";
        qsizetype d = 0;
        qsizetype c = buffer.indexOf(kClose, 0);
        while (c >= 0) {
            const qsizetype end = c + kClose.size();
            // Bytes before the next '<', such as line breaks between events, are dropped. Starting
            // at any '<' and not at "<event" keeps an XML declaration with its event.
            const qsizetype open = buffer.indexOf('<', d);
            if (open >= 0 && open <= c)
                d = open;
            out.messages.push_back(buffer.mid(d, end - d));
            d = end;
            c = buffer.indexOf(kClose, end);
        }
        out.rest = buffer.mid(d);
        return out;
    }
    qsizetype at = 0;
    while (true) {
        // A good frame ends at least two bytes after it starts, so `at` moves on each round and
        // the loop ends.
        const StreamFrame frame = readStreamFrame(buffer, at);
        if (!frame.ok)
            break;
        out.messages.push_back(buffer.mid(at, frame.end - at));
        at = frame.end;
    }
    out.rest = buffer.mid(at);
    return out;
}

QByteArray TakMesh::rewriteContactEndpoint(const QByteArray &event, const QHostAddress &address)
{
    static const QByteArray kEndpoint = "endpoint=\"";
    if (address.isNull() || address == QHostAddress(QHostAddress::AnyIPv4) || !event.contains(kEndpoint))
        return event;
    const std::string_view s(event.constData(), static_cast<size_t>(event.size()));
    constexpr std::string_view kContact = "<contact";
    size_t pos = 0;
    while ((pos = s.find(kContact, pos)) != std::string_view::npos) {
        const size_t after = pos + kContact.size();
        // "<contacts" or "<contact_x" is another element.
        if (after < s.size() && isWordByte(s[after])) {
            ++pos;
            continue;
        }
        const size_t elementEnd = s.find('>', after);
        size_t k = after;
        size_t e;
        while ((e = s.find("endpoint=\"", k)) != std::string_view::npos &&
               (elementEnd == std::string_view::npos || e < elementEnd)) {
            k = e + 1;
            if (isWordByte(s[e - 1]))
                continue;
            const size_t addressStart = e + 10;
            const size_t addressEnd = scanDottedQuad(s, addressStart);
            // Host names and other protocols are left alone; the search goes on to the next
            // endpoint in the same tag.
            if (addressEnd == std::string_view::npos || !portAndProtocolFollow(s, addressEnd))
                continue;
            QByteArray out = event.left(static_cast<qsizetype>(addressStart));
            out += address.toString().toUtf8();
            out += event.mid(static_cast<qsizetype>(addressEnd));
            return out;
        }
        ++pos;
    }
    return event;
}

} // namespace vesk::links
