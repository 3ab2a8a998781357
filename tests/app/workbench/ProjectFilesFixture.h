/*
 * Builds a GisWorkbench for a test and records what it says and asks. SetUp first removes the
 * stored bookmarks and the session file, which are found by a fixed key and path and so outlive a
 * test, then makeBench wires a workbench to the fixture's vectors. Status lines, log lines and
 * dialog questions from all workbenches of one test land in the same vectors, in the order they
 * happen. FileSizeCap and WarningCapture change state of the whole process and undo it in their
 * destructors, so the block they stand in sets how long they act.
 */
#pragma once

// A GIS workbench over a real globe for the project and session file tests:
// dialogs the test answers, recorded status and log lines, a temporary
// folder, and helpers that cap file sizes and capture warnings.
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

#include <algorithm>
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
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchProjectFiles.h"
#include "gis/VectorExport.h"
#include "gis/GdalSetup.h"
#include "gis/document/GisDocument.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/GlobeServicesFixture.h"

namespace vesk::test::projectfiles {

using namespace vesk::app::shell;
using namespace vesk::app::workbench;
using namespace vesk::gis::document;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;
namespace fs = std::filesystem;

// For a yes/no question the title is kept in caption and the question's text in start, while
// filter stays empty.
struct DialogCall {
    QString kind, caption, start, filter;
};

// Answers the workbench's questions as the test says and notes each one.
class AnsweringDialogs : public WorkbenchDialogs {
public:
    // Serves both the open and the save dialog. Left empty it stands for a cancelled dialog.
    QString fileAnswer;
    bool yes = false;
    // Used without a null check, so it must be set before the first question is asked. The list
    // belongs to the fixture.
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
        calls->push_back({"ask", title, text, QString()});
        return yes;
    }
};

// Feature i gets id i + 1, lies at (i, i) and is named "p" plus i: a count of 3 gives ids 1 to 3
// and names p0 to p2. A count of 0 still gives the "name" field.
inline vesk::gis::FeatureSet points(const std::string &name, int count)
{
    vesk::gis::FeatureSet set;
    set.name = name;
    set.kind = GeometryKind::Point;
    set.fields = {{"name", FieldType::Text}};
    for (int i = 0; i < count; ++i)
        set.features.push_back({i + 1, vesk::gis::makePoint(i, i), {std::string("p") + std::to_string(i)}});
    return set;
}

inline QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

// While it lives, no file of this process may grow beyond `bytes`: a write
// past the cap fails (its signal ignored) as on a full disk.
struct FileSizeCap {
    rlimit saved{};
    void (*oldHandler)(int) = nullptr;
    bool set = false;

    explicit FileSizeCap(std::size_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // By default this signal ends the process. It is ignored before the limit drops, so that a
        // write past the cap returns an error instead.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Lowers just the soft limit. The hard limit stays, so the destructor may raise the soft
        // one again without privileges.
        small.rlim_cur = rlim_t(bytes);
        set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeCap()
    {
        // The limit goes back before the handler, so the default action is not in force while the
        // cap still holds.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    FileSizeCap(const FileSizeCap &) = delete;
    FileSizeCap &operator=(const FileSizeCap &) = delete;
};

// The warnings logged while it lives (from any thread).
class WarningCapture {
public:
    // Sets the pointer before installing the handler, so a message arriving at once finds its
    // capture.
    WarningCapture()
    {
        active() = this;
        // The handler is a plain function pointer and cannot capture this, hence the static
        // pointer. Messages seen here are not passed on to the previous handler.
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type != QtWarningMsg || !active())
                return;
            std::lock_guard lock(active()->m_mutex);
            active()->m_lines.push_back(text);
        });
    }
    ~WarningCapture()
    {
        qInstallMessageHandler(m_previous);
        active() = nullptr;
    }
    std::vector<QString> lines()
    {
        // Returns a copy made under the lock, because other threads may still append.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    // One pointer for the process, so two captures cannot be nested: the inner one's end would
    // clear it.
    static WarningCapture *&active()
    {
        static WarningCapture *current = nullptr;
        return current;
    }
    QtMessageHandler m_previous = nullptr;
    std::mutex m_mutex;
    std::vector<QString> m_lines;
};

// The names in a folder, sorted.
inline std::vector<std::string> folderEntries(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// A sparse regular file of that size (no disk blocks are used).
inline void makeSparseFile(const fs::path &path, std::int64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extends the empty file without writing data. A failed assertion leaves just this function,
    // so the caller has to check HasFatalFailure itself.
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    ::close(fd);
}

// The highest resident size so far, in KiB on Linux. It does not fall again, so a difference shows
// growth beyond the earlier peak.
inline long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Text that does not parse, or whose top level is not an object, gives an empty object.
inline QJsonObject readJson(const fs::path &p)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(vesk::test::readFile(p))).object();
}

struct Workbench : ::testing::Test {
    vesk::app::globe::GlobeView globe{vesk::test::globeServices()};
    QWidget dialogParent;
    std::vector<QString> statuses;
    std::vector<QString> logs;
    std::vector<DialogCall> dialogCalls;
    // Points at the dialogs of the workbench built last; each makeBench call redirects it.
    AnsweringDialogs *dialogs = nullptr;
    // Declared after the globe, the parent widget and the vectors it refers to, so it is destroyed
    // before them.
    std::unique_ptr<GisWorkbench> bench;
    fs::path folder;

    void SetUp() override
    {
        QSettings().remove("gis/bookmarks");
        QFile::remove(GisWorkbench::sessionPath());
        folder = vesk::test::makeTempDir("project");
        bench = makeBench({});
    }

    // Replaces the host's status, log and dialog members and leaves other callbacks set by the
    // test in place.
    std::unique_ptr<GisWorkbench> makeBench(WorkbenchHost host)
    {
        host.setStatus = [this](const QString &s) { statuses.push_back(s); };
        host.log = [this](const QString &s) { logs.push_back(s); };
        auto answering = std::make_shared<AnsweringDialogs>();
        answering->calls = &dialogCalls;
        dialogs = answering.get();
        host.dialogs = answering;
        return std::make_unique<GisWorkbench>(&globe, &dialogParent, std::move(host));
    }

    vesk::gis::document::GisDocument &doc() { return *bench->document(); }
    // What the document holds, without the embedded GeoJSON text.
    QByteArray summary()
    {
        QJsonObject json = doc().toJson();
        QJsonArray layers = json.value("layers").toArray();
        for (qsizetype i = 0; i < layers.size(); ++i) {
            QJsonObject layer = layers.at(i).toObject();
            layer.remove("geojson");
            // Puts the live feature count where the text was. This relies on toJson listing layers
            // in the same order as layers().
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
        // The layer's data file is really written, since opening a project reads the layer back
        // from its source.
        std::string error;
        ASSERT_TRUE(vesk::test::succeeded(
            vesk::gis::exportFeatureSet((folder / "stations.geojson").string(), points("stations", 3)), error))
            << error;
        vesk::gis::document::GisLayer file;
        file.name = "Stations";
        file.source = qpath(folder / "stations.geojson");
        file.features = points("Stations", 3);
        file.style.renderer = 1;
        file.style.field = "name";
        // Builds the categories from the "name" values, so it has to follow the features and the
        // style.
        file.reclassify();
        doc().addLayer(std::move(file));
        addDrawnPoints("Sketch", 2);
        doc().addPeriod("Day 1");
    }
    // A drawn layer of `count` points.
    void addDrawnPoints(const std::string &name, int count)
    {
        vesk::gis::document::GisLayer drawn;
        drawn.name = QString::fromStdString(name);
        drawn.editable = true;
        drawn.features = points(name, count);
        doc().addLayer(std::move(drawn));
    }
};

// Every feature's geometry and values equal, in order (ids are not part of
// a saved layer); the first difference as the failure.
inline ::testing::AssertionResult sameFeatures(const vesk::gis::FeatureSet &a, const vesk::gis::FeatureSet &b)
{
    if (a.features.size() != b.features.size())
        return ::testing::AssertionFailure() << a.features.size() << " features against " << b.features.size();
    for (std::size_t i = 0; i < a.features.size(); ++i) {
        const vesk::gis::Feature &x = a.features[i];
        const vesk::gis::Feature &y = b.features[i];
        const auto &p = x.geometry.parts;
        const auto &q = y.geometry.parts;
        // Compares single points with exact equality of longitude and latitude; any other shape
        // counts as different. Altitude is not compared.
        if (p.size() != 1 || q.size() != 1 || p[0].size() != 1 || q[0].size() != 1 || p[0][0].lon != q[0][0].lon ||
            p[0][0].lat != q[0][0].lat)
            return ::testing::AssertionFailure() << "the geometry of feature " << i;
        if (x.values != y.values)
            return ::testing::AssertionFailure() << "the values of feature " << i;
    }
    return ::testing::AssertionSuccess();
}

} // namespace vesk::test::projectfiles
