/*
 * Writes share payloads as links and reads links back into payloads. parseShareLink trims and
 * measures the text, then chooses by scheme: geo links go to parseGeoUri, while the app's own
 * scheme and https links on a listed host go to payloadFromAction. A link that cannot be read
 * comes back as an Error payload with a short code, whereas encodeShareLink gives no result for a
 * payload it cannot write. Both directions look up kTokenActions, so the word, key and check of a
 * token action stay the same for writing and reading.
 */
#include "geo/ShareLink.h"
#include "base/AsciiText.h"

#include "base/JsNumber.h"
#include "base/TableLookup.h"

#include <cstdlib>

namespace vesk::geo {

using namespace vesk::base;

namespace {

bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

SharePayload failure(std::string code)
{
    SharePayload p;
    p.kind = SharePayload::Kind::Error;
    p.error = std::move(code);
    return p;
}

// The first character must be a letter, so text such as "12:30" is not taken for a link with the
// scheme "12".
bool isSchemeText(std::string_view scheme)
{
    if (scheme.empty())
        return false;
    const char first = scheme[0];
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        return false;
    for (char c : scheme) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

struct GeoQuery {
    std::string lat;
    std::string lon;
    std::optional<std::string> label;
};

// "^\s*(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*(?:\((.*)\))?\s*$"
std::optional<GeoQuery> matchGeoQuery(std::string_view q)
{
    size_t i = 0;
    auto skipSpaces = [&] {
        while (i < q.size() && isPatternSpace(q[i]))
            ++i;
    };
    skipSpaces();
    size_t end = scanDecimal(q, i, true);
    // An end equal to the start means that no number was read.
    if (end == i)
        return std::nullopt;
    GeoQuery match;
    match.lat = std::string(q.substr(i, end - i));
    i = end;
    skipSpaces();
    if (i >= q.size() || q[i] != ',')
        return std::nullopt;
    ++i;
    skipSpaces();
    end = scanDecimal(q, i, true);
    if (end == i)
        return std::nullopt;
    match.lon = std::string(q.substr(i, end - i));
    i = end;
    skipSpaces();
    // Without brackets the label stays unset, while "()" gives an empty one.
    if (i == q.size())
        return match;
    if (q[i] != '(')
        return std::nullopt;
    // The label runs to the last ")" that only white space follows, and
    // holds no line break.
    size_t close = q.size();
    // Stops just after the opening bracket, so a lone "(" fails the test below instead of serving
    // as its own end.
    while (close > i + 1 && isPatternSpace(q[close - 1]))
        --close;
    if (close <= i + 1 || q[close - 1] != ')')
        return std::nullopt;
    // For "1,2(ab)", i is 3 and close is 7, so the label is the 2 characters from index 4. Inner
    // brackets are kept: "(A (b))" gives "A (b)".
    const std::string_view label = q.substr(i + 1, close - 1 - (i + 1));
    for (char c : label) {
        if (c == '\n' || c == '\r')
            return std::nullopt;
    }
    match.label = std::string(label);
    return match;
}

std::vector<std::string> hostsFromEnvironment()
{
    std::vector<std::string> hosts;
    const char *value = std::getenv("VESK_SHARE_HOSTS");
    // An unset or empty variable means the built-in list. A set one replaces that list, and if it
    // holds nothing but commas and blanks, no https link is accepted.
    if (!value || !*value)
        return {"quorvale.app", "www.quorvale.app", "go.quorvale.app"};
    std::string_view text(value);
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = trimAscii(text.substr(0, comma));
        // parseShareLink compares hosts exactly, so they are stored in lower case.
        if (!item.empty())
            hosts.push_back(lowerAscii(item));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return hosts;
}

std::string coordinateText(double value) { return shortestNumberText(jsStringToNumber(jsToFixed(value, 6))); }

// The actions that carry one token (a map's or a session's code, an
// assignment's id): the payload kind, the action word, the query key and the
// payload field of the token, the check it must pass, and what a link whose
// token fails that check is refused with.
struct TokenAction {
    SharePayload::Kind kind;
    std::string_view word;
    const char *key;
    // A pointer to a member lets the same code read the token from either field when writing and
    // store it there when reading.
    std::string SharePayload::*field;
    std::optional<std::string> (*check)(const std::optional<std::string> &);
    const char *failure;
};

// Rows are found by kind when writing and by word when reading, so both must stay unique. A point
// is not listed because it carries two coordinates instead of a token.
const TokenAction kTokenActions[] = {
    {SharePayload::Kind::Map, "map", "code", &SharePayload::code, validShareToken, "invalid-code"},
    {SharePayload::Kind::Sync, "sync", "code", &SharePayload::code, validSyncShareCode, "invalid-code"},
    {SharePayload::Kind::Assignment, "assignment", "id", &SharePayload::id, validShareToken, "invalid-id"},
};

} // namespace

const std::vector<std::string> &shareWebHosts()
{
    // The environment is read at the first call; later changes to the variable have no effect
    // while the program runs.
    static const std::vector<std::string> hosts = hostsFromEnvironment();
    return hosts;
}

std::optional<std::string> encodeShareLink(const SharePayload &p)
{
    QueryPairs pairs;
    std::string_view word;
    auto addName = [&] {
        // A name that is not empty but normalises to nothing is still written, with an empty
        // value.
        if (p.name && !p.name->empty())
            pairs.emplace_back("name", normalizeShareName(p.name).value_or(std::string()));
    };
    // Token kinds are checked here, and the text returned by the check is what gets written. Point
    // and Error have no row and are left to the switch.
    if (const TokenAction *action = findRow(kTokenActions, &TokenAction::kind, p.kind)) {
        const std::string &text = p.*action->field;
        const auto token = text.empty() ? std::nullopt : action->check(text);
        if (!token)
            return std::nullopt;
        word = action->word;
        pairs.emplace_back(action->key, *token);
    }

    switch (p.kind) {
    case SharePayload::Kind::Point:
        if (!isValidShareCoordinate(p.lat, p.lon))
            return std::nullopt;
        word = "point";
        pairs.emplace_back("lat", coordinateText(p.lat));
        pairs.emplace_back("lon", coordinateText(p.lon));
        addName();
        if (p.zoom)
            pairs.emplace_back("z", shortestNumberText(clampShareZoom(*p.zoom)));
        break;
    case SharePayload::Kind::Map: addName(); break;
    case SharePayload::Kind::Sync:
        if (p.bridge) {
            // A bridge that cannot be normalised is left out and the link is still made; when
            // reading, the same fault refuses the link.
            if (const auto bridge = normalizeBridgeUrl(p.bridge))
                pairs.emplace_back("bridge", *bridge);
        }
        break;
    case SharePayload::Kind::Assignment:
        if (p.org && !p.org->empty())
            pairs.emplace_back("org", validShareToken(p.org).value_or(std::string()));
        break;
    case SharePayload::Kind::Error:
    default: return std::nullopt;
    }

    // By now word is set, either from the table row or by the Point case, since other kinds have
    // returned.
    std::string link = std::string(kShareScheme) + "://";
    link += word;
    link += '?';
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0)
            link += '&';
        // Keys and values are encoded one by one, so an "&" or "=" inside a name cannot split a
        // pair.
        link += formUrlEncode(pairs[i].first);
        link += '=';
        link += formUrlEncode(pairs[i].second);
    }
    return link;
}

// The word must arrive in lower case, as parseShareLink passes it, because it is compared exactly.
SharePayload payloadFromAction(std::string_view word, const QueryPairs &pairs)
{
    if (word == "point") {
        auto lonText = queryValue(pairs, "lon");
        // "lng" is read only when "lon" is absent; a "lon" that cannot be read is not replaced by
        // it.
        if (!lonText)
            lonText = queryValue(pairs, "lng");
        const auto coordinate = parseShareCoordinate(queryValue(pairs, "lat"), lonText);
        if (!coordinate)
            return failure("coordinate-out-of-range");
        SharePayload p;
        p.kind = SharePayload::Kind::Point;
        p.lat = coordinate->lat;
        p.lon = coordinate->lon;
        // Name and zoom are extras: whatever they hold, the point is still returned.
        p.name = normalizeShareName(queryValue(pairs, "name"));
        p.zoom = parseShareZoom(queryValue(pairs, "z"));
        return p;
    }
    const TokenAction *action = findRow(kTokenActions, &TokenAction::word, word);
    if (!action)
        return failure("unknown-action");
    // A missing key reaches the check as an empty optional, so the check decides about that case
    // too.
    const auto token = action->check(queryValue(pairs, action->key));
    if (!token)
        return failure(action->failure);
    SharePayload p;
    p.kind = action->kind;
    p.*action->field = *token;
    switch (p.kind) {
    case SharePayload::Kind::Map: p.name = normalizeShareName(queryValue(pairs, "name")); break;
    case SharePayload::Kind::Sync:
        // No bridge is fine, but one that is given and cannot be normalised refuses the link
        // instead of being dropped.
        if (const auto bridgeText = queryValue(pairs, "bridge")) {
            p.bridge = normalizeBridgeUrl(bridgeText);
            if (!p.bridge)
                return failure("invalid-bridge");
        }
        break;
    // An organisation that fails its check is dropped and the assignment is kept.
    case SharePayload::Kind::Assignment: p.org = validShareToken(queryValue(pairs, "org")); break;
    default: break;
    }
    return p;
}

SharePayload parseGeoUri(std::string_view rest)
{
    const size_t question = rest.find('?');
    const std::string_view path = rest.substr(0, question);
    std::optional<std::string> query;
    if (question != std::string_view::npos)
        query = std::string(rest.substr(question + 1));
    const QueryPairs pairs = parseQuery(query);

    SharePayload p;
    // A non-empty q wins over the path: "0,0?q=48.2,16.4(Cafe)" gives 48.2, 16.4 named Cafe. If q
    // is not a coordinate the link fails, without falling back to the path.
    if (const auto q = queryValue(pairs, "q"); q && !q->empty()) {
        const auto match = matchGeoQuery(*q);
        if (!match)
            return failure("geo-query-not-a-coordinate");
        const auto coordinate = parseShareCoordinate(match->lat, match->lon);
        if (!coordinate)
            return failure("coordinate-out-of-range");
        p.kind = SharePayload::Kind::Point;
        p.lat = coordinate->lat;
        p.lon = coordinate->lon;
        p.name = normalizeShareName(match->label);
        p.zoom = parseShareZoom(queryValue(pairs, "z"));
        return p;
    }
    const size_t comma = path.find(',');
    if (comma == std::string_view::npos)
        return failure("geo-missing-coordinate");
    const std::string_view afterComma = path.substr(comma + 1);
    // Text after a second comma, such as an altitude, is ignored: "48.2,16.4,150" is read as 48.2,
    // 16.4.
    const auto coordinate =
        parseShareCoordinate(std::string(path.substr(0, comma)), std::string(afterComma.substr(0, afterComma.find(','))));
    if (!coordinate)
        return failure("coordinate-out-of-range");
    p.kind = SharePayload::Kind::Point;
    p.lat = coordinate->lat;
    p.lon = coordinate->lon;
    p.zoom = parseShareZoom(queryValue(pairs, "z"));
    return p;
}

SharePayload parseShareLink(std::string_view text)
{
    const std::string_view link = trimAscii(text);
    if (link.empty())
        return failure("empty");
    // The limit counts the trimmed text and is applied before any parsing or copying of it.
    if (link.size() > kMaxShareLinkBytes)
        return failure("too-long");
    if (link.size() >= 4 && lowerAscii(link.substr(0, 4)) == "geo:")
        return parseGeoUri(link.substr(4));

    const size_t colon = link.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isSchemeText(link.substr(0, colon)))
        return failure("unparseable");
    const std::string scheme = lowerAscii(link.substr(0, colon));
    const std::string_view rest = link.substr(colon + 1);

    if (scheme == kShareScheme) {
        const UrlParts parts = splitUrlRest(rest);
        std::string_view action = parts.authority;
        // Without an authority the action is taken from the path, less its leading slashes.
        if (action.empty()) {
            action = parts.path;
            while (!action.empty() && action.front() == '/')
                action.remove_prefix(1);
        }
        // Only the action is put in lower case; the query is passed on as written, so names and
        // tokens keep their case.
        return payloadFromAction(lowerAscii(action), parseQuery(parts.query));
    }
    if (scheme == "https") {
        const UrlParts parts = splitUrlRest(rest);
        const std::string host = hostOfAuthority(parts.authority);
        bool ours = false;
        // The whole host must equal a listed one, so a subdomain counts only when it is listed
        // itself.
        for (const std::string &webHost : shareWebHosts())
            ours = ours || webHost == host;
        if (!ours)
            return failure("foreign-host");
        if (parts.path.size() < 4 || parts.path.compare(0, 4, "/go/") != 0)
            return failure("not-an-app-link");
        std::string_view action = std::string_view(parts.path).substr(4);
        // Trailing slashes are dropped, so "/go/map/" and "/go/map" both give "map".
        while (!action.empty() && action.back() == '/')
            action.remove_suffix(1);
        return payloadFromAction(lowerAscii(action), parseQuery(parts.query));
    }
    // Plain http ends here as well, since only https is matched above.
    return failure("unsupported-scheme");
}

} // namespace vesk::geo
