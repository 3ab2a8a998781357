/*
 * Holds the default service addresses and lets the environment replace two of them. Each call
 * reads its variable anew, so a change counts from the next call; the index and submit addresses
 * have no override here.
 */
#include "base/net/ServiceAddresses.h"

namespace vesk::base::net {

const QString apiBaseDefault = QStringLiteral("https://api.quorvale.app");
const QString pluginCatalogUrl = QStringLiteral("https://quorvale.app/plugins/catalog.json");
const QString pluginIndexUrl = QStringLiteral("https://quorvale.app/plugins/index.json");
const QString pluginSubmitUrl = QStringLiteral("https://quorvale.app/plugins#submit");

QString apiBase()
{
    const QString overridden = qEnvironmentVariable("VESK_API_BASE");
    return overridden.isEmpty() ? apiBaseDefault : overridden;
}

QString pluginCatalogAddress()
{
    const QString overridden = qEnvironmentVariable("VESK_PLUGIN_CATALOG");
    return overridden.isEmpty() ? pluginCatalogUrl : overridden;
}

} // namespace vesk::base::net
