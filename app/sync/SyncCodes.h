#pragma once

// Session codes, default member names and member colours of Team Sync.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::app::sync {

// The 40 characters a made code is drawn from: letters without I and O,
// digits 2 to 9, then "+=*#$%@-".
inline constexpr std::string_view kSessionCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789+=*#$%@-";
inline constexpr std::size_t kSessionCodeLength = 10;

// Fills `count` bytes; false when the source has none to give.
using RandomBytes = std::function<bool(unsigned char *bytes, int count)>;

// A new 10-character code from the alphabet, drawn 20 bytes at a time from
// `source` (OpenSSL's RAND_bytes when empty); bytes 240 to 255 are skipped so
// every character is equally likely. Throws std::runtime_error("no entropy
// for a session code") when the source fails.
std::string makeSessionCode(const RandomBytes &source = {});
// A-Z, 0-9 and "+=*#$%@-" (upper-case only).
bool isSessionCodeChar(unsigned char c);
// The code a typed text stands for: trimmed, ASCII upper-cased, characters
// outside the code set dropped, at most 10 kept. May be empty.
std::string normalizeSessionCode(std::string_view typed);

const std::vector<std::string> &syncNameWords();
// One of the name words, "-" and a number from 10 to 99 (Falcon-17).
std::string randomSyncName();

const std::vector<std::string> &syncPalette();
inline constexpr std::string_view kDefaultSyncColor = "#3b82f6";
// "#" and 3 to 8 hexadecimal digits.
bool isSyncColor(std::string_view text);
// The given colour when it is a colour text, else "#3b82f6".
std::string syncOwnColor(std::optional<std::string_view> given);

} // namespace vesk::app::sync
