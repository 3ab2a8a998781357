// The deployment's own web hosts replace the built-in ones. The list is
// read once per process, so this program holds only this test.
#include "geo/ShareLink.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vesk::geo;

TEST(ShareWebHosts, TheDeploymentSettingReplacesTheDefaults)
{
    setenv("VESK_SHARE_HOSTS", " Maps.Example.org, ,go.example.org ", 1);
    const std::vector<std::string> expected = {"maps.example.org", "go.example.org"};
    EXPECT_EQ(shareWebHosts(), expected);
    EXPECT_EQ(parseShareLink("https://go.example.org/go/point?lat=1&lon=2").kind, SharePayload::Kind::Point);
    EXPECT_EQ(parseShareLink("https://quorvale.app/go/point?lat=1&lon=2").error, "foreign-host");
}
