// The manifest reader and the rules built on it: message order, ids, paths,
// hosts, the consent key and the version order.

#include "plugins/PluginManifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk::plugins;

namespace {

// Pins the exact results of the manifest reader and of the rule functions beside it. Tables of
// texts go through them, and the messages are mostly compared word for word and in order, so a
// reworded or moved message fails here. Faults arrive as errors and tolerated oddities as
// warnings. A JSON object still yields a manifest when errors come with it.
const std::string kIdError =
    "\"id\" must be 2 to 64 characters of a-z, 0-9, '.', '-' or '_', starting with a letter or digit, for example "
    "\"com.example.weather\"";
const std::string kHostsEntryError = "\"hosts\" entries must be host names such as \"api.example.com\" or \"*.example.com\"";

// Failures are recorded without stopping the test, and an absent value becomes a default manifest
// instead of an empty optional being dereferenced. Warnings are not looked at.
PluginManifest parsedOk(const std::string &text)
{
    PluginManifestResult r = parsePluginManifest(text);
    EXPECT_TRUE(r.errors().empty()) << text << " -> " << (r.errors().empty() ? "" : r.errors().front());
    EXPECT_TRUE(r.value().has_value()) << text;
    return r.value().value_or(PluginManifest{});
}

} // namespace

TEST(ManifestRules, SevenFaultsComeInTheirOrder)
{
    // 5.0 is refused for its spelling although its value is whole. The permissions list splits:
    // the number 1 is an error, the unknown name "camera" only a warning.
    const std::string text = R"({"id": "Bad Id", "name": "", "main": "../main.js", "icon": "/abs.svg",
      "apiLevel": 5.0, "permissions": [1, "camera"], "hosts": ["a*.example.com"]})";
    const PluginManifestResult r = parsePluginManifest(text);
    ASSERT_TRUE(r.value().has_value());
    const std::vector<std::string> expected = {
        kIdError,
        "\"name\" is required",
        "\"main\" must be a file inside the plugin's folder",
        "\"icon\" must be a file inside the plugin's folder, or one of the app's icon names",
        "\"apiLevel\" must be a whole number of 1 or more",
        "each permission must be a name in quotes",
        kHostsEntryError,
    };
    EXPECT_EQ(r.errors(), expected);
    EXPECT_EQ(r.warnings(),
              (std::vector<std::string>{"\"version\" is missing; treated as 0.0.0", "unknown permission \"camera\" ignored"}));
    // The refused 5.0 leaves the default level in place.
    EXPECT_EQ(r.value()->apiLevel, 1);
    EXPECT_EQ(r.value()->version, "0.0.0");
}

// No text here yields a JSON object, so each gives one error and no manifest. Two cases are built
// to pass the reader's limits: 1000 nested brackets for depth, and 11 << 20 = 11,534,336 letters
// for size.
TEST(ManifestRules, TextsThatAreNoManifest)
{
    struct Case {
        std::string text;
        std::string errorStart;
    } cases[] = {
        {"", "plugin.json is not valid JSON: "},
        {"{\"id\": \"ab\",}", "plugin.json is not valid JSON: "},
        {"// comment\n{}", "plugin.json is not valid JSON: "},
        {"[]", "plugin.json must be a JSON object"},
        {"\"text\"", "plugin.json must be a JSON object"},
        {std::string(1000, '[') + std::string(1000, ']'), "plugin.json is not valid JSON: it nests deeper than"},
        {"{\"id\": \"" + std::string(11 << 20, 'a') + "\"}", "plugin.json is not valid JSON: the file is larger"},
        {"{\"name\": \"\xff\xfe\"}", "plugin.json is not valid JSON: "},
    };
    for (const Case &c : cases) {
        const PluginManifestResult r = parsePluginManifest(c.text);
        EXPECT_FALSE(r.value().has_value()) << c.text.substr(0, 40);
        ASSERT_EQ(r.errors().size(), 1u) << c.text.substr(0, 40);
        // With position 0, rfind can match only at the start, so a result of 0 means the message
        // begins with errorStart.
        EXPECT_EQ(r.errors()[0].rfind(c.errorStart, 0), 0u) << r.errors()[0];
        if (c.errorStart == "plugin.json is not valid JSON: ")
            EXPECT_GT(r.errors()[0].size(), c.errorStart.size()) << "the reader's own description follows";
    }
}

// Of the absent fields, id and name are errors and version is a warning, while main and apiLevel
// take their defaults silently.
TEST(ManifestRules, EmptyObjectGivesDefaultsAndTwoErrors)
{
    const PluginManifestResult r = parsePluginManifest("{}");
    ASSERT_TRUE(r.value().has_value());
    EXPECT_EQ(r.value()->main, "main.js");
    EXPECT_EQ(r.value()->version, "0.0.0");
    EXPECT_EQ(r.value()->apiLevel, 1);
    EXPECT_EQ(r.errors(), (std::vector<std::string>{kIdError, "\"name\" is required"}));
    EXPECT_EQ(r.warnings(), (std::vector<std::string>{"\"version\" is missing; treated as 0.0.0"}));
}

// A text field that holds a number, list or object counts as absent, and so does an empty main.
// The single warning is the version's. apiLevel is stricter: a wrong type there is an error, as
// the ApiLevels table shows.
TEST(ManifestRules, WrongTypesReadAsEmpty)
{
    const PluginManifestResult r =
        parsePluginManifest(R"({"id": "ab", "name": "N", "version": 2, "main": "", "author": [], "icon": {}})");
    ASSERT_TRUE(r.value().has_value());
    EXPECT_TRUE(r.errors().empty());
    EXPECT_EQ(r.value()->version, "0.0.0");
    EXPECT_EQ(r.value()->main, "main.js");
    EXPECT_EQ(r.value()->author, "");
    EXPECT_EQ(r.value()->icon, "");
    EXPECT_EQ(r.warnings().size(), 1u);
}

// Lengths 2 and 64 pass while 1 and 65 fail. a..b is refused although each of its characters is
// allowed, and Com.example shows that capitals are refused rather than lowered.
TEST(ManifestRules, Ids)
{
    struct Case {
        std::string id;
        bool valid;
    } cases[] = {
        {"ab", true},
        {std::string(64, 'a'), true},
        {"com.example.weather", true},
        {"9lives_x-y", true},
        {"a", false},
        {std::string(65, 'a'), false},
        {"Com.example", false},
        {"-abc", false},
        {"a..b", false},
        {"a/b", false},
        {".ab", false},
        {"ab c", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isValidPluginId(c.id), c.valid) << c.id;
}

// Each path is unescaped twice, by C++ and then by JSON: the last entry reaches the path rule as
// a\..\b.js and is refused, since a backslash separates folders just as a slash does. main and
// icon must give the same verdicts.
TEST(ManifestRules, MainAndIconPaths)
{
    struct Case {
        const char *main;
        bool ok;
    } cases[] = {
        {"src\\\\main.js", true}, {"./main.js", true},  {"lib/", true},     {"../main.js", false},
        {"/main.js", false},      {"C:main.js", false}, {"a//b.js", false}, {"a\\\\..\\\\b.js", false},
    };
    for (const Case &c : cases) {
        const PluginManifestResult r =
            parsePluginManifest(std::string(R"({"id":"ab","name":"n","version":"1","main":")") + c.main + "\"}");
        EXPECT_EQ(r.errors().empty(), c.ok) << c.main;
        const PluginManifestResult icon =
            parsePluginManifest(std::string(R"({"id":"ab","name":"n","version":"1","icon":")") + c.main + "\"}");
        EXPECT_EQ(icon.errors().empty(), c.ok) << c.main;
    }
}

// The value is pasted in as raw JSON, so its spelling counts: 2.0 and 1e0 are refused though they
// are whole. 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits; refused values also
// leave level 1, so only the error tells the two apart. Level 6 is well formed and stays in the
// manifest beside its error.
TEST(ManifestRules, ApiLevels)
{
    struct Case {
        const char *value;
        int level;
        std::string error;
    } cases[] = {
        {"5", 5, ""},
        {"1", 1, ""},
        {"0", 1, "\"apiLevel\" must be a whole number of 1 or more"},
        {"-1", 1, "\"apiLevel\" must be a whole number of 1 or more"},
        {"2.5", 1, "\"apiLevel\" must be a whole number of 1 or more"},
        {"2.0", 1, "\"apiLevel\" must be a whole number of 1 or more"},
        {"5.0", 1, "\"apiLevel\" must be a whole number of 1 or more"},
        {"1e0", 1, "\"apiLevel\" must be a whole number of 1 or more"},
        {"\"3\"", 1, "\"apiLevel\" must be a whole number of 1 or more"},
        {"null", 1, "\"apiLevel\" must be a whole number of 1 or more"},
        {"4294967297", 1, "\"apiLevel\" must be a whole number of 1 or more"},
        {"6", 6, "This plugin needs plugin API level 6; this app has level 5. Update the app to use it."},
    };
    for (const Case &c : cases) {
        const PluginManifestResult r =
            parsePluginManifest(std::string(R"({"id":"ab","name":"n","version":"1","apiLevel":)") + c.value + "}");
        ASSERT_TRUE(r.value().has_value());
        EXPECT_EQ(r.value()->apiLevel, c.level) << c.value;
        if (c.error.empty())
            EXPECT_TRUE(r.errors().empty()) << c.value;
        else
            EXPECT_EQ(r.errors(), std::vector<std::string>{c.error}) << c.value;
    }
}

TEST(ManifestRules, PermissionsAndHosts)
{
    // NETWORK and network become one entry of the set, and the bad entries beside them do not
    // discard it.
    PluginManifestResult r =
        parsePluginManifest(R"({"id":"ab","name":"n","version":"1","permissions":["NETWORK","network","camera",3]})");
    EXPECT_EQ(r.value()->permissions, std::set<int>{PermissionNetwork});
    EXPECT_EQ(r.warnings(), std::vector<std::string>{"unknown permission \"camera\" ignored"});
    EXPECT_EQ(r.errors(), std::vector<std::string>{"each permission must be a name in quotes"});

    r = parsePluginManifest(R"({"id":"ab","name":"n","version":"1","permissions":"network"})");
    EXPECT_EQ(r.errors(), std::vector<std::string>{"\"permissions\" must be a list"});
    r = parsePluginManifest(R"({"id":"ab","name":"n","version":"1","hosts":"a.com"})");
    EXPECT_EQ(r.errors(), std::vector<std::string>{"\"hosts\" must be a list of host names"});

    // Naming hosts brings the network permission with it, though this manifest lists none. The
    // hosts are lowered but keep their order.
    PluginManifest m = parsedOk(R"({"id":"ab","name":"n","version":"1","hosts":["API.Example.com","*.example.org"]})");
    EXPECT_EQ(m.hosts, (std::vector<std::string>{"api.example.com", "*.example.org"}));
    EXPECT_EQ(m.permissions, std::set<int>{PermissionNetwork});

    // An empty hosts list brings no permission.
    m = parsedOk(R"({"id":"ab","name":"n","version":"1","hosts":[]})");
    EXPECT_TRUE(m.permissions.empty());

    // Five of the six entries are bad and each adds its own copy of the message; ok.com is still
    // kept.
    r = parsePluginManifest(
        R"({"id":"ab","name":"n","version":"1","hosts":["*.","example.com:8080",".example.com","a*.example.com",5,"ok.com"]})");
    EXPECT_EQ(r.errors(), std::vector<std::string>(5, kHostsEntryError));
    EXPECT_EQ(r.value()->hosts, std::vector<std::string>{"ok.com"});
}

// 253 characters pass and 254 do not. The 253 case is a single label, so no shorter limit applies
// to one label. A star passes only as the whole first label with a name after it.
TEST(ManifestRules, HostPatterns)
{
    struct Case {
        std::string pattern;
        bool valid;
    } cases[] = {
        {"example.com", true},
        {"*.example.com", true},
        {"API.Example.COM", true},
        {"localhost", true},
        {std::string(253, 'a'), true},
        {std::string(254, 'a'), false},
        {"", false},
        {"*.", false},
        {"*", false},
        {"example.com:8080", false},
        {"https://a.com", false},
        {"a.com/x", false},
        {".a.com", false},
        {"a.com.", false},
        {"a*.b.com", false},
        {"*.*.b.com", false},
        {"b\xc3\xa9.com", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isValidHostPattern(c.pattern), c.valid) << c.pattern;
}

// A wildcard covers the bare domain as well as names one and two levels below it. The match has to
// begin at a dot, which is why badexample.com fails. An exact entry does not cover a subdomain,
// and a manifest without hosts is refused.
TEST(ManifestRules, HostChecksFollowThePatterns)
{
    PluginManifest wildcard = parsedOk(R"({"id":"ab","name":"n","version":"1","hosts":["*.example.com"]})");
    PluginManifest exact = parsedOk(R"({"id":"ab","name":"n","version":"1","hosts":["example.com"]})");
    PluginManifest none = parsedOk(R"({"id":"ab","name":"n","version":"1"})");
    struct Case {
        const PluginManifest *manifest;
        const char *host;
        bool allowed;
    } cases[] = {
        {&wildcard, "example.com", true},     {&wildcard, "a.example.com", true},     {&wildcard, "A.B.Example.com", true},
        {&wildcard, "badexample.com", false}, {&wildcard, "example.com.evil", false}, {&exact, "example.com", true},
        {&exact, "shop.example.com", false},  {&none, "example.com", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(checkPluginHost(*c.manifest, c.host), c.allowed) << c.host;
}

// The key is id|permissions|hosts with a comma after each entry. Permissions follow their numeric
// order, not the manifest's. Hosts are lowered and sorted with duplicates kept: B.com, *.a.com and
// b.com give *.a.com,b.com,b.com, because the star sorts before letters.
TEST(ManifestRules, ConsentKeys)
{
    struct Case {
        const char *text;
        const char *key;
    } cases[] = {
        {R"({"id":"com.example.weather","name":"n","permissions":["location","network"],"hosts":["b.example.com","a.example.com"]})",
         "com.example.weather|network,location,|a.example.com,b.example.com,"},
        {R"({"id":"com.example.weather","name":"n"})", "com.example.weather||"},
        {R"({"id":"com.example.weather","name":"n","permissions":["devices","files","items","cot"]})",
         "com.example.weather|cot,files,items,devices,|"},
        {R"({"id":"ab","name":"n","hosts":["B.com","*.a.com","b.com"]})", "ab|network,|*.a.com,b.com,b.com,"},
    };
    for (const Case &c : cases) {
        const PluginManifestResult r = parsePluginManifest(c.text);
        ASSERT_TRUE(r.value().has_value());
        EXPECT_EQ(consentKey(*r.value()), c.key) << c.text;
    }
    // The same hosts in another order or case give the same key.
    const auto a = parsePluginManifest(R"({"id":"ab","name":"n","hosts":["x.com","Y.com"]})");
    const auto b = parsePluginManifest(R"({"id":"ab","name":"n","hosts":["y.com","x.com"]})");
    EXPECT_EQ(consentKey(*a.value()), consentKey(*b.value()));
}

// The results fit a reading that takes runs of digits as numbers, up to four of them, with absent
// ones as 0: 2.0.0-beta.1 gives 2, 0, 0, 1 and so ranks above 2.0.0. A fifth number is ignored. A
// number too large for 64 bits counts as 0, while 9223372036854775807, the largest signed one,
// still compares.
TEST(ManifestRules, VersionOrder)
{
    struct Case {
        const char *a;
        const char *b;
        int result;
    } cases[] = {
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"1.2", "1.2.0.0", 0},
        {"release-2", "2.0", 0},
        {"2.0.0-beta.1", "2.0.0", 1},
        {"1.2.3.4.5", "1.2.3.4.6", 0},
        {"", "0", 0},
        {"v1", "1", 0},
        {"99999999999999999999", "0", 0},
        {"1.99999999999999999999", "1.0", 0},
        {"9223372036854775807", "9223372036854775806", 1},
        {"1.0.1", "1.0", 1},
        {"-3", "3", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(comparePluginVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(ManifestRules, PermissionVocabulary)
{
    const char *names[] = {"network", "cot", "location", "files", "items", "devices"};
    // The index doubles as the enum value, so this order is fixed. The consent key lists
    // permissions in the same order, and moving one would change keys.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(permissionFromName(names[i]), static_cast<PluginPermission>(i));
        EXPECT_FALSE(permissionDescription(i).empty());
    }
    EXPECT_EQ(permissionFromName("Location"), PermissionLocation);
    EXPECT_FALSE(permissionFromName("camera").has_value());
    EXPECT_EQ(permissionDescription(2), "Read this device's position");
    // Numbers on either side of 0 to 5 give an empty description.
    EXPECT_EQ(permissionDescription(6), "");
    EXPECT_EQ(permissionDescription(-1), "");
}
