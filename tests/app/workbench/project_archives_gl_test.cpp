// Projects over an offline map archive, on a globe that draws: the archive the project's basemap
// names is opened again and chosen; one that is missing, moved or damaged
// is named in a sentence, and the rest of the project opens as saved.
#include "tests/app/workbench/ProjectFilesFixture.h"
#include "tests/support/ArchiveFixtures.h"

#include "map/overlays/catalogue/BasemapCatalog.h"

#include <QTest>

using namespace vesk::test::projectfiles;

namespace {

QString defaultBasemap() { return QString::fromStdString(vesk::map::overlays::defaultBasemapId()); }

// Archives are opened only on a globe that has drawn.
void showGlobe(vesk::app::globe::GlobeView &globe)
{
    globe.resize(400, 300);
    globe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&globe));
    ASSERT_TRUE(QTest::qWaitFor([&] { return globe.glReady(); }, 30000));
}

struct ProjectArchives : Workbench {
    fs::path archive;
    QString project;
    // A globe that draws map archives (with the overlays' imagery), and a
    // workbench on it, as the program's window has them.
    struct Opened {
        vesk::app::globe::GlobeView globe{vesk::test::globeServicesWithOverlays()};
        std::unique_ptr<GisWorkbench> bench;
    };
    std::unique_ptr<Opened> saving;

    void SetUp() override
    {
        Workbench::SetUp();
        archive = folder / "world.pmtiles";
        ASSERT_EQ(vesk::test::writeOneTileArchive(archive, 2, qRgb(40, 170, 60)), "");
        project = qpath(folder / "valley.veskproj");
    }
    std::unique_ptr<Opened> open()
    {
        auto made = std::make_unique<Opened>();
        showGlobe(made->globe);
        WorkbenchHost host;
        host.setStatus = [this](const QString &s) { statuses.push_back(s); };
        host.log = [this](const QString &s) { logs.push_back(s); };
        made->bench = std::make_unique<GisWorkbench>(&made->globe, &dialogParent, std::move(host));
        return made;
    }
    // A project saved over the archive, with a drawn layer and a period.
    void saveOverArchive()
    {
        saving = open();
        QStringList said;
        QObject::connect(&saving->globe, &vesk::app::globe::GlobeView::message, [&](const QString &l) { said << l; });
        ASSERT_TRUE(saving->globe.openMapArchive(qpath(archive), true).has_value()) << said.join("|").toStdString();
        vesk::gis::document::GisLayer drawn;
        drawn.name = QStringLiteral("Sketch");
        drawn.editable = true;
        drawn.features = points("Sketch", 3);
        saving->bench->document()->addLayer(std::move(drawn));
        saving->bench->document()->addPeriod("Day 1");
        ASSERT_TRUE(saving->bench->saveProject(project));
        ASSERT_EQ(readJson(project.toStdString()).value("basemap").toString(), "archive:" + qpath(archive));
    }
    // The project opened on a fresh globe and workbench, as the next run does.
    std::unique_ptr<Opened> reopen()
    {
        auto next = open();
        next->globe.setBasemap(defaultBasemap());
        statuses.clear();
        EXPECT_TRUE(next->bench->openProject(project));
        return next;
    }
    void setSavedBasemap(const QString &id)
    {
        QJsonObject json = readJson(project.toStdString());
        json.insert("basemap", id);
        vesk::test::writeFile(project.toStdString(), QJsonDocument(json).toJson().toStdString());
    }
};

TEST_F(ProjectArchives, TheArchiveIsOpenedAgainAndChosen)
{
    saveOverArchive();
    const auto next = reopen();
    EXPECT_EQ(next->globe.basemapId(), "archive:" + qpath(archive));
    ASSERT_TRUE(next->globe.archiveInfo("archive:" + qpath(archive)).has_value());
    EXPECT_EQ(next->globe.archiveInfo("archive:" + qpath(archive))->title, QStringLiteral("world"));
    ASSERT_EQ(next->bench->document()->layers().size(), 1u);
    EXPECT_EQ(next->bench->document()->layers()[0]->features.features.size(), 3u);
    EXPECT_EQ(lastStatus(), QStringLiteral("Opened valley.veskproj"));

    // Opened a second time: the archive already open is chosen again.
    next->globe.setBasemap(defaultBasemap());
    EXPECT_TRUE(next->bench->openProject(project));
    EXPECT_EQ(next->globe.basemapId(), "archive:" + qpath(archive));
}

TEST_F(ProjectArchives, ARelativeNameIsFoundBesideTheProject)
{
    saveOverArchive();
    setSavedBasemap(QStringLiteral("archive:world.pmtiles"));
    const auto next = reopen();
    EXPECT_EQ(next->globe.basemapId(), "archive:" + QDir(qpath(folder)).filePath("world.pmtiles"));
    EXPECT_EQ(lastStatus(), QStringLiteral("Opened valley.veskproj"));
}

TEST_F(ProjectArchives, AMissingMovedOrDamagedArchiveIsNamedAndTheRestOpens)
{
    saveOverArchive();
    const QString gone = qpath(folder / "gone.pmtiles");
    const QString damaged = qpath(folder / "damaged.pmtiles");
    vesk::test::writeFile(damaged.toStdString(), std::string(4096, '\x5a'));
    fs::create_directory(folder / "folder.pmtiles");
    const QString notFound = QStringLiteral("The map archive %1 that the project shows was not found; the map keeps "
                                            "its current basemap.");
    struct Case {
        const char *name;
        QString id;
        QString status; // the whole sentence, or its start up to the reason
        bool whole;
    } cases[] = {
        {"missing", "archive:" + gone, notFound.arg(gone), true},
        {"a folder", "archive:" + qpath(folder / "folder.pmtiles"), notFound.arg(qpath(folder / "folder.pmtiles")), true},
        {"moved away", "archive:elsewhere/world.pmtiles", notFound.arg("elsewhere/world.pmtiles"), true},
        {"damaged", "archive:" + damaged,
         QStringLiteral("The map archive %1 that the project shows could not be opened (").arg(damaged), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setSavedBasemap(c.id);
        const auto next = reopen();
        if (c.whole)
            EXPECT_EQ(lastStatus(), c.status);
        else
            EXPECT_TRUE(lastStatus().startsWith(c.status) && lastStatus().endsWith("the map keeps its current basemap."))
                << lastStatus().toStdString();
        EXPECT_EQ(next->globe.basemapId(), defaultBasemap()) << "the basemap stays as it was";
        // The rest of the project as saved.
        ASSERT_EQ(next->bench->document()->layers().size(), 1u);
        EXPECT_EQ(next->bench->document()->layers()[0]->features.features.size(), 3u);
        ASSERT_EQ(next->bench->document()->periods().size(), 1u);
        EXPECT_EQ(next->bench->document()->periods()[0].name, QStringLiteral("Day 1"));
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), QStringLiteral("Opened valley.veskproj")), statuses.end());
    }
}

} // namespace
