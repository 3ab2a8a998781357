#pragma once

// Team Sync messages: the envelope {"d", "f", "s", "t"} written as compact
// JSON with sorted keys, and the value rules by which every reader of a
// message body turns JSON values into texts and numbers the way a script
// language's String() and Number() do. Plain standard code; thread-safe.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vesk::app::sync {

using JSON = nlohmann::json;

// One message: its type "t", its body "d" (null when there is none), the
// sender's peer id "f" and the session code "s".
struct SyncMessage {
    std::string type;
    JSON data;
    std::string from;
    std::string session;
};

// String(v): "" for null, the string itself, "true"/"false", the shortest
// round-trip number text ("NaN", "Infinity"), arrays joined with ","
// (nulls empty), "[object Object]" for objects. Integers are read as
// doubles first, as a script would.
std::string jsValueText(const JSON &value);
// Number(v), kept only when finite: null 0, booleans 1/0, numbers, strings
// by the script rule, arrays and objects through their value text.
std::optional<double> jsValueNumber(const JSON &value);
// The string under `key` when `body` is an object holding one with at
// least one character other than ASCII white space; returned untrimmed.
std::optional<std::string> readSyncText(const JSON &body, std::string_view key);
// jsValueNumber of the value under `key` when `body` is an object holding
// it (null reads as 0).
std::optional<double> readSyncNumber(const JSON &body, std::string_view key);

// The first `maxBytes` bytes of `text`, moved back to the start of a UTF-8
// character so that a cut never splits one (valid UTF-8 stays valid).
std::string cutBytes(std::string_view text, std::size_t maxBytes);
// 1 to 64 characters, each of A-Z a-z 0-9 ":" "." "_" "-".
bool isSyncId(std::string_view text);
// Only A-Z a-z 0-9 "+" "/" "=" and ASCII white space (the empty text too).
bool isBase64Text(std::string_view text);
// "audio/" and 1 to 32 characters of A-Z a-z 0-9 "+" "." "-".
bool isAudioMime(std::string_view text);

} // namespace vesk::app::sync
