/*
 * Takes URLs apart by searching for their delimiters, and converts bytes to and from their escaped
 * forms. Splitting comes before decoding throughout, so an escaped delimiter stays part of the
 * value that carries it: splitUrlRest hands out the raw query, and parseQuery cuts it into pairs
 * before it decodes them. The two decoders share one loop and differ only in how they treat "+".
 * For local files, fileUrlFromPath escapes what localPathFromFileUrl later cuts at or decodes.
 */
#include "base/UrlText.h"

#include "base/AsciiText.h"

namespace vesk::base {

namespace {

std::string lowerPrefix(std::string_view text, size_t count) { return lowerAscii(text.substr(0, count)); }

// The path of a "file:" URL: after "file:", an optional "//authority",
// up to the query or fragment. Empty when the text is not a file URL.
std::optional<std::string> fileUrlPath(std::string_view url)
{
    if (url.size() < 5 || lowerPrefix(url, 5) != "file:")
        return std::nullopt;
    std::string_view rest = url.substr(5);
    // Cut while the text is still escaped: a "%23" in a file name survives to be decoded later,
    // whereas a bare "#" ends the path.
    const size_t end = rest.find_first_of("?#");
    if (end != std::string_view::npos)
        rest = rest.substr(0, end);
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        const size_t slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        // Only the local host may be named.
        if (!authority.empty() && lowerAscii(authority) != "localhost")
            return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    std::string path(rest);
    for (char &c : path)
        if (c == '\\')
            c = '/';
    return path;
}

} // namespace

std::optional<std::string> queryValue(const QueryPairs &pairs, std::string_view key)
{
    // With duplicate keys the earliest pair wins; a key without "=" yields an empty string, which
    // differs from an absent key.
    for (const auto &pair : pairs) {
        if (pair.first == key)
            return pair.second;
    }
    return std::nullopt;
}

UrlParts splitUrlRest(std::string_view rest)
{
    // The fragment goes first, so that a "?" inside it does not start a query. "//host/p?a=1#f"
    // gives authority "host", path "/p" and query "a=1"; a bare "?" gives a query that is present
    // but empty.
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    UrlParts parts;
    std::string_view hierarchical = rest;
    const size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        hierarchical = rest.substr(0, question);
    }
    if (hierarchical.substr(0, 2) == "//") {
        const std::string_view afterSlashes = hierarchical.substr(2);
        const size_t slash = afterSlashes.find('/');
        if (slash == std::string_view::npos) {
            parts.authority = std::string(afterSlashes);
        } else {
            parts.authority = std::string(afterSlashes.substr(0, slash));
            parts.path = std::string(afterSlashes.substr(slash));
        }
    } else {
        parts.path = std::string(hierarchical);
    }
    return parts;
}

QueryPairs parseQuery(const std::optional<std::string> &query)
{
    QueryPairs pairs;
    if (!query)
        return pairs;
    const std::string_view text = *query;
    size_t begin = 0;
    // The last segment ends at the text's size, which puts begin one past it and ends the loop.
    // When begin equals the size, substr is still valid and gives an empty segment.
    while (begin <= text.size()) {
        size_t end = text.find('&', begin);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view segment = text.substr(begin, end - begin);
        if (!segment.empty()) {
            // Only the first "=" separates: "a=b=c" gives key "a" and value "b=c". Decoding each
            // half after the cut keeps an escaped "&" or "=" inside its key or value.
            const size_t equals = segment.find('=');
            if (equals == std::string_view::npos)
                pairs.emplace_back(formUrlDecode(segment), std::string());
            else
                pairs.emplace_back(formUrlDecode(segment.substr(0, equals)), formUrlDecode(segment.substr(equals + 1)));
        }
        begin = end + 1;
    }
    return pairs;
}

std::string percentEncode(std::string_view bytes, std::string_view keep)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // Plain char may be signed; as unsigned, a byte such as 0xE9 shifts to the table indexes
        // 14 and 9 and becomes "%E9" instead of indexing below the table.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            (c < 0x80 && keep.find(ch) != std::string_view::npos)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string formUrlEncode(std::string_view bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' ||
            c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            // A real "+" takes the hex branch and becomes "%2B", so formUrlDecode can tell it from
            // a space.
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

namespace {

std::string decodeBytes(std::string_view bytes, bool plusIsSpace)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (plusIsSpace && c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < bytes.size() && hexValue(bytes[i + 1]) >= 0 && hexValue(bytes[i + 2]) >= 0) {
            // Both digits must exist and be hexadecimal, so a trailing "%4" is copied as it
            // stands. "%41" gives 4 × 16 + 1 = 65, "A". The output is not scanned again: "%2541"
            // decodes to "%41", not to "A".
            out += static_cast<char>(hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string formUrlDecode(std::string_view bytes) { return decodeBytes(bytes, true); }

std::string percentDecode(std::string_view bytes) { return decodeBytes(bytes, false); }

std::string hostOfAuthority(std::string_view authority)
{
    // The last "@" ends the user part, so an "@" within the user part does not cut it short.
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string host;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        // The colons inside the brackets belong to the address, so the port is cut at the bracket
        // instead: "[::1]:80" gives "[::1]". The closing bracket is left out of the substring and
        // added back.
        host = std::string(authority.substr(0, close)) + "]";
    } else {
        host = std::string(authority.substr(0, authority.find(':')));
    }
    return lowerAscii(host);
}

std::optional<std::string> urlHost(std::string_view url)
{
    if (url.size() < 3)
        return std::nullopt;
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    std::string_view authority = url.substr(scheme + 3);
    // The authority is bounded before "@" and ":" are looked for, so that neither is picked up
    // from the path or query.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority = authority.substr(at + 1);
    authority = authority.substr(0, authority.find(':'));
    if (authority.empty())
        return std::nullopt;
    return lowerAscii(authority);
}

bool isWebUrl(std::string_view url)
{
    const std::string head = lowerPrefix(url, 8);
    return head.starts_with("http://") || head.starts_with("https://");
}

bool isFileUrl(std::string_view url) { return lowerPrefix(url, 5) == "file:"; }

std::string urlPathLower(std::string_view url)
{
    const size_t end = url.find_first_of("?#");
    return lowerAscii(url.substr(0, end));
}

std::string fileUrlFromPath(std::string_view path)
{
    const std::string head = lowerPrefix(path, 8);
    if (head.starts_with("http://") || head.starts_with("https://") || head.starts_with("file:"))
        return std::string(path);
    std::string slashed(path);
    for (char &c : slashed)
        if (c == '\\')
            c = '/';
    std::string url = "file://";
    if (slashed.empty() || slashed[0] != '/')
        url += '/';
    for (char c : slashed) {
        switch (c) {
        case ' ': url += "%20"; break;
        // The percent sign must be escaped too, or a file name that contains "%20" would come back
        // from localPathFromFileUrl with a space.
        case '%': url += "%25"; break;
        case '#': url += "%23"; break;
        case '?': url += "%3F"; break;
        default: url += c; break;
        }
    }
    return url;
}

std::filesystem::path localPathFromFileUrl(std::string_view url)
{
    const std::optional<std::string> rawPath = fileUrlPath(url);
    if (!rawPath)
        return {};
    std::string path = percentDecode(*rawPath);
    // The slash before a drive letter belongs to the URL and not to the path: "/C:/x" becomes
    // "C:/x". Testing after decoding also catches a colon written as "%3A".
    if (path.size() >= 3 && path[0] == '/' && isAsciiLetter(path[1]) && path[2] == ':')
        path.erase(0, 1);
    if (path.size() >= 3 && (path[0] == '/' || path[0] == '\\') && path[2] == ':')
        path.erase(0, 1);
    return std::filesystem::path(path);
}

} // namespace vesk::base
