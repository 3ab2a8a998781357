/*
 * Gives header maps an order in which ASCII letter case does not count, so "ETag" and "etag" are
 * one key.
 */
#include "map/tiles/assets/HttpHeaders.h"

#include <algorithm>

namespace vesk::map::tiles {
namespace {

// Independent of the locale; bytes outside A to Z stay unchanged.
unsigned char lowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

} // namespace

bool CaseInsensitiveLess::operator()(const std::string &a, const std::string &b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return lowerAscii(static_cast<unsigned char>(x)) < lowerAscii(static_cast<unsigned char>(y));
    });
}

} // namespace vesk::map::tiles
