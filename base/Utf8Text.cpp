#include "base/Utf8Text.h"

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

} // namespace vesk::base
