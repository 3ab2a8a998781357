#pragma once

// The one look-up of the file of trusted certificate authorities, used by
// the window's own HTTPS and by the engine's transfers alike, so a TLS peer
// trusted in one is trusted in the other.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::base {

// The standard bundle locations of Linux distributions, in the order tried.
const std::vector<std::string> &defaultCaBundles();

// `preferred` when `accept` takes it (null or empty is skipped), else the
// first accepted candidate.
std::optional<std::string> findCaBundle(const char *preferred, const std::vector<std::string> &candidates,
                                        const std::function<bool(const std::string &)> &accept);

// True for a readable regular file.
bool isReadableCaBundle(const std::string &path);

// `preferred` (the SSL_CERT_FILE the caller trusts) when it is a readable
// regular file, else the first default bundle that is; nothing when none is
// (the TLS library then uses its built-in default).
std::optional<std::string> caBundlePath(const char *preferred);

} // namespace vesk::base
