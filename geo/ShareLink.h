#pragma once

#include "geo/ShareLinkParts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Share links: a place, a shared map, a Team Sync session or a search
// assignment as text (and QR code). Links are written in the program's own
// "quorvale" scheme and read from that scheme, from "geo:" URIs and from
// https links under "/go/" on the program's web hosts.
namespace vesk::geo {

struct SharePayload {
    enum class Kind : int32_t {
        Point = 0,
        Map = 1,
        Sync = 2,
        Assignment = 3,
        Error = 4,
    };

    Kind kind = Kind::Error;
    std::string error;                 // Error: the reason code
    double lat = 0;                    // Point
    double lon = 0;                    // Point
    std::optional<double> zoom;        // Point: 0 to 22
    std::optional<std::string> name;   // Point, Map
    std::string code;                  // Map, Sync
    std::optional<std::string> bridge; // Sync: the relay's ws or wss address
    std::string id;                    // Assignment
    std::optional<std::string> org;    // Assignment

    bool usable() const { return kind != Kind::Error; }
};

inline constexpr std::string_view kShareScheme = "quorvale";
inline constexpr size_t kMaxShareLinkBytes = 4096;

// The link for a payload, or nothing when it cannot be written (an error
// payload, an invalid coordinate, a missing or invalid code or id).
std::optional<std::string> encodeShareLink(const SharePayload &payload);

// Reads a link; failures come back as kind Error with one of the codes
// "empty", "too-long", "unparseable", "unsupported-scheme", "foreign-host",
// "not-an-app-link", "unknown-action", "coordinate-out-of-range",
// "invalid-code", "invalid-bridge", "invalid-id",
// "geo-query-not-a-coordinate" and "geo-missing-coordinate".
SharePayload parseShareLink(std::string_view text);

// The two steps below parseShareLink: a geo URI after "geo:", and an
// action word with its query pairs.
SharePayload parseGeoUri(std::string_view rest);
SharePayload payloadFromAction(std::string_view word, const QueryPairs &pairs);

// The program's web hosts that https links must name: the site's domain
// and two of its sub-hosts by default; the deployment replaces them with
// VESK_SHARE_HOSTS (host names separated by commas), read on first use.
const std::vector<std::string> &shareWebHosts();

} // namespace vesk::geo
