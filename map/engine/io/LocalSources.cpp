#include "map/engine/io/LocalSources.h"

#include "map/engine/io/TileUrls.h"

#include <mutex>
#include <string>
#include <vector>

namespace vesk::map::engine {
namespace {

// The absolute form with "." and ".." parts resolved, so a path cannot
// leave a folder by naming its way out.
std::filesystem::path resolved(const std::filesystem::path &path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return {};
    return absolute.lexically_normal();
}

bool isInside(const std::filesystem::path &path, const std::filesystem::path &folder)
{
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty())
            continue; // a trailing separator
        if (p == path.end() || *p != *f)
            return false;
    }
    return true;
}

} // namespace

void LocalSourcePolicy::allow(std::string_view pathOrFileUrl)
{
    std::string text = isFileUrl(pathOrFileUrl) ? localPathFromFileUrl(pathOrFileUrl).string() : std::string(pathOrFileUrl);
    if (text.empty())
        return;
    // The folder holding the file, or for a template the folder before its
    // first placeholder.
    const std::string fixed = text.substr(0, text.find('{'));
    const size_t slash = fixed.find_last_of('/');
    std::filesystem::path folder =
        resolved(slash == std::string::npos ? std::filesystem::path(".") : std::filesystem::path(fixed.substr(0, slash + 1)));
    if (!folder.empty() && !folder.has_filename())
        folder = folder.parent_path();
    if (folder.empty() || folder == folder.root_path())
        return; // never the whole file system
    std::lock_guard lock(m_mutex);
    for (const auto &known : m_folders)
        if (known == folder)
            return;
    m_folders.push_back(folder);
}

bool LocalSourcePolicy::isAllowed(const std::filesystem::path &path) const
{
    if (path.empty())
        return false;
    const std::filesystem::path target = resolved(path);
    if (target.empty())
        return false;
    std::lock_guard lock(m_mutex);
    for (const auto &folder : m_folders)
        if (isInside(target, folder))
            return true;
    return false;
}

void LocalSourcePolicy::clear()
{
    std::lock_guard lock(m_mutex);
    m_folders.clear();
}

} // namespace vesk::map::engine
