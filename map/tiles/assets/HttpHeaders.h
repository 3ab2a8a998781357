#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk::map::tiles {

// Orders header names without regard to ASCII letter case.
struct CaseInsensitiveLess {
    bool operator()(const std::string &a, const std::string &b) const;
};

// Response or request headers by name; names compare case-insensitively.
using HttpHeaders = std::map<std::string, std::string, CaseInsensitiveLess>;

// One request header as sent: name and value.
using THeader = std::pair<std::string, std::string>;

} // namespace vesk::map::tiles
