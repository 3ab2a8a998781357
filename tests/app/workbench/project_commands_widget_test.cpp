// The project commands of the workbench, asked through answered dialogs.
#include "tests/app/workbench/ProjectFilesFixture.h"
#include "app/workbench/WorkbenchProjectFiles.h"

using namespace vesk::test::projectfiles;

// Walks one workbench through saving, saving under a name, opening and starting anew, with dialogs
// that answer from preset values. Each question is recorded in dialogCalls with its kind, caption,
// start and filter, while fileAnswer and yes decide the reply. The steps build on each other: the
// path chosen in one becomes the state the next relies on, so their order matters.
TEST_F(Workbench, ProjectCommandsAskThroughTheDialogs)
{
    // Save with no project path asks where; cancelling writes and says nothing.
    bench->parts().projectFiles->saveCurrentProject();
    // No file answer has been set yet, which counts as cancelling.
    ASSERT_EQ(dialogCalls.size(), 1u);
    EXPECT_EQ(dialogCalls[0].kind, "save");
    EXPECT_EQ(dialogCalls[0].caption, "Save Project");
    EXPECT_EQ(dialogCalls[0].start, QDir::home().filePath("Untitled.veskproj"));
    EXPECT_EQ(dialogCalls[0].filter, "VESK Dididovevov project (*.veskproj)");
    EXPECT_TRUE(statuses.empty());

    dialogs->fileAnswer = qpath(folder / "chosen");
    bench->saveProjectAs();
    EXPECT_TRUE(fs::exists(folder / "chosen")) << "no extension is added";
    EXPECT_EQ(dialogCalls.back().start, QDir::home().filePath("Untitled.veskproj"));
    bench->saveProjectAs();
    // Once the project has a path, the dialog starts from it and no longer from the Untitled name.
    EXPECT_EQ(dialogCalls.back().start, qpath(folder / "chosen"));
    const std::size_t asked = dialogCalls.size();
    bench->parts().projectFiles->saveCurrentProject();
    EXPECT_EQ(dialogCalls.size(), asked) << "with a project path, Save does not ask";

    dialogs->fileAnswer = qpath(folder / "chosen");
    bench->parts().projectFiles->openProjectFromDialog();
    EXPECT_EQ(dialogCalls.back().kind, "open");
    EXPECT_EQ(dialogCalls.back().caption, "Open Project");
    // Opening starts in the home folder even though a project path is known.
    EXPECT_EQ(dialogCalls.back().start, QDir::homePath());
    EXPECT_EQ(dialogCalls.back().filter, "VESK Dididovevov project (*.veskproj);;All files (*)");
    EXPECT_EQ(lastStatus(), "Opened chosen");

    // New Project: nothing to ask about in an empty document.
    QSignalSpy changed(bench.get(), &GisWorkbench::projectChanged);
    const std::size_t before = dialogCalls.size();
    bench->newProject();
    EXPECT_EQ(dialogCalls.size(), before);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "");
    EXPECT_TRUE(bench->parts().projectFiles->projectPath().isEmpty());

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
    // One signal came from the empty document and one from the accepted question; the refused one
    // sent none.
    EXPECT_EQ(changed.count(), 2);
}
