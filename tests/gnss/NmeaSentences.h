#pragma once

// NMEA sentences for the receiver tests, framed and checksummed here rather
// than by the code under test.

#include <cstdio>
#include <string>

namespace vesk::gnss::test {

// `start`, `body`, '*' and the XOR of the body's bytes as two upper-case hex
// digits.
inline std::string withChecksum(const std::string &body, char start = '$')
{
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return std::string(1, start) + body + "*" + hex;
}

// A '$' sentence with the CR LF a receiver ends each line with.
inline std::string sentenceLine(const std::string &body) { return withChecksum(body) + "\r\n"; }

} // namespace vesk::gnss::test
