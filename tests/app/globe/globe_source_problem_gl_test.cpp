// A basemap whose tile host keeps failing: the globe says so through
// sourceProblem, naming the basemap, the host's failure and how many tiles
// in a row failed; a failing host that serves no basemap (here the terrain)
// says nothing there.
#include "app/globe/GlobeView.h"
#include "tests/support/GlobeGl.h"
#include "tests/support/GlobeServicesFixture.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdlib>

using vesk::app::globe::GlobeView;
using vesk::test::LoopbackHttpServer;
using vesk::test::globegl::waitFor;

TEST(GlobeSourceProblem, AFailingBasemapHostIsNamedWithItsCount)
{
    vesk::test::globegl::useGl41();
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.status = 503;
        response.body = "busy";
        return response;
    });
    std::string root = server.url("");
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    // Before the process-wide key store exists: the default basemap's tiles
    // are asked for here.
    setenv("VESK_PROVIDER_HOSTS", ("basemap.nationalmap.gov=" + root).c_str(), 1);
    setenv("VESK_ENGINE_CACHE", "off", 1);

    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    QSignalSpy problems(&globe, &GlobeView::sourceProblem);
    vesk::test::globegl::showGlobe(globe);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    globe.setView(40, -105, 200'000, 0, -90);
    ASSERT_TRUE(waitFor([&] { return !problems.isEmpty(); })) << server.requestCount() << " requests";
    // The first failure of the host, however many tiles failed with it.
    EXPECT_EQ(problems.first().at(0).toString(), QStringLiteral("usgsTopoBase"));
    EXPECT_TRUE(problems.first().at(1).toString().contains(QStringLiteral("503")))
        << problems.first().at(1).toString().toStdString();
    EXPECT_EQ(problems.first().at(2).toInt(), 1);
    // Every problem is the basemap's: the terrain's silent host (port 9)
    // fails too, and is not taken for it.
    for (const QList<QVariant> &problem : problems)
        EXPECT_EQ(problem.at(0).toString(), QStringLiteral("usgsTopoBase"));
    EXPECT_GT(server.requestCount(), 0u);
}
