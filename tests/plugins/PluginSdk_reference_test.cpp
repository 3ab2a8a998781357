// The plugin SDK checked with outside tools: the bridge script under node's
// vm module with a recording host function, and the declarations with the
// TypeScript compiler in strict mode against a sample plugin.

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

QString sdkFile(const char *name) { return QStringLiteral(VESK_SOURCE_DIR "/plugins/sdk/") + name; }

struct ToolRun {
    // Stays -1 when the program could not start, crashed or ran out of time, so a check for 0
    // fails in each of these cases.
    int code = -1;
    QString output;
};

ToolRun runTool(const QString &program, const QStringList &args, const QString &dir = QString())
{
    QProcess p;
    // Diagnostics may arrive on either stream; merged, they all end up in output and in the
    // failure message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.start(program, args);
    ToolRun r;
    // False both on a failed start and after two minutes. The output is then left empty, and a
    // process still running is killed when p is destroyed.
    if (!p.waitForFinished(120000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

} // namespace

TEST(PluginSdk, BridgeBehavesUnderNodeVm)
{
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty())
        VESK_MISSING_TOOL() << "node is not installed (scripts/setup installs it)";
    const ToolRun r = runTool(node, {QStringLiteral(VESK_TEST_SOURCE_DIR "/bridge_vm.js"), sdkFile("vesk-runtime.js")});
    EXPECT_EQ(r.code, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("bridge checks passed")) << r.output.toStdString();
}

TEST(PluginSdk, DeclarationsCompileStrictWithASamplePlugin)
{
    // A script that node runs, which is why it stands first in the argument list below.
    const QString tsc = QStringLiteral(VESK_SOURCE_DIR "/tests/reference/typescript/node_modules/typescript/bin/tsc");
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty() || !QFileInfo::exists(tsc))
        VESK_MISSING_TOOL() << "the pinned TypeScript compiler is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    // Both files go side by side into the folder tsc runs in, so they are named without a path and
    // './vesk' in bad.ts resolves to the declarations.
    ASSERT_TRUE(QFile::copy(sdkFile("vesk.d.ts"), dir.filePath("vesk.d.ts")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VESK_TEST_SOURCE_DIR "/sdk_sample/main.ts"), dir.filePath("main.ts")));
    // With es2020 as the only library the DOM types are left out, so the declarations cannot lean
    // on browser types.
    const QStringList common = {tsc, "--noEmit", "--strict", "--target", "es2020", "--module", "es2020", "--lib", "es2020"};
    ToolRun r = runTool(node, common + QStringList{"vesk.d.ts", "main.ts"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.output.toStdString();

    // A plugin that misuses the API is refused, so the check has teeth.
    QFile bad(dir.filePath("bad.ts"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("import type { Vesk } from './vesk';\n"
              "export function activate(vesk: Vesk) { vesk.map.goTo('north', 2); vesk.ui.menu(); }\n");
    bad.close();
    r = runTool(node, common + QStringList{"vesk.d.ts", "bad.ts"}, dir.path());
    EXPECT_NE(r.code, 0);
    // A compiler run that never started would also give a code other than 0; the file name in the
    // output shows that bad.ts itself was complained about.
    EXPECT_TRUE(r.output.contains("bad.ts")) << r.output.toStdString();
}
