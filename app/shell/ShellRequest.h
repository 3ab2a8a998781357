#pragma once

// What every HTTP request of the shell's own (updater, start location) shares.

#include <QNetworkRequest>
#include <QString>

namespace vesk::app::shell {

// "QUORVALE-Desktop (+<web site>)".
QString shellUserAgent();

// The variable's value, or fallback when it is unset or empty.
QString envOr(const char *name, const QString &fallback);

// A GET request for address (read leniently): the shell's User-Agent, no
// answer from a cache, and a transfer time-out after timeoutMs without data.
QNetworkRequest makeShellRequest(const QString &address, int timeoutMs);

} // namespace vesk::app::shell
