#pragma once

// Splitting URLs into their parts and decoding what the parts carry, for
// share links, tile addresses and local file URLs alike. Pure functions on
// bytes: no locale, no allocation beyond the returned text, any length.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::base {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The value of the first pair whose key equals `key` byte for byte.
std::optional<std::string> queryValue(const QueryPairs &pairs, std::string_view key);

struct UrlParts {
    std::string authority;
    std::string path;
    std::optional<std::string> query; // absent when there is no "?"
};

// Splits what follows a scheme's colon: the fragment is dropped, the query
// follows the first "?", and an authority follows a leading "//".
UrlParts splitUrlRest(std::string_view rest);

// Pairs of a query in order; empty segments are skipped, keys and values
// form-decoded. An absent query gives none.
QueryPairs parseQuery(const std::optional<std::string> &query);

// ASCII letters, digits and the bytes in `keep` as they are, every other
// byte as "%XX" (upper-case hex); `keep` holds ASCII only.
std::string percentEncode(std::string_view bytes, std::string_view keep);

// application/x-www-form-urlencoded, as the URL standard serialises it.
std::string formUrlEncode(std::string_view bytes);
// "+" to space and "%XX" to its byte; any other "%" stays.
std::string formUrlDecode(std::string_view bytes);
// "%XX" to its byte; "+" and any other "%" stay.
std::string percentDecode(std::string_view bytes);

// The lower-cased host of an authority, without user part and port; an
// IPv6 literal keeps its brackets.
std::string hostOfAuthority(std::string_view authority);

// The host of a URL in lower case: what follows "://" up to the path, query
// or fragment, after the last "@" and before the first ":". Empty when there
// is no "://" or the host is empty.
std::optional<std::string> urlHost(std::string_view url);

// True for "http://" and "https://" URLs in any letter case.
bool isWebUrl(std::string_view url);

// True for URLs whose scheme is "file:" in any letter case.
bool isFileUrl(std::string_view url);

// The URL before its first "?" or "#", ASCII letters in lower case.
std::string urlPathLower(std::string_view url);

// A local path as a "file://" URL (" ", "%", "#" and "?" escaped, "\" made
// "/"); http, https and file URLs pass unchanged.
std::string fileUrlFromPath(std::string_view path);

// The local path a "file:" URL names (percent-decoded); empty when the URL
// cannot be parsed or names a host other than "localhost".
std::filesystem::path localPathFromFileUrl(std::string_view url);

} // namespace vesk::base
