#pragma once

// The parts of a plugin's manifest that the plugin runtime reads, the
// permission vocabulary and the path and host rules built on it.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::app {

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
  std::set<int> permissions;       // PluginPermission values
  std::vector<std::string> hosts;  // lower case; "*.example.com" patterns allowed
};

// The plugin.json name of a permission; empty for any other index.
std::string permissionName(int permission);

// True when the plugin may reach `host`: it needs the network permission,
// and when it lists hosts, one of them must admit the host (a "*.x" entry
// admits x and every host ending in ".x"). Compared without ASCII case.
bool checkPluginHost(const PluginManifest& manifest, std::string_view host);

// True for a relative path that stays inside its folder by its text alone:
// not empty, no leading '/' or '\', no ':', no ".." part and no doubled
// separator ('/' and '\' both separate). Touches no file.
bool isSafeRelativePath(std::string_view path);

}  // namespace vesk::app
