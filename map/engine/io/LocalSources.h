#pragma once

#include <filesystem>
#include <string_view>

namespace vesk::map::engine {

// The local files the engine may read through "file:" URLs: only those
// inside a source the user gave (a tile template, archive, tileset or
// document chosen by the user), never a file a document fetched over the
// network names. Registering a source allows the folder that holds it (for
// a template, the folder before its first placeholder), with everything
// below it. Thread-safe; lives as long as the process.
void allowLocalSource(std::string_view pathOrFileUrl);

// True when the path lies inside an allowed folder (after "." and ".."
// parts are resolved).
bool isAllowedLocalPath(const std::filesystem::path &path);

// Forgets every allowed folder (for tests).
void clearLocalSources();

} // namespace vesk::map::engine
