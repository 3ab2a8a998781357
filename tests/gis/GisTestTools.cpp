/*
 * Runs GDAL's command-line tools through the shell and turns what they print into values a test
 * can compare. The commands get the C locale and the system's GDAL and PROJ folders, so the output
 * does not depend on the caller's environment. Converting and summarising go through one runner
 * that mixes the error stream into the output, which puts the tool's own message into a failed
 * check. Reading features bypasses that runner, because a warning among the JSON would break the
 * parse. Paths, driver and layer names are quoted for the shell, but extra arguments are passed as
 * written, so callers must quote those themselves.
 */
#include "tests/gis/GisTestTools.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "gis/GdalSetup.h"
#include "tests/support/TestEnvironment.h"

namespace vesk::test::gis {

namespace {

std::string trim(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The search may match only at position 0, so a long line is not scanned for the prefix further
// on.
bool startsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

void useSystemGdalData() { vesk::gis::setGdalData("/usr/share"); }

int runTool(const std::string &commandLine, std::string *out)
{
    // The variables in front apply to one simple command only. In a chain such as "a; b" the
    // second command would run without them.
    return runCommand("LC_ALL=C GDAL_DATA=/usr/share/gdal PROJ_DATA=/usr/share/proj " + commandLine + " 2>&1", out);
}

void makeWithOgr2ogr(const std::filesystem::path &geojsonSource, const std::filesystem::path &target, const std::string &driver,
                     const std::string &extraArguments)
{
    std::string out;
    const int status = runTool("ogr2ogr -f " + shellQuote(driver) + " " + shellQuote(target.string()) + " " +
                                   shellQuote(geojsonSource.string()) + " " + extraArguments,
                               &out);
    // A fatal check returns from this helper only; the calling test goes on unless it looks for
    // the failure itself.
    ASSERT_EQ(status, 0) << out;
}

std::vector<OgrLayerSummary> ogrSummary(const std::filesystem::path &path, const std::string &extraArguments)
{
    std::string out;
    const int status = runTool("ogrinfo -ro -al -so " + extraArguments + " " + shellQuote(path.string()), &out);
    EXPECT_EQ(status, 0) << out;
    std::vector<OgrLayerSummary> layers;
    std::size_t pos = 0;
    bool inSrs = false;
    int depth = 0;
    while (pos < out.size()) {
        std::size_t end = out.find('\n', pos);
        // The last line may lack a newline. Taking the text's end then puts pos one past it, which
        // ends the loop.
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        if (startsWith(line, "Layer name: ")) {
            layers.emplace_back();
            layers.back().name = trim(line.substr(12));
            inSrs = false;
            continue;
        }
        // Whatever is printed before the first layer, such as the data source line or warnings,
        // belongs to no layer.
        if (layers.empty())
            continue;
        OgrLayerSummary &layer = layers.back();
        if (inSrs) {
            // The WKT runs until its brackets close; "(unknown)" when there is none.
            if (trim(line) == "(unknown)") {
                inSrs = false;
                continue;
            }
            layer.spatialReference += line + "\n";
            // The depth carries over from line to line. A line that opens two brackets and closes
            // one leaves 1, so the next line still belongs to the WKT.
            for (char c : line)
                depth += c == '[' ? 1 : (c == ']' ? -1 : 0);
            if (depth <= 0)
                inSrs = false;
            continue;
        }
        if (startsWith(line, "Layer SRS WKT:")) {
            inSrs = true;
            depth = 0;
        } else if (startsWith(line, "Geometry: ")) {
            layer.geometry = trim(line.substr(10));
        } else if (startsWith(line, "Feature Count: ")) {
            // std::stoll throws if no number follows the label.
            layer.featureCount = std::stoll(trim(line.substr(15)));
        } else if (!startsWith(line, "Extent") && line.size() > 1 && line.back() == ')') {
            // Field lines look like 'name: String (0.0)' or 'flag: Integer(Boolean) (0.0)'.
            const std::size_t colon = line.find(": ");
            // The last " (" starts the width, so brackets within the type survive. In 'flag:
            // Integer(Boolean) (0.0)' the colon is at 4 and the width at 22, which leaves the 16
            // characters of "Integer(Boolean)". Extent lines also end in a bracket and would pass
            // as a field, hence their exclusion above.
            const std::size_t width = line.rfind(" (");
            if (colon != std::string::npos && colon > 0 && width != std::string::npos && width > colon)
                layer.fieldTypes[line.substr(0, colon)] = line.substr(colon + 2, width - colon - 2);
        }
    }
    return layers;
}

nlohmann::json ogrFeatures(const std::filesystem::path &path, const std::string &layer)
{
    std::string out;
    std::string command = "ogr2ogr -f GeoJSON /vsistdout/ " + shellQuote(path.string());
    if (!layer.empty())
        command += " " + shellQuote(layer);
    // Only the standard output: GDAL's warnings go to the error stream.
    const int status =
        runCommand("LC_ALL=C GDAL_DATA=/usr/share/gdal PROJ_DATA=/usr/share/proj " + command + " 2>/dev/null", &out);
    EXPECT_EQ(status, 0) << command;
    // With exceptions turned off, bad JSON comes back as a discarded value, and the check below
    // can print the raw text.
    nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << out;
    return parsed;
}

std::vector<std::string> folderListing(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename());
    // Directory iteration has no fixed order, so tests could not compare the names unsorted.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace vesk::test::gis
