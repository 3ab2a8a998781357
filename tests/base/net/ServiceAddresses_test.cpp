// The program's service addresses that the environment can override.
#include "base/net/ServiceAddresses.h"

#include <gtest/gtest.h>

namespace {

using namespace vesk::base::net;

// Each row goes through unset, empty, set and unset again. The variable's name is printed on a
// failure, which tells the rows apart.
TEST(ServiceAddresses, EnvironmentOverridesOnlyWhenSetAndNotEmpty)
{
    struct Case {
        const char *variable;
        QString (*address)();
        const QString *fallback;
    };
    const Case cases[] = {{"VESK_API_BASE", &apiBase, &apiBaseDefault},
                          {"VESK_PLUGIN_CATALOG", &pluginCatalogAddress, &pluginCatalogUrl}};
    for (const auto &c : cases) {
        qunsetenv(c.variable);
        EXPECT_EQ(c.address(), *c.fallback) << c.variable;
        // An empty value has to count like an unset one, or a blank variable would leave the
        // caller with an empty address.
        qputenv(c.variable, "");
        EXPECT_EQ(c.address(), *c.fallback) << c.variable;
        qputenv(c.variable, "http://127.0.0.1:8123");
        EXPECT_EQ(c.address(), "http://127.0.0.1:8123") << c.variable;
        qunsetenv(c.variable);
        // Read anew each time, never stored back.
        EXPECT_EQ(c.address(), *c.fallback) << c.variable;
    }
}

TEST(ServiceAddresses, AddressesHaveTheirFixedShape)
{
    EXPECT_TRUE(apiBaseDefault.startsWith("https://"));
    EXPECT_EQ(apiBaseDefault.count('/'), 2) << "no path";
    EXPECT_TRUE(pluginCatalogUrl.startsWith("https://") && pluginCatalogUrl.endsWith("/plugins/catalog.json"));
    EXPECT_TRUE(pluginIndexUrl.startsWith("https://") && pluginIndexUrl.endsWith("/plugins/index.json"));
    EXPECT_TRUE(pluginSubmitUrl.startsWith("https://") && pluginSubmitUrl.endsWith("/plugins#submit"));
}

} // namespace
