/*
 * Takes the extension and stem from the path text alone, without touching the file system.
 */
#include "gis/FileNames.h"

namespace vesk::gis {

std::string fileExtension(const std::string &path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return {};
    const std::size_t slash = path.find_last_of("/\\");
    // In "data.v2/roads" the last dot is at 4 and the slash at 7, so the dot belongs to the
    // folder.
    if (slash != std::string::npos && slash > dot)
        return {};
    std::string ext = path.substr(dot + 1);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string fileStem(const std::string &path)
{
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0)
        name.erase(dot);
    return name;
}

} // namespace vesk::gis
