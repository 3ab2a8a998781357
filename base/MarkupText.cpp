/*
 * Escapes in a single pass over the input, so the ampersand of an entity just written is not
 * escaped again.
 */
#include "base/MarkupText.h"

namespace vesk::base {

std::string escapeMarkup(std::string_view text, bool apostrophes)
{
    std::string out;
    // A lower bound, since entities lengthen the text.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += apostrophes ? "&apos;" : "'"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace vesk::base
