/*
 * Checks three rules for plugins: which name belongs to a permission number, whether a host may be
 * reached under the manifest's permissions and host list, and whether a relative path is
 * acceptable. The tests are tables of inputs and expected answers.
 */
#include "plugins/PluginManifest.h"

#include <gtest/gtest.h>

using namespace vesk::plugins;

TEST(PluginManifest, PermissionNames)
{
    // The position is the permission's number, so the order matters; -1 and 6 lie just outside it
    // and give an empty name.
    const char *names[] = {"network", "cot", "location", "files", "items", "devices"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(permissionName(i), names[i]);
    EXPECT_EQ(permissionName(-1), "");
    EXPECT_EQ(permissionName(6), "");
}

TEST(PluginManifest, HostChecks)
{
    PluginManifest none;
    EXPECT_FALSE(checkPluginHost(none, "example.com")); // no network permission
    PluginManifest open;
    // With the permission but no host list, hosts are not restricted.
    open.permissions = {PermissionNetwork};
    EXPECT_TRUE(checkPluginHost(open, "anything.example"));
    PluginManifest listed;
    listed.permissions = {PermissionNetwork};
    // A plain entry matches that host alone, ignoring case. The wildcard also covers tiles.example
    // itself and deeper levels, but only at a dot, so eviltiles.example fails.
    listed.hosts = {"api.example.com", "*.tiles.example"};
    struct Case {
        const char *host;
        bool allowed;
    } cases[] = {
        {"api.example.com", true},     {"API.Example.COM", true},
        {"x.api.example.com", false},  {"example.com", false},
        {"tiles.example", true},       {"a.tiles.example", true},
        {"a.b.tiles.example", true},   {"eviltiles.example", false},
        {"tiles.example.evil", false}, {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(checkPluginHost(listed, c.host), c.allowed) << c.host;
}

TEST(PluginManifest, SafeRelativePaths)
{
    struct Case {
        const char *path;
        bool safe;
    } cases[] = {
        {"main.js", true},    {"lib/util.js", true},  {"./main.js", true},   {"a/./b.js", true},   {"dir/", true},
        {"", false},          {"/etc/passwd", false}, {"\\share\\x", false}, {"C:main.js", false}, {"../x.js", false},
        {"a/../../x", false}, {"a\\..\\x", false},    {"a//b", false},       {"a\\\\b", false},    {"..", false},
        {"...js", true},      {"a/..b", true},        {"dir//", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isSafeRelativePath(c.path), c.safe) << c.path;
}
