#pragma once

#include <optional>
#include <string>

namespace vesk::map::engine {

// The CA certificate bundle file for HTTPS transfers: SSL_CERT_FILE when it
// names an existing file, else the system bundle when it exists, else
// nothing (curl then uses its built-in default).
std::optional<std::string> caBundlePath();

} // namespace vesk::map::engine
