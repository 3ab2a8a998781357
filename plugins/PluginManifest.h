#pragma once

// A plugin's manifest ("plugin.json"): the reader that validates it, the
// permission vocabulary and the id, host, path, consent and version rules
// built on it. Free functions without state; GUI thread or any other.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace vesk::plugins {

// Permissions, in the order that sorts the permission set.
enum PluginPermission : int {
    PermissionNetwork = 0,
    PermissionCot = 1,
    PermissionLocation = 2,
    PermissionFiles = 3,
    PermissionItems = 4,
    PermissionDevices = 5,
};

// The plugin's own API level.
inline constexpr int kPluginApiLevel = 5;

struct PluginManifest {
    std::string id;
    std::string name;
    std::string version;
    std::string author;
    std::string description;
    std::string homepage;
    std::string main = "main.js";
    std::string icon;
    int apiLevel = 1;
    std::set<int> permissions;      // PluginPermission values
    std::vector<std::string> hosts; // lower case; "*.example.com" patterns allowed
};

// The biggest plugin.json the reader accepts; a manifest is a few hundred
// bytes, so anything near this is not one.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// The result of reading a manifest. The manifest is present whenever the
// text was a JSON object, even with errors; only a manifest without errors
// may be used. Errors and warnings are sentences for the plugin's author, in
// the order the checks found them.
using PluginManifestResult = base::Result<PluginManifest>;

// Reads and checks the bytes of a plugin.json. Never throws: every fault
// becomes a sentence. Text over kMaxManifestBytes or nesting deeper than
// base::kMaxJsonNesting gives no manifest and one error.
PluginManifestResult parsePluginManifest(std::string_view text);

// The plugin.json name of a permission; empty for any other index.
std::string permissionName(int permission);
// The sentence that tells the user what a permission allows; empty for any
// other index.
std::string permissionDescription(int permission);
// The permission whose name equals `name` after ASCII lower-casing.
std::optional<PluginPermission> permissionFromName(std::string_view name);

// 2 to 64 bytes of a-z, 0-9, '.', '-', '_', starting with a letter or digit,
// without "..".
bool isValidPluginId(std::string_view id);
// A host name, or "*." and a host name: at most 253 bytes of ASCII letters,
// digits, '-' and '.', not starting or ending with '.'. No ports, schemes,
// paths or other '*'.
bool isValidHostPattern(std::string_view pattern);

// What the user's consent record must equal: the id, "|", each permission
// name in enumeration order followed by ",", "|", each host in ascending
// byte order followed by ",".
std::string consentKey(const PluginManifest &manifest);

// -1 when `a` is older than `b`, 1 when newer, 0 when they count as equal.
// The first four runs of digits of each text are compared as numbers
// (anything between them is skipped; a run too large for 64 bits counts
// as 0; a missing run counts as 0).
int comparePluginVersions(std::string_view a, std::string_view b);

// True when the plugin may reach `host`: it needs the network permission,
// and when it lists hosts, one of them must admit the host (a "*.x" entry
// admits x and every host ending in ".x"). Compared without ASCII case.
bool checkPluginHost(const PluginManifest &manifest, std::string_view host);

// True for a relative path that stays inside its folder by its text alone:
// not empty, no leading '/' or '\', no ':', no ".." part and no doubled
// separator ('/' and '\' both separate). Touches no file.
bool isSafeRelativePath(std::string_view path);

} // namespace vesk::plugins
