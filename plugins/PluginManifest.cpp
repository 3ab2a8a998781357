#include "plugins/PluginManifest.h"

#include "base/AsciiText.h"

namespace vesk::app {

std::string permissionName(int permission) {
  switch (permission) {
    case PermissionNetwork: return "network";
    case PermissionCot: return "cot";
    case PermissionLocation: return "location";
    case PermissionFiles: return "files";
    case PermissionItems: return "items";
    case PermissionDevices: return "devices";
    default: return {};
  }
}

bool checkPluginHost(const PluginManifest& manifest, std::string_view host) {
  if (!manifest.permissions.count(PermissionNetwork)) return false;
  if (manifest.hosts.empty()) return true;
  const std::string lower = vesk::base::lowerAscii(host);
  for (const std::string& pattern : manifest.hosts) {
    if (pattern.rfind("*.", 0) == 0) {
      std::string_view rest(pattern);
      rest.remove_prefix(2);
      if (lower == rest) return true;
      if (lower.size() > rest.size() && lower.compare(lower.size() - rest.size(), rest.size(), rest) == 0 &&
          lower[lower.size() - rest.size() - 1] == '.')
        return true;
    } else if (lower == pattern) {
      return true;
    }
  }
  return false;
}

bool isSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    const bool last = end == std::string_view::npos;
    std::string_view part = path.substr(start, last ? std::string_view::npos : end - start);
    if (part == "..") return false;
    if (part.empty() && !last) return false;  // doubled separator
    if (last) break;
    start = end + 1;
  }
  return true;
}

}  // namespace vesk::app
