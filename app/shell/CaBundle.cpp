/*
 * Passes SSL_CERT_FILE from the launch environment to the shared look-up, or an empty string if it
 * was unset.
 */
#include "app/shell/CaBundle.h"

#include "ui/kit/ExternalLinks.h"

namespace vesk::app::shell {

std::optional<std::string> systemCaBundle()
{
    const auto &launch = vesk::ui::kit::launchEnvironment();
    const std::string preferred = launch.sslCertFile ? launch.sslCertFile->toStdString() : std::string();
    return base::caBundlePath(preferred.c_str());
}

} // namespace vesk::app::shell
