#pragma once

// Finding a file of trusted certificate authorities among the standard
// locations of Linux distributions.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::app {

const std::vector<std::string> &defaultCaBundles();

// preferred when accept takes it, else the first accepted candidate.
std::optional<std::string> findCaBundle(const char *preferred, const std::vector<std::string> &candidates,
                                        const std::function<bool(const std::string &)> &accept);

// The bundle for this program's own HTTPS: SSL_CERT_FILE as it was at launch,
// else the first default bundle that is a readable regular file.
std::optional<std::string> systemCaBundle();

} // namespace vesk::app
