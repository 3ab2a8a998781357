#pragma once

// The addresses of the program's own web services, each with the VESK_
// variable that points it elsewhere (tests point them at 127.0.0.1).

#include <QString>

namespace vesk::base::net {

extern const QString apiBaseDefault;
extern const QString pluginCatalogUrl;
extern const QString pluginIndexUrl;
extern const QString pluginSubmitUrl;

// The API base: VESK_API_BASE when set and not empty, else apiBaseDefault.
QString apiBase();
// The plugin catalogue: VESK_PLUGIN_CATALOG when set and not empty, else pluginCatalogUrl.
QString pluginCatalogAddress();

} // namespace vesk::base::net
