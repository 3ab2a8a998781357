#pragma once

// The program's own certificate authorities: the shared look-up of
// base/CaBundle.h with SSL_CERT_FILE as it was at launch.

#include "base/CaBundle.h"

#include <optional>
#include <string>

namespace vesk::app::shell {

using base::defaultCaBundles;
using base::findCaBundle;

// The bundle for this program's own HTTPS: SSL_CERT_FILE as it was at launch,
// else the first default bundle that is a readable regular file.
std::optional<std::string> systemCaBundle();

} // namespace vesk::app::shell
