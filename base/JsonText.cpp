/*
 * Escapes text by copying each run of ordinary bytes in one append, interrupting it only where a
 * byte needs an escape.
 */
#include "base/JsonText.h"

namespace vesk::base {

void appendJsonStringBody(std::string &out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    // Start of the run not yet written; between adjacent escapes that run is empty.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
}

} // namespace vesk::base
