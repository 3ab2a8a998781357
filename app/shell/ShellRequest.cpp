/*
 * Gives each shell request the same User-Agent, cache rule and time-out, and reads environment
 * settings with a fallback.
 */
#include "app/shell/ShellRequest.h"

#include "app/shell/AppConstants.h"

#include <QUrl>

namespace vesk::app::shell {

QString shellUserAgent() { return QStringLiteral("QUORVALE-Desktop (+") + webSiteUrl + QStringLiteral(")"); }

QString envOr(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    // An unset variable reads as a null string, which isEmpty() also accepts, so one test covers
    // both cases.
    return value.isEmpty() ? fallback : value;
}

QNetworkRequest makeShellRequest(const QString &address, int timeoutMs)
{
    // Tolerant parsing encodes a stray space as %20 instead of rejecting the address.
    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, shellUserAgent());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Qt takes 0 as no time-out at all.
    request.setTransferTimeout(timeoutMs);
    return request;
}

} // namespace vesk::app::shell
