// Per-plugin settings, the data folder and the file dialogs, driven by
// real plugins.

#include "PluginTestTools.h"
#include "SpecialFiles.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSettings>

using namespace vesk::plugins;
using namespace vesk::app::test;

TEST(StorageOperations, ValuesRoundTripPerPlugin)
{
    // QSettings outlives the test process, so values left by an earlier run would show up in
    // keys() and could replace the fallback.
    QSettings().remove("pluginData");
    TestPlugin p;
    // Each R call adds one entry to results() in call order, so the six calls here are r[0] to
    // r[5] below.
    ASSERT_TRUE(p.start(kResultPrelude + R"(
    export function activate(vesk) {
      R(vesk.storage.get('never', 'fallback'));
      vesk.storage.set('n', {a: [1, 2.5, 'x'], b: null});
      R(vesk.storage.get('n'));
      vesk.storage.set('', 5);
      R(vesk.storage.get('', 'none'));
      vesk.storage.set('group/inner', 'deep');
      R(vesk.storage.get('group/inner'));
      vesk.storage.set('other', 1);
      R(vesk.storage.keys().sort());
      vesk.storage.remove('group/inner');
      R(vesk.storage.get('group/inner', 'gone'));
    }
  )"));
    const QList<QJsonValue> r = p.results();
    ASSERT_EQ(r.size(), 6);
    EXPECT_EQ(r[0], "fallback");
    EXPECT_EQ(compactText(r[1]), R"({"a":[1,2.5,"x"],"b":null})");
    // Setting the empty key stored nothing: the later get returns its own default instead of 5.
    EXPECT_EQ(r[2], "none");
    EXPECT_EQ(r[3], "deep");
    // 'group/inner' can be read by its full name but is not listed, because keys() gives only the
    // keys directly in the plugin's group.
    EXPECT_EQ(compactText(r[4]), R"(["n","other"])");
    EXPECT_EQ(r[5], "gone");
    // Stored as the script's JSON text, under the plugin's own group.
    EXPECT_EQ(QSettings().value("pluginData/com.example.api/n").toString(), R"({"a":[1,2.5,"x"],"b":null})");

    // Another plugin with the same key keeps its own value; an empty key
    // clears only the own group.
    TestPlugin other;
    // The id has to change before start(), which builds the runtime from the manifest.
    other.manifest.id = "com.example.other";
    ASSERT_TRUE(other.start(kResultPrelude + R"(
    export function activate(vesk) { vesk.storage.set('n', 7); R(vesk.storage.get('n')); vesk.storage.remove(''); R(vesk.storage.keys()); }
  )"));
    EXPECT_EQ(other.results(), (QList<QJsonValue>{7, QJsonArray()}));
    EXPECT_TRUE(QSettings().contains("pluginData/com.example.api/n"));
}

TEST(StorageOperations, FilesStayInsideTheDataFolder)
{
    TestPlugin p;
    QTemporaryDir outside;
    writeTextFile(outside.filePath("secret.txt"), "outside");
    // Activation reports seven results while the folder holds no links yet. tryNames is put on
    // globalThis so that the test can call it later, once the links exist.
    ASSERT_TRUE(p.start(kResultPrelude + R"(
    export function activate(vesk) {
      R(vesk.files.read('notes.txt'));
      R(vesk.files.write('notes.txt', 'Grüße\nline 2'));
      R(vesk.files.read('notes.txt'));
      R(vesk.files.write('sub/deeper/x.json', '{}'));
      R(vesk.files.read('sub/deeper/x.json'));
      R(vesk.files.read('./notes.txt'));
      R(vesk.files.list());
      globalThis.tryNames = (names) => {
        for (const n of JSON.parse(names)) { E(() => vesk.files.write(n, 'x')); R(vesk.files.read(n)); }
      };
    }
  )"));
    const QList<QJsonValue> r = p.results();
    ASSERT_EQ(r.size(), 7);
    EXPECT_TRUE(r[0].isNull());
    EXPECT_EQ(r[1], true);
    EXPECT_EQ(r[2], "Grüße\nline 2");
    EXPECT_EQ(r[3], true);
    EXPECT_EQ(r[4], "{}");
    EXPECT_EQ(r[5], "Grüße\nline 2");
    // Only files directly in the data folder are listed; neither 'sub' nor 'sub/deeper/x.json'
    // appears.
    EXPECT_EQ(compactText(r[6]), R"(["notes.txt"])");

    // A link inside the data folder does not lead out of it.
    ASSERT_TRUE(QFile::link(outside.path(), p.dataFolder() + "/out"));
    // The data folder exists by now because the writes during activation created it; a link cannot
    // be made in a missing folder.
    ASSERT_TRUE(QFile::link(outside.filePath("secret.txt"), p.dataFolder() + "/secret.txt"));
    // 'a/../b' is refused although it would resolve to a name inside the folder, while
    // './notes.txt' was accepted above. 'out/new.txt' does not exist, so it tests creating a file
    // through a linked folder, not just overwriting one.
    const QStringList bad{"",     "../x",   "/etc/passwd",    "\\x",        "C:x",
                          "a//b", "a/../b", "out/secret.txt", "secret.txt", "out/new.txt"};
    // The list travels as one JSON string, which tryNames parses again.
    p.call("tryNames", {QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(bad)).toJson()).toStdString()});
    // Skips the seven results of activation. Each name then adds two, the write and the read:
    // 'out/secret.txt' has index 7 in the list, so its results are 14 and 15.
    const QList<QJsonValue> tried = p.results().mid(7);
    ASSERT_EQ(tried.size(), 2 * bad.size());
    for (qsizetype i = 0; i < bad.size(); ++i) {
        // A refused write throws, which E turns into "E:" and the message; a refused read does not
        // throw but gives null.
        EXPECT_EQ(tried[2 * i], QStringLiteral("E:files.write: %1 is not a name inside the plugin's data folder").arg(bad[i]))
            << bad[i].toStdString();
        EXPECT_TRUE(tried[2 * i + 1].isNull()) << bad[i].toStdString();
    }
    QFile secret(outside.filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), "outside");
    EXPECT_FALSE(QFile::exists(outside.filePath("new.txt")));

    // Bytes that are not UTF-8 read with replacement characters.
    writeTextFile(p.dataFolder() + "/bad.txt", "a\xff"
                                               "b");
    // The single byte 0xff becomes U+FFFD, which is EF BF BD in UTF-8. The literal is split before
    // the b because b is a hex digit and would otherwise be taken into the escape.
    EXPECT_EQ(compactText(p.host("files.read", R"({"name":"bad.txt"})")), "[true,\"a\xef\xbf\xbd"
                                                                          "b\"]");
}

TEST(StorageOperations, FileDialogsGoThroughTheirSeam)
{
    TestPlugin p({PermissionFiles});
    QTemporaryDir picked;
    writeTextFile(picked.filePath("in.txt"), "picked text");
    QStringList asked;
    // Both hooks look at this variable on each call, so resetting it later cancels the open and
    // the save dialog alike. It is destroyed before p, whose destructor empties the hooks before
    // the runtime goes.
    std::optional<QString> answer = picked.filePath("in.txt");
    p.hooks.openFileDialog = [&](const QString &title, const QString &filter) {
        asked << title + "|" + filter;
        return answer;
    };
    p.hooks.saveFileDialog = [&](const QString &title, const QString &name, const QString &filter) {
        asked << title + "|" + name + "|" + filter;
        return answer ? std::optional<QString>(picked.filePath("out.txt")) : std::nullopt;
    };
    // The hooks must be set before this, since activate calls go() at once.
    ASSERT_TRUE(p.start(kResultPrelude + R"(
    export function activate(vesk) {
      globalThis.go = () => {
        vesk.files.open({filter: 'Text (*.txt)'}).then(R);
        vesk.files.save({title: 'Keep', name: 'out.txt', text: 'saved ✓'}).then(R);
      };
      go();
    }
  )"));
    // The results come through promises, so the event loop has to run until both have arrived.
    ASSERT_TRUE(waitFor([&] { return p.results().size() >= 2; }));
    EXPECT_EQ(compactText(p.results()[0]),
              QStringLiteral(R"({"name":"in.txt","path":"%1","text":"picked text"})").arg(picked.filePath("in.txt")));
    EXPECT_EQ(p.results()[1], true);
    QFile saved(picked.filePath("out.txt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), "saved ✓");
    // An open call without a title is shown as "Open", and a save call without a filter passes an
    // empty one, hence the trailing bar.
    EXPECT_EQ(asked, (QStringList{"Open|Text (*.txt)", "Keep|out.txt|"}));
    // Cancelled dialogs: null and false.
    answer.reset();
    // Runs the same two calls again; their results are appended after the first two, at 2 and 3.
    p.call("go");
    ASSERT_TRUE(waitFor([&] { return p.results().size() >= 4; }));
    EXPECT_TRUE(p.results()[2].isNull());
    EXPECT_EQ(p.results()[3], false);

    // Built without permissions. The refusal arrives as a rejected promise, not as an exception
    // from the call, so catch receives it.
    TestPlugin refused;
    ASSERT_TRUE(refused.start(kResultPrelude + R"(
    export function activate(vesk) { vesk.files.open().catch((e) => R(e.message)); }
  )"));
    ASSERT_TRUE(waitFor([&] { return !refused.results().isEmpty(); }));
    EXPECT_EQ(refused.results()[0], "files.open needs the \"files\" permission in plugin.json");
}

TEST(StorageOperations, SpecialFilesAreNeverRead)
{
    // A FIFO in the data folder, or chosen in the open dialog, reads as
    // nothing at once instead of blocking the window until a writer comes.
    TestPlugin p({PermissionFiles});
    QTemporaryDir picked;
    const QString chosen = picked.filePath("chosen.pipe");
    ASSERT_TRUE(vesk::test::makeFifo(chosen));
    p.hooks.openFileDialog = [&](const QString &, const QString &) { return std::optional<QString>(chosen); };
    ASSERT_TRUE(p.start(kResultPrelude + R"(
    export function activate(vesk) { globalThis.go = () => vesk.files.open().then(R); }
  )"));
    // This plugin has written nothing that would create its data folder, and mkfifo does not make
    // missing parent folders.
    QDir().mkpath(p.dataFolder());
    const QString stored = p.dataFolder() + "/stored.pipe";
    ASSERT_TRUE(vesk::test::makeFifo(stored));
    // The three seconds must stay above the limit of 2000 ms checked at the end: a read that
    // blocks is released only after 3 s, and the time check then fails.
    const vesk::test::FifoUnblocker unblocker({chosen, stored}, std::chrono::seconds(3));

    QElapsedTimer clock;
    clock.start();
    // A stored FIFO reads as null, just like a missing file, whereas the one chosen in the dialog
    // below still gives its name and path, with empty text.
    EXPECT_EQ(compactText(p.host("files.read", R"({"name":"stored.pipe"})")), "[true,null]");
    p.call("go");
    ASSERT_TRUE(waitFor([&] { return !p.results().isEmpty(); }));
    EXPECT_EQ(compactText(p.results()[0]), QStringLiteral(R"({"name":"chosen.pipe","path":"%1","text":""})").arg(chosen));
    // The clock covers both reads, so blocking on either FIFO is enough to fail here.
    EXPECT_LT(clock.elapsed(), 2000);
}
