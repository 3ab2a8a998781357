// Large sessions: a save on a worker thread while the interface keeps
// turning, and a close after many changes within the shut-down limit.
#include "tests/app/workbench/ProjectFilesFixture.h"
#include "app/workbench/WorkbenchProjectFiles.h"

using namespace vesk::test::projectfiles;

// A session of a million points: the GUI thread only takes the snapshot and
// keeps its event loop turning while the worker encodes and writes; a save
// asked for meanwhile is not started a second time.
TEST_F(Workbench, LargeSessionSavesWhileTheInterfaceKeepsTurning)
{
    addDrawnPoints("Million", 1000000);

    QElapsedTimer clock;
    clock.start();
    bench->saveSession();
    const qint64 snapshotMs = clock.elapsed();
    ASSERT_TRUE(bench->parts().projectFiles->sessionSaveRunning()) << "the encoding and writing run on the worker";

    // Each whole save puts a new file in the session's place: the files seen
    // there tell how many saves ran.
    const std::string sessionFile = GisWorkbench::sessionPath().toStdString();
    std::set<std::pair<dev_t, ino_t>> sessionFiles;
    const auto noteSessionFile = [&] {
        struct stat st {};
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
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.elapsed();
        longestFrame = std::max(longestFrame, now - last);
        last = now;
        noteSessionFile();
        if (sessionFiles.empty() && bench->parts().projectFiles->sessionSaveRunning())
            ++turnsBeforeTheFile;
        if (asked < 5 && bench->parts().projectFiles->sessionSaveRunning()) {
            bench->saveSession(); // asked again while the first one runs
            ++asked;
        }
        if (!bench->parts().projectFiles->sessionSaveRunning())
            loop.quit();
    });
    tick.start();
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(bench->parts().projectFiles->sessionSaveRunning()) << "the save did not end within two minutes";
    EXPECT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    // Not started twice: the saves asked for meanwhile wrote nothing of their own.
    noteSessionFile();
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(sessionFiles.size(), 1u) << "session files written: " << sessionFiles.size();
    // The interface kept turning while the save ran: the timer fired again
    // and again before the worker had put the file in place.
    EXPECT_GE(turnsBeforeTheFile, 5) << "event loop turns before the session file was written";
    // Measured against the whole save rather than the clock, so that a
    // loaded machine slows both sides alike: the GUI thread's share and its
    // longest pause are each a small part of the save.
    const qint64 totalMs = clock.elapsed();
    EXPECT_LT(snapshotMs * 3, totalMs) << "the GUI thread's share of the save: " << snapshotMs << " of " << totalMs << " ms";
    EXPECT_LT(longestFrame * 3, totalMs) << "the longest pause of the event loop: " << longestFrame << " of " << totalMs << " ms";

    const fs::path session = GisWorkbench::sessionPath().toStdString();
    EXPECT_GT(fs::file_size(session), 20'000'000u);
    auto next = makeBench({});
    next->restoreSession();
    ASSERT_EQ(next->document()->layers().size(), 1u);
    EXPECT_EQ(next->document()->layers()[0]->features.features.size(), 1000000u);
}

// The window's close: a periodic save of a large drawn layer is under way,
// many changes come meanwhile, and the close waits for that save and saves
// once more. Both together stay within the watchdog's shut-down limit, and
// the next start gets every change back.
TEST_F(Workbench, SessionWithManyChangesClosesWithinTheShutdownLimit)
{
    addDrawnPoints("Drawn", 1000000);
    const uint64_t id = doc().layers()[0]->id;
    doc().addField(id, "note", FieldType::Text);
    bench->saveSession();
    ASSERT_TRUE(bench->parts().projectFiles->sessionSaveRunning());
    // Each operation below redraws and re-sorts the layer: few operations,
    // many values.
    for (int i = 0; i < 3; ++i) {
        vesk::gis::Feature added{0, vesk::gis::makePoint(7.0 + i * 1e-5, 46.0 - i * 1e-5), {}};
        added.values = {std::string("new ") + std::to_string(i), vesk::gis::Value{}};
        doc().addFeature(id, std::move(added));
    }
    std::vector<vesk::gis::Value> notes;
    for (int i = 0; i < 1000003; ++i)
        notes.push_back(i % 3 == 0 ? vesk::gis::Value{} : vesk::gis::Value{std::string("checked \"") + std::to_string(i) + "\""});
    doc().setFieldValues(id, "note", FieldType::Text, std::move(notes));
    for (uint64_t i = 0; i < 1000000; i += 333331)
        doc().setValue(id, i, 0, std::string("renamed ") + std::to_string(i));
    std::vector<uint64_t> gone;
    for (uint64_t i = 5; i < 1000000; i += 1013)
        gone.push_back(i);
    doc().removeFeatures(id, gone);
    doc().setGeometry(id, 0, vesk::gis::makePoint(-0.1 + 1e-17, 89.999999999999));

    QElapsedTimer close;
    close.start();
    EXPECT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    bench->saveSession();
    EXPECT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    const qint64 closeMs = close.elapsed();
    EXPECT_LT(closeMs, WatchdogTiming{}.shutdownLimitMs) << "the close's saves took " << closeMs << " ms";

    auto next = makeBench({});
    next->restoreSession();
    ASSERT_EQ(next->document()->layers().size(), 1u);
    const vesk::gis::FeatureSet &back = next->document()->layers()[0]->features;
    ASSERT_EQ(back.fields.size(), 2u);
    EXPECT_EQ(back.fields[1].name, "note");
    EXPECT_TRUE(sameFeatures(back, doc().layers()[0]->features));
}

// Three million points: the GUI thread copies the snapshot in short slices
// between turns of its event loop, so a timer keeps firing nearly on time
// through the whole save, and a change made while the copy runs is in the
// file, which is whole.
TEST_F(Workbench, AThreeMillionPointSessionSavesWhileTheEventLoopKeepsAnswering)
{
    constexpr int kPoints = 3000000;
    addDrawnPoints("Field", kPoints);
    const uint64_t id = doc().layers()[0]->id;

    QElapsedTimer clock;
    clock.start();
    bench->saveSession();
    const qint64 callMs = clock.elapsed();
    ASSERT_TRUE(bench->parts().projectFiles->sessionSaveRunning());

    // How late a 10 ms timer fires: the longest wait of the event loop.
    constexpr qint64 kTickMs = 10;
    qint64 longestLateness = callMs;
    qint64 last = clock.elapsed();
    bool changed = false;
    QTimer tick;
    tick.setInterval(int(kTickMs));
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.elapsed();
        longestLateness = std::max(longestLateness, now - last - kTickMs);
        last = now;
        if (!changed) {
            // While the snapshot is still being copied. The edit's own time
            // (the views follow it) is not the save's.
            doc().setValue(id, 7, 0, std::string("changed while saving"));
            changed = true;
            last = clock.elapsed();
        }
        if (!bench->parts().projectFiles->sessionSaveRunning())
            loop.quit();
    });
    tick.start();
    QTimer::singleShot(240000, &loop, &QEventLoop::quit);
    loop.exec();
    const qint64 totalMs = clock.elapsed();
    ASSERT_FALSE(bench->parts().projectFiles->sessionSaveRunning()) << "the save did not end within four minutes";
    EXPECT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    // Far below the watchdog's limit, and a small part of the whole save
    // (measured against it, so a loaded machine slows both sides alike).
    EXPECT_LT(longestLateness, 1000) << "the event loop waited " << longestLateness << " ms";
    EXPECT_LT(longestLateness * 10, totalMs) << longestLateness << " of " << totalMs << " ms";

    auto next = makeBench({});
    next->restoreSession();
    ASSERT_EQ(next->document()->layers().size(), 1u);
    const vesk::gis::FeatureSet &back = next->document()->layers()[0]->features;
    ASSERT_EQ(back.features.size(), std::size_t(kPoints));
    EXPECT_EQ(std::string(std::get<vesk::gis::Text>(back.features[7].values.at(0)).c_str()), "changed while saving");
    EXPECT_TRUE(sameFeatures(back, doc().layers()[0]->features));
}
