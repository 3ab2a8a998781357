/*
 * Fills tile address templates by replacing brace tokens in its own copy of the text, one token
 * after another. expandTileUrl replaces each occurrence and works out the projected box only when
 * its token is present, while fillTileAddress replaces a token once. The inserted numbers and
 * letters hold no braces, so a later step cannot mistake them for a token.
 */
#include "base/UrlTemplate.h"

#include "base/JsNumber.h"

#include <cmath>
#include <string_view>

namespace vesk::base {

namespace {

// Replaces every occurrence, continuing after the inserted text.
void replaceAll(std::string &text, std::string_view placeholder, std::string_view value)
{
    // The placeholder must not be empty: find would match at once each time and the loop would not
    // end.
    size_t pos = 0;
    while ((pos = text.find(placeholder, pos)) != std::string::npos) {
        text.replace(pos, placeholder.size(), value);
        pos += value.size();
    }
}

void replaceFirst(std::string &text, std::string_view token, std::string_view replacement)
{
    const size_t at = text.find(token);
    if (at != std::string::npos)
        text.replace(at, token.size(), replacement);
}

constexpr std::string_view kSubdomains[3] = {"a", "b", "c"};

} // namespace

std::string expandTileUrl(std::string urlTemplate, int32_t z, int64_t x, int64_t y)
{
    static constexpr std::string_view kBbox = "{bbox-epsg-3857}";
    if (urlTemplate.size() >= kBbox.size() && urlTemplate.find(kBbox) != std::string::npos) {
        const double size = 40075016.68557849 / std::pow(2.0, double(z));
        const double west = double(x) * size - 20037508.342789244;
        // Rows count southwards, so north falls as y grows: zoom 1, column 1, row 0 gives west and
        // south 0, east and north about 20037508.34.
        const double north = 20037508.342789244 - double(y) * size;
        const double south = north - size;
        const double east = west + size;
        replaceAll(urlTemplate, kBbox, formatBbox(west, south, east, north));
    }
    replaceAll(urlTemplate, "{z}", std::to_string(z));
    replaceAll(urlTemplate, "{x}", std::to_string(x));
    replaceAll(urlTemplate, "{y}", std::to_string(y));
    return urlTemplate;
}

std::string fillTileAddress(std::string urlTemplate, int32_t z, int32_t x, int32_t y)
{
    replaceFirst(urlTemplate, "{z}", std::to_string(z));
    replaceFirst(urlTemplate, "{x}", std::to_string(x));
    replaceFirst(urlTemplate, "{y}", std::to_string(y));
    // Widened to 64 bits so that the sum cannot overflow; column 5, row 3 gives 8 mod 3 = 2, hence
    // "c".
    replaceFirst(urlTemplate, "{s}", kSubdomains[(int64_t{x} + y) % 3]);
    replaceFirst(urlTemplate, "{r}", "");
    return urlTemplate;
}

std::string formatBbox(double a, double b, double c, double d)
{
    return jsNumberToString(a) + "," + jsNumberToString(b) + "," + jsNumberToString(c) + "," + jsNumberToString(d);
}

} // namespace vesk::base
