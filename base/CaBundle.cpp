/*
 * Picks a certificate file by testing the caller's path and then a fixed list, in order. The
 * search takes its list and its test as arguments; caBundlePath supplies the default list and the
 * file system check. No result is kept, so each call looks at the disk again.
 */
#include "base/CaBundle.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vesk::base {

const std::vector<std::string> &defaultCaBundles()
{
    static const std::vector<std::string> bundles{"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                                  "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem",
                                                  "/etc/ssl/cert.pem"};
    return bundles;
}

std::optional<std::string> findCaBundle(const char *preferred, const std::vector<std::string> &candidates,
                                        const std::function<bool(const std::string &)> &accept)
{
    // Null is ruled out first, because accept takes a std::string, which cannot be built from
    // null.
    if (preferred && preferred[0] != '\0' && accept(preferred))
        return std::string(preferred);
    for (const std::string &candidate : candidates) {
        if (accept(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool isReadableCaBundle(const std::string &path)
{
    struct stat st {};
    // The type test keeps out directories, which access alone would accept; stat follows symbolic
    // links, so a link to a regular file passes.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

std::optional<std::string> caBundlePath(const char *preferred)
{
    return findCaBundle(preferred, defaultCaBundles(), isReadableCaBundle);
}

} // namespace vesk::base
