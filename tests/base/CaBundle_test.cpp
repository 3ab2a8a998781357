/*
 * Checks how a certificate bundle is chosen: a readable preferred file wins, otherwise the first
 * readable default is taken. Real files in a temporary folder exercise the full lookup, while a
 * made-up acceptance function tests the search order without touching the disk.
 */
#include "base/CaBundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace vesk::base;

TEST(CaBundle, PreferredReadableFileWinsElseTheFirstDefault)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vesk_ca_bundle_test";
    // Clears what an interrupted earlier run may have left behind.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string bundle = (dir / "bundle.pem").string();
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // checks read it.
    std::ofstream(bundle) << "-----BEGIN CERTIFICATE-----\n";

    EXPECT_EQ(caBundlePath(bundle.c_str()), bundle);
    EXPECT_TRUE(isReadableCaBundle(bundle));
    EXPECT_FALSE(isReadableCaBundle(dir.string())) << "a folder is no bundle";
    EXPECT_FALSE(isReadableCaBundle((dir / "missing.pem").string()));

    // Without a usable preferred file, every caller gets the same default.
    std::optional<std::string> firstDefault;
    // Stays empty on a machine with none of the defaults; the comparisons below then expect an
    // empty result too.
    for (const std::string &candidate : defaultCaBundles()) {
        if (isReadableCaBundle(candidate)) {
            firstDefault = candidate;
            break;
        }
    }
    EXPECT_EQ(caBundlePath(nullptr), firstDefault);
    EXPECT_EQ(caBundlePath(""), firstDefault);
    EXPECT_EQ(caBundlePath((dir / "missing.pem").string().c_str()), firstDefault);
    EXPECT_EQ(caBundlePath(dir.string().c_str()), firstDefault);
    EXPECT_EQ(defaultCaBundles().size(), 5u);
    EXPECT_EQ(defaultCaBundles().front(), "/etc/ssl/certs/ca-certificates.crt");

    // The search order is the candidates' order after the preferred one.
    const auto acceptOnly = [](std::string wanted) {
        // Accepts "b" besides the wanted path, so "x" with {"c", "b"} passes over "x" and "c" and
        // ends at "b".
        return [wanted](const std::string &path) { return path == wanted || path == "b"; };
    };
    EXPECT_EQ(findCaBundle("a", {"b", "c"}, acceptOnly("a")), "a");
    EXPECT_EQ(findCaBundle("x", {"c", "b"}, acceptOnly("a")), "b");
    EXPECT_EQ(findCaBundle(nullptr, {"c"}, acceptOnly("a")), std::nullopt);
    std::filesystem::remove_all(dir);
}
