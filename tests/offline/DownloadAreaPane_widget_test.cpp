// The download area page with recording hooks, answered questions and a
// tile server on 127.0.0.1 standing in for the basemap and terrain services.

#include "gis/TileMath.h"
#include "offline/OfflinePlan.h"
#include "offline/ui/DownloadAreaPane.h"
#include "tests/offline/TlsHttpServer.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace vesk::offline;
using vesk::test::LoopbackHttpServer;
using vesk::test::waitUntil;
using Response = LoopbackHttpServer::Response;
using namespace std::chrono_literals;

namespace {

const GroundBox kSmall{46.90, 7.40, 46.91, 7.41}; // one tile per zoom up to 12
const GroundBox kView{46.0, 7.0, 47.0, 8.0};

// The body is the 8-byte PNG signature followed by the request path, so each path gets different
// bytes. The explicit length takes exactly the signature. Nothing after it is real image data, so
// the body can be saved but not drawn.
std::string png(const std::string &path) { return std::string("\x89PNG\r\n\x1a\n", 8) + path; }

// Plays the host window for the pane. The hooks write what the pane did into these fields and read
// the answers a test has set, while the callbacks the pane hands over are kept here until the test
// calls them.
struct Recorder {
    std::vector<std::pair<QString, bool>> opened;
    // One entry per showBox call. An empty optional means the pane took its box off the map.
    std::vector<std::optional<GroundBox>> shown;
    QStringList log;
    QStringList status;
    // Set when the pane asks for a box to be drawn; calling it with a box plays the user finishing
    // the drawing.
    std::function<void(const GroundBox &)> drawDone;
    std::optional<GroundBox> view = kView;
    int viewZoom = 10;
    QString basemap = QStringLiteral("osm");
    int addressTiles = 0;
    int saves = 0;
    int cancels = 0;
    // Taken over from the pane by saveAddresses. The address step stays open until a test calls
    // addressFinished or cancels, which lets the tests look at the page in the middle of a run.
    std::function<void(int, int)> addressProgress;
    std::function<void(int, int, const QString &)> addressFinished;

    // The hooks capture this Recorder by pointer and read its fields at the time of the call.
    // Changes to view, basemap or viewZoom therefore reach a pane that already exists, and the
    // Recorder must stay in place for as long as that pane lives.
    vesk::offline::ui::DownloadAreaHooks hooks()
    {
        vesk::offline::ui::DownloadAreaHooks h;
        h.viewBox = [this] { return view; };
        h.drawBox = [this](std::function<void(const GroundBox &)> done) { drawDone = std::move(done); };
        h.showBox = [this](const std::optional<GroundBox> &b) { shown.push_back(b); };
        h.basemapId = [this] { return basemap; };
        h.viewZoom = [this] { return viewZoom; };
        h.openSaved = [this](const QString &path, bool terrain) { opened.emplace_back(path, terrain); };
        h.log = [this](const QString &line) { log << line; };
        h.setStatus = [this](const QString &text) { status << text; };
        // The box is ignored: the test sets the count directly, so the number of address tiles
        // does not depend on the area.
        h.addressTileCount = [this](const GroundBox &) { return addressTiles; };
        h.saveAddresses = [this](const GroundBox &, std::function<void(int, int)> progress,
                                 std::function<void(int, int, const QString &)> finished) {
            ++saves;
            addressProgress = std::move(progress);
            addressFinished = std::move(finished);
        };
        // Counts the call and does not run addressFinished, so a canceled run has to end without
        // hearing back from the host.
        h.cancelAddresses = [this] { ++cancels; };
        return h;
    }
};

// Gives each test a fresh server, folder and settings store, plus a pane whose questions are
// answered from the fields below. The panes are locals of the tests, so they are gone before rec,
// which their hooks point to.
class PaneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A default-constructed QSettings takes its location from these two names. With test
        // names, the clear() in SetUp does not touch the settings of an installed program.
        QCoreApplication::setOrganizationName(QStringLiteral("VeskTest"));
        QCoreApplication::setApplicationName(QStringLiteral("offline-pane"));
    }

    void SetUp() override
    {
        // The server comes first because its address, used in the variables below, is known only
        // once it exists. The handler reads failMap and tileDelayMs on each request, so a test may
        // change them after this point.
        tiles = std::make_unique<LoopbackHttpServer>([this](const auto &r) {
            Response response{200, "", {}, png(r.path)};
            // rfind with position 0 tests for a prefix. With failMap set, any path outside
            // /terrain/ gets 404, which lets the map step fail while the terrain step still works.
            if (failMap && r.path.rfind("/terrain/", 0) != 0)
                response.status = 404;
            response.delay = std::chrono::milliseconds(tileDelayMs.load());
            return response;
        });
        qputenv("VESK_AREA_TILE_HOST", QByteArray::fromStdString(tiles->url("")));
        qputenv("VESK_TERRAIN_TILES", QByteArray::fromStdString(tiles->url("/terrain/{z}/{x}/{y}.webp")));
        // The same handler answers the index request with PNG bytes, so by default listing the
        // regions fails. A test that needs a real list sets this variable again.
        qputenv("VESK_PACKAGE_INDEX", QByteArray::fromStdString(tiles->url("/packages/index.json")));
        folder = QString::fromStdString(vesk::test::makeTempDir("pane").string());
        // Removes the folder and address choice that an earlier test's pane may have stored; a new
        // pane would otherwise start from them.
        QSettings().clear();
    }

    void TearDown() override
    {
        qunsetenv("VESK_AREA_TILE_HOST");
        qunsetenv("VESK_TERRAIN_TILES");
        qunsetenv("VESK_PACKAGE_INDEX");
    }

    // Builds the pane with its dialogs replaced, so no modal window can block the test. setFolder
    // also stores the folder as a setting, so tests that check remembered settings build their
    // pane directly instead.
    std::unique_ptr<vesk::offline::ui::DownloadAreaPane> makePane()
    {
        auto pane = std::make_unique<vesk::offline::ui::DownloadAreaPane>(rec.hooks());
        vesk::offline::ui::OfflineDialogs dialogs;
        dialogs.question = [this](QWidget *, const QString &title, const QString &text, QMessageBox::StandardButtons,
                                  QMessageBox::StandardButton) {
            // Title and text are joined as "title: text", which is the form the tests compare
            // with.
            questions << title + QStringLiteral(": ") + text;
            return answer;
        };
        dialogs.folder = [this](QWidget *, const QString &, const QString &) { return chosenFolder; };
        pane->setDialogs(dialogs);
        pane->setFolder(folder);
        return pane;
    }

    // Finds the first child of type T whose text matches exactly, or returns null. Several tests
    // use the result without a check, so a changed button text shows up there as a crash rather
    // than a failed expectation.
    template <class T>
    static T *child(QWidget *pane, const QString &text)
    {
        for (T *w : pane->findChildren<T *>()) {
            if constexpr (std::is_same_v<T, QLabel>) {
                if (w->text() == text)
                    return w;
            } else if (w->text() == text) {
                return w;
            }
        }
        return nullptr;
    }
    // Picks by the order of findChildren: 0 is the start zoom of the map and 1 the end zoom.
    // Adding a spin box ahead of these in the page would shift the indexes.
    static QSpinBox *spin(QWidget *pane, int index) { return pane->findChildren<QSpinBox *>().at(index); }
    static QComboBox *basemaps(QWidget *pane) { return pane->findChild<QComboBox *>(); }
    static QLineEdit *nameEdit(QWidget *pane) { return pane->findChild<QLineEdit *>(); }
    // The role property tells the main button apart from the "Download" buttons in the region
    // rows, which carry no role.
    static QPushButton *downloadButton(QWidget *pane)
    {
        for (QPushButton *b : pane->findChildren<QPushButton *>())
            if (b->property("role").toString() == QStringLiteral("primary"))
                return b;
        return nullptr;
    }
    // The hint label under the progress bar.
    static bool hasLabel(QWidget *pane, const QString &text) { return child<QLabel>(pane, text) != nullptr; }
    // The one shown button with this text (the last one when there are several).
    static QPushButton *shownButton(QWidget *pane, const QString &text)
    {
        QPushButton *found = nullptr;
        for (QPushButton *b : pane->findChildren<QPushButton *>())
            if (b->text() == text && b->isVisibleTo(pane))
                found = b;
        return found;
    }
    // The estimate is recognized by its rich text format, because its text changes with every
    // choice. Another rich text label placed earlier in the page would be returned instead.
    static QString estimate(QWidget *pane)
    {
        for (QLabel *l : pane->findChildren<QLabel *>())
            if (l->textFormat() == Qt::RichText)
                return l->text();
        return {};
    }

    // Fills the page for a run over kSmall. Address points are asked for when they span tiles;
    // zooms are left as they are when not given.
    void fillArea(vesk::offline::ui::DownloadAreaPane *pane, int addressTiles, const QString &basemap,
                  std::optional<std::pair<int, int>> zooms, bool terrain, int terrainZoom)
    {
        // The count is set before addresses are switched on, so the hook already gives the new
        // number if the pane asks for it. With 0, the address choice is left as it is.
        if (addressTiles > 0) {
            rec.addressTiles = addressTiles;
            pane->setAddresses(true);
        }
        pane->useBox(kSmall);
        pane->selectBasemap(basemap);
        if (zooms)
            pane->setZooms(zooms->first, zooms->second);
        pane->setTerrain(terrain, terrainZoom);
    }

    Recorder rec;
    std::unique_ptr<LoopbackHttpServer> tiles;
    // Atomic because the server's handler reads these while the test may be changing them.
    std::atomic<bool> failMap{false};
    std::atomic<int> tileDelayMs{0};
    QString folder;
    QStringList questions;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QString chosenFolder;
};

// Counts the requests received so far whose path starts with the prefix; "/" therefore counts
// every request.
size_t countPaths(const LoopbackHttpServer &server, const std::string &prefix)
{
    size_t n = 0;
    for (const auto &r : server.requests())
        n += r.path.rfind(prefix, 0) == 0;
    return n;
}

} // namespace

TEST_F(PaneTest, RegionListAskedOnFirstRefreshOnly)
{
    auto pane = makePane();
    // A condition that is never true turns waitUntil into a plain wait of 100 ms, time in which an
    // unwanted request from the constructor would show up.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(countPaths(*tiles, "/packages/"), 0u);
    pane->refresh();
    EXPECT_TRUE(hasLabel(pane.get(), QStringLiteral("Looking for ready-made regions…")));
    // The loopback index is not JSON: the listing fails and the next refresh asks again.
    ASSERT_TRUE(waitUntil([&] { return child<QLabel>(pane.get(), QStringLiteral("Looking for ready-made regions…")) == nullptr; },
                          30000));
    bool failedText = false;
    for (QLabel *l : pane->findChildren<QLabel *>())
        failedText = failedText || l->text().startsWith(QStringLiteral("Could not reach the region list ("));
    EXPECT_TRUE(failedText);
    // Still one request after the failure has been shown: the pane does not retry by itself, it
    // waits for the next refresh.
    EXPECT_EQ(countPaths(*tiles, "/packages/"), 1u);
    pane->refresh();
    ASSERT_TRUE(waitUntil([&] { return countPaths(*tiles, "/packages/") == 2u; }, 30000));
}

TEST_F(PaneTest, RefreshSetsZoomsAndBasemapList)
{
    // The end zoom expected is the view zoom plus 5, held at 16 for natgeo: 9 gives 14, 3 gives 8,
    // and 13 would give 18 but stops at 16. Without a view zoom hook the end zoom is 15.
    const struct {
        const char *basemap;
        std::optional<int> viewZoom;
        int to;
    } cases[] = {
        {"natgeo", 13, 16},
        {"natgeo", 9, 14},
        {"natgeo", std::nullopt, 15},
        {"osm", 3, 8},
    };
    for (const auto &c : cases) {
        rec.basemap = QString::fromUtf8(c.basemap);
        vesk::offline::ui::DownloadAreaHooks hooks = rec.hooks();
        if (c.viewZoom)
            rec.viewZoom = *c.viewZoom;
        else
            hooks.viewZoom = nullptr;
        vesk::offline::ui::DownloadAreaPane pane(hooks);
        // Starts away from 0, so the check below proves that refresh set the start zoom and did
        // not just find it there.
        spin(&pane, 0)->setValue(4);
        pane.refresh();
        EXPECT_EQ(basemaps(&pane)->currentData().toString(), rec.basemap);
        EXPECT_EQ(spin(&pane, 0)->value(), 0) << c.basemap;
        EXPECT_EQ(spin(&pane, 1)->value(), c.to) << c.basemap;
    }

    rec.basemap = QStringLiteral("googleSatellite"); // needs a key: not offered
    vesk::offline::ui::DownloadAreaPane pane(rec.hooks());
    pane.refresh();
    QComboBox *list = basemaps(&pane);
    // The view's basemap is not in the list, so the selection falls back to the first entry.
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(list->itemText(list->count() - 1), QStringLiteral("None — terrain only"));
    EXPECT_EQ(list->itemData(list->count() - 1).toString(), QString());
    EXPECT_EQ(list->findData(QStringLiteral("googleSatellite")), -1);
    EXPECT_EQ(list->findData(QStringLiteral("noaaEnc")), -1); // asks for each tile's box
    EXPECT_GE(list->findData(QStringLiteral("osm")), 0);
}

TEST_F(PaneTest, ChoicesAndTexts)
{
    auto pane = makePane();
    // The default locale belongs to the whole process, so the last line of this test puts the
    // system locale back for the tests that follow.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // No box yet (the view hook is not asked before a refresh).
    EXPECT_TRUE(hasLabel(pane.get(), QStringLiteral("No area yet.")));
    EXPECT_EQ(estimate(pane.get()), QStringLiteral("Draw an area first."));
    EXPECT_FALSE(downloadButton(pane.get())->isEnabled());
    EXPECT_FALSE(pane->startDownload(false));

    pane->useBox(kView);
    ASSERT_FALSE(rec.shown.empty());
    EXPECT_TRUE(rec.shown.back().has_value());
    EXPECT_TRUE(hasLabel(pane.get(), areaText(kView)));
    // An empty id selects the terrain-only entry. The map zooms then have no meaning and are
    // disabled.
    pane->selectBasemap(QString());
    EXPECT_FALSE(spin(pane.get(), 0)->isEnabled());
    EXPECT_FALSE(spin(pane.get(), 1)->isEnabled());
    EXPECT_TRUE(nameEdit(pane.get())->text().startsWith(QStringLiteral("Terrain · area · z")));
    pane->setTerrain(false, 12);
    EXPECT_EQ(estimate(pane.get()), QStringLiteral("Choose a basemap or terrain to save."));
    EXPECT_FALSE(downloadButton(pane.get())->isEnabled());

    pane->selectBasemap(QStringLiteral("osm"));
    EXPECT_TRUE(spin(pane.get(), 0)->isEnabled());
    // A reversed range raises the end to the start: 5 to 3 becomes 5 to 5, and the suggested name
    // and tile count below follow from that.
    pane->setZooms(5, 3);
    EXPECT_EQ(spin(pane.get(), 1)->value(), 5);
    EXPECT_EQ(nameEdit(pane.get())->text(), QStringLiteral("OpenStreetMap · area · z5–5"));
    EXPECT_EQ(pane->mapTiles(), vesk::gis::countTiles(kView, 5, 5));
    // The expected text comes from the planning function itself, so this checks which numbers the
    // pane passes on, not the wording.
    EXPECT_EQ(estimate(pane.get()), estimateText(pane->mapTiles(), 0, 0, true));
    EXPECT_TRUE(downloadButton(pane.get())->isEnabled());

    // A typed name stays; clearing it hands the name back.
    nameEdit(pane.get())->setText(QString());
    // Key events make QLineEdit emit textEdited, which setText does not, so this takes the same
    // route as a user typing a name.
    QTest::keyClicks(nameEdit(pane.get()), QStringLiteral("Alps"));
    pane->setZooms(4, 6);
    EXPECT_EQ(nameEdit(pane.get())->text(), QStringLiteral("Alps"));
    nameEdit(pane.get())->selectAll();
    QTest::keyClick(nameEdit(pane.get()), Qt::Key_Delete);
    pane->setZooms(4, 7);
    EXPECT_EQ(nameEdit(pane.get())->text(), QStringLiteral("OpenStreetMap · area · z4–7"));

    // Cancel to the question changes nothing.
    answer = QMessageBox::Cancel;
    // True asks for confirmation first; the other tests pass false and see no question.
    EXPECT_FALSE(pane->startDownload(true));
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].startsWith(QStringLiteral("Download Area: Download the selected area?")));
    EXPECT_FALSE(pane->isBusy());
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(countPaths(*tiles, "/"), 0u);
    QLocale::setDefault(QLocale::system());
}

TEST_F(PaneTest, FullRunMapTerrainAddresses)
{
    auto pane = makePane();
    // The spy is attached before the start because allDone can be emitted inside startDownload, as
    // it is when the folder cannot be created.
    QSignalSpy done(pane.get(), &vesk::offline::ui::DownloadAreaPane::allDone);
    // kSmall has one tile per zoom, so this plans 3 map tiles for zooms 0 to 2 and 2 terrain tiles
    // for zooms 0 and 1. The 3 address tiles come from the recorder.
    fillArea(pane.get(), 3, QStringLiteral("osm"), std::pair(0, 2), true, 1);
    nameEdit(pane.get())->setText(QStringLiteral("Alps"));
    ASSERT_TRUE(pane->startDownload(false));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(pane->isBusy());
    EXPECT_FALSE(pane->startDownload(false));
    EXPECT_FALSE(downloadButton(pane.get())->isEnabled());

    // The address step runs last, so once it has begun the map and terrain files are finished and
    // opened. It stays open until addressFinished is called further down, which keeps the pane
    // busy in between.
    ASSERT_TRUE(waitUntil([&] { return rec.saves == 1; }, 20000));
    ASSERT_EQ(rec.opened.size(), 2u);
    const QString mapPath = rec.opened[0].first;
    EXPECT_FALSE(rec.opened[0].second);
    EXPECT_TRUE(rec.opened[1].second);
    EXPECT_EQ(mapPath, QDir(folder).filePath(QStringLiteral("Alps.pmtiles")));
    EXPECT_TRUE(QFileInfo::exists(mapPath));
    EXPECT_TRUE(QFileInfo::exists(rec.opened[1].first));
    EXPECT_EQ(QFileInfo(rec.opened[1].first).fileName(),
              QFileInfo(mapPath).completeBaseName() + QStringLiteral(" terrain.pmtiles"));
    EXPECT_EQ(countPaths(*tiles, "/terrain/"), 2u);
    EXPECT_TRUE(hasLabel(pane.get(), QStringLiteral("Saving address points…")));
    // Two lines of each kind, one for the map and one for the terrain.
    EXPECT_TRUE(rec.log.filter(QStringLiteral("Downloading ")).size() == 2);
    EXPECT_TRUE(rec.log.filter(QStringLiteral("Saved ")).size() == 2);
    EXPECT_EQ(done.count(), 0);

    rec.addressProgress(1, 3);
    EXPECT_TRUE(hasLabel(pane.get(), QStringLiteral("Addresses: 1 of 3 tiles")));
    // The arguments are tiles saved, tiles planned and a problem text. A full count with no text
    // ends the run as a success.
    rec.addressFinished(3, 3, QString());
    ASSERT_EQ(done.count(), 1);
    EXPECT_TRUE(done.at(0).at(0).toBool());
    EXPECT_TRUE(hasLabel(pane.get(), QStringLiteral("Saved address points for the area (3 tiles).")));
    EXPECT_FALSE(pane->isBusy());
    EXPECT_TRUE(downloadButton(pane.get())->isEnabled());
}

TEST_F(PaneTest, FailedMapStepStillRunsTheRest)
{
    failMap = true;
    auto pane = makePane();
    QSignalSpy done(pane.get(), &vesk::offline::ui::DownloadAreaPane::allDone);
    // Every map tile gets 404 while the single terrain tile at zoom 0 is served.
    fillArea(pane.get(), 2, QStringLiteral("osm"), std::pair(0, 1), true, 0);
    ASSERT_TRUE(pane->startDownload(false));
    ASSERT_TRUE(waitUntil([&] { return rec.saves == 1; }, 20000));
    ASSERT_EQ(rec.opened.size(), 1u);
    EXPECT_TRUE(rec.opened[0].second);
    EXPECT_EQ(rec.status,
              QStringList{QStringLiteral("Download failed: No tiles downloaded — check your connection and try again.")});
    rec.addressFinished(1, 2, QStringLiteral("too many tiles"));
    ASSERT_EQ(done.count(), 1);
    // One false result covers the whole run, although the terrain was saved and opened: the map
    // gave nothing and the addresses came back short, 1 of 2.
    EXPECT_FALSE(done.at(0).at(0).toBool());
    EXPECT_TRUE(hasLabel(pane.get(), QStringLiteral("Address points: saved 1 of 2 tiles; too many tiles.")));
}

TEST_F(PaneTest, ThinResultIsReportedNotFailed)
{
    auto pane = makePane();
    QSignalSpy done(pane.get(), &vesk::offline::ui::DownloadAreaPane::allDone);
    // Replaces the server after the pane was built, so the test relies on the tile host being read
    // later than the constructor. The terrain and index variables still name the old server; they
    // are not needed, since terrain is off and refresh is not called.
    tiles = std::make_unique<LoopbackHttpServer>([](const auto &r) {
        // Of the three planned tiles only zoom 0 is served, which gives the 1 of 3 and 33% in the
        // message.
        return Response{r.path == "/0/0/0.png" ? 200 : 404, "", {}, png(r.path)};
    });
    qputenv("VESK_AREA_TILE_HOST", QByteArray::fromStdString(tiles->url("")));
    fillArea(pane.get(), 0, QStringLiteral("osm"), std::pair(0, 2), false, 0);
    nameEdit(pane.get())->setText(QStringLiteral("Thin"));
    ASSERT_TRUE(pane->startDownload(false));
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 20000));
    EXPECT_TRUE(done.at(0).at(0).toBool());
    bool found = false;
    for (QLabel *l : pane->findChildren<QLabel *>()) {
        // The file size stands between the two parts, so the start and the end are matched
        // separately and the size is left open.
        found = found || (l->text().startsWith(QStringLiteral("Saved Thin (")) &&
                          l->text().endsWith(QStringLiteral(", 1 tiles). Only 1 of 3 planned tiles were saved (33%). "
                                                            "Some areas may need a retry.")));
    }
    EXPECT_TRUE(found);
}

TEST_F(PaneTest, CancelDuringTheMapJob)
{
    // Longer than the 900 ms wait after the cancel click. The first tile is then still unanswered,
    // so the run has to end without waiting for the reply.
    tileDelayMs = 1500;
    auto pane = makePane();
    QSignalSpy done(pane.get(), &vesk::offline::ui::DownloadAreaPane::allDone);
    fillArea(pane.get(), 2, QStringLiteral("osm"), std::pair(0, 3), true, 2);
    ASSERT_TRUE(pane->startDownload(false));
    ASSERT_TRUE(waitUntil([&] { return tiles->requestCount() >= 1; }, 30000));
    QPushButton *cancel = shownButton(pane.get(), QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    waitUntil([] { return false; }, 900);
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(done.at(0).at(0).toBool());
    EXPECT_TRUE(hasLabel(pane.get(), QStringLiteral("Canceled. Nothing was kept.")));
    // Canceling stops the whole run, not just the current job: no terrain is requested, no
    // addresses are saved and the folder holds no partial file.
    EXPECT_EQ(countPaths(*tiles, "/terrain/"), 0u);
    EXPECT_EQ(rec.saves, 0);
    EXPECT_TRUE(rec.opened.empty());
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(downloadButton(pane.get())->isEnabled());
    EXPECT_FALSE(pane->isBusy());
}

TEST_F(PaneTest, CancelDuringTheAddressStep)
{
    auto pane = makePane();
    QSignalSpy done(pane.get(), &vesk::offline::ui::DownloadAreaPane::allDone);
    fillArea(pane.get(), 4, QString(), std::nullopt, false, 0);
    ASSERT_TRUE(pane->startDownload(false));
    // With no basemap and no terrain the address step is the first one, and it begins inside
    // startDownload, so no wait is needed.
    ASSERT_EQ(rec.saves, 1);
    QPushButton *cancel = shownButton(pane.get(), QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_EQ(rec.cancels, 1);
    // The host has not called addressFinished, so it is the cancel click alone that ends the run.
    ASSERT_EQ(done.count(), 1);
    rec.addressFinished(4, 4, QString()); // arrives late: ignored
    EXPECT_EQ(done.count(), 1);
    EXPECT_TRUE(hasLabel(pane.get(), QStringLiteral("Canceled. Nothing was kept.")));
}

TEST_F(PaneTest, BoxFollowsTheViewUntilDrawn)
{
    auto pane = makePane();
    pane->show();
    pane->refresh();
    // The pane keeps a margin of 22% of the view on each side: a view from 46.0 to 47.0 gives
    // 46.22 to 46.78.
    const GroundBox shrunk{46.22, 7.22, 46.78, 7.78};
    ASSERT_FALSE(rec.shown.empty());
    ASSERT_TRUE(rec.shown.back().has_value());
    EXPECT_NEAR(rec.shown.back()->south, shrunk.south, 1e-9);
    EXPECT_NEAR(rec.shown.back()->east, shrunk.east, 1e-9);

    // The same margin on a view from 10.0 to 11.0 puts the south edge at 10.22.
    rec.view = GroundBox{10.0, 20.0, 11.0, 21.0};
    pane->followView();
    EXPECT_NEAR(rec.shown.back()->south, 10.22, 1e-9);

    child<QPushButton>(pane.get(), QStringLiteral("Draw Box"))->click();
    ASSERT_TRUE(rec.drawDone);
    rec.drawDone(kSmall);
    EXPECT_NEAR(rec.shown.back()->north, kSmall.north, 1e-12);
    // The view moves again after the drawing. If the box still followed it, the north edge would
    // become 46.78 instead of staying at 46.91.
    rec.view = kView;
    pane->followView();
    EXPECT_NEAR(rec.shown.back()->north, kSmall.north, 1e-12);

    // Drops the drawn box and takes the shrunk view again.
    child<QPushButton>(pane.get(), QStringLiteral("Use Current View"))->click();
    EXPECT_NEAR(rec.shown.back()->north, shrunk.north, 1e-9);

    pane->hide();
    ASSERT_FALSE(rec.shown.empty());
    // Hiding the page takes the box off the map, and the refresh below puts it back.
    EXPECT_FALSE(rec.shown.back().has_value());
    pane->refresh();
    EXPECT_TRUE(rec.shown.back().has_value());
}

TEST_F(PaneTest, FolderAndAddressSettings)
{
    {
        // This pane is destroyed at the end of the block, so the second one can learn the choices
        // only from the stored settings.
        auto pane = makePane();
        pane->setAddresses(true);
        // Set before the click because the replaced folder dialog returns this value at once.
        chosenFolder =
            QDir(folder).filePath(QStringLiteral("a very long folder name that cannot fit in the label at all/offline maps"));
        child<QPushButton>(pane.get(), QStringLiteral("Change…"))->click();
        // The narrow width forces the long path to be shortened in the label. The full path stays
        // in the tooltip, which is how the label is found.
        pane->resize(300, 900);
        pane->show();
        QLabel *label = nullptr;
        for (QLabel *l : pane->findChildren<QLabel *>())
            if (l->toolTip() == QDir::toNativeSeparators(chosenFolder))
                label = l;
        ASSERT_NE(label, nullptr);
        EXPECT_NE(label->text(), QDir::toNativeSeparators(chosenFolder));
        EXPECT_TRUE(label->text().contains(QChar(0x2026)));
    }
    // Built directly because makePane would call setFolder and overwrite the stored folder that is
    // checked below.
    vesk::offline::ui::DownloadAreaPane again(rec.hooks());
    QCheckBox *addresses = nullptr;
    for (QCheckBox *c : again.findChildren<QCheckBox *>())
        if (c->text() == QStringLiteral("Address points, for offline use"))
            addresses = c;
    ASSERT_NE(addresses, nullptr);
    EXPECT_TRUE(addresses->isChecked());
    EXPECT_EQ(QSettings().value(QStringLiteral("offline/downloadFolder")).toString(), chosenFolder);
}

TEST_F(PaneTest, SettingsGoThroughTheStoreHookWhenOneIsGiven)
{
    std::vector<std::pair<QString, QVariant>> stored;
    vesk::offline::ui::DownloadAreaHooks hooks = rec.hooks();
    hooks.storeSetting = [&](const QString &key, const QVariant &value) { stored.emplace_back(key, value); };
    vesk::offline::ui::DownloadAreaPane pane(hooks);
    pane.setAddresses(true);
    pane.setFolder(folder);
    // One entry for each of the two calls above, in the same order; building the pane stores
    // nothing.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].first, QStringLiteral("download/addresses"));
    EXPECT_TRUE(stored[0].second.toBool());
    EXPECT_EQ(stored[1].first, QStringLiteral("offline/downloadFolder"));
    EXPECT_EQ(stored[1].second.toString(), folder);
    // SetUp cleared the settings, so any key found here would have come from the pane.
    EXPECT_TRUE(QSettings().allKeys().isEmpty()) << "the pane wrote nothing itself";
}

TEST_F(PaneTest, FolderThatCannotBeCreated)
{
    auto pane = makePane();
    QSignalSpy done(pane.get(), &vesk::offline::ui::DownloadAreaPane::allDone);
    // A plain file stands where a parent folder would be needed, so creating "sub" below it must
    // fail.
    const QString blocker = QDir(folder).filePath(QStringLiteral("file"));
    vesk::test::writeFile(blocker.toStdString(), "x");
    pane->setFolder(QDir(blocker).filePath(QStringLiteral("sub")));
    pane->useBox(kSmall);
    pane->selectBasemap(QStringLiteral("osm"));
    EXPECT_FALSE(pane->startDownload(false));
    // The failure is reported through allDone before startDownload returns false, so there is
    // nothing to wait for.
    ASSERT_EQ(done.count(), 1);
    EXPECT_FALSE(done.at(0).at(0).toBool());
    const QString text = QStringLiteral("Cannot create the folder %1.")
                             .arg(QDir::toNativeSeparators(QDir(blocker).filePath(QStringLiteral("sub"))));
    EXPECT_TRUE(hasLabel(pane.get(), text));
    EXPECT_EQ(rec.status, QStringList{QStringLiteral("Download failed: ") + text});
}

TEST_F(PaneTest, ReadyMadeRegions)
{
    ASSERT_TRUE(vesk::test::TlsFixtures::get().ok);
    // Done before the pane makes a request, so that the test server's certificate is accepted.
    vesk::test::TlsHttpServer::trustTestAuthority();
    const QByteArray archive(120000, 'r');
    // Declared empty first because the handler needs host->url() for the links in the index. It
    // captures the pointer by reference and uses it when a request arrives, by which time the
    // server has been assigned.
    std::unique_ptr<vesk::test::TlsHttpServer> host;
    host = std::make_unique<vesk::test::TlsHttpServer>([&](const QByteArray &path) {
        if (path == "/packages/index.json") {
            const QString url = host->url(QStringLiteral("/coast.pmtiles"));
            return vesk::test::TlsAnswer{200, QStringLiteral(R"({"packages": [
                {"name": "<b>Coast</b>", "area": "North Sea", "size": "120 KB", "format": "pmtiles", "url": "%1"},
                {"name": "Bare", "note": "Test <i>note</i>", "format": "pmtiles", "url": "%1"}]})")
                                                  .arg(url)
                                                  .toUtf8()};
        }
        return vesk::test::TlsAnswer{200, archive};
    });
    qputenv("VESK_PACKAGE_INDEX", host->url(QStringLiteral("/packages/index.json")).toUtf8());
    auto pane = makePane();
    pane->refresh();
    ASSERT_TRUE(waitUntil([&] { return hasLabel(pane.get(), QStringLiteral("<b>Coast</b>")); }, 10000));
    QLabel *name = child<QLabel>(pane.get(), QStringLiteral("<b>Coast</b>"));
    // The name comes from the downloaded index. QLabel's default format would read the tags as
    // markup; plain text shows them as written.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_TRUE(hasLabel(pane.get(), QStringLiteral("North Sea  ·  120 KB")));
    EXPECT_TRUE(hasLabel(pane.get(), QStringLiteral("Test <i>note</i>")));
    QList<QPushButton *> rowButtons;
    for (QPushButton *b : pane->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Download") && b->property("role").toString().isEmpty())
            rowButtons << b;
    ASSERT_EQ(rowButtons.size(), 2);
    // A second refresh does not list again.
    pane->refresh();
    waitUntil([] { return false; }, 200);
    // A list that loaded is kept, while a failed one is asked for again on the next refresh.
    EXPECT_EQ(host->paths.count("/packages/index.json"), 1);

    rowButtons[0]->click();
    // The whole row is disabled as soon as the click returns, so the same region cannot be started
    // twice while it downloads.
    EXPECT_FALSE(rowButtons[0]->parentWidget()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !rec.opened.empty(); }, 10000));
    // Each of the characters <, > and / becomes a hyphen in the file name, so "<b>Coast</b>" turns
    // into "-b-Coast--b-". The labels and the log keep the name as it was.
    const QString saved = QDir(folder).filePath(QStringLiteral("-b-Coast--b-.pmtiles"));
    EXPECT_EQ(rec.opened[0], std::make_pair(saved, false));
    EXPECT_TRUE(hasLabel(pane.get(), QStringLiteral("<b>Coast</b> is saved and open.")));
    EXPECT_EQ(rec.log.last(), QStringLiteral("Offline region: <b>Coast</b>  (%1)").arg(QDir::toNativeSeparators(saved)));
    EXPECT_TRUE(rowButtons[0]->parentWidget()->isEnabled());

    // Already saved: declining leaves everything as it was.
    answer = QMessageBox::No;
    rowButtons[0]->click();
    // This is the first question of the test: the earlier download found no saved file and did not
    // ask.
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0],
              QStringLiteral("Download again?: <b>Coast</b> is already saved here. Download it again and replace it?"));
    EXPECT_TRUE(hasLabel(pane.get(), QStringLiteral("<b>Coast</b> is saved and open.")));
    EXPECT_EQ(host->paths.count("/coast.pmtiles"), 1);
    qunsetenv("VESK_PACKAGE_INDEX");
}
