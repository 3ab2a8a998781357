// The Print Layout dialog: its rows read the stored settings, acceptance
// stores them (the notes never), the proposed file name keeps only plain
// characters, and cancelling anywhere says nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>

#include "WorkbenchFixture.h"
#include "app/workbench/PrintLayout.h"

using namespace vesk::app::workbench;
using vesk::test::workbench::WorkbenchTest;

namespace {

// Drives the print layout dialog without running it modally, and checks what it shows, stores and
// reports. show() supplies hooks in place of the dialog's exec and of the file dialog. The exec
// hook copies the rows into a Seen before it lets the test edit them, so a Seen holds what the
// dialog opened with and not the edits. The edits are read back from QSettings, which carries
// state from one show() to the next within a test and is cleared before and after each test.
// Messages for the user gather in statuses.
struct PrintDialog : WorkbenchTest {
    void SetUp() override
    {
        WorkbenchTest::SetUp();
        QSettings().clear();
    }
    void TearDown() override { QSettings().clear(); }

    // The last four fields are filled by the file dialog hook, so while askedFile is false the
    // three strings before it are still empty.
    struct Seen {
        QString title, paper, orientation, notes;
        bool legend = false;
        QStringList papers;
        QString start, caption, filter;
        bool askedFile = false;
    };
    // Runs the dialog: `fill` edits its rows, `accept` answers it, `file`
    // answers the file dialog.
    Seen show(const std::function<void(QDialog &)> &fill, bool accept, const QString &file)
    {
        Seen seen;
        PrintDialogHooks hooks;
        // Both hooks capture locals of show() by reference, so they must not be called after it
        // returns.
        hooks.exec = [&](QDialog &dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Print Layout");
            EXPECT_EQ(dialog.minimumWidth(), 420);
            // Rows are looked up by object name. findChild gives null when no child has that name,
            // and the result is used at once, so a row renamed in the dialog has to be renamed
            // here too.
            auto *paper = dialog.findChild<QComboBox *>("paper");
            seen.title = dialog.findChild<QLineEdit *>("title")->text();
            seen.paper = paper->currentText();
            seen.orientation = dialog.findChild<QComboBox *>("orientation")->currentText();
            seen.legend = dialog.findChild<QCheckBox *>("legend")->isChecked();
            seen.notes = dialog.findChild<QPlainTextEdit *>("notes")->toPlainText();
            for (int i = 0; i < paper->count(); ++i)
                seen.papers << paper->itemText(i);
            // A test that passes {} gives an empty function, and calling that would throw.
            if (fill)
                fill(dialog);
            return accept ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        // An empty answer stands for a cancelled file dialog.
        hooks.saveFileName = [&](QWidget *, const QString &caption, const QString &start, const QString &filter) {
            seen.askedFile = true;
            seen.caption = caption;
            seen.start = start;
            seen.filter = filter;
            return file;
        };
        PrintLayoutDialog(
            &dialogParent, &globe, &doc(), bench->gisMap(), [this](const QString &s) { statuses << s; }, hooks);
        return seen;
    }
};

} // namespace

TEST_F(PrintDialog, DefaultsStoredSettingsAndUnknownPapers)
{
    Seen first = show({}, false, QString());
    EXPECT_EQ(first.title, "Map");
    EXPECT_EQ(first.paper, "Letter");
    EXPECT_EQ(first.orientation, "Landscape");
    EXPECT_TRUE(first.legend);
    // List equality covers the order of the papers as well as their names.
    EXPECT_EQ(first.papers,
              (QStringList{"Letter", "A4", "Tabloid", "A3", "Arch C (18 × 24 in)", "Arch D (24 × 36 in)", "A2", "A1", "A0"}));
    EXPECT_FALSE(first.askedFile);
    EXPECT_TRUE(statuses.isEmpty()) << "cancel is silent";
    EXPECT_FALSE(QSettings().contains("print/title")) << "nothing stored on cancel";

    QSettings().setValue("print/title", "Base camp");
    QSettings().setValue("print/paper", "Arch D (24 × 36 in)");
    QSettings().setValue("print/orientation", "Portrait");
    QSettings().setValue("print/legend", false);
    Seen stored = show({}, false, QString());
    EXPECT_EQ(stored.title, "Base camp");
    EXPECT_EQ(stored.paper, "Arch D (24 × 36 in)");
    EXPECT_EQ(stored.orientation, "Portrait");
    EXPECT_FALSE(stored.legend);

    // Values that are not among the choices fall back to the defaults, Letter and Landscape, and
    // do not leave the rows blank.
    QSettings().setValue("print/paper", "B5");
    QSettings().setValue("print/orientation", "Sideways");
    Seen unknown = show({}, false, QString());
    EXPECT_EQ(unknown.paper, "Letter");
    EXPECT_EQ(unknown.orientation, "Landscape");
}

TEST_F(PrintDialog, AcceptingStoresTheSettingsAndProposesAPlainFileName)
{
    // Characters outside the plain set are dropped, not replaced: removing the slash leaves the
    // spaces on both sides of it, and the u with umlaut vanishes without becoming a plain u. Outer
    // spaces are trimmed, hyphen and underscore stay, and a title with nothing left becomes "map".
    const struct {
        const char *title;
        const char *proposed;
    } cases[] = {
        {"Sector 4 / North", "Sector 4  North.pdf"},
        {"???", "map.pdf"},
        {"  Base-camp_2  ", "Base-camp_2.pdf"},
        {"Süd", "Sd.pdf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        statuses.clear();
        const Seen seen = show(
            [&](QDialog &dialog) {
                dialog.findChild<QLineEdit *>("title")->setText(QString::fromUtf8(c.title));
                // These differ from the defaults (Letter, Landscape, legend on), so in the first
                // case the stored values can only come from the edits.
                dialog.findChild<QComboBox *>("paper")->setCurrentText("A3");
                dialog.findChild<QComboBox *>("orientation")->setCurrentText("Portrait");
                dialog.findChild<QCheckBox *>("legend")->setChecked(false);
                dialog.findChild<QPlainTextEdit *>("notes")->setPlainText("never stored");
            },
            true, QString());
        ASSERT_TRUE(seen.askedFile);
        EXPECT_EQ(seen.caption, "Save Layout");
        EXPECT_EQ(seen.filter, "PDF document (*.pdf)");
        EXPECT_EQ(seen.start, QDir::home().filePath(QString::fromUtf8(c.proposed)));
        // The file dialog was cancelled: stored anyway, nothing written or said.
        EXPECT_EQ(QSettings().value("print/title").toString(), QString::fromUtf8(c.title)) << "as typed";
        EXPECT_EQ(QSettings().value("print/paper").toString(), "A3");
        EXPECT_EQ(QSettings().value("print/orientation").toString(), "Portrait");
        EXPECT_EQ(QSettings().value("print/legend").toBool(), false);
        EXPECT_TRUE(statuses.isEmpty());
    }
    EXPECT_FALSE(QSettings().contains("print/notes"));
    EXPECT_EQ(show({}, false, QString()).notes, "") << "the notes start empty";
    EXPECT_EQ(printFileName("a/b"), "ab.pdf");
}

TEST_F(PrintDialog, AGlobeWithoutAPictureCannotBeSaved)
{
    // The globe here has drawn nothing that the page could show, or the
    // folder is missing: the layout is not saved, and the user is told.
    show({}, true, path("missing/layout.pdf"));
    // Comparing the whole list also proves that the message is given once and nothing else is
    // said.
    EXPECT_EQ(statuses, QStringList{"The layout could not be saved."});
}
