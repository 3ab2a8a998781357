#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

namespace vesk::map::engine {

// The local folders one engine may read through "file:" URLs: only those
// inside a source the user gave (a tile template, archive, tileset or
// document chosen by the user), never a file a document fetched over the
// network names. Allowing a source allows the folder that holds it (for a
// template, the folder before its first placeholder), with everything
// below it; never a whole file system. Thread-safe.
class LocalSourcePolicy {
public:
    void allow(std::string_view pathOrFileUrl);
    // True when the path lies inside an allowed folder (after "." and ".."
    // parts are resolved).
    bool isAllowed(const std::filesystem::path &path) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::filesystem::path> m_folders;
};

} // namespace vesk::map::engine
