// Plugin packages on disk: the central-directory reader, the unpacker with
// hostile archives made by Python's zipfile, and the folder copy.

#include "plugins/install/PluginPackage.h"
#include "tests/plugins/packages/PluginFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

using namespace vesk::test;

namespace {

// The macro and the file name are joined at compile time into one path in the source tree, so the
// tests need the script to be there when they run.
const QString kScript = QStringLiteral(VESK_TEST_SOURCE_DIR "/hostile_zips.py");

// Writes the named hostile archive into `dir`; its path.
QString hostile(const QTemporaryDir &dir, const QString &name)
{
    // The name is fixed because some error messages quote it, and the expected texts below contain
    // "case.veskplugin".
    const QString path = dir.filePath(QStringLiteral("case.veskplugin"));
    // Without this, a script that failed could leave the previous case's archive in place, and
    // that one would be tested under the new name.
    QFile::remove(path);
    QFile script(kScript);
    // EXPECT is used because ASSERT returns without a value, which a function returning a QString
    // cannot do.
    EXPECT_TRUE(script.open(QIODevice::ReadOnly));
    EXPECT_EQ(runPython(QString::fromUtf8(script.readAll()), {name, path}), 0) << name.toStdString();
    return path;
}

// Holds the whole result by value, because the folder unpacked into is deleted when unpack()
// returns. `files` has folders as entries too, not only files.
struct Unpacked {
    bool ok = false;
    QString error;
    std::map<QString, QByteArray> files;
};

Unpacked unpack(const QString &package, const vesk::plugins::install::PackageLimits &limits = {})
{
    QTemporaryDir out;
    Unpacked u;
    const vesk::base::Status unpacked = vesk::plugins::install::unpackPluginPackage(package, out.path(), limits);
    u.ok = unpacked.ok();
    u.error = QString::fromStdString(unpacked.error());
    // The snapshot is taken whether or not unpacking succeeded, so tests can see what a refused
    // archive left behind. It has to happen before `out` goes out of scope.
    u.files = snapshotTree(out.path());
    return u;
}

} // namespace

TEST(PluginPackage, ReadsEntryNamesInDirectoryOrder)
{
    QTemporaryDir dir;
    const QString zip = dir.filePath("a.zip");
    // 65535 bytes is the longest comment a zip file can carry, its length being a 16-bit field.
    // The comment stands at the very end, so the reader has to look that far back to find the end
    // record.
    ASSERT_TRUE(
        writeZip(zip, {{"plugin.json", "{}"}, {"lib/", {}}, {"lib/ü.js", "x"}, {"main.js", "y"}}, QByteArray(65535, 'c')));
    bool ok = false;
    // Folder entries stay in the list with their slash, and the name with "ü" must come through as
    // UTF-8.
    EXPECT_EQ(vesk::plugins::install::readZipEntryNames(zip, &ok), (QStringList{"plugin.json", "lib/", "lib/ü.js", "main.js"}));
    EXPECT_TRUE(ok);

    const QString text = dir.filePath("text.veskplugin");
    writeFiles(dir.path(), {{"text.veskplugin", "this is not a zip archive, only text"}});
    // `ok` is still true from the good archive, so the reader has to set it to false itself. An
    // empty list alone could also mean an archive without entries.
    EXPECT_TRUE(vesk::plugins::install::readZipEntryNames(text, &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(vesk::plugins::install::readZipEntryNames(dir.filePath("missing.zip"), &ok).isEmpty());
    EXPECT_FALSE(ok);
}

TEST(PluginPackage, UnpacksOrdinaryArchives)
{
    QTemporaryDir dir;
    const QString zip = dir.filePath("p.veskplugin");
    ASSERT_TRUE(writeZip(zip, {{"weather/plugin.json", "{\"id\":\"x\"}"},
                               {"weather/img/", {}},
                               {"weather/img/icon.svg", "<svg/>"},
                               {"weather/main.js", QByteArray(200000, 'm')}}));
    const Unpacked u = unpack(zip);
    EXPECT_TRUE(u.ok) << u.error.toStdString();
    EXPECT_EQ(u.files.at("weather/plugin.json"), "{\"id\":\"x\"}");
    EXPECT_EQ(u.files.at("weather/img/icon.svg"), "<svg/>");
    EXPECT_EQ(u.files.at("weather/main.js"), QByteArray(200000, 'm'));
    // The archive has no entry for "weather/" itself. The folder is made for what lies in it and
    // counts beside "weather/img".
    EXPECT_EQ(u.files.size(), 5u); // three files and two folders
}

TEST(PluginPackage, HostileArchivesAreRefusedBeforeAnythingIsWritten)
{
    QTemporaryDir dir;
    // A name starting with "name:" asks the script for an entry with exactly the name after the
    // colon; the others pick a prepared archive.
    struct Case {
        QString name;
        QString error;
    } cases[] = {
        {"name:sub/../../x.js", "The package contains a path outside its folder: sub/../../x.js"},
        {"name:../evil.js", "The package contains a path outside its folder: ../evil.js"},
        {"name:/abs.js", "The package contains a path outside its folder: /abs.js"},
        {"name:C:x.js", "The package contains a path outside its folder: C:x.js"},
        {"name:a\\..\\b.js", "The package contains a path outside its folder: a\\..\\b.js"},
        {"name:\\\\server\\x.js", "The package contains a path outside its folder: \\\\server\\x.js"},
        {"name:a//b.js", "The package contains a path outside its folder: a//b.js"},
        {"name:..", "The package contains a path outside its folder: .."},
        {"duplicate", "The package contains a.js more than once"},
        {"dot-duplicate", "The package contains w/./x.js more than once"},
        {"symlink", "The package contains a link or device instead of a file: link.js"},
        {"device", "The package contains a link or device instead of a file: dev"},
        {"many", "case.veskplugin holds more than 10000 files; a plugin package may hold at most 10000."},
        {"count-high", "case.veskplugin is not a plugin package (.veskplugin is a zip file)."},
        {"count-low", "case.veskplugin is not a plugin package (.veskplugin is a zip file)."},
        {"truncated-directory", "case.veskplugin is not a plugin package (.veskplugin is a zip file)."},
        {"comment-too-far", "case.veskplugin is not a plugin package (.veskplugin is a zip file)."},
    };
    for (const Case &c : cases) {
        const Unpacked u = unpack(hostile(dir, c.name));
        EXPECT_FALSE(u.ok) << c.name.toStdString();
        EXPECT_EQ(u.error, c.error) << c.name.toStdString();
        // An empty tree shows that the check covers the archive before the first write. A check
        // made entry by entry would leave the files that came before the bad one.
        EXPECT_TRUE(u.files.empty()) << c.name.toStdString() << ": " << u.files.size() << " written";
    }
}

TEST(PluginPackage, InflatedBytesAreCountedNotTrusted)
{
    QTemporaryDir dir;
    // A gigabyte of zeros stops at the per-file bound.
    Unpacked u = unpack(hostile(dir, "bomb"));
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.error, "zeros.bin in the package unpacks to more than 256 MiB");
    // A partly written file may remain, but not beyond 256 << 20 bytes. count() is asked first
    // because at() throws when the file is absent.
    EXPECT_LE(u.files.count("zeros.bin") ? u.files.at("zeros.bin").size() : 0, 256 << 20);

    // Headers that claim 10 bytes for 2 MiB of data do not get past a 1 MiB
    // bound (whether libzip or the count notices first).
    vesk::plugins::install::PackageLimits small;
    small.maxEntryBytes = 1 << 20;
    u = unpack(hostile(dir, "lying-size"), small);
    // No message is compared here, since either of two checks may be the one that refuses.
    EXPECT_FALSE(u.ok);
    EXPECT_LE(u.files.count("big.bin") ? u.files.at("big.bin").size() : 0, 1 << 20);

    // The total bound holds over several files each within their own bound.
    const QString zip = dir.filePath("total.veskplugin");
    // Each file has 600 << 10 = 614400 bytes, under the 1048576 allowed per file. The first fits
    // in the total, and the second brings it to 1228800 and over the bound.
    ASSERT_TRUE(writeZip(
        zip,
        {{"a.bin", QByteArray(600 << 10, 'a')}, {"b.bin", QByteArray(600 << 10, 'b')}, {"c.bin", QByteArray(600 << 10, 'c')}}));
    vesk::plugins::install::PackageLimits total;
    // The per-file bound is set as well and lies above the size of each file, so only the total
    // can be what stops the unpacking, as the message confirms.
    total.maxEntryBytes = 1 << 20;
    total.maxTotalBytes = 1 << 20;
    u = unpack(zip, total);
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.error, "The package unpacks to more than 1 MiB");
}

TEST(PluginPackage, UnusualButSafeArchives)
{
    QTemporaryDir dir;
    // Odd but harmless names are cleaned up instead of refused: the entry whose content is
    // "backslash" ends up as lib/util.js, in a real subfolder.
    Unpacked u = unpack(hostile(dir, "dotted"));
    ASSERT_TRUE(u.ok) << u.error.toStdString();
    EXPECT_EQ(u.files.at("w/x.js"), "dotted");
    EXPECT_EQ(u.files.at("lib/util.js"), "backslash");
    EXPECT_EQ(u.files.at("main.js"), "main");

    u = unpack(hostile(dir, "comment-max"));
    EXPECT_TRUE(u.ok) << u.error.toStdString();
    EXPECT_EQ(u.files.at("main.js"), "main");

    // For the unpacker an archive without entries is a success with no files. That such a package
    // has no plugin.json is for the installer to report.
    u = unpack(hostile(dir, "empty"));
    EXPECT_TRUE(u.ok) << u.error.toStdString();
    EXPECT_TRUE(u.files.empty());

    writeFiles(dir.path(), {{"text.veskplugin", "not a zip"}});
    u = unpack(dir.filePath("text.veskplugin"));
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.error, "text.veskplugin is not a plugin package (.veskplugin is a zip file).");
}

TEST(PluginPackage, CopyTreeKeepsEverythingInsideAndFollowsNoLinkOut)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("src");
    const QString outside = dir.filePath("secret.txt");
    writeFiles(dir.path(), {{"secret.txt", "secret"}});
    writeFiles(source, {{"plugin.json", "{}"}, {".hidden", "h"}, {"node_modules/m.js", "m"}, {"a/b/c.js", "c"}});
    // Two links lead out of the source: one to a file and one to the parent folder. Following the
    // second would also come back to src and to the link itself, without end.
    ASSERT_EQ(symlink(outside.toUtf8().constData(), QDir(source).filePath("leak.txt").toUtf8().constData()), 0);
    ASSERT_EQ(symlink(dir.path().toUtf8().constData(), QDir(source).filePath("up").toUtf8().constData()), 0);
    // A relative target is resolved from the link's own folder, so this one stays inside the
    // source and its content has to be copied.
    ASSERT_EQ(symlink("a/b/c.js", QDir(source).filePath("inside.js").toUtf8().constData()), 0);

    // Neither "out" nor "deeper" exists yet, so copyTree() has to create the parents as well.
    const QString target = dir.filePath("out/deeper");
    ASSERT_TRUE(vesk::plugins::install::copyTree(source, target));
    const auto files = snapshotTree(target);
    EXPECT_EQ(files.at(".hidden"), "h");
    EXPECT_EQ(files.at("node_modules/m.js"), "m");
    EXPECT_EQ(files.at("a/b/c.js"), "c");
    EXPECT_EQ(files.at("inside.js"), "c");
    EXPECT_EQ(files.count("leak.txt"), 0u);
    EXPECT_EQ(files.count("up"), 0u);
    // Searching by content finds the outside file under whatever name it may have been copied.
    for (const auto &[name, content] : files)
        EXPECT_NE(content, "secret") << name.toStdString();

    EXPECT_FALSE(vesk::plugins::install::copyTree(dir.filePath("missing"), dir.filePath("out2")));

    // A target inside the source does not copy itself over and over.
    ASSERT_TRUE(vesk::plugins::install::copyTree(source, QDir(source).filePath("a/copy")));
    const auto nested = snapshotTree(QDir(source).filePath("a/copy"));
    EXPECT_EQ(nested.at("a/b/c.js"), "c");
    EXPECT_EQ(nested.count("a/copy"), 0u);
    // Copying a folder onto itself is refused.
    EXPECT_FALSE(vesk::plugins::install::copyTree(source, source));
}
