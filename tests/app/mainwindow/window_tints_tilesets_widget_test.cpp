// The layers panel's terrain rows (sun-shade time, terrain bands and their
// editor), the Add 3D Tiles dialog with its remembered tilesets and sealed
// tokens, and the About box.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/ArchiveSources.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include "app/globe/GlobeView.h"
#include "ui/kit/Kit.h"
#include "app/kit/LayersPanel.h"
#include "app/mainwindow/AddressMenu.h"
#include "app/mainwindow/AboutBox.h"
#include "app/mainwindow/TerrainTintRows.h"
#include "app/mainwindow/TilesetSources.h"
#include "base/secrets/SecretStore.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vesk::app::mainwindow;

namespace {

// Every test here starts and ends with empty settings, since the windows read their stored bands,
// moment and tileset list from the default QSettings and a leftover value would change what a
// later test sees.
class TintsAndTilesetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program's own names, so settings and sealed secrets land in a
        // settings file that can be written.
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
        // Both names must be set before the first QSettings() below, because the default
        // constructor picks its file from them.
        QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
        // Clearing here as well as in TearDown covers a former run that stopped halfway and left
        // its choices behind.
        QSettings().clear();
    }
    // A test body's own windows are destroyed before this runs, so whatever they store while
    // closing is wiped too.
    void TearDown() override { QSettings().clear(); }
};

// Finds the first button below the row whose text matches exactly, or null. The callers click the
// result without a check, so a changed label stops the test at that call.
QPushButton *buttonTexted(QWidget *row, const QString &text)
{
    for (QPushButton *button : row->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Looks the row up by object name below the layers panel only. A missing row gives null, which the
// first test asserts on before using its rows.
QWidget *rowNamed(MainWindow &window, const char *name)
{
    return window.shell().layersPanel->findChild<QWidget *>(QString::fromLatin1(name));
}

// Every settings file's bytes under the configuration folder.
QByteArray allSettingsBytes()
{
    // Pending writes are flushed first. Without this the files could lack the newest values, and a
    // search for a leaked token would pass for the wrong reason.
    QSettings().sync();
    QByteArray bytes;
    // The search starts at the shared configuration folder and goes through its subfolders, so a
    // token written to some other settings file there would be found as well.
    QDirIterator files(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // A file that can't be opened adds nothing. The order of the files doesn't matter, as the
        // bytes are only searched.
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll();
    }
    return bytes;
}

} // namespace

TEST_F(TintsAndTilesetsTest, TimeAndBandRowsFollowTheirActionsAndStoreTheirChoices)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    QWidget *timeRow = rowNamed(window, "SunShadeRow");
    QWidget *bandRow = rowNamed(window, "TerrainBandsRow");
    ASSERT_TRUE(timeRow && bandRow);
    // The window is never shown here, so isVisible() would be false for both rows in either state.
    // isHidden() tells whether the row itself was hidden.
    EXPECT_TRUE(timeRow->isHidden());
    EXPECT_TRUE(bandRow->isHidden());
    // Checking from the menu shows the rows under them.
    window.action(QStringLiteral("Custom &Terrain Coloring"))->setChecked(true);
    // The action is named by its full menu text: "&&" is a literal ampersand and the single "&"
    // marks the shortcut letter.
    window.action(QStringLiteral("Sun && &Shade"))->setChecked(true);
    EXPECT_FALSE(bandRow->isHidden());
    EXPECT_FALSE(timeRow->isHidden());

    // No stored moment: the step buttons count from now; "Now" stores 0.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // The clock is read on both sides of the click, so the stored moment must lie between the two
    // readings plus one hour (3600000 ms), however slow the click is.
    buttonTexted(timeRow, QStringLiteral("+1 h"))->click();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const qint64 stored = QSettings().value("overlays/sunShadeTime").toLongLong();
    EXPECT_GE(stored, before + 3600000);
    EXPECT_LE(stored, after + 3600000);
    // A moment is stored by now, so the steps add to it exactly instead of to the clock: one day
    // is 86400000 ms, and the later step back leaves it 23 hours after the first stored value.
    buttonTexted(timeRow, QStringLiteral("+1 d"))->click();
    EXPECT_EQ(QSettings().value("overlays/sunShadeTime").toLongLong(), stored + 86400000);
    // The label uses the minus sign U+2212. A plain hyphen would not match, and buttonTexted would
    // return null.
    buttonTexted(timeRow, QStringLiteral("\u22121 h"))->click();
    EXPECT_EQ(QSettings().value("overlays/sunShadeTime").toLongLong(), stored + 86400000 - 3600000);
    auto *editor = timeRow->findChild<QDateTimeEdit *>();
    ASSERT_TRUE(editor);
    // The editor's format stops at minutes, so both sides are divided by 60000 and compared as
    // whole minutes.
    EXPECT_EQ(editor->dateTime().toMSecsSinceEpoch() / 60000, (stored + 86400000 - 3600000) / 60000);
    EXPECT_EQ(editor->displayFormat(), QStringLiteral("d MMM yyyy HH:mm"));
    buttonTexted(timeRow, QStringLiteral("Now"))->click();
    EXPECT_EQ(QSettings().value("overlays/sunShadeTime").toLongLong(), 0);
    // An edited moment is stored as it stands.
    const QDateTime chosen(QDate(2026, 7, 1), QTime(12, 34));
    // Setting the editor's value is enough to store it; no button is pressed. The date is in local
    // time, so the expected number is computed from it and not written out.
    editor->setDateTime(chosen);
    EXPECT_EQ(QSettings().value("overlays/sunShadeTime").toLongLong(), chosen.toMSecsSinceEpoch());

    // The combo replaces the bands with the defaults of the chosen kind.
    auto *kinds = bandRow->findChild<QComboBox *>();
    ASSERT_TRUE(kinds);
    EXPECT_EQ(kinds->currentText(), QStringLiteral("Elevation bands"));
    QStringList items;
    // The order of the entries matters as well as their text: the position is the kind, so entry
    // 1, "Slope bands", must give kind 1 below.
    for (int i = 0; i < kinds->count(); ++i)
        items << kinds->itemText(i);
    EXPECT_EQ(items, (QStringList{"Elevation bands", "Slope bands", "Aspect (N / E / S / W)"}));
    // Qt emits activated only when a user picks an entry, not on setCurrentIndex(), so the signal
    // is sent by hand.
    kinds->activated(1);
    // The stored text is the kind followed by one "from,to,color" piece per band. Each slope band
    // starts where the one before ends, from 0 to 90 degrees.
    EXPECT_EQ(QSettings().value("overlays/terrainBandsSpec").toString(),
              QStringLiteral("slope;0,15,#1a9850;15,25,#fee08b;25,35,#fc8d59;35,90,#d73027"));
    EXPECT_EQ(window.terrainTintRows()->terrainBands().kind, 1);
}

TEST_F(TintsAndTilesetsTest, BandEditorReadsInTheShownUnitsAndRefusesJunk)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.menus().imperialAction->setChecked(true);
    // The dialog hook below captures these by reference. Each later step changes the reply by
    // assigning answer and accept, and reads what the latest dialog showed from label and shown.
    QString label, shown;
    QString answer;
    bool accept = true;
    QStringList boxes;
    // This replaces running a dialog modally, so nothing waits for a user. It tells the band
    // editor from message boxes by type and returns the result code a user's click would give.
    window.dialogs.runDialog = [&](QDialog *dialog) {
        if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
            label = input->labelText();
            shown = input->textValue();
            EXPECT_EQ(input->windowTitle(), QStringLiteral("Terrain coloring bands"));
            // A null answer means "leave the text as shown". The text is set even when the dialog
            // is then rejected, so the Cancel step proves that typed text is dropped.
            input->setTextValue(answer.isNull() ? shown : answer);
            return accept ? int(QDialog::Accepted) : int(QDialog::Rejected);
        }
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            boxes << box->windowTitle() + "|" + box->text();
        return int(QDialog::Accepted);
    };
    // Unchanged text in feet is stored back in metres.
    window.terrainTintRows()->editTerrainBands();
    EXPECT_EQ(label, QStringLiteral("Bands separated by ; as from-to color (ft), e.g. 0-1000 #1a9850; 1000-2000 #fee08b"));
    // The editor shows whole feet: 1000 m is 3280.84 ft and reads as 3281.
    EXPECT_EQ(shown,
              QStringLiteral("-1640-3281 #1a9850; 3281-6562 #91cf60; 6562-8202 #fee08b; 8202-9843 #fc8d59; 9843-29528 #d73027"));
    auto bands = window.terrainTintRows()->terrainBands();
    ASSERT_EQ(bands.bands.size(), 5u);
    // The stored metres come from the rounded feet in the text, so accepting it unchanged still
    // moves the limits a little: -1640 ft becomes about -499.872 m and 3281 ft about 1000.049 m.
    // The tight tolerance shows that the result isn't rounded again.
    EXPECT_NEAR(bands.bands[0].from, -1640 / 3.28084, 1e-9);
    EXPECT_NEAR(bands.bands[0].to, 3281 / 3.28084, 1e-9);

    // Cancel changes nothing; junk says so and keeps the bands.
    const QString before = QSettings().value("overlays/terrainBandsSpec").toString();
    // The text entered with Cancel is a valid band. If it were read at all, the stored spec would
    // change.
    accept = false;
    answer = QStringLiteral("0-1000 #00ff00");
    window.terrainTintRows()->editTerrainBands();
    EXPECT_EQ(QSettings().value("overlays/terrainBandsSpec").toString(), before);
    accept = true;
    // Each of the three pieces fails for its own reason: a color without "#", a color with five
    // digits, and a range that ends below its start.
    answer = QStringLiteral("0-1000 1a9850; 0-1000 #1a985\n5-1 #000000");
    window.terrainTintRows()->editTerrainBands();
    EXPECT_EQ(QSettings().value("overlays/terrainBandsSpec").toString(), before);
    // The list has gathered boxes since the first edit, so this also shows that neither the
    // unchanged nor the cancelled edit raised one, and that three bad pieces raise a single box.
    EXPECT_EQ(boxes, (QStringList{"Terrain coloring|No bands understood \u2014 use lines like 0-1000 #1a9850"}));

    // Metric shows metres; pieces split by ";" and line breaks.
    window.menus().metricAction->setChecked(true);
    // Spaces around the dash are allowed, and a minus sign is told apart from the separator: "-500
    // - -100" runs from -500 to -100. The bands keep the order and the letter case they were typed
    // in.
    answer = QStringLiteral("0 - 1000 #1A9850\n-500 - -100 #1a9850; 2000-3000 #fee08b");
    window.terrainTintRows()->editTerrainBands();
    EXPECT_TRUE(label.contains(QStringLiteral("(m)")));
    EXPECT_EQ(QSettings().value("overlays/terrainBandsSpec").toString(),
              QStringLiteral("elevation;0,1000,#1A9850;-500,-100,#1a9850;2000,3000,#fee08b"));

    // A slope set shows degrees, never converted.
    QSettings().setValue("overlays/terrainBandsSpec", "slope;0,15,#1a9850");
    // Feet are switched on to prove that they don't touch slopes: converted, 15 would show as 49.
    window.menus().imperialAction->setChecked(true);
    // Back to a null answer; otherwise the metric text from the step before would be entered
    // again.
    answer = QString();
    window.terrainTintRows()->editTerrainBands();
    EXPECT_TRUE(label.contains(QStringLiteral("(\u00b0)")));
    EXPECT_EQ(shown, QStringLiteral("0-15 #1a9850"));
}

TEST_F(TintsAndTilesetsTest, JunkStoredBandsFallBackToTheElevationDefaults)
{
    // The cases are a kind with the wrong letter case, limits and a color that don't parse, a band
    // of no width, and an empty text. The slope case falls back to the elevation defaults too, not
    // to those of its own kind.
    for (const char *stored : {"Elevation;0,1,#000000", "elevation;abc,def,#zzzzzz", "slope;5,5,#000000", ""}) {
        SCOPED_TRACE(stored);
        QSettings().setValue("overlays/terrainBandsSpec", QString::fromLatin1(stored));
        // The text is stored before the window is built, and each case gets a new window, so the
        // combo's starting entry must come from that text.
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        EXPECT_EQ(window.terrainTintRows()->terrainBands(), vesk::map::terrain::defaultBands(vesk::map::terrain::kElevation));
        auto *kinds = rowNamed(window, "TerrainBandsRow")->findChild<QComboBox *>();
        EXPECT_EQ(kinds->currentIndex(), 0);
    }
}

TEST_F(TintsAndTilesetsTest, RowsWriteNothingWhileTheWindowKeepsNoSettings)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // This has to come before the first change; the same checks and clicks store their values in a
    // window that keeps settings.
    window.setKeepSettings(false);
    window.action(QStringLiteral("Sun && &Shade"))->setChecked(true);
    window.action(QStringLiteral("Custom &Terrain Coloring"))->setChecked(true);
    buttonTexted(rowNamed(window, "SunShadeRow"), QStringLiteral("+1 d"))->click();
    rowNamed(window, "TerrainBandsRow")->findChild<QComboBox *>()->activated(2);
    // The setter is called directly as well, so the rule must hold below the buttons and not only
    // in their click handlers.
    window.terrainTintRows()->setSunShadeMoment(123456789);
    // contains() is needed because a missing sunShadeTime and a stored 0 both read back as 0.
    for (const char *key : {"overlays/sunShadeTime", "overlays/terrainBandsSpec", "overlays/sunShade", "overlays/terrainBands"})
        EXPECT_FALSE(QSettings().contains(QString::fromLatin1(key))) << key;
}

TEST_F(TintsAndTilesetsTest, DialogAddsRemembersAndSealsTheTokenOfALoopbackTileset)
{
    // The server gives the same small tileset for any request. Its root names no content, so there
    // is no tile file to fetch after it.
    vesk::test::LoopbackHttpServer server([](const vesk::test::LoopbackHttpServer::Request &) {
        vesk::test::LoopbackHttpServer::Response reply;
        reply.headers = {{"Content-Type", "application/json"}};
        reply.body = R"({"asset":{"version":"1.0"},"geometricError":100,)"
                     R"("root":{"boundingVolume":{"region":[0.1,0.8,0.1001,0.8001,0,10]},"geometricError":0}})";
        return reply;
    });
    const QString source = QString::fromStdString(server.url("/city/tileset.json"));
    const QString token = QStringLiteral("sekrit-Token-4711");
    {
        // The inner scope closes this window before the settings files are searched and the second
        // window is built. What the second one knows can then only come from storage.
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.dialogs.runDialog = [&](QDialog *dialog) {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add 3D Tiles"));
            auto *sourceEdit = dialog->findChild<QLineEdit *>(QStringLiteral("TilesetSource"));
            auto *tokenEdit = dialog->findChild<QLineEdit *>(QStringLiteral("TilesetToken"));
            EXPECT_EQ(tokenEdit->echoMode(), QLineEdit::Password);
            EXPECT_EQ(sourceEdit->placeholderText(),
                      QStringLiteral("https://\u2026/tileset.json, a local tileset.json, or ion:<asset id>"));
            // The blanks around the address must be trimmed: the list below holds it without them,
            // and the secret is looked up under a name made from the trimmed address.
            sourceEdit->setText("  " + source + " ");
            tokenEdit->setText(token);
            return int(QDialog::Accepted);
        };
        window.onAddTileset();
        EXPECT_EQ(QSettings().value("archives/tilesets").toStringList(), QStringList{source});
        EXPECT_EQ(vesk::base::secrets::loadSecret(TilesetSources::secretName(source)), std::optional<QByteArray>(token.toUtf8()));
        // The log line names the tileset without its scheme, and it must be the newest line.
        EXPECT_TRUE(window.statusBarOwner()->logLines().last().endsWith(QStringLiteral("3D Tiles: 127.0.0.1/city/tileset.json")));
        EXPECT_TRUE(window.shell().layersPanel->findChild<QWidget *>(QStringLiteral("ArchiveRow")));
        // Adding it again adds nothing more.
        window.onAddTileset();
        // The second run goes through the same hook and enters the same address and token, so a
        // single entry means the address was recognised as known.
        EXPECT_EQ(QSettings().value("archives/tilesets").toStringList(), QStringList{source});
    }
    // The token could be read back through loadSecret just above, yet its plain bytes must not
    // appear in any settings file.
    EXPECT_FALSE(allSettingsBytes().contains(token.toUtf8()));

    // A new window restores it with its token.
    MainWindow again{vesk::test::engineServicesWithOverlays()};
    EXPECT_TRUE(again.shell().layersPanel->findChild<QWidget *>(QStringLiteral("ArchiveRow")));
    EXPECT_EQ(again.tilesetSources()->tokenFor(source), token);
    // Removing it forgets the list entry and its token; nothing else.
    again.archives()->removeArchive(source);
    EXPECT_TRUE(QSettings().value("archives/tilesets").toStringList().isEmpty());
    // The optional itself must be empty. A secret kept as an empty value would still count as
    // present and fail here.
    EXPECT_FALSE(vesk::base::secrets::loadSecret(TilesetSources::secretName(source)));
    EXPECT_TRUE(again.statusBarOwner()->statusText().startsWith(QStringLiteral("Removed from the list: ")));
}

TEST_F(TintsAndTilesetsTest, PlainTokensOfEarlierVersionsMoveIntoTheSecretStore)
{
    const QString source = QStringLiteral("http://127.0.0.1:9/old/tileset.json");
    // Both keys are written before the window is built, because building it is what moves the
    // tokens.
    QSettings().setValue("archives/tilesets", QStringList{source});
    QVariantMap plain;
    plain[source] = QStringLiteral("old-plain-token");
    // This address isn't in the tileset list, so its entry must stay in the old map while the
    // listed one leaves it.
    plain[QStringLiteral("https://elsewhere.example/t.json")] = QStringLiteral("other");
    QSettings().setValue("archives/tilesetTokens", plain);
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    EXPECT_EQ(vesk::base::secrets::loadSecret(TilesetSources::secretName(source)), std::optional<QByteArray>("old-plain-token"));
    const QVariantMap left = QSettings().value("archives/tilesetTokens").toMap();
    EXPECT_FALSE(left.contains(source));
    EXPECT_TRUE(left.contains(QStringLiteral("https://elsewhere.example/t.json")));
}

TEST_F(TintsAndTilesetsTest, TokensGoOnlyOverHttpsOrToThisComputer)
{
    struct Case {
        const char *source;
        const char *token;
        bool refused;
    } cases[] = {
        {"https://tiles.example/t/tileset.json", "abc", false},    {"http://127.0.0.1:8080/tileset.json", "abc", false},
        {"http://localhost/tileset.json", "abc", false},           {"http://[::1]:80/tileset.json", "abc", false},
        {"http://tiles.example/tileset.json", "abc", true},        {"HTTP://tiles.example/tileset.json", "abc", true},
        {"http://tiles.example/tileset.json", "", false},          {"https://tiles.example/tileset.json", "a\r\nX-Evil: 1", true},
        {"https://tiles.example/tileset.json", "tab\there", true}, {"ion:42", "abc", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        // tokenRefusal returns a value only when it refuses, so an empty optional means the token
        // may go.
        EXPECT_EQ(TilesetSources::tokenRefusal(QString::fromLatin1(c.source), QString::fromLatin1(c.token)).has_value(),
                  c.refused);
    }
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // The same rule must hold through the command, which returns false and leaves the reason as
    // the last log line.
    EXPECT_FALSE(window.commands().addTileset(QStringLiteral("http://tiles.example/tileset.json"), QStringLiteral("abc")));
    EXPECT_TRUE(window.statusBarOwner()->logLines().last().contains(QStringLiteral("only over https")));
    // Sources that are no tileset address are refused with a sentence.
    for (const QString &bad :
         {QStringLiteral("file:///etc/passwd"), QStringLiteral("http://"), QStringLiteral("ftp://tiles.example/tileset.json"),
          QStringLiteral("https://x/") + QString(10000, QLatin1Char('a')), QStringLiteral("/no/such/tileset.json")}) {
        // The count is taken anew for each address, so every refusal must add a line of its own.
        // The cases are a file URL, an address without a host, a wrong scheme, one of 10010
        // characters, and a local file that doesn't exist.
        const int lines = window.statusBarOwner()->logLines().size();
        EXPECT_FALSE(window.commands().addTileset(bad, QString())) << bad.left(40).toStdString();
        EXPECT_GT(window.statusBarOwner()->logLines().size(), lines) << bad.left(40).toStdString();
    }
}

TEST_F(TintsAndTilesetsTest, AboutBoxNamesThisBuildAndEscapesTheRenderer)
{
    // An empty renderer name stands for a map that hasn't started drawing, which the box says in
    // words.
    const QString idle = aboutText(QString());
    EXPECT_TRUE(idle.startsWith(QStringLiteral("<b>VESK Dididovevov 1.1.17</b> (build 39)<br><br>Map engine: ")));
    EXPECT_TRUE(idle.contains(QStringLiteral("Renderer: not started<br><br>")));
    // QT_VERSION_STR is joined to the literal at compile time, so the expected text follows the Qt
    // headers in use.
    EXPECT_TRUE(idle.contains(QStringLiteral("UI: <b>Qt " QT_VERSION_STR "</b>, used under the LGPL v3")));
    // The catalog line is followed by the plugins' engine: no video
    // libraries are part of this build, so none is named.
    EXPECT_TRUE(idle.contains(QStringLiteral("Imagery catalog: the OSM Editor Layer Index, as the web app ships "
                                             "it.<br>Plugins: SpiderMonkey (MPL 2.0).<br>")));
    for (const char *absent : {"FFmpeg", "ffmpeg", "Multimedia", "UAS video"})
        EXPECT_FALSE(idle.contains(QLatin1String(absent))) << absent;
    EXPECT_TRUE(idle.endsWith(QStringLiteral("asserted against the web app's output.")));
    // The box shows rich text, so "<", ">" and "&" must be escaped. The "%1" must come out as it
    // is: if the name were put in before a later arg() call, that call would replace it.
    const QString shown = aboutText(QStringLiteral("llvmpipe <4.5> & %1"));
    EXPECT_TRUE(shown.contains(QStringLiteral("Renderer: llvmpipe &lt;4.5&gt; &amp; %1<br>")));

    MainWindow window{vesk::test::engineServicesWithOverlays()};
    QString title, text;
    window.dialogs.runDialog = [&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        EXPECT_TRUE(box);
        title = box->windowTitle();
        text = box->text();
        return int(QDialog::Accepted);
    };
    window.action(QStringLiteral("&About VESK Dididovevov"))->trigger();
    EXPECT_EQ(title, QStringLiteral("About VESK Dididovevov"));
    EXPECT_EQ(text, aboutText(QString()));
}

TEST_F(TintsAndTilesetsTest, AddressMenuAndAddressAtTextReachTheNearestAddressPoint)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // Without address points nothing is near and no menu opens.
    int menus = 0;
    // The runner takes the place of opening a menu: it counts the calls and returns null, as if
    // the user had picked nothing.
    vesk::ui::kit::setMenuRunner([&](QMenu &, const QPoint &) -> QAction * {
        ++menus;
        return nullptr;
    });
    EXPECT_EQ(window.addressAtText(QStringLiteral("46.5, 7.5")), QString());
    window.showAddressMenu(46.5, 7.5, QPoint(10, 10));
    EXPECT_EQ(menus, 0);

    // One point 5 screen pixels from every place asked about.
    const NearAddress point{QStringLiteral("12 <Main> St"), QStringLiteral("12 <Main> St\nSpringfield & Co")};
    std::vector<double> reaches;
    // The lookup ignores the place and answers by reach alone. It also records each reach, so the
    // distances used by the text search and by the menu can be checked below.
    window.nearestAddress = [&](double, double, double pixels) -> std::optional<NearAddress> {
        reaches.push_back(pixels);
        return pixels >= 5.0 ? std::optional<NearAddress>(point) : std::nullopt;
    };
    EXPECT_EQ(window.addressAtText(QStringLiteral(" 46.5, 7.5 ")), point.fullText);
    EXPECT_EQ(window.addressAtText(QStringLiteral("no place")), QString());
    QString shown;
    vesk::ui::kit::setMenuRunner([&](QMenu &menu, const QPoint &) -> QAction * {
        ++menus;
        if (auto *label = menu.findChild<QLabel *>(QStringLiteral("AddressMenuText")))
            shown = label->text();
        // Returning this action acts as the user's choice, which makes showAddressMenu copy the
        // address.
        for (QAction *action : menu.actions())
            if (action->text() == QStringLiteral("Copy address"))
                return action;
        return nullptr;
    });
    window.showAddressMenu(46.5, 7.5, QPoint(10, 10));
    EXPECT_EQ(menus, 1);
    // The text search asks within 40 pixels and the menu within 8. There are only two entries
    // because "no place" isn't a coordinate pair and never reaches the lookup.
    EXPECT_EQ(reaches, (std::vector<double>{40.0, 8.0}));
    // The label becomes the bold first line and isn't repeated, though the full text starts with
    // it. The rest is escaped and its line break becomes a tag, while the clipboard gets the plain
    // text.
    EXPECT_EQ(shown, QStringLiteral("<b>12 &lt;Main&gt; St</b><br>Springfield &amp; Co"));
    EXPECT_EQ(QApplication::clipboard()->text(), point.fullText);
    // A first line that is not the label stays.
    EXPECT_EQ(addressMenuText({QStringLiteral("A"), QStringLiteral("B\nC")}), QStringLiteral("<b>A</b><br>B<br>C"));
    // Nine pixels away: no menu (this point answers from 5 px only when asked
    // with 8 or more; a lookup that finds nothing within 8 px opens none).
    window.nearestAddress = [&](double, double, double pixels) -> std::optional<NearAddress> {
        // A limit of 9 lies between the two reaches: the menu's 8 finds nothing and its count
        // stays at 1, while the text search's 40 still finds the point.
        return pixels >= 9.0 ? std::optional<NearAddress>(point) : std::nullopt;
    };
    window.showAddressMenu(46.5, 7.5, QPoint(10, 10));
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(window.addressAtText(QStringLiteral("46.5, 7.5")), point.fullText);
    // The runner outlives this test but holds references to its local variables, so it must be
    // cleared before they go out of scope.
    vesk::ui::kit::setMenuRunner({});
}
