/*
 * Reads SSL_CERT_FILE afresh on each call and leaves the choice to base.
 */
#include "map/engine/io/CaBundle.h"

#include "base/CaBundle.h"

#include <cstdlib>

namespace vesk::map::engine {

std::optional<std::string> caBundlePath() { return base::caBundlePath(std::getenv("SSL_CERT_FILE")); }

} // namespace vesk::map::engine
