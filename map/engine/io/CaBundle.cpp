#include "map/engine/io/CaBundle.h"

#include <cstdlib>
#include <filesystem>

namespace vesk::map::engine {

std::optional<std::string> caBundlePath()
{
    std::error_code error;
    if (const char *fromEnvironment = std::getenv("SSL_CERT_FILE"); fromEnvironment && *fromEnvironment) {
        if (std::filesystem::is_regular_file(fromEnvironment, error))
            return std::string(fromEnvironment);
    }
    static constexpr const char *kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
    if (std::filesystem::is_regular_file(kSystemBundle, error))
        return std::string(kSystemBundle);
    return std::nullopt;
}

} // namespace vesk::map::engine
