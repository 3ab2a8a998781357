#pragma once

#include <optional>
#include <string>

namespace vesk::map::engine {

// The CA certificate bundle file for HTTPS transfers: the shared look-up of
// base/CaBundle.h with SSL_CERT_FILE as it is now (curl uses its built-in
// default when there is none).
std::optional<std::string> caBundlePath();

} // namespace vesk::map::engine
