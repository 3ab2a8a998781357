/*
 * Feeds a table of cases to an outside program and carries numbers to and from it as text.
 * runNodeScript turns a script name into a node command and hands it to runWithInput, which goes
 * through a temporary file and the shell and splits what comes back into lines. The number helpers
 * build on std::to_chars, std::from_chars and std::bit_cast, so a value can cross the process
 * boundary as shortest decimal, fixed decimal or raw bits.
 */
#include "tests/geo/ReferenceTools.h"

#include "tests/support/TestEnvironment.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <sstream>

namespace vesk::geo::test {

std::filesystem::path referenceFolder() { return vesk::test::sourceDir() / "tests" / "reference" / "geo"; }

bool haveNode() { return vesk::test::haveProgram("node"); }

bool haveReferencePackages()
{
    const auto modules = referenceFolder() / "node_modules";
    return haveNode() && std::filesystem::exists(modules / "suncalc" / "package.json") &&
           std::filesystem::exists(modules / "geomagnetism" / "package.json");
}

std::optional<std::vector<std::string>> runWithInput(const std::string &command, const std::vector<std::string> &lines)
{
    const auto dir = vesk::test::makeTempDir("reference");
    const auto input = dir / "input.txt";
    std::string text;
    for (const auto &line : lines) {
        text += line;
        text += '\n';
    }
    vesk::test::writeFile(input, text);
    std::string out;
    const int status = vesk::test::runCommand(command + " < '" + input.string() + "'", &out);
    // Output printed before a failure is dropped, so a caller can't mistake part of a table for
    // all of it.
    if (status != 0)
        return std::nullopt;
    std::vector<std::string> result;
    std::istringstream stream(out);
    std::string line;
    // A final newline ends the last line and starts no new one: "a\nb\n" gives two entries. Empty
    // lines in between are kept, so answers stay in step with the cases.
    while (std::getline(stream, line))
        result.push_back(line);
    return result;
}

std::optional<std::vector<std::string>> runNodeScript(const std::string &script, const std::vector<std::string> &lines)
{
    return runWithInput("node '" + (referenceFolder() / script).string() + "'", lines);
}

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> result;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t begin = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        // After trailing blanks i equals begin, and no empty word is added.
        if (i > begin)
            result.push_back(line.substr(begin, i - begin));
    }
    return result;
}

std::string doubleBits(double x)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    char buffer[17];
    static const char hex[] = "0123456789abcdef";
    // The highest four bits come first: 1.0 gives "3ff0000000000000".
    for (int i = 0; i < 16; ++i)
        buffer[i] = hex[(bits >> (60 - 4 * i)) & 0xF];
    buffer[16] = 0;
    return buffer;
}

double doubleFromBits(const std::string &hex)
{
    uint64_t bits = 0;
    std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
    return std::bit_cast<double>(bits);
}

double parseDouble(const std::string &text)
{
    const char *first = text.data();
    const char *last = first + text.size();
    // std::from_chars takes no leading plus sign, so it is skipped here.
    if (first != last && *first == '+')
        ++first;
    double value = 0;
    const auto result = std::from_chars(first, last, value);
    // Checking ptr refuses text with anything left over, such as "12abc", where from_chars alone
    // would succeed with 12.
    if (result.ec != std::errc() || result.ptr != last)
        return std::numeric_limits<double>::quiet_NaN();
    return value;
}

std::string exactText(double x)
{
    char buffer[40];
    // Without a precision, to_chars writes the fewest digits that still read back to the same
    // double.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
    return std::string(buffer, end);
}

std::string fixedText(double x, int decimals)
{
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, decimals).ptr;
    return std::string(buffer, end);
}

} // namespace vesk::geo::test
