#include "map/engine/io/AssetContext.h"
#include "map/engine/io/TaskProcessor.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/LoopbackHttpServer.h"

#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace vesk::map::engine;
using namespace vesk::map::tiles;
using vesk::test::LoopbackHttpServer;

// A context's pool can be stopped only once, so this program has this one
// test, on the program's one context as the program's end stops its own.
TEST(AssetContextShutdown, RequestsStillCompleteAfterShutdown)
{
    ::setenv("VESK_ENGINE_CACHE", "off", 1);
    // A record without a pool of its own: nothing to do.
    shutdownAssetContext(AssetContext{nullptr, AsyncSystem(std::make_shared<TaskProcessor>(1)), nullptr, nullptr, nullptr});
    const AssetContext &context = vesk::test::assetContext();

    LoopbackHttpServer server([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.body = "late";
        // Late enough for the continuation to be attached before the answer.
        response.delay = std::chrono::milliseconds(100);
        return response;
    });
    // A task still queued when the shutdown comes asks for the context (as
    // every elevation step does); the shutdown waits for it and must not
    // keep it from getting the context.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    auto asking = context.asyncSystem.runInWorkerThread([opened] {
        opened.wait();
        return &vesk::test::assetContext();
    });
    std::promise<void> stopped;
    auto stoppedFuture = stopped.get_future();
    std::thread stopper([&stopped, &context] {
        shutdownAssetContext(context);
        stopped.set_value();
    });
    while (context.workers->threadCount() != 0)
        std::this_thread::yield(); // the shutdown has begun: the pool is stopping
    gate.set_value();
    if (stoppedFuture.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the shutdown and a worker asking for the context wait for each other";
        std::_Exit(1);
    }
    stopper.join();
    EXPECT_EQ(std::move(asking).wait(), &context);
    EXPECT_EQ(context.workers->threadCount(), 0u);
    shutdownAssetContext(context); // twice is harmless

    // Worker continuations now run on the thread that schedules them.
    std::thread::id where;
    auto future =
        context.accessor->get(context.asyncSystem, server.url("/t")).thenInWorkerThread([&](std::shared_ptr<IAssetRequest> &&r) {
            where = std::this_thread::get_id();
            return std::move(r);
        });
    auto request = std::move(future).wait();
    ASSERT_EQ(request->response()->statusCode(), 200);
    // The network answer arrives on a request thread, which schedules the
    // continuation and so runs it.
    EXPECT_NE(where, std::thread::id());
    EXPECT_NE(where, std::this_thread::get_id());

    bool ranHere = false;
    context.asyncSystem.runInWorkerThread([&] { ranHere = true; });
    EXPECT_TRUE(ranHere);
}
