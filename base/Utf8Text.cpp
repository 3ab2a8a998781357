/*
 * Cuts text at a length limit without splitting a character, and checks UTF-8 byte by byte. The
 * cutters look only at the units just before the limit, so their cost does not grow with the text,
 * while isValidUtf8 walks it all and stops at the first fault.
 */
#include "base/Utf8Text.h"

#include <cstdint>

namespace vesk::base {

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t cut = maxBytes;
    // Look back over at most three continuation bytes for the lead byte of
    // the character that the cut falls in.
    std::size_t p = cut;
    int back = 0;
    while (p > 0 && back < 4) {
        --p;
        ++back;
        const auto byte = static_cast<unsigned char>(text[p]);
        if ((byte & 0xC0) == 0x80)
            continue;
        std::size_t length = 1;
        if ((byte & 0xE0) == 0xC0)
            length = 2;
        else if ((byte & 0xF0) == 0xE0)
            length = 3;
        else if ((byte & 0xF8) == 0xF0)
            length = 4;
        // The character is dropped only if it reaches past the cut. For the bytes 61 C3 A9 and a
        // limit of 2, the lead C3 at index 1 needs 1 + 2 = 3 bytes, so the cut moves back to 1.
        if (p + length > cut)
            cut = p;
        break;
    }
    return text.substr(0, cut);
}

std::size_t utf16PrefixLength(std::u16string_view text, std::size_t maxUnits)
{
    if (text.size() <= maxUnits)
        return text.size();
    const bool highSurrogate = maxUnits > 0 && text[maxUnits - 1] >= 0xD800 && text[maxUnits - 1] <= 0xDBFF;
    return highSurrogate ? maxUnits - 1 : maxUnits;
}

bool isValidUtf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        uint32_t code = 0;
        // Leads C0 and C1 could only start overlong forms, so this range leaves two-byte codes no
        // need of a check below.
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
            code = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            code = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // Must come before the loop, which reads up to length - 1 bytes ahead.
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3f);
        }
        // Judged on the assembled code: E0 80 80 gives 0, overlong for three bytes, and ED A0 80
        // gives D800, a surrogate.
        if ((length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
            (length == 4 && (code < 0x10000 || code > 0x10ffff)))
            return false;
        p += length;
    }
    return true;
}

} // namespace vesk::base
