#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Runs the outside reference tools of the geo tests: each is started once
// per table of cases, with one case a line on its standard input.
namespace vesk::geo::test {

// The folder of the pinned npm reference packages and their scripts.
std::filesystem::path referenceFolder();

// True when Node and the pinned packages are installed.
bool haveNode();
bool haveReferencePackages();

// Runs `command` with `lines` on its standard input; the lines of its
// standard output, or nothing when it could not be run or failed.
std::optional<std::vector<std::string>> runWithInput(const std::string &command, const std::vector<std::string> &lines);

// Runs one of the reference folder's node scripts the same way.
std::optional<std::vector<std::string>> runNodeScript(const std::string &script, const std::vector<std::string> &lines);

// Splits a line at runs of spaces and tabs.
std::vector<std::string> words(const std::string &line);

// Bits of a double as 16 hexadecimal digits and back.
std::string doubleBits(double x);
double doubleFromBits(const std::string &hex);

// A decimal number read the C way whatever the locale (NaN when unreadable).
double parseDouble(const std::string &text);

// A double written so that it reads back exactly (C locale).
std::string exactText(double x);

// A double in plain fixed notation with the given decimals (C locale), for
// tools that read a letter "e" as a hemisphere.
std::string fixedText(double x, int decimals);

} // namespace vesk::geo::test
