// scripts/package makes the Debian package: its name and fields, what it
// holds, and dependencies that Debian 12 has.
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using vesk::test::runCommand;
using vesk::test::shellQuote;

// Strips blanks, tabs and line ends from both ends and keeps those inside. The last position is
// inclusive, hence the + 1: " ab\n" has first 1 and last 2, so two characters are kept.
std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // A blank text has no first character to start at, and substr from npos would throw.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The value of one field of `dpkg-deb --field`.
std::string field(const fs::path &deb, const std::string &name)
{
    // The check here is EXPECT because GoogleTest's fatal ASSERT needs a function that returns
    // void. After a failed command the caller still gets whatever was printed, trimmed.
    std::string out;
    EXPECT_EQ(runCommand("LC_ALL=C dpkg-deb --field " + shellQuote(deb.string()) + " " + name, &out), 0) << out;
    return trimmed(out);
}

// The package names of a Depends value: "a (>= 1), b | c" gives a, b, c.
std::vector<std::string> dependencyNames(const std::string &depends)
{
    // Splits at commas first and at bars within each part. Order and duplicates are kept; the
    // caller builds a set where it needs one.
    std::vector<std::string> names;
    std::string item;
    std::istringstream parts(depends);
    while (std::getline(parts, item, ',')) {
        std::istringstream alternatives(item);
        std::string alternative;
        while (std::getline(alternatives, alternative, '|')) {
            std::string name = trimmed(alternative);
            // The name ends at the first blank, bracket or colon: "libc6 (>= 2.36)" gives "libc6"
            // and "python3:any" gives "python3". With none of them the search gives npos and the
            // whole name stays.
            name = name.substr(0, name.find_first_of(" (:"));
            if (!name.empty())
                names.push_back(name);
        }
    }
    return names;
}

// Builds the package once into a temporary folder, then examines that one file from several sides.
// Steps that later ones depend on use ASSERT; independent findings use EXPECT, so one run can
// report several of them.
TEST(PackageE2E, MakesTheDebianPackageOfTheProgram)
{
    VESK_REQUIRE_PROGRAM("dpkg-deb", "dpkg");
    VESK_REQUIRE_PROGRAM("dpkg-shlibdeps", "dpkg-dev");
    VESK_REQUIRE_PROGRAM("apt-cache", "apt");
    const fs::path out = vesk::test::makeTempDir("package");
    std::string made;
    // The script gets the build folder through its environment and the output folder as its
    // argument. Standard error is dropped so that `made` holds standard output alone, which is
    // compared as a whole below.
    const int code = runCommand("VESK_PACKAGE_NO_SETUP=1 VESK_BUILD_DIR=" + shellQuote(vesk::test::buildDir().string()) + " " +
                                    shellQuote((vesk::test::sourceDir() / "scripts" / "package").string()) + " " +
                                    shellQuote(out.string()) + " 2>/dev/null",
                                &made);
    ASSERT_EQ(code, 0) << made;
    // The file name carries the same version text that the Version field is checked against.
    const fs::path deb = out / ("veskgis_" + std::string(VESK_VERSION_TEXT) + "_amd64.deb");
    ASSERT_TRUE(fs::is_regular_file(deb)) << made;
    EXPECT_EQ(trimmed(made), deb.string()) << "the script names the package it made";

    EXPECT_EQ(field(deb, "Package"), "veskgis");
    EXPECT_EQ(field(deb, "Version"), VESK_VERSION_TEXT);
    EXPECT_EQ(field(deb, "Architecture"), "amd64");
    // The summary once, on the first line only.
    const std::string description = field(deb, "Description");
    // The duplicate check below needs a summary: an empty string would be found in any text.
    ASSERT_FALSE(description.empty());
    const std::string summary = description.substr(0, description.find('\n'));
    // The search starts just behind the summary, so its own first occurrence does not count. For a
    // description of one line that start is the end of the text and nothing is found.
    EXPECT_EQ(description.find(summary, summary.size()), std::string::npos) << description;
    EXPECT_EQ(description.find("\n  "), std::string::npos) << "lines indented once:\n" << description;

    std::string contents;
    // The listing resembles that of tar and shows a symbolic link as "path -> target", so the
    // entries with an arrow below check where the link leads as well.
    ASSERT_EQ(runCommand("dpkg-deb --contents " + shellQuote(deb.string()), &contents), 0);
    // Link targets are relative to the folder of the link: from ./usr/lib/veskgis,
    // ../../share/veskgis/data is ./usr/share/veskgis/data. The proj and gdal links lead out to
    // /usr/share/proj and /usr/share/gdal, the folders of the proj-data and gdal-data packages
    // required further down.
    for (const char *entry :
         {"./usr/lib/veskgis/VESKGIS", "./usr/bin/veskgis -> ../lib/veskgis/VESKGIS",
          "./usr/lib/veskgis/data -> ../../share/veskgis/data", "./usr/share/veskgis/data/labels.pmtiles",
          "./usr/share/veskgis/data/proj -> ../../proj", "./usr/share/veskgis/data/gdal -> ../../gdal",
          "./usr/share/veskgis/data/world.pmtiles", "./usr/share/veskgis/data/styles/world-overview.json",
          "./usr/share/doc/veskgis/copyright", "./usr/share/doc/veskgis/changelog.gz", "./usr/share/man/man1/veskgis.1.gz",
          "./usr/share/veskgis/data/styles/", "./usr/share/applications/veskgis.desktop",
          "./usr/share/icons/hicolor/48x48/apps/veskgis.png", "./usr/share/icons/hicolor/scalable/apps/veskgis.svg"})
        EXPECT_NE(contents.find(entry), std::string::npos) << entry << "\n" << contents;
    // The program only: no test, benchmark or build tool travels with it.
    EXPECT_EQ(contents.find("test_"), std::string::npos) << contents;
    // The match is on any part of the listing, so a folder or link target with this text in its
    // name fails too.
    EXPECT_EQ(contents.find("bench"), std::string::npos) << contents;
    EXPECT_EQ(contents.find("vesk_make"), std::string::npos) << contents;

    std::string control;
    ASSERT_EQ(runCommand("dpkg-deb --info " + shellQuote(deb.string()), &control), 0);
    EXPECT_NE(control.find(" postinst"), std::string::npos) << control;
    EXPECT_NE(control.find(" postrm"), std::string::npos) << control;

    // Derived from the binary: the libraries it links are there by their
    // Debian packages, beside the plugins and data it loads.
    const std::string depends = field(deb, "Depends");
    const auto names = dependencyNames(depends);
    // Whole names are compared, so "libc6-dev" would not pass for "libc6" as it would in a text
    // search of the field.
    const std::set<std::string> named(names.begin(), names.end());
    for (const char *expected :
         {"libc6", "libqt6widgets6", "libgdal32", "libmozjs-102-0", "gdal-data", "proj-data", "qt6-qpa-plugins"})
        EXPECT_TRUE(named.count(expected)) << expected << " in " << depends;
    // Each name is a Debian 12 package, or a name one of them provides
    // (shared-library packages' ABI names such as qt6-websockets-abi).
    for (const auto &name : names) {
        std::string policy;
        runCommand("LC_ALL=C apt-cache policy " + shellQuote(name) + " 2>&1", &policy);
        // A name apt knows but cannot install shows "Candidate: (none)", and an unknown name shows
        // no candidate line, so both conditions are needed. The text decides here, not the exit
        // status, and LC_ALL=C keeps its words untranslated.
        if (policy.find("Candidate:") != std::string::npos && policy.find("Candidate: (none)") == std::string::npos)
            continue;
        std::string providers;
        runCommand("LC_ALL=C apt-cache showpkg " + shellQuote(name) + " 2>&1", &providers);
        // The providers come last in this output, so any text behind the heading means that there
        // is at least one. The blank before the line end belongs to the heading.
        const auto reverse = providers.find("Reverse Provides: \n");
        ASSERT_NE(reverse, std::string::npos) << name << " is no Debian package here:\n" << policy << providers;
        EXPECT_GT(providers.size(), reverse + std::string("Reverse Provides: \n").size()) << name << " is provided by none:\n"
                                                                                          << providers;
    }
    // The manual page is the program's own --help.
    std::string manual;
    // The package's files are streamed as a tar archive and the page is unpacked to standard
    // output, so nothing is written to disk or installed.
    ASSERT_EQ(runCommand("dpkg-deb --fsys-tarfile " + shellQuote(deb.string()) +
                             " | tar -xO ./usr/share/man/man1/veskgis.1.gz | gzip -dc",
                         &manual),
              0);
    EXPECT_NE(manual.find(".TH VESKGIS 1"), std::string::npos) << manual;
    EXPECT_NE(manual.find("Usage: veskgis [options] link"), std::string::npos) << manual;
    EXPECT_NE(manual.find("--overlay"), std::string::npos) << manual;
    // Every shipped data source is named in the copyright file.
    std::string copyright;
    ASSERT_EQ(runCommand("dpkg-deb --fsys-tarfile " + shellQuote(deb.string()) + " | tar -xO ./usr/share/doc/veskgis/copyright",
                         &copyright),
              0);
    for (const char *source : {"world.pmtiles", "GSHHG", "boundaries.geojson", "labels.pmtiles", "GeoNames", "versatiles"})
        EXPECT_NE(copyright.find(source), std::string::npos) << source;
    // What lintian says of it: no error and no warning.
    if (vesk::test::haveProgram("lintian")) {
        std::string said;
        const int lintian = runCommand("LC_ALL=C lintian --fail-on error,warning " + shellQuote(deb.string()) + " 2>&1", &said);
        EXPECT_EQ(lintian, 0) << said;
        // The line end put in front lets a tag on the very first line match as well, while "E: "
        // in the middle of a line does not.
        EXPECT_EQ(("\n" + said).find("\nE: "), std::string::npos) << said;
        EXPECT_EQ(("\n" + said).find("\nW: "), std::string::npos) << said;
    } else {
        std::cout << "lintian is not installed (scripts/packages.txt): the package was not checked by it\n";
    }
    // And together, with their versions, they can be installed here.
    std::string simulated;
    // With -s apt only works out the installation and changes nothing. This covers the version
    // bounds that dependencyNames cuts off.
    EXPECT_EQ(runCommand("LC_ALL=C apt-get -s -q install " + shellQuote(deb.string()) + " 2>&1", &simulated), 0) << simulated;
}

} // namespace
