// Project and session files of the GIS workbench: round trips, files of
// older saves, broken and foreign files, failed saves, bookmarks and the
// project commands with answered dialogs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QEventLoop>

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gdal_priv.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/globe/GlobeView.h"
#include "app/shell/ProcessHealth.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/VectorExport.h"
#include "gis/GdalSetup.h"
#include "gis/document/GisDocument.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/GlobeServicesFixture.h"

using namespace vesk::app;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;
namespace fs = std::filesystem;

namespace {

// One question the workbench asked. The open and save dialogs fill all four strings; a yes/no
// question has its title in caption, its text in start and nothing in filter.
struct DialogCall {
    QString kind, caption, start, filter;
};

// Answers the workbench's questions as the test says and notes each one.
class AnsweringDialogs : public WorkbenchDialogs {
public:
    // Empty by default, which the workbench takes as a cancelled dialog. The same answer serves
    // opening and saving, so a test sets it before each command that needs another path.
    QString fileAnswer;
    bool yes = false;
    // Not owned and not checked for null. makeBench points it at the fixture's list before the
    // workbench gets the dialogs, and the list outlives them.
    std::vector<DialogCall> *calls = nullptr;

    QString openFileName(QWidget *, const QString &caption, const QString &dir, const QString &filter) override
    {
        calls->push_back({"open", caption, dir, filter});
        return fileAnswer;
    }
    QString saveFileName(QWidget *, const QString &caption, const QString &start, const QString &filter) override
    {
        calls->push_back({"save", caption, start, filter});
        return fileAnswer;
    }
    bool askYesNo(QWidget *, const QString &title, const QString &text) override
    {
        // The question's text goes into the start member, which is where the New Project test
        // looks for it.
        calls->push_back({"ask", title, text, QString()});
        return yes;
    }
};

// Makes values that can be told apart by position: feature i has id i + 1, the place (i, i) and
// the name "p" plus i. For a count of 2 that is p0 at (0, 0) and p1 at (1, 1).
vesk::gis::FeatureSet points(const std::string &name, int count)
{
    vesk::gis::FeatureSet set;
    set.name = name;
    set.kind = GeometryKind::Point;
    set.fields = {{"name", FieldType::Text}};
    for (int i = 0; i < count; ++i)
        set.features.push_back({i + 1, vesk::gis::makePoint(i, i), {std::string("p") + std::to_string(i)}});
    return set;
}

QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

// While it lives, no file of this process may grow beyond `bytes`: a write
// past the cap fails (its signal ignored) as on a full disk.
struct FileSizeCap {
    rlimit saved{};
    void (*oldHandler)(int) = nullptr;
    // Tells whether the lower limit took hold. Tests assert it first, because without the cap a
    // save would succeed and prove nothing.
    bool set = false;

    explicit FileSizeCap(std::size_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // Must come before the limit is lowered: the signal's default action would end the test
        // program at the first write past the cap. Ignored, the write returns an error the
        // workbench can report.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Changes the soft limit alone. An unprivileged process may raise that again up to the
        // hard limit, which the destructor depends on.
        small.rlim_cur = rlim_t(bytes);
        set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeCap()
    {
        // Undone in this order so that the signal is still ignored for as long as the cap is in
        // force.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    FileSizeCap(const FileSizeCap &) = delete;
    FileSizeCap &operator=(const FileSizeCap &) = delete;
};

// The warnings logged while it lives (from any thread).
class WarningCapture {
public:
    WarningCapture()
    {
        // The pointer is set first, because the handler drops messages while no capture is active.
        active() = this;
        // Qt takes a plain function here, so the lambda captures nothing and finds the object
        // through active(). Warnings are stored and the rest is dropped; none reaches the previous
        // handler while the capture lives.
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type != QtWarningMsg || !active())
                return;
            std::lock_guard lock(active()->m_mutex);
            active()->m_lines.push_back(text);
        });
    }
    ~WarningCapture()
    {
        // Takes the handler away before clearing the pointer, the reverse of the constructor's
        // order.
        qInstallMessageHandler(m_previous);
        active() = nullptr;
    }
    std::vector<QString> lines()
    {
        // Copies under the lock, since a save's worker thread may log while the test reads.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    // Shared by the whole process, so there can be one capture at a time.
    static WarningCapture *&active()
    {
        static WarningCapture *current = nullptr;
        return current;
    }
    QtMessageHandler m_previous = nullptr;
    std::mutex m_mutex;
    std::vector<QString> m_lines;
};

// A sparse regular file of that size (no disk blocks are used).
void makeSparseFile(const fs::path &path, std::int64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length without writing bytes, so a file just over the size limit costs almost
    // nothing. The assertions return from this helper alone; a test that needs the file checks
    // HasFatalFailure afterwards.
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    ::close(fd);
}

// A high-water mark in KiB on Linux, which does not go down when memory is freed. Take it before
// and after a step: the difference is what the step added to the peak.
long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Gives an empty object for broken text or a top level that is an array, so checks on missing keys
// should stand beside one on a key that must be there.
QJsonObject readJson(const fs::path &p)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(vesk::test::readFile(p))).object();
}

// Starts each test with no bookmarks, no session file and an empty workbench. All workbenches of a
// test share one globe and one session path, which is how a test plays a later start of the
// program: it saves with one and restores with another.
struct Workbench : ::testing::Test {
    GlobeView globe{vesk::test::globeServices()};
    QWidget dialogParent;
    std::vector<QString> statuses;
    std::vector<QString> logs;
    std::vector<DialogCall> dialogCalls;
    // Refers to the dialogs of the newest workbench, not to those of bench once makeBench has been
    // called again. Set answers after building the workbench they are for.
    AnsweringDialogs *dialogs = nullptr;
    // Comes after the globe, the parent and the recording lists, so that it is destroyed before
    // the things it points to.
    std::unique_ptr<GisWorkbench> bench;
    fs::path folder;

    void SetUp() override
    {
        // Bookmarks and session are stored per user, not in the test's folder, so what an earlier
        // test left must go before makeBench reads it.
        QSettings().remove("gis/bookmarks");
        QFile::remove(GisWorkbench::sessionPath());
        folder = vesk::test::makeTempDir("project");
        bench = makeBench({});
    }

    // The callbacks write to this fixture, so a workbench made here must not outlive it. Shell
    // callbacks that a test put into the host are kept.
    std::unique_ptr<GisWorkbench> makeBench(WorkbenchHost host)
    {
        host.setStatus = [this](const QString &s) { statuses.push_back(s); };
        host.log = [this](const QString &s) { logs.push_back(s); };
        auto made = std::make_unique<GisWorkbench>(&globe, &dialogParent, std::move(host));
        auto answering = std::make_unique<AnsweringDialogs>();
        answering->calls = &dialogCalls;
        // Taken before the move below, which leaves the unique_ptr empty.
        dialogs = answering.get();
        made->setDialogs(std::move(answering));
        return made;
    }

    GisDocument &doc() { return *bench->document(); }
    // What the document holds, without the embedded GeoJSON text.
    QByteArray summary()
    {
        // Used to compare the document before and after an operation. The GeoJSON text is swapped
        // for the feature count, so a changed number of features shows but changed coordinates do
        // not.
        QJsonObject json = doc().toJson();
        QJsonArray layers = json.value("layers").toArray();
        for (qsizetype i = 0; i < layers.size(); ++i) {
            QJsonObject layer = layers.at(i).toObject();
            layer.remove("geojson");
            // Looks the layer up by its index, so the JSON array and layers() must have the same
            // order.
            layer.insert("features", qint64(doc().layers()[std::size_t(i)]->features.features.size()));
            layers.replace(i, layer);
        }
        json.insert("layers", layers);
        return QJsonDocument(json).toJson();
    }
    QString lastStatus() const { return statuses.empty() ? QString() : statuses.back(); }

    // A drawn layer and a layer read from a file beside the project.
    void fillDocument()
    {
        std::string error;
        // Writes a real file, because the layer is saved by its source and its features are read
        // from there on opening.
        ASSERT_TRUE(vesk::gis::exportFeatureSet((folder / "stations.geojson").string(), points("stations", 3), error))
            << error;
        GisLayer file;
        file.name = "Stations";
        file.source = qpath(folder / "stations.geojson");
        file.features = points("Stations", 3);
        file.style.renderer = 1;
        file.style.field = "name";
        // Works out the categories from the values of "name", so it runs once features and style
        // are set. The three names p0, p1 and p2 give the three categories the round trip expects.
        file.reclassify();
        doc().addLayer(std::move(file));
        addDrawnPoints("Sketch", 2);
        doc().addPeriod("Day 1");
    }
    // A drawn layer of `count` points.
    void addDrawnPoints(const std::string &name, int count)
    {
        GisLayer drawn;
        drawn.name = QString::fromStdString(name);
        drawn.editable = true;
        drawn.features = points(name, count);
        doc().addLayer(std::move(drawn));
    }
};

} // namespace

// Saves a project, checks the file's content, then opens a copy from another folder after wiping
// everything the file should bring back.
TEST_F(Workbench, SaveAndOpenRoundTrip)
{
    fillDocument();
    // Five different values, so that two camera members mixed up in the file would show.
    globe.setView(46.5, 7.25, 25000, 30, -45);
    // The bookmark has no range on purpose: the saved file must hold the default of 10000.
    bench->setBookmarks(QJsonArray{QJsonObject{{"name", "Hut"}, {"lat", 46.1}, {"lon", 7.9}}});
    // Connected before the first save; the count goes to 1 with the save and to 2 with the
    // opening.
    QSignalSpy changed(bench.get(), &GisWorkbench::projectChanged);

    const fs::path file = folder / "trip.veskproj";
    ASSERT_TRUE(bench->saveProject(qpath(file)));
    EXPECT_EQ(lastStatus(), "Saved trip.veskproj");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), qpath(file));
    EXPECT_EQ(bench->projectPath(), qpath(file));

    const std::string text = vesk::test::readFile(file);
    EXPECT_NE(text.find("\n    \"bookmarks\""), std::string::npos) << "indented JSON";
    const QJsonObject json = readJson(file);
    EXPECT_EQ(json.value("quorvaleProject").toInt(), 1);
    const QString saved = json.value("saved").toString();
    // A UTC time in ISO form to the second: 10 characters of date, the T at index 10, 8 of time
    // and the Z make 20.
    EXPECT_EQ(saved.size(), 20);
    EXPECT_EQ(saved.at(10), 'T');
    EXPECT_TRUE(saved.endsWith('Z'));
    EXPECT_EQ(json.value("camera").toObject(),
              (QJsonObject{{"lat", 46.5}, {"lon", 7.25}, {"range", 25000}, {"heading", 30}, {"pitch", -45}}));
    EXPECT_TRUE(json.contains("basemap"));
    // This host has no shell callback, so there is no shell entry. The project path is an entry of
    // session files.
    EXPECT_FALSE(json.contains("shell"));
    EXPECT_FALSE(json.contains("project"));
    const QJsonArray layers = json.value("gis").toObject().value("layers").toArray();
    ASSERT_EQ(layers.size(), 2);
    EXPECT_EQ(layers.at(0).toObject().value("source").toString(), "stations.geojson") << "relative to the project";
    EXPECT_EQ(json.value("bookmarks").toArray().at(0).toObject().value("range").toDouble(), 10000);

    // Move the project together with its data, then open it elsewhere.
    const fs::path moved = vesk::test::makeTempDir("moved");
    // The old folder keeps its data file too, so the source checked after opening shows that
    // relative paths are resolved against the project's new place.
    fs::copy(folder / "stations.geojson", moved / "stations.geojson");
    fs::copy(file, moved / "trip.veskproj");
    // View, bookmarks and document are all changed, so the values found after opening can come
    // from the file alone.
    globe.setView(0, 0, 5000, 0, -90);
    bench->setBookmarks({});
    doc().clear();
    // An extra layer: had opening merely added to the document, there would be 3 layers afterwards
    // and not 2.
    doc().addLayer(GisLayer{});

    ASSERT_TRUE(bench->openProject(qpath(moved / "trip.veskproj")));
    EXPECT_EQ(lastStatus(), "Opened trip.veskproj");
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(bench->projectPath(), qpath(moved / "trip.veskproj"));
    ASSERT_EQ(doc().layers().size(), 2u) << "the document was cleared first";
    EXPECT_EQ(doc().layers()[0]->source, qpath(moved / "stations.geojson"));
    EXPECT_EQ(doc().layers()[0]->features.features.size(), 3u);
    // Categories for p0, p1 and p2, so the style survived along with the features.
    EXPECT_EQ(doc().layers()[0]->style.categories.size(), 3u);
    EXPECT_EQ(doc().layers()[1]->features.features.size(), 2u);
    EXPECT_EQ(doc().periods().size(), 1u);
    EXPECT_DOUBLE_EQ(globe.latitude(), 46.5);
    EXPECT_DOUBLE_EQ(globe.range(), 25000);
    EXPECT_DOUBLE_EQ(globe.pitch(), -45);
    EXPECT_EQ(bench->bookmarksJson().at(0).toObject().value("name").toString(), "Hut");
    EXPECT_EQ(QJsonDocument::fromJson(QSettings().value("gis/bookmarks").toByteArray()).array(),
              bench->bookmarksJson())
        << "opened bookmarks are stored";
}

// Tries files that are no project and one that is missing. Each must be refused before the current
// document, its path or its listeners are touched.
TEST_F(Workbench, RefusedFilesLeaveTheDocumentAsItWas)
{
    fillDocument();
    const QByteArray before = summary();
    // Also sets the project path, which has to be the same after all the refusals.
    ASSERT_TRUE(bench->saveProject(qpath(folder / "good.veskproj")));
    const std::string good = vesk::test::readFile(folder / "good.veskproj");
    // Half of a valid file is cut off in the middle of the JSON and no longer parses.
    vesk::test::writeFile(folder / "broken.veskproj", good.substr(0, good.size() / 2));
    vesk::test::writeFile(folder / "points.geojson", R"({"type": "FeatureCollection", "features": []})");
    // The marker is present but inside an array; the top level has to be an object.
    vesk::test::writeFile(folder / "array.veskproj", R"([{"quorvaleProject": 1}])");
    // A complete project lacking nothing but the marker, which shows that the marker decides and
    // not the other keys.
    QJsonObject unmarked = readJson(folder / "good.veskproj");
    unmarked.remove("quorvaleProject");
    vesk::test::writeFile(folder / "unmarked.veskproj", QJsonDocument(unmarked).toJson().toStdString());
    // The marker counts at the top level, not inside "gis".
    vesk::test::writeFile(folder / "nested.veskproj", R"({"gis": {"quorvaleProject": 1, "layers": []}})");
    // Connected after the good save, so a count of 0 at the end means that no refusal was
    // announced.
    QSignalSpy changed(bench.get(), &GisWorkbench::projectChanged);

    const std::vector<std::pair<std::string, QString>> cases = {
        {"broken.veskproj", "broken.veskproj is not a VESK Dididovevov project."},
        {"points.geojson", "points.geojson is not a VESK Dididovevov project."},
        {"array.veskproj", "array.veskproj is not a VESK Dididovevov project."},
        {"unmarked.veskproj", "unmarked.veskproj is not a VESK Dididovevov project."},
        {"nested.veskproj", "nested.veskproj is not a VESK Dididovevov project."},
        {"missing.veskproj", "The project could not be opened: No such file or directory"},
    };
    for (const auto &[name, message] : cases) {
        EXPECT_FALSE(bench->openProject(qpath(folder / name))) << name;
        EXPECT_EQ(lastStatus(), message) << name;
        // Checked after each file, so a refusal that had already cleared the document would be
        // pinned to its case.
        EXPECT_EQ(summary(), before) << name;
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(bench->projectPath(), qpath(folder / "good.veskproj"));
}

// Opens files with keys missing, to fix the defaults: what an absent key resets and what it leaves
// alone.
TEST_F(Workbench, FilesOfOlderSavesAndOddMarkers)
{
    // The marker is a string, the camera has a latitude only, and the first layer has neither
    // features nor a list of fields.
    vesk::test::writeFile(folder / "old.veskproj", R"({
        "quorvaleProject": "yes",
        "camera": {"lat": 10},
        "basemap": "",
        "gis": {"layers": [
            {"name": "Empty", "editable": true, "geomType": 2,
             "geojson": "{\"type\": \"FeatureCollection\", \"features\": []}"},
            {"name": "Tiles", "service": "xyz", "url": "https://example.invalid/{z}/{x}/{y}.png"}],
          "periods": [["Day 1", "#22c55e"]]}})");
    // Differs from every default expected below, so a 0 or 12000 found later was set by the
    // opening and not left over.
    globe.setView(1, 2, 3000, 40, -30);
    bench->setBookmarks(QJsonArray{QJsonObject{{"name", "Kept"}}});
    ASSERT_TRUE(bench->openProject(qpath(folder / "old.veskproj"))) << "any value of the marker is accepted";
    ASSERT_EQ(doc().layers().size(), 1u) << "an old empty layer without its fields is not restored";
    EXPECT_EQ(doc().layers()[0]->name, "Tiles");
    // The colour text splits into bytes 22, c5 and 5e.
    EXPECT_EQ(doc().periods()[0].colour, QColor(0x22, 0xc5, 0x5e));
    EXPECT_DOUBLE_EQ(globe.latitude(), 10);
    // A camera with at least one key is applied whole: the missing longitude and heading become 0,
    // the range 12000 and the pitch straight down.
    EXPECT_DOUBLE_EQ(globe.longitude(), 0);
    EXPECT_DOUBLE_EQ(globe.range(), 12000);
    EXPECT_DOUBLE_EQ(globe.heading(), 0);
    EXPECT_NEAR(globe.pitch(), -90, 0.2) << "the engine keeps the camera just off straight down";
    EXPECT_EQ(bench->bookmarksJson().size(), 1) << "no bookmarks key: the bookmarks stay";

    // The marker may even be 0. The empty camera differs from one with just a latitude, and the
    // empty bookmark list differs from an absent one.
    vesk::test::writeFile(folder / "bare.veskproj", R"({"quorvaleProject": 0, "camera": {}, "bookmarks": []})");
    globe.setView(5, 6, 7000, 8, -20);
    ASSERT_TRUE(bench->openProject(qpath(folder / "bare.veskproj")));
    EXPECT_TRUE(doc().layers().empty());
    EXPECT_DOUBLE_EQ(globe.latitude(), 5) << "an empty camera leaves the view";
    EXPECT_TRUE(bench->bookmarksJson().isEmpty()) << "an empty list removes every bookmark";
    // The removal reaches the stored setting as well, so the bookmarks do not return at the next
    // start.
    EXPECT_EQ(QSettings().value("gis/bookmarks").toByteArray(), "[]");
}

// One refused layer does not make the opening fail: the project opens without it, and the reason
// goes to the log instead of the status line.
TEST_F(Workbench, ProjectSourcesOnTheNetworkAreRefusedWithAMessage)
{
    // Names under ".invalid" are reserved and do not resolve, so the test does not depend on a
    // network.
    vesk::test::writeFile(folder / "remote.veskproj", R"({"quorvaleProject": 1, "gis": {"layers": [
        {"name": "Remote", "source": "https://example.invalid/data.geojson", "geomType": 1}]}})");
    ASSERT_TRUE(bench->openProject(qpath(folder / "remote.veskproj")));
    EXPECT_TRUE(doc().layers().empty());
    // Asserted before the entry is read, as an empty list has no element 0.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], "The layer \"Remote\" was not loaded: its source https://example.invalid/data.geojson is "
                       "not a file on this computer.");
}

// Two ways a save can fail: at once, because the folder does not exist, and half-way, because the
// disk seems full.
TEST_F(Workbench, FailedSavesReportAndKeepTheOldFile)
{
    fillDocument();
    QSignalSpy changed(bench.get(), &GisWorkbench::projectChanged);
    EXPECT_FALSE(bench->saveProject(qpath(folder / "no such folder" / "x.veskproj")));
    EXPECT_TRUE(lastStatus().startsWith("The project could not be saved: ")) << lastStatus().toStdString();
    // Longer than the prefix alone, so some reason follows. Its wording comes from the system and
    // is not fixed here.
    EXPECT_GT(lastStatus().size(), QString("The project could not be saved: ").size());
    // A first save that fails must not make its target the current project.
    EXPECT_TRUE(bench->projectPath().isEmpty());
    EXPECT_EQ(changed.count(), 0);

    // A save that runs out of room half-way leaves the previous file whole.
    const fs::path file = folder / "kept.veskproj";
    ASSERT_TRUE(bench->saveProject(qpath(file)));
    const std::string previous = vesk::test::readFile(file);
    // Makes the next save far larger than the previous one plus the 512 bytes of room given below.
    addDrawnPoints("Big", 2000);

    // Starts as true, so the check below passes only if the save itself reported failure.
    bool ok = true;
    {
        // The inner block ends the cap before the results are checked, so test output and later
        // files are not limited.
        FileSizeCap cap(previous.size() + 512);
        ASSERT_TRUE(cap.set);
        ok = bench->saveProject(qpath(file));
    }

    EXPECT_FALSE(ok);
    EXPECT_TRUE(lastStatus().startsWith("The project could not be saved: ")) << lastStatus().toStdString();
    // The old bytes are intact, so the new text cannot have been written straight over them.
    EXPECT_EQ(vesk::test::readFile(file), previous);
    std::vector<std::string> leftovers;
    for (const auto &entry : fs::directory_iterator(folder))
        leftovers.push_back(entry.path().filename().string());
    std::sort(leftovers.begin(), leftovers.end());
    EXPECT_EQ(leftovers, (std::vector<std::string>{"kept.veskproj", "stations.geojson"})) << "no temporary file is left";
}

// Writes the session, checks how it differs from a project file, and restores it in a second
// workbench as the next start would.
TEST_F(Workbench, SessionFileRoundTrip)
{
    fillDocument();
    // Gives the workbench a project path, which the session then has to carry.
    ASSERT_TRUE(bench->saveProject(qpath(folder / "open.veskproj")));
    bench->saveSession();
    // The session is written on a worker thread, so the file may be read after this wait but not
    // before.
    ASSERT_TRUE(bench->waitForSessionSave());
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    EXPECT_EQ(session.filename(), "session.veskproj");
    const std::string text = vesk::test::readFile(session);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact JSON";
    const QJsonObject json = readJson(session);
    // The session holds the work but not the view, unlike a project file.
    EXPECT_FALSE(json.contains("camera"));
    EXPECT_FALSE(json.contains("basemap"));
    EXPECT_EQ(json.value("project").toString(), qpath(folder / "open.veskproj"));
    const QString source = json.value("gis").toObject().value("layers").toArray().at(0).toObject().value("source").toString();
    // The stored source is relative to the session's folder. It is made absolute and its ".."
    // parts are removed before the comparison.
    EXPECT_EQ(QDir::cleanPath(QDir(QFileInfo(GisWorkbench::sessionPath()).absolutePath()).absoluteFilePath(source)),
              qpath(folder / "stations.geojson"))
        << "sources relative to the session's folder";

    // The next start: a fresh workbench over an empty document.
    auto next = makeBench({});
    QSignalSpy changed(next.get(), &GisWorkbench::projectChanged);
    // One layer from before plus the two restored ones makes 3, and the restored file layer then
    // has index 1.
    next->document()->addLayer(GisLayer{});
    next->restoreSession();
    ASSERT_EQ(next->document()->layers().size(), 3u) << "the session is added, nothing is cleared";
    EXPECT_EQ(next->document()->layers()[1]->features.features.size(), 3u);
    EXPECT_EQ(next->projectPath(), qpath(folder / "open.veskproj"));
    // Restoring announces the project path taken from the session, once.
    ASSERT_EQ(changed.count(), 1);

    // Valid JSON without the marker: neither its layer nor its project path may be taken over.
    vesk::test::writeFile(session, R"({"gis": {"layers": [{"name": "x", "service": "xyz"}]}, "project": "p"})");
    auto foreign = makeBench({});
    QSignalSpy none(foreign.get(), &GisWorkbench::projectChanged);
    foreign->restoreSession();
    EXPECT_TRUE(foreign->document()->layers().empty());
    EXPECT_TRUE(foreign->projectPath().isEmpty());
    // Does no harm if the refused file is already gone, and makes sure the second restore meets no
    // file at all.
    fs::remove(session);
    foreign->restoreSession();
    // Covers both restores, the foreign file and the missing one: neither announced a project.
    EXPECT_EQ(none.count(), 0);
    EXPECT_TRUE(foreign->document()->layers().empty());
}

// The workbench does not look into the shell state: the host supplies it on saving and gets it
// back on opening.
TEST_F(Workbench, ShellStateGoesThroughTheHost)
{
    // Captured by reference below, so it is declared before the workbench that will write to it.
    QJsonObject received;
    WorkbenchHost host;
    host.shellState = [] { return QJsonObject{{"ribbon", "Map"}}; };
    host.applyShellState = [&received](const QJsonObject &shell) { received = shell; };
    auto withShell = makeBench(std::move(host));
    ASSERT_TRUE(withShell->saveProject(qpath(folder / "shell.veskproj")));
    // The object is stored as given under "shell".
    EXPECT_EQ(readJson(folder / "shell.veskproj").value("shell").toObject(), (QJsonObject{{"ribbon", "Map"}}));
    ASSERT_TRUE(withShell->openProject(qpath(folder / "shell.veskproj")));
    EXPECT_EQ(received, (QJsonObject{{"ribbon", "Map"}}));
    // The default workbench has no applyShellState, so the shell entry must not stop the project
    // from opening.
    ASSERT_TRUE(bench->openProject(qpath(folder / "shell.veskproj"))) << "without a restorer the shell is ignored";
}

// Follows bookmarks from the stored setting through the menu and back, with missing members filled
// in.
TEST_F(Workbench, BookmarksMenuAndSetting)
{
    // Stored as bytes, and with an entry that is a number and not an object. bench was built
    // before this and still has no bookmarks.
    QSettings().setValue("gis/bookmarks", QByteArray(R"([{"name": "Only a name"}, 5])"));
    auto loaded = makeBench({});
    const QJsonArray read = loaded->bookmarksJson();
    ASSERT_EQ(read.size(), 2);
    // Absent members get their defaults: place 0/0, range 10000, heading 0 and a view straight
    // down.
    EXPECT_EQ(read.at(0).toObject(), (QJsonObject{{"name", "Only a name"}, {"lat", 0}, {"lon", 0}, {"range", 10000},
                                                   {"heading", 0}, {"pitch", -90}}));
    // The number 5 is not dropped; it becomes a bookmark with an empty name.
    EXPECT_EQ(read.at(1).toObject().value("name").toString(), "");

    bench->rebuildBookmarks();
    QList<QAction *> items = bench->bookmarksMenu()->actions();
    // With no bookmarks the menu holds one disabled line and no Remove entry.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), "No bookmarks yet");
    EXPECT_FALSE(items[0]->isEnabled());

    // Both have the same name, so the removal below shows that an entry is found by its position
    // and not by its text.
    bench->setBookmarks(QJsonArray{QJsonObject{{"name", "Peak"}, {"lat", 45}, {"lon", 6}, {"range", 900}},
                                   QJsonObject{{"name", "Peak"}, {"lat", -3}}});
    bench->storeBookmarks();
    const QVariant stored = QSettings().value("gis/bookmarks");
    EXPECT_EQ(stored.typeId(), QMetaType::QString) << "kept as JSON text";
    // Qt writes object keys in sorted order, so the filled-in heading stands before the latitude.
    EXPECT_TRUE(stored.toString().startsWith(R"([{"heading":0,"lat":45,)")) << stored.toString().toStdString();
    items = bench->bookmarksMenu()->actions();
    ASSERT_EQ(items.size(), 5); // separator, two go-to items, separator, Remove
    EXPECT_TRUE(items[0]->isSeparator());
    EXPECT_EQ(items[1]->text(), "Peak");
    EXPECT_EQ(items[2]->text(), "Peak");
    EXPECT_EQ(items[4]->text(), "Remove");
    // Choosing an entry moves the globe; the first "Peak" is the one at latitude 45.
    items[1]->trigger();
    EXPECT_DOUBLE_EQ(globe.latitude(), 45);
    EXPECT_DOUBLE_EQ(globe.range(), 900);

    QMenu *remove = items[4]->menu();
    ASSERT_NE(remove, nullptr);
    ASSERT_EQ(remove->actions().size(), 2);
    remove->actions()[0]->trigger();
    // Carries out pending deleteLater calls now, because no event loop runs here to do so before
    // the menu is looked at again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(bench->bookmarksJson().size(), 1);
    // The bookmark at latitude -3 is the second one, so the first was removed.
    EXPECT_EQ(bench->bookmarksJson().at(0).toObject().value("lat").toDouble(), -3);
    EXPECT_EQ(QJsonDocument::fromJson(QSettings().value("gis/bookmarks").toByteArray()).array().size(), 1);
    // Separator, one entry to go to, separator and Remove.
    EXPECT_EQ(bench->bookmarksMenu()->actions().size(), 4);
}

// Runs the project commands with prepared answers and checks what each dialog was given and when
// no dialog appears.
TEST_F(Workbench, ProjectCommandsAskThroughTheDialogs)
{
    // Save with no project path asks where; cancelling writes and says nothing.
    bench->saveCurrentProject();
    // The answer is still empty here, so the save dialog counts as cancelled.
    ASSERT_EQ(dialogCalls.size(), 1u);
    EXPECT_EQ(dialogCalls[0].kind, "save");
    EXPECT_EQ(dialogCalls[0].caption, "Save Project");
    EXPECT_EQ(dialogCalls[0].start, QDir::home().filePath("Untitled.veskproj"));
    EXPECT_EQ(dialogCalls[0].filter, "VESK Dididovevov project (*.veskproj)");
    EXPECT_TRUE(statuses.empty());

    // A name without an extension, to show that the chosen path is used as it is.
    dialogs->fileAnswer = qpath(folder / "chosen");
    bench->saveProjectAs();
    EXPECT_TRUE(fs::exists(folder / "chosen")) << "no extension is added";
    // The dialog was asked before the first save, so it still suggested the untitled file in the
    // home folder.
    EXPECT_EQ(dialogCalls.back().start, QDir::home().filePath("Untitled.veskproj"));
    bench->saveProjectAs();
    // Now there is a project path, and Save As suggests it.
    EXPECT_EQ(dialogCalls.back().start, qpath(folder / "chosen"));
    // The count is taken before Save, so an extra question would show as a difference.
    const std::size_t asked = dialogCalls.size();
    bench->saveCurrentProject();
    EXPECT_EQ(dialogCalls.size(), asked) << "with a project path, Save does not ask";

    dialogs->fileAnswer = qpath(folder / "chosen");
    bench->openProjectFromDialog();
    EXPECT_EQ(dialogCalls.back().kind, "open");
    EXPECT_EQ(dialogCalls.back().caption, "Open Project");
    // Opening starts in the home folder even though the current project lies elsewhere.
    EXPECT_EQ(dialogCalls.back().start, QDir::homePath());
    EXPECT_EQ(dialogCalls.back().filter, "VESK Dididovevov project (*.veskproj);;All files (*)");
    EXPECT_EQ(lastStatus(), "Opened chosen");

    // New Project: nothing to ask about in an empty document.
    QSignalSpy changed(bench.get(), &GisWorkbench::projectChanged);
    // The project just opened was saved without layers, so there is nothing to lose and no
    // question to ask.
    const std::size_t before = dialogCalls.size();
    bench->newProject();
    EXPECT_EQ(dialogCalls.size(), before);
    ASSERT_EQ(changed.count(), 1);
    // An empty path tells listeners that no project file belongs to the work any more.
    EXPECT_EQ(changed.at(0).at(0).toString(), "");
    EXPECT_TRUE(bench->projectPath().isEmpty());

    // A single layer, even one without content, is enough for the question.
    doc().addLayer(GisLayer{});
    dialogs->yes = false;
    bench->newProject();
    EXPECT_EQ(dialogCalls.back().kind, "ask");
    EXPECT_EQ(dialogCalls.back().caption, "New Project");
    EXPECT_EQ(dialogCalls.back().start, "Close the layers in this project? Files on disk are not changed.");
    EXPECT_EQ(doc().layers().size(), 1u) << "No keeps the layers";
    dialogs->yes = true;
    bench->newProject();
    EXPECT_TRUE(doc().layers().empty());
    // Two in all: the new project in the empty document and the confirmed one. The declined one
    // announced nothing.
    EXPECT_EQ(changed.count(), 2);
}

// Only regular files are read as projects or sessions, and only up to the
// size limit: a FIFO would block the start for ever, /dev/zero would be read
// until memory runs out.
TEST_F(Workbench, SpecialAndOversizedFilesAreRefused)
{
    // Opening a pipe for reading waits for a writer, and there is none here.
    const fs::path fifo = folder / "pipe.veskproj";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directories(folder / "folder.veskproj");
    // One byte over the limit is the smallest size that must be refused.
    makeSparseFile(folder / "huge.veskproj", kMaxProjectFileBytes + 1);
    // The helper's assertions cannot end this test, so its failure is asked for here.
    ASSERT_FALSE(HasFatalFailure());
    fillDocument();
    // Taken after the document is filled, so each refusal is compared with real content.
    const QByteArray before = summary();
    // Taken before the first refusal, as the base for the memory check at the end.
    const long memoryBefore = peakMemoryKiB();

    const std::vector<std::pair<fs::path, QString>> cases = {
        {fifo, "The project could not be opened: pipe.veskproj is not a regular file"},
        {"/dev/zero", "The project could not be opened: zero is not a regular file"},
        {folder / "folder.veskproj", "The project could not be opened: folder.veskproj is not a regular file"},
        {folder / "huge.veskproj", "The project could not be opened: huge.veskproj is larger than 1024 MiB"},
    };
    for (const auto &[path, message] : cases) {
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(bench->openProject(qpath(path))) << path;
        // A refusal has to come from looking at the kind and size of the file, which takes far
        // less than two seconds.
        EXPECT_LT(clock.elapsed(), 2000) << path;
        EXPECT_EQ(lastStatus(), message) << path;
        EXPECT_EQ(summary(), before) << path;
    }

    // The same files as the session: refused with the loader's message, the
    // start goes on empty; the oversized regular file is kept aside.
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    for (const auto &[path, message] : cases) {
        // The case before may have left a folder here, which fs::remove would not delete if it had
        // content. A link is removed itself, not its target.
        fs::remove_all(session);
        // The += works on a temporary copy of the path, so session keeps its name.
        fs::remove(fs::path(session) += ".damaged");
        if (path == "/dev/zero")
            fs::create_symlink(path, session);
        else if (path == fifo)
            ASSERT_EQ(mkfifo(session.c_str(), 0644), 0);
        else if (fs::is_directory(path))
            fs::create_directories(session);
        else
            makeSparseFile(session, kMaxProjectFileBytes + 1);
        // Created before the workbench, so that warnings from building it are counted and the
        // capture outlives it.
        WarningCapture warnings;
        auto next = makeBench({});
        QElapsedTimer clock;
        clock.start();
        next->restoreSession();
        EXPECT_LT(clock.elapsed(), 2000) << path;
        EXPECT_TRUE(next->document()->layers().empty()) << path;
        // Exactly one warning for each refused session; it is also what makes reading element 0
        // valid.
        ASSERT_EQ(warnings.lines().size(), 1u) << path;
        const QString line = warnings.lines()[0];
        // The oversized session is an ordinary file that may hold work, so it is kept under the
        // other name with its full size.
        if (path == folder / "huge.veskproj") {
            EXPECT_TRUE(line.contains("session.veskproj is larger than 1024 MiB")) << line.toStdString();
            EXPECT_EQ(fs::file_size(fs::path(session) += ".damaged"), std::uintmax_t(kMaxProjectFileBytes + 1));
        } else {
            EXPECT_TRUE(line.startsWith("The project could not be opened: session.veskproj is not a regular file"))
                << line.toStdString();
            EXPECT_FALSE(fs::exists(fs::path(session) += ".damaged")) << "a special file is not moved";
            // A link or pipe in the session's place goes (not what it points
            // at), so the next save can write a regular file; a folder stays.
            EXPECT_EQ(fs::exists(fs::symlink_status(session)), fs::is_directory(path)) << path;
        }
    }
    // Removes the last case's file, whatever its kind, from the path all tests share.
    fs::remove_all(session);
    // The values are in KiB, so the bound is 256 MiB. Reading the oversized file whole would take
    // over 1024 MiB and break it.
    EXPECT_LT(peakMemoryKiB() - memoryBefore, 256 * 1024) << "memory stays bounded";
    // The device was reached through a link in the session's place, so this shows that the link
    // was removed and the device was not.
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

// A save replaces only a regular file, also behind a link: a rename onto a
// pipe or a device would replace the node itself.
TEST_F(Workbench, SavesReplaceOnlyRegularFiles)
{
    fillDocument();
    const fs::path pipe = folder / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    // The link leads to the pipe, so a save that looked at the link alone would miss what lies
    // behind it.
    fs::create_symlink(pipe, folder / "link.veskproj");
    for (const char *name : {"pipe", "link.veskproj"}) {
        EXPECT_FALSE(bench->saveProject(qpath(folder / name))) << name;
        // The message has the name that was asked for, also when the pipe was reached through the
        // link.
        EXPECT_EQ(lastStatus(), QString("The project could not be saved: %1 is not a regular file").arg(name));
        // The pipe is still a pipe after both tries, so nothing was renamed onto it.
        EXPECT_TRUE(fs::is_fifo(pipe)) << name;
    }

    // The session: a link to a pipe in its place is dropped at start (the
    // pipe stays), and the save then writes a regular file.
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    fs::remove(session);
    // The session path itself becomes a link here, which the restore has to clear before the save.
    fs::create_symlink(pipe, session);
    WarningCapture warnings;
    auto next = makeBench({});
    next->restoreSession();
    next->saveSession();
    EXPECT_TRUE(next->waitForSessionSave());
    EXPECT_TRUE(fs::is_fifo(pipe));
    // Asks about the path itself without following links, so a link to some regular file would not
    // pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(session)));
    EXPECT_TRUE(readJson(session).contains("quorvaleProject"));
}

// A session that cannot be read is moved aside once, byte for byte, with one
// warning naming it; the program starts empty and the next save does not
// touch the kept copy. An older kept copy is replaced.
TEST_F(Workbench, DamagedSessionIsKeptAsideNotOverwritten)
{
    fillDocument();
    bench->saveSession();
    ASSERT_TRUE(bench->waitForSessionSave());
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    // The name is the session's with ".damaged" added at the end; the copy leaves session
    // unchanged.
    const fs::path aside = fs::path(session) += ".damaged";
    // A real session to cut short for the first case.
    const std::string good = vesk::test::readFile(session);
    // 5000 open brackets go beyond the depth Qt's JSON parser accepts, although they are all
    // closed.
    const std::string tooDeep = R"({"quorvaleProject": 1, "gis": )" + std::string(5000, '[') + std::string(5000, ']') + "}";
    // The 200 levels in the third case are few enough for Qt's parser, so it is the program's own
    // depth limit that refuses them. The garbage text is built with a length, as it contains a
    // zero byte that would otherwise end it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"truncated", good.substr(0, good.size() * 2 / 3)},
        {"too deep for the parser", tooDeep},
        {"deeper than outside JSON may nest",
         R"({"quorvaleProject": 1, "gis": {"periods": )" + std::string(200, '[') + std::string(200, ']') + "}}"},
        {"garbage", std::string("\x89PNG\r\n\x1a\n\0\xff\xfe garbage", 20)},
        {"empty", ""},
        {"not a project", R"({"gis": {"layers": []}, "project": "p"})"},
    };
    // The first case has to replace this text, and each later case the copy left by the one
    // before.
    vesk::test::writeFile(aside, "an older kept copy");
    for (const auto &[name, bytes] : cases) {
        vesk::test::writeFile(session, bytes);
        WarningCapture warnings;
        auto next = makeBench({});
        next->restoreSession();
        EXPECT_TRUE(next->document()->layers().empty()) << name;
        EXPECT_TRUE(next->projectPath().isEmpty()) << name;
        // Moved and not copied: nothing is left at the session's path until the next save.
        EXPECT_FALSE(fs::exists(session)) << name;
        // Compared byte for byte, which includes the empty file and the one with a zero byte.
        EXPECT_EQ(vesk::test::readFile(aside), bytes) << name;
        ASSERT_EQ(warnings.lines().size(), 1u) << name;
        // The warning names both paths, so the user can find the copy.
        EXPECT_TRUE(warnings.lines()[0].contains(qpath(session))) << warnings.lines()[0].toStdString();
        EXPECT_TRUE(warnings.lines()[0].contains(qpath(aside))) << warnings.lines()[0].toStdString();

        // The new session goes to the normal path, so an empty start does not cost the user the
        // kept copy.
        next->saveSession();
        ASSERT_TRUE(next->waitForSessionSave()) << name;
        EXPECT_EQ(vesk::test::readFile(aside), bytes) << name << ": the kept copy stays";
        EXPECT_TRUE(readJson(session).contains("quorvaleProject")) << name;
    }
}

// A session layer whose data file is missing at start (an unmounted drive)
// is not shown, but written back unchanged, so it returns with its file.
TEST_F(Workbench, LayerWithAMissingFileReturnsWithTheFile)
{
    // Adds the file layer first and the drawn one second; the positions checked below depend on
    // it.
    fillDocument();
    bench->saveSession();
    ASSERT_TRUE(bench->waitForSessionSave());
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    // The entry of the file layer as stored, kept as the reference for what later saves must
    // write.
    const QJsonValue storedEntry = readJson(session).value("gis").toObject().value("layers").toArray().at(0);
    ASSERT_TRUE(storedEntry.toObject().contains("source"));

    // Renaming the data file plays the unmounted drive: the source in the session now leads
    // nowhere.
    fs::rename(folder / "stations.geojson", folder / "elsewhere.geojson");
    auto away = makeBench({});
    away->restoreSession();
    ASSERT_EQ(away->document()->layers().size(), 1u) << "only the drawn layer is shown";
    EXPECT_EQ(away->document()->layers()[0]->name, "Sketch");
    away->saveSession();
    ASSERT_TRUE(away->waitForSessionSave());
    const QJsonArray written = readJson(session).value("gis").toObject().value("layers").toArray();
    // One shown layer and one kept entry make 2, though the document holds a single layer.
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written.at(0), storedEntry) << "the entry is written back as it was read, at its place";

    // Twice more without the file: still kept, no copies pile up.
    for (int run = 0; run < 2; ++run) {
        auto again = makeBench({});
        again->restoreSession();
        again->saveSession();
        ASSERT_TRUE(again->waitForSessionSave());
    }
    // Still 2 after further starts; an entry added at each save would have made it grow.
    EXPECT_EQ(readJson(session).value("gis").toObject().value("layers").toArray().size(), 2);

    fs::rename(folder / "elsewhere.geojson", folder / "stations.geojson");
    auto back = makeBench({});
    back->restoreSession();
    // With the file back both layers are shown, in their first order.
    ASSERT_EQ(back->document()->layers().size(), 2u);
    EXPECT_EQ(back->document()->layers()[0]->name, "Stations");
    EXPECT_EQ(back->document()->layers()[0]->features.features.size(), 3u);
    EXPECT_EQ(back->document()->layers()[1]->name, "Sketch");

    // A new project replaces the work: the kept entry goes with it.
    fs::rename(folder / "stations.geojson", folder / "elsewhere.geojson");
    auto replaced = makeBench({});
    replaced->restoreSession();
    // The dialogs pointer now belongs to the workbench built just above, so this answers its
    // question. The question comes because the drawn layer is open.
    dialogs->yes = true;
    replaced->newProject();
    replaced->saveSession();
    ASSERT_TRUE(replaced->waitForSessionSave());
    // Neither the drawn layer nor the kept entry is written, even though the data file is missing
    // again.
    EXPECT_TRUE(readJson(session).value("gis").toObject().value("layers").toArray().isEmpty());
}

// A session save that fails (here: the file-size cap is reached half-way)
// keeps the old file and logs one warning per failure.
TEST_F(Workbench, FailedSessionSaveIsLoggedAndKeepsTheOldFile)
{
    fillDocument();
    bench->saveSession();
    ASSERT_TRUE(bench->waitForSessionSave());
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    const std::string previous = vesk::test::readFile(session);
    // Grows the session well past the room the cap allows.
    addDrawnPoints("Big", 2000);

    // Lives until the end of the test, so it records the worker's warnings during both saves.
    WarningCapture warnings;
    // Both start as true, so only a reported failure can turn them false.
    bool first = true, second = true;
    {
        // Room for the old size and 512 bytes more: enough to begin writing, not to finish 2000
        // further points.
        FileSizeCap cap(previous.size() + 512);
        ASSERT_TRUE(cap.set);
        bench->saveSession();
        first = bench->waitForSessionSave();
        // A second try after the failure: it has to start a save of its own and report its own
        // result.
        bench->saveSession();
        second = bench->waitForSessionSave();
    }

    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(vesk::test::readFile(session), previous);
    std::vector<QString> lines;
    // Picks out the lines about the session, so an unrelated warning does not disturb the count.
    for (const QString &line : warnings.lines())
        if (line.startsWith("The session could not be saved: "))
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << "one line for each failed save";
    // Lets calls queued for this thread run before the window's log is checked.
    QCoreApplication::processEvents();
    for (const QString &line : lines) {
        EXPECT_GT(line.size(), QString("The session could not be saved: ").size());
        EXPECT_NE(std::find(logs.begin(), logs.end(), line), logs.end()) << "also shown in the window's log";
    }

    bench->saveSession();
    EXPECT_TRUE(bench->waitForSessionSave()) << "room again: the save succeeds";
    // The file layer, the sketch and the big layer that did not fit before.
    EXPECT_EQ(readJson(session).value("gis").toObject().value("layers").toArray().size(), 3);
}

// A layer whose features cannot be written as GeoJSON (here: GDAL's writer
// is taken away while it lives) fails the project and the session save with
// a sentence naming the layer, and both keep their previous files.
TEST_F(Workbench, SavesFailWhenALayerCannotBeWritten)
{
    // Takes the driver away for one scope. Deregistering does not destroy it, so the pointer can
    // be registered again, also when an assertion leaves the block early.
    struct WriterAway {
        GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GeoJSON");
        WriterAway()
        {
            if (driver)
                GetGDALDriverManager()->DeregisterDriver(driver);
        }
        ~WriterAway()
        {
            if (driver)
                GetGDALDriverManager()->RegisterDriver(driver);
        }
    };
    fillDocument();
    const fs::path file = folder / "kept.veskproj";
    ASSERT_TRUE(bench->saveProject(qpath(file)));
    bench->saveSession();
    ASSERT_TRUE(bench->waitForSessionSave());
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    const std::string previousProject = vesk::test::readFile(file);
    const std::string previousSession = vesk::test::readFile(session);
    // Changes the document, so a save that went through would give other files than the ones kept
    // above.
    addDrawnPoints("Later", 2);
    // Plain 2D points are written without GDAL; a point with an altitude
    // takes GDAL's GeoJSON writer, which is taken away below.
    vesk::gis::Geometry high = vesk::gis::makePoint(7.5, 46.5);
    // Setting the altitude sends the whole layer to GDAL's writer; without it the save would
    // succeed in spite of the missing driver.
    high.parts[0][0].alt = 1200.0;
    // Finds the layer by name because setGeometry needs its id.
    for (const GisLayer *layer : doc().layers())
        if (layer->name == "Sketch")
            ASSERT_TRUE(doc().setGeometry(layer->id, 0, high));
    // Connected after the good save, so the expected count is 0.
    QSignalSpy changed(bench.get(), &GisWorkbench::projectChanged);

    WarningCapture warnings;
    // Set to the opposite of what is expected, so a step that did not run cannot pass.
    bool saved = true;
    bool sessionSaved = true;
    bool projectObjectEmpty = false;
    {
        WriterAway away;
        // Without the driver at hand nothing was taken away, and the rest of the test would show
        // nothing.
        ASSERT_NE(away.driver, nullptr);
        saved = bench->saveProject(qpath(file));
        bench->saveSession();
        // The session's failure comes back from the wait, as its writing runs on the worker.
        sessionSaved = bench->waitForSessionSave();
        // The project object itself is empty rather than one without the layer.
        projectObjectEmpty = bench->projectJson(qpath(file)).isEmpty();
    }
    // The file layer "Stations" is written by its source; "Sketch" is the
    // first layer whose features are embedded.
    const QString reason = "the features of the layer \"Sketch\" could not be written";
    EXPECT_FALSE(saved);
    EXPECT_TRUE(projectObjectEmpty);
    EXPECT_EQ(lastStatus(), "The project could not be saved: " + reason);
    EXPECT_EQ(vesk::test::readFile(file), previousProject);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(sessionSaved);
    EXPECT_EQ(vesk::test::readFile(session), previousSession);
    const std::vector<QString> lines = warnings.lines();
    // Looks for the line among all warnings, since GDAL or Qt may have logged others.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "The session could not be saved: " + reason), lines.end());
    std::vector<std::string> leftovers;
    for (const auto &entry : fs::directory_iterator(folder))
        leftovers.push_back(entry.path().filename().string());
    std::sort(leftovers.begin(), leftovers.end());
    // The failed saves left no partial file beside the project.
    EXPECT_EQ(leftovers, (std::vector<std::string>{"kept.veskproj", "stations.geojson"}));

    // With the writer back, both save every layer again.
    ASSERT_TRUE(bench->saveProject(qpath(file)));
    // The file layer, the sketch and the later one.
    EXPECT_EQ(readJson(file).value("gis").toObject().value("layers").toArray().size(), 3);
    bench->saveSession();
    EXPECT_TRUE(bench->waitForSessionSave());
}

// A session of a million points: the GUI thread only takes the snapshot and
// keeps its event loop turning while the worker encodes and writes; a save
// asked for meanwhile is not started a second time.
TEST_F(Workbench, LargeSessionSavesWhileTheInterfaceKeepsTurning)
{
    // Large enough that encoding and writing take much longer than the snapshot, which the timing
    // checks depend on.
    addDrawnPoints("Million", 1000000);

    QElapsedTimer clock;
    clock.start();
    bench->saveSession();
    // The time saveSession held this thread, before the worker's part.
    const qint64 snapshotMs = clock.elapsed();
    ASSERT_TRUE(bench->sessionSaveRunning()) << "the encoding and writing run on the worker";

    // Each whole save puts a new file in the session's place: the files seen
    // there tell how many saves ran.
    const std::string sessionFile = GisWorkbench::sessionPath().toStdString();
    // Device and inode together identify a file, so a second file in the same place adds a second
    // pair. SetUp removed the old session, so the set starts empty.
    std::set<std::pair<dev_t, ino_t>> sessionFiles;
    const auto noteSessionFile = [&] {
        struct stat st {};
        // While no file is there yet stat fails and nothing is noted.
        if (::stat(sessionFile.c_str(), &st) == 0)
            sessionFiles.insert({st.st_dev, st.st_ino});
    };

    qint64 longestFrame = 0;
    qint64 last = clock.elapsed();
    int asked = 0;
    // Turns of the event loop that came while the worker was still writing
    // and before the session file was in its place.
    int turnsBeforeTheFile = 0;
    QTimer tick;
    tick.setInterval(20);
    QEventLoop loop;
    // Runs on this thread at each tick, as often as the event loop gets a turn. It measures the
    // gap since the last tick, notes the session file, asks for further saves and ends the loop
    // when the save is over.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.elapsed();
        // The gap also contains the repeated saveSession calls, so one that took a full snapshot
        // would show up here.
        longestFrame = std::max(longestFrame, now - last);
        last = now;
        noteSessionFile();
        // Both conditions matter: a tick after the file is in place says nothing about the time
        // when it was being written.
        if (sessionFiles.empty() && bench->sessionSaveRunning())
            ++turnsBeforeTheFile;
        // At most one request a tick and five in all, each made while the first save is known to
        // run.
        if (asked < 5 && bench->sessionSaveRunning()) {
            bench->saveSession(); // asked again while the first one runs
            ++asked;
        }
        if (!bench->sessionSaveRunning())
            loop.quit();
    });
    tick.start();
    // A way out after 120000 ms, or two minutes, if the save does not end; the check after the
    // loop then fails.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(bench->sessionSaveRunning()) << "the save did not end within two minutes";
    // Collects the result of the save: the end of running alone does not tell whether it
    // succeeded.
    EXPECT_TRUE(bench->waitForSessionSave());
    // Not started twice: the saves asked for meanwhile wrote nothing of their own.
    noteSessionFile();
    // All five requests were made in time, otherwise the single file below would prove nothing.
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(sessionFiles.size(), 1u) << "session files written: " << sessionFiles.size();
    // The interface kept turning while the save ran: the timer fired again
    // and again before the worker had put the file in place.
    EXPECT_GE(turnsBeforeTheFile, 5) << "event loop turns before the session file was written";
    // Measured against the whole save rather than the clock, so that a
    // loaded machine slows both sides alike: the GUI thread's share and its
    // longest pause are each a small part of the save.
    const qint64 totalMs = clock.elapsed();
    // The share has to be under a third: of a save of 3000 ms the snapshot may take less than
    // 1000.
    EXPECT_LT(snapshotMs * 3, totalMs) << "the GUI thread's share of the save: " << snapshotMs << " of " << totalMs << " ms";
    EXPECT_LT(longestFrame * 3, totalMs) << "the longest pause of the event loop: " << longestFrame << " of " << totalMs << " ms";

    const fs::path session = GisWorkbench::sessionPath().toStdString();
    // At least 20 bytes for each of the million points, so the features themselves were written.
    EXPECT_GT(fs::file_size(session), 20'000'000u);
    // Reading the file back shows that it is complete, not just large.
    auto next = makeBench({});
    next->restoreSession();
    ASSERT_EQ(next->document()->layers().size(), 1u);
    EXPECT_EQ(next->document()->layers()[0]->features.features.size(), 1000000u);
}

namespace {

// Every feature's geometry and values equal, in order (ids are not part of
// a saved layer); the first difference as the failure.
::testing::AssertionResult sameFeatures(const vesk::gis::FeatureSet &a, const vesk::gis::FeatureSet &b)
{
    // Compared first, because the loop uses the index of a for both lists.
    if (a.features.size() != b.features.size())
        return ::testing::AssertionFailure() << a.features.size() << " features against " << b.features.size();
    for (std::size_t i = 0; i < a.features.size(); ++i) {
        const vesk::gis::Feature &x = a.features[i];
        const vesk::gis::Feature &y = b.features[i];
        const auto &p = x.geometry.parts;
        const auto &q = y.geometry.parts;
        // Sizes are tested before the points are read, so the short-circuit keeps p[0][0] and
        // q[0][0] in range. Coordinates must be equal to the last bit; altitude is left out.
        if (p.size() != 1 || q.size() != 1 || p[0].size() != 1 || q[0].size() != 1 || p[0][0].lon != q[0][0].lon ||
            p[0][0].lat != q[0][0].lat)
            return ::testing::AssertionFailure() << "the geometry of feature " << i;
        // Compares the values in field order, but not the field names or types, which the tests
        // check themselves.
        if (x.values != y.values)
            return ::testing::AssertionFailure() << "the values of feature " << i;
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// The window's close: a periodic save of a large drawn layer is under way,
// many changes come meanwhile, and the close waits for that save and saves
// once more. Both together stay within the watchdog's shut-down limit, and
// the next start gets every change back.
TEST_F(Workbench, SessionWithManyChangesClosesWithinTheShutdownLimit)
{
    // Makes the first save long enough to be still running when the changes arrive.
    addDrawnPoints("Drawn", 1000000);
    const uint64_t id = doc().layers()[0]->id;
    // A second field besides "name"; new features and the notes below must fit these two.
    doc().addField(id, "note", FieldType::Text);
    bench->saveSession();
    // If the save had ended already, the changes would not overlap with it and the test would miss
    // its case.
    ASSERT_TRUE(bench->sessionSaveRunning());
    // Each operation below redraws and re-sorts the layer: few operations,
    // many values.
    for (int i = 0; i < 3; ++i) {
        // Three new points just beside each other, which brings the layer to 1000003 features. The
        // small offsets need five decimals to stay apart.
        vesk::gis::Feature added{0, vesk::gis::makePoint(7.0 + i * 1e-5, 46.0 - i * 1e-5), {}};
        // One value for each field: a name and an empty note.
        added.values = {std::string("new ") + std::to_string(i), vesk::gis::Value{}};
        doc().addFeature(id, std::move(added));
    }
    std::vector<vesk::gis::Value> notes;
    // One note for each of the 1000003 features. Every third is empty, and the others contain
    // quotation marks, which have to be escaped in JSON.
    for (int i = 0; i < 1000003; ++i)
        notes.push_back(i % 3 == 0 ? vesk::gis::Value{} : vesk::gis::Value{std::string("checked \"") + std::to_string(i) + "\""});
    doc().setFieldValues(id, "note", FieldType::Text, std::move(notes));
    // Four features spread over the layer: 0, 333331, 666662 and 999993.
    for (uint64_t i = 0; i < 1000000; i += 333331)
        doc().setValue(id, i, 0, std::string("renamed ") + std::to_string(i));
    std::vector<uint64_t> gone;
    // Starts at 5 and takes steps of 1013 up to 999836, which makes 988 features removed all over
    // the layer.
    for (uint64_t i = 5; i < 1000000; i += 1013)
        gone.push_back(i);
    doc().removeFeatures(id, gone);
    // Coordinates that need all their digits: doubles near 0.1 lie about 1.4e-17 apart, so the sum
    // is the neighbour of -0.1 and would be read back as -0.1 if written shorter.
    doc().setGeometry(id, 0, vesk::gis::makePoint(-0.1 + 1e-17, 89.999999999999));

    QElapsedTimer close;
    close.start();
    // Ends the save whose snapshot was taken before the changes, so a second one is needed to
    // store them.
    EXPECT_TRUE(bench->waitForSessionSave());
    bench->saveSession();
    EXPECT_TRUE(bench->waitForSessionSave());
    const qint64 closeMs = close.elapsed();
    // The limit comes from the watchdog's default timing, so the test follows if that is changed.
    EXPECT_LT(closeMs, WatchdogTiming{}.shutdownLimitMs) << "the close's saves took " << closeMs << " ms";

    auto next = makeBench({});
    next->restoreSession();
    ASSERT_EQ(next->document()->layers().size(), 1u);
    const vesk::gis::FeatureSet &back = next->document()->layers()[0]->features;
    ASSERT_EQ(back.fields.size(), 2u);
    EXPECT_EQ(back.fields[1].name, "note");
    // The document in memory is the reference: additions, notes, new names, removals and the moved
    // point are all compared.
    EXPECT_TRUE(sameFeatures(back, doc().layers()[0]->features));
}

// Sessions written before the features were streamed (GDAL's GeoJSON text
// in indented JSON) still open, and a layer the streamed writer leaves to
// GDAL (text that is not UTF-8) is saved and read as before.
TEST_F(Workbench, SessionsOfTheEarlierWriterStillOpen)
{
    vesk::gis::FeatureSet set = points("Sketch", 500);
    set.fields.push_back({"day", FieldType::Date});
    // The remainder plus 1 lies between 1 and 9, so the day has one digit after the fixed 0: id 8
    // gives 9 and id 9 gives 1.
    for (auto &feature : set.features)
        feature.values.push_back(std::string("2024-05-0") + std::to_string(feature.id % 9 + 1));
    // The types are listed by name because GeoJSON text alone would not tell a date from other
    // text.
    const QJsonArray fields{QJsonObject{{"name", "name"}, {"type", "Text"}}, QJsonObject{{"name", "day"}, {"type", "Date"}}};
    // Built by hand with the features as one string inside the JSON, the form the reader must go
    // on accepting.
    const QJsonObject layer{{"name", "Sketch"},
                            {"editable", true},
                            {"geomType", 1},
                            {"fields", fields},
                            {"geojson", QString::fromStdString(vesk::gis::featureSetToGeoJson(set))}};
    const QJsonObject old{{"quorvaleProject", 1},
                          {"project", ""},
                          {"gis", QJsonObject{{"layers", QJsonArray{layer}}, {"periods", QJsonArray{}}}}};
    // Indented, while the sessions saved now are compact, so this file has the old layout too.
    vesk::test::writeFile(GisWorkbench::sessionPath().toStdString(), QJsonDocument(old).toJson(QJsonDocument::Indented).toStdString());
    bench->restoreSession();
    ASSERT_EQ(doc().layers().size(), 1u);
    const vesk::gis::FeatureSet &read = doc().layers()[0]->features;
    EXPECT_TRUE(sameFeatures(read, set));
    ASSERT_EQ(read.fields.size(), 2u);
    // The type comes back as a date, not as plain text.
    EXPECT_EQ(read.fields[1].type, FieldType::Date);

    // Saved again by the new writer, read again: the same.
    bench->saveSession();
    ASSERT_TRUE(bench->waitForSessionSave());
    auto next = makeBench({});
    next->restoreSession();
    ASSERT_EQ(next->document()->layers().size(), 1u);
    // Compared with the set made at the start and not with the first reading, so a loss in either
    // step would show.
    EXPECT_TRUE(sameFeatures(next->document()->layers()[0]->features, set));
    EXPECT_EQ(next->document()->layers()[0]->features.fields[1].type, FieldType::Date);

    // A value that is not UTF-8: the layer goes through GDAL's writer and the
    // session's text as before, and comes back as the earlier writer gave it.
    const uint64_t id = doc().layers()[0]->id;
    // The byte ff does not occur in UTF-8, so this one value decides how the whole layer is
    // written.
    doc().setValue(id, 3, 0, std::string("bad \xff byte"));
    // The document's own JSON at this moment, from which the expected result is worked out below.
    const QJsonObject before = doc().toJson();
    bench->saveSession();
    ASSERT_TRUE(bench->waitForSessionSave());
    // Turning the JSON into text and reading it into a separate document gives the reference,
    // without the session file or its worker.
    GisDocument earlier;
    earlier.fromJson(QJsonDocument::fromJson(QJsonDocument(before).toJson()).object(), QString());
    auto third = makeBench({});
    third->restoreSession();
    ASSERT_EQ(third->document()->layers().size(), 1u);
    ASSERT_EQ(earlier.layers().size(), 1u);
    EXPECT_TRUE(sameFeatures(third->document()->layers()[0]->features, earlier.layers()[0]->features));
    // The three bytes ef bf bd are the Unicode replacement character: the invalid byte is replaced
    // and the text around it stays.
    EXPECT_EQ(vesk::gis::valueToText(third->document()->layers()[0]->features.features[3].values[0]),
              "bad \xef\xbf\xbd byte");
}
