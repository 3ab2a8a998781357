// 3D Tiles made by the test: a glb written with tinygltf, a b3dm wrapper
// around it, external tilesets (one that refers to itself), read from a
// folder and from 127.0.0.1; content checks and broken headers.
#include "map/tiles/tiles3d/Tiles3dLoader.h"

#include "map/engine/io/AssetContext.h"
#include "map/engine/io/LocalSources.h"
#include "map/tiles/gltf/GltfHelpers.h"
#include "map/tiles/tileset/ViewState.h"
#include "tests/support/GlbFixtures.h"
#include "tests/map/tiles/TestTaskProcessor.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numbers>
#include <thread>

using namespace vesk::map::tiles;
using nlohmann::json;

namespace {

// A glb of one triangle; `required` lists extensions it claims to need.
std::string makeGlb(std::vector<std::string> required = {})
{
    // The triangle has two edges of 50 units along x and y from the origin, in the model's own
    // frame. Where it ends up on the Earth depends on what wraps it, such as the RTC centre of a
    // b3dm.
    vesk::test::GlbMesh triangle;
    triangle.positions = {0, 0, 0, 50, 0, 0, 0, 50, 0};
    triangle.required = std::move(required);
    return vesk::test::glbOf(triangle);
}

using vesk::test::b3dmOf;
using vesk::test::u32;

// The span borrows the string's storage, so the string must outlive its use. Passing a temporary,
// as in bytes(b3dmOf(glb)), works only because the temporary lives until the end of the full
// expression holding the decode call.
std::span<const std::byte> bytes(const std::string &s) { return std::as_bytes(std::span(s.data(), s.size())); }

} // namespace

TEST(Tiles3dContent, GlbAndB3dmAreReadAndBrokenContentFailsWithASentence)
{
    const std::string glb = makeGlb();
    // The decoder gives a variant: the model, or a sentence saying why there is none. The sentence
    // is streamed into the assertion below, where std::get is evaluated only if the assertion has
    // failed.
    const auto model = decodeTileContent(bytes(glb));
    ASSERT_TRUE(std::holds_alternative<tinygltf::Model>(model)) << std::get<std::string>(model);
    EXPECT_EQ(std::get<tinygltf::Model>(model).meshes.size(), 1u);

    const auto wrapped = decodeTileContent(bytes(b3dmOf(glb, R"({"BATCH_LENGTH":0,"RTC_CENTER":[1,2,3]})")));
    ASSERT_TRUE(std::holds_alternative<tinygltf::Model>(wrapped)) << std::get<std::string>(wrapped);
    // The centre given in the b3dm's feature table is expected on the model as a CESIUM_RTC
    // extension, so later steps can treat it like that of a plain glTF. Index 2 is the z of
    // [1,2,3].
    const auto &rtc = std::get<tinygltf::Model>(wrapped).extensions.at("CESIUM_RTC").Get("center");
    EXPECT_EQ(rtc.Get(2).GetNumberAsDouble(), 3.0);

    struct Case {
        const char *name;
        std::string data;
        const char *sentence;
    };
    // Each entry breaks one thing and leaves what is checked before it intact. The first 30 bytes
    // of the glb hold its 12-byte header, the 8-byte chunk header and 10 bytes of JSON; bytes 8 to
    // 11 are its total length, replaced by 2^30 in the second case. The tables case declares 40
    // bytes and has them (a 28-byte header and 12 spaces), so only the table length of 1000 is
    // wrong. The zeros after i3dm, pnts and cmpt make their version 0. Empty data gets the same
    // sentence as unknown data.
    const std::vector<Case> cases = {
        {"glb cut short", glb.substr(0, 30), "The glTF model could not be read."},
        {"glb length beyond its data", glb.substr(0, 8) + u32(1u << 30) + glb.substr(12), "The glTF model could not be read."},
        {"b3dm header cut short", b3dmOf(glb).substr(0, 20), "The b3dm header is cut short."},
        {"b3dm length beyond", b3dmOf(glb, R"({"BATCH_LENGTH":0})", 1u << 30), "The b3dm header gives a length beyond its data."},
        {"b3dm tables beyond", "b3dm" + u32(1) + u32(40) + u32(1000) + u32(0) + u32(0) + u32(0) + std::string(12, ' '),
         "The b3dm tables reach beyond its data."},
        {"i3dm", "i3dm" + std::string(40, '\0'), "The instanced model version is not 1."},
        {"pnts", "pnts" + std::string(40, '\0'), "The point cloud version is not 1."},
        {"cmpt", "cmpt" + std::string(40, '\0'), "The composite tile version is not 1."},
        {"text", "hello world", "The tile content is none of glTF, b3dm, i3dm, pnts or cmpt."},
        {"empty", "", "The tile content is none of glTF, b3dm, i3dm, pnts or cmpt."},
    };
    for (const Case &c : cases) {
        const auto decoded = decodeTileContent(bytes(c.data));
        ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << c.name;
        EXPECT_EQ(std::get<std::string>(decoded), c.sentence) << c.name;
    }
}

TEST(Tiles3dContent, RelativeAddresses)
{
    struct Case {
        const char *base, *reference, *expected;
    };
    for (const Case c : {Case{"http://h/a/b/tileset.json", "c.b3dm", "http://h/a/b/c.b3dm"},
                         {"http://h/a/b/tileset.json?v=2", "../c/d.glb?x=1", "http://h/a/c/d.glb?x=1"},
                         {"http://h/a/tileset.json", "/root.glb", "http://h/root.glb"},
                         {"http://h/a/tileset.json", "./x/./y.glb", "http://h/a/x/y.glb"},
                         {"http://h/a/tileset.json", "https://other/t.glb", "https://other/t.glb"},
                         {"file:///data/t/tileset.json", "sub/tileset.json", "file:///data/t/sub/tileset.json"},
                         {"http://h/tileset.json", "file:///etc/passwd", "file:///etc/passwd"}})
        EXPECT_EQ(resolveTileUrl(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
}

namespace {

// A tileset near 0° N, 0° E: a region root (REPLACE) with a b3dm child in a
// box, a glb child in a sphere (ADD) and an external tileset; the external
// one holds a glb and a reference back to itself.
std::map<std::string, std::string> tilesetFiles()
{
    // Longitude, latitude and height 0 lie on the x axis of the Earth-fixed frame, so centre is
    // (6378137, 0, 0). That is why the RTC centre further down can give 0 for y and z.
    const glm::dvec3 centre = Ellipsoid::WGS84.cartographicToCartesian(Cartographic(0.0, 0.0, 0.0));
    const double r = 0.0002; // about 1.3 km
    // West, south, east and north in radians, then the lowest and highest height in metres.
    const json region = {{"region", {-r, -r, r, r, -10.0, 200.0}}};
    // The centre, then three half axes of 500 m along the Earth-fixed axes, so the box is 1 km
    // wide each way.
    const json box = {{"box", {centre.x, centre.y, centre.z, 500, 0, 0, 0, 500, 0, 0, 0, 500}}};
    const json sphere = {{"sphere", {centre.x, centre.y, centre.z, 600}}};
    // The root has an error but no content, so something is drawn only once it refines. From the
    // camera of drive, 2000 m up and thus 1800 m above the region's top, its error of 100 m spans
    // about 100 x 600 / (1800 x 2 x tan 0.4) = 39 pixels.
    json root = {{"asset", {{"version", "1.0"}}},
                 {"geometricError", 500},
                 {"root",
                  {{"boundingVolume", region},
                   {"geometricError", 100},
                   {"refine", "REPLACE"},
                   {"children",
                    {{{"boundingVolume", box}, {"geometricError", 0}, {"content", {{"uri", "a.b3dm"}}}},
                     {{"boundingVolume", sphere}, {"geometricError", 0}, {"refine", "ADD"}, {"content", {{"uri", "b.glb"}}}},
                     {{"boundingVolume", region}, {"geometricError", 50}, {"content", {{"uri", "ext/tileset.json"}}}}}}}}};
    json selfReference = {{"boundingVolume", sphere}, {"geometricError", 0}};
    // The address is relative to the document that holds it, ext/tileset.json, so it names that
    // same document and not the outer tileset.json one folder up.
    selfReference["content"] = {{"uri", "tileset.json"}};
    json externalRoot = {{"boundingVolume", sphere}, {"geometricError", 10}};
    // The external tileset uses the contents array of 3D Tiles 1.1 where the outer one uses the
    // single content of 1.0, so both spellings are read in one run.
    externalRoot["contents"] = json::array({json{{"uri", "c.glb"}}});
    externalRoot["children"] = json::array({selfReference});
    json external = {{"asset", {{"version", "1.1"}}}, {"geometricError", 50}};
    external["root"] = externalRoot;
    // The same triangle is the body of all three contents, so the tests tell the tiles apart by
    // file name alone.
    const std::string glb = makeGlb();
    // Each content is translated to the tileset's centre through an RTC centre.
    const std::string rtc = json{{"BATCH_LENGTH", 0}, {"RTC_CENTER", {centre.x, 0, 0}}}.dump();
    // The keys are paths relative to the outer tileset.json. They serve both as file names in
    // driveFolder and as request paths in fileAnswer, so the ext/ prefix must match the address in
    // the root's third child.
    return {{"tileset.json", root.dump()},
            {"a.b3dm", b3dmOf(glb, rtc)},
            {"b.glb", glb},
            {"ext/tileset.json", external.dump()},
            {"ext/c.glb", glb}};
}

// The load failures a tileset reports from its loading threads.
struct FailureLog {
    // Guards failures, which loading threads append to while the test thread may be reading or
    // clearing it.
    std::mutex mutex;
    std::vector<std::string> failures;

    TilesetOptions options()
    {
        TilesetOptions options;
        // The callback keeps a pointer to this log, so the log must outlive each tileset made with
        // these options. The tests declare the log first and reset the tileset before leaving its
        // scope.
        options.loadErrorCallback = [this](const TilesetLoadFailureDetails &d) {
            std::lock_guard lock(mutex);
            failures.push_back(d.message);
        };
        return options;
    }
};

// The path (after a prefix naming the server) and authorization header of
// each request the servers see, in order.
struct RequestLog {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;

    void note(const std::string &prefix, const vesk::test::LoopbackHttpServer::Request &request)
    {
        std::lock_guard lock(mutex);
        // The header is looked up in lower case. A request without it is noted with an empty
        // string, so the tests can assert that no token was sent just as they assert which one
        // was.
        seen.emplace_back(prefix + request.path,
                          request.headers.count("authorization") ? request.headers.at("authorization") : "");
    }
};

// The file `name` of `files`, or 404.
vesk::test::LoopbackHttpServer::Response fileAnswer(const std::map<std::string, std::string> &files, const std::string &name)
{
    vesk::test::LoopbackHttpServer::Response response;
    // The name must match a key exactly, so a path with a query or a leading slash gets the 404;
    // callers strip the slash or folder prefix first.
    const auto it = files.find(name);
    if (it == files.end())
        response.status = 404;
    else
        response.body = it->second;
    return response;
}

// What drive leaves behind: drawn is the state of the last frame only, not everything drawn on the
// way, while failures is the whole log up to that point.
struct Outcome {
    std::set<std::string> drawn; // ids of tiles drawn with content
    std::vector<std::string> failures;
};

// Updates the tileset frame by frame until three different contents are drawn together, but for no
// fewer than 22 frames. A tileset that can't show three runs through all 2000 frames, at least 6 s
// of sleeping; the tests that expect something not to appear rely on that time having passed.
Outcome drive(Tileset &tileset, FailureLog &log)
{
    const glm::dvec3 eye = Ellipsoid::WGS84.cartographicToCartesian(Cartographic(0.0, 0.0, 2000.0));
    // Looks straight down: at this spot the direction is -x, and +z, north, is at right angles to
    // it and so can serve as up. The viewport is 800 x 600 pixels, the fields of view 1.0 and 0.8
    // radians.
    const auto view = ViewState::create(eye, -glm::normalize(eye), {0, 0, 1}, {800, 600}, 1.0, 0.8);
    Outcome out;
    for (int i = 0; i < 2000; ++i) {
        const auto &result = tileset.updateView({view});
        // Cleared each frame, so a tile that has since been replaced doesn't count towards the
        // three.
        out.drawn.clear();
        for (const Tile *tile : result.tilesToRenderThisFrame)
            if (tile->isRenderContent())
                if (const auto *id = std::get_if<std::string>(&tile->getTileID()))
                    out.drawn.insert(id->substr(id->rfind('/') + 1));
        if (out.drawn.size() >= 3 && i > 20)
            break;
        // Gives the loading threads time to work; without the pause the frames could run out
        // before the first content arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    std::lock_guard lock(log.mutex);
    out.failures = log.failures;
    return out;
}

} // namespace

namespace {

// `files` written into a new folder, and the drive of the tileset of its
// tileset.json; the folder goes afterwards.
Outcome driveFolder(const std::map<std::string, std::string> &files, const std::string &name)
{
    // The process id keeps test programs running side by side apart; within one program, each call
    // needs its own name.
    const auto dir = std::filesystem::temp_directory_path() / ("vesk-3dtiles-" + name + "-" + std::to_string(::getpid()));
    for (const auto &[file, data] : files) {
        // An ofstream doesn't create missing folders, so ext/ has to exist before its files are
        // opened.
        std::filesystem::create_directories((dir / file).parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the tileset can read it.
        std::ofstream(dir / file, std::ios::binary) << data;
    }
    const auto &context = vesk::test::assetContext();
    // Only tileset.json is named, yet the contents beside it and below it in ext/ are expected to
    // load as well.
    context.localSources->allow((dir / "tileset.json").string());
    FailureLog log;
    auto tileset = makeTiles3dTileset({context.accessor, nullptr, context.asyncSystem, nullptr}, log.options(),
                                      (dir / "tileset.json").string(), std::nullopt);
    Outcome out = drive(*tileset, log);
    // The tileset goes before the folder it reads from and before the log its callback points to.
    tileset.reset();
    std::filesystem::remove_all(dir);
    return out;
}

} // namespace

TEST(Tiles3dTileset, FolderTilesetRefinesToItsContentAndExternalTilesets)
{
    const Outcome out = driveFolder(tilesetFiles(), "folder");
    EXPECT_TRUE(out.drawn.count("a.b3dm")) << out.drawn.size();
    EXPECT_TRUE(out.drawn.count("b.glb"));
    // Being drawn shows that the address was resolved against ext/tileset.json, as there is no
    // c.glb beside the outer one.
    EXPECT_TRUE(out.drawn.count("c.glb"));
    // The external tileset that names itself is reported once, by address.
    ASSERT_EQ(out.failures.size(), 1u) << out.failures.front();
    EXPECT_NE(out.failures[0].find("refers to itself"), std::string::npos) << out.failures[0];
}

TEST(Tiles3dTileset, TokenGoesOnlyToTheTilesetsHostAndNetworkTilesetsReadNoFiles)
{
    auto files = tilesetFiles();
    RequestLog requests;
    // Answers every path with the glb and notes the request under its own prefix. The handler
    // refers to files, which is still changed below; that works because no tileset exists to send
    // requests until the changes are done.
    vesk::test::LoopbackHttpServer other([&](const vesk::test::LoopbackHttpServer::Request &request) {
        requests.note("other:", request);
        vesk::test::LoopbackHttpServer::Response response;
        response.body = files["b.glb"];
        return response;
    });
    // The root names one content on another host (the same address under
    // another name) and one local file.
    json root = json::parse(files["tileset.json"]);
    root["root"]["children"][1]["content"]["uri"] = "http://localhost:" + std::to_string(other.port()) + "/b.glb";
    // Takes the place of a.b3dm. Had it been loaded, its tile would be drawn under the name
    // hostname, which is checked for below.
    root["root"]["children"][0]["content"]["uri"] = "file:///etc/hostname";
    files["tileset.json"] = root.dump();
    vesk::test::LoopbackHttpServer server([&](const vesk::test::LoopbackHttpServer::Request &request) {
        requests.note("", request);
        return fileAnswer(files, request.path.substr(1));
    });
    const auto &context = vesk::test::assetContext();
    FailureLog log;
    auto tileset = makeTiles3dTileset({context.accessor, nullptr, context.asyncSystem, nullptr}, log.options(),
                                      server.url("/tileset.json"), std::string("secret"));
    // Only b.glb and c.glb can be drawn here, so this runs for all the frames and a late read of
    // the local file would still show.
    const Outcome out = drive(*tileset, log);
    EXPECT_TRUE(out.drawn.count("b.glb"));
    EXPECT_TRUE(out.drawn.count("c.glb"));
    EXPECT_FALSE(out.drawn.count("hostname"));
    std::lock_guard lock(requests.mutex);
    // The loop below would pass on an empty log, so these make sure that both hosts were really
    // asked.
    bool sawOther = false, sawOwn = false;
    for (const auto &[path, authorization] : requests.seen) {
        if (path.rfind("other:", 0) == 0) {
            sawOther = true;
            EXPECT_EQ(authorization, "") << path;
        } else {
            sawOwn = true;
            EXPECT_EQ(authorization, "Bearer secret") << path;
        }
    }
    EXPECT_TRUE(sawOther);
    EXPECT_TRUE(sawOwn);
    // Searches all the messages, since the external tileset that refers to itself may be reported
    // in the same log.
    bool fileRefused = false;
    for (const auto &f : out.failures)
        fileRefused = fileRefused || f.find("names a local file") != std::string::npos;
    EXPECT_TRUE(fileRefused);
    tileset.reset();
}

TEST(Tiles3dTileset, IonAssetEndpointNamesTheTilesetAndItsToken)
{
    auto files = tilesetFiles();
    RequestLog requests;
    std::unique_ptr<vesk::test::LoopbackHttpServer> assets;
    assets = std::make_unique<vesk::test::LoopbackHttpServer>([&](const vesk::test::LoopbackHttpServer::Request &request) {
        requests.note("asset:", request);
        // Drops the folder that the endpoint's address puts the tileset in: /assets/42/ext/c.glb
        // becomes ext/c.glb, a key of files.
        return fileAnswer(files, request.path.substr(std::string("/assets/42/").size()));
    });
    vesk::test::LoopbackHttpServer api([&](const vesk::test::LoopbackHttpServer::Request &request) {
        requests.note("api:", request);
        vesk::test::LoopbackHttpServer::Response response;
        // Any asset but 42 is refused; the second half of the test asks for asset 7 to get this
        // 404.
        if (request.path != "/v1/assets/42/endpoint") {
            response.status = 404;
            return response;
        }
        // The address is built when the request comes in, so the asset server has to be running by
        // then. The token differs from the user's so that the log shows which of the two each
        // request carried.
        response.body =
            json{{"type", "3DTILES"}, {"url", assets->url("/assets/42/tileset.json")}, {"accessToken", "asset-token"}}.dump();
        return response;
    });
    const auto &context = vesk::test::assetContext();
    FailureLog log;
    const TilesetOptions options = log.options();
    auto tileset =
        makeIonTileset({context.accessor, nullptr, context.asyncSystem, nullptr}, options, 42, "user-token", api.url("/"));
    const Outcome out = drive(*tileset, log);
    EXPECT_TRUE(out.drawn.count("a.b3dm"));
    EXPECT_TRUE(out.drawn.count("b.glb"));
    {
        // Held only in this block: the second drive below makes the api server call note, which
        // takes the same mutex and would otherwise wait for good.
        std::lock_guard lock(requests.mutex);
        ASSERT_FALSE(requests.seen.empty());
        EXPECT_EQ(requests.seen[0], (std::pair<std::string, std::string>{"api:/v1/assets/42/endpoint", "Bearer user-token"}));
        // After the endpoint has answered, the user's token must not appear again, neither for the
        // tileset nor for its contents.
        for (size_t i = 1; i < requests.seen.size(); ++i)
            EXPECT_EQ(requests.seen[i].second, "Bearer asset-token") << requests.seen[i].first;
    }

    // A refused endpoint is reported once.
    {
        std::lock_guard failuresLock(log.mutex);
        // Both tilesets report to this log, and the first leaves its message about the external
        // tileset that refers to itself. The block frees the mutex before drive, which locks it on
        // the same thread.
        log.failures.clear();
    }
    auto refused =
        makeIonTileset({context.accessor, nullptr, context.asyncSystem, nullptr}, options, 7, "user-token", api.url("/"));
    // Nothing can be drawn, so the tileset is updated 2000 times; the single failure expected
    // below shows that the refusal isn't reported again with each frame.
    drive(*refused, log);
    std::lock_guard failuresLock(log.mutex);
    ASSERT_EQ(log.failures.size(), 1u);
    EXPECT_EQ(log.failures[0], "The Cesium ion asset could not be opened (status 404).");
    tileset.reset();
    refused.reset();
}

namespace {

// An accessor whose answers the test gives by hand, after whatever it likes.
class HeldAccessor final : public IAssetAccessor {
public:
    Future<std::shared_ptr<IAssetRequest>> get(const AsyncSystem &asyncSystem, const std::string &,
                                               const std::vector<THeader> &) override
    {
        auto promise = asyncSystem.createPromise<std::shared_ptr<IAssetRequest>>();
        // The future is taken before the promise is moved into held. It stays pending until the
        // test settles that entry.
        auto future = promise.getFuture();
        std::lock_guard lock(mutex);
        held.push_back(std::move(promise));
        return future;
    }
    Future<std::shared_ptr<IAssetRequest>> request(const AsyncSystem &asyncSystem, const std::string &, const std::string &url,
                                                   const std::vector<THeader> &headers, std::span<const std::byte>) override
    {
        // Both kinds of request end up in held, so asked counts them together; the method and the
        // body are ignored.
        return get(asyncSystem, url, headers);
    }
    void tick() noexcept override {}

    size_t asked()
    {
        std::lock_guard lock(mutex);
        return held.size();
    }

    std::mutex mutex;
    std::vector<Promise<std::shared_ptr<IAssetRequest>>> held;
};

} // namespace

// A tileset removed (or its window closed) while its document request
// hangs: the request ends later, and what it brings is dropped instead of
// reaching a loader and a failure report that are gone.
TEST(Tiles3dTileset, ADocumentThatArrivesAfterItsTilesetIsGoneIsDropped)
{
    for (const bool ion : {false, true}) {
        SCOPED_TRACE(ion ? "ion asset" : "tileset.json");
        // A single worker runs its tasks in the order they are queued, which is what lets the
        // empty task at the end serve as a barrier.
        auto workers = std::make_shared<vesk::tiles::test::TestTaskProcessor>(1);
        AsyncSystem async(workers);
        auto accessor = std::make_shared<HeldAccessor>();
        // The log outlives the tileset on purpose: a failure reported too late is then caught by
        // the check at the end.
        FailureLog log;
        const TilesetExternals externals{accessor, nullptr, async, nullptr};
        std::unique_ptr<Tileset> tileset =
            ion ? makeIonTileset(externals, log.options(), 42, "user-token", "https://api.example")
                : makeTiles3dTileset(externals, log.options(), "https://tiles.example/tileset.json", std::nullopt);
        const glm::dvec3 eye = Ellipsoid::WGS84.cartographicToCartesian(Cartographic(0.0, 0.0, 2000.0));
        const auto view = ViewState::create(eye, -glm::normalize(eye), {0, 0, 1}, {800, 600}, 1.0, 0.8);
        // Updates until the first request is out, for at most about 2 s. The addresses are not
        // contacted, as the accessor only stores a promise.
        for (int i = 0; i < 2000 && accessor->asked() == 0; ++i) {
            tileset->updateView({view});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Stops the test here if nothing was asked, because held[0] is used below.
        ASSERT_EQ(accessor->asked(), 1u);
        // Destroyed while its request is still pending; it must not wait for the answer, which
        // comes only after this line on the same thread.
        tileset.reset();

        // A loader still listening would turn this error into a load failure and so leave a
        // message in the log.
        accessor->held[0].reject(std::runtime_error("Timeout was reached"));
        // The one worker has run every continuation handed to it before this.
        async.runInWorkerThread([] {}).wait();
        std::lock_guard lock(log.mutex);
        EXPECT_TRUE(log.failures.empty()) << log.failures.front();
    }
}

TEST(Tiles3dTileset, TilesAreOnlyAskedForWhileTheCameraIsInTheirViewerRequestVolume)
{
    // Two tiles of the same content over the same ground, each with a
    // request sphere: one around the camera (2000 m above 0° N, 0° E), one
    // 10 km away.
    const glm::dvec3 centre = Ellipsoid::WGS84.cartographicToCartesian(Cartographic(0.0, 0.0, 0.0));
    const glm::dvec3 eye = Ellipsoid::WGS84.cartographicToCartesian(Cartographic(0.0, 0.0, 2000.0));
    const json sphere = {{"sphere", {centre.x, centre.y, centre.z, 600}}};
    // The two tiles share their bounding volume, error and kind of content and differ only in name
    // and request sphere, so nothing else can explain why one is drawn and the other not.
    const auto tile = [&](const char *uri, const glm::dvec3 &around) {
        return json{{"boundingVolume", sphere},
                    {"geometricError", 0},
                    {"viewerRequestVolume", {{"sphere", {around.x, around.y, around.z, 500}}}},
                    {"content", {{"uri", uri}}}};
    };
    json root = {{"boundingVolume", sphere}, {"geometricError", 100}, {"refine", "ADD"}};
    // The camera is at the centre of the first sphere. The second is centred 10000 m to the east
    // with a radius of 500 m, so the camera is 9500 m outside it.
    root["children"] = {tile("near.glb", eye), tile("far.glb", eye + glm::dvec3(0, 10000, 0))};
    const std::string glb = makeGlb();
    // Both files exist, so far.glb can't be absent for want of its data. With one content to draw,
    // the drive runs all its frames, which gives the far tile time to turn up if it were asked
    // for.
    const Outcome out =
        driveFolder({{"tileset.json", json{{"asset", {{"version", "1.1"}}}, {"geometricError", 500}, {"root", root}}.dump()},
                     {"near.glb", glb},
                     {"far.glb", glb}},
                    "request");
    EXPECT_EQ(out.drawn, (std::set<std::string>{"near.glb"}));
    // A tile held back by its request volume is simply not loaded; it must not be reported as a
    // failure.
    EXPECT_TRUE(out.failures.empty()) << out.failures.front();
}
