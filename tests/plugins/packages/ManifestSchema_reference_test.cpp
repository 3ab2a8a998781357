// The manifest schema shipped to plugin authors, checked with the npm JSON
// Schema validator ajv: it compiles as a draft-07 schema in strict mode, and
// it accepts and refuses manifests as the reader does where the two agree
// (the schema is looser: it does not forbid ".." in ids nor check hosts).

#include "plugins/PluginManifest.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Checks the shipped schema in two ways: its content against the C++ constants, and its verdicts
// by running ajv in a node process. For the second, the manifests and this script go to a
// temporary folder, and node prints a JSON array of booleans that is matched to the cases by
// position. The C++ reader then gets the same manifests. A schema that does not compile makes the
// script throw, which shows as a nonzero exit code.
const char *kValidator = R"JS(
const Ajv = require(process.argv[2]);
const fs = require('fs');
const schema = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const ajv = new Ajv({strict: true, allErrors: true});
const validate = ajv.compile(schema);
const cases = JSON.parse(fs.readFileSync(process.argv[4], 'utf8'));
const results = cases.map(c => validate(c) ? true : false);
process.stdout.write(JSON.stringify(results));
)JS";

// A file that cannot be opened reads the same as an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(ManifestSchema, ResourceIsTheShippedFile)
{
    const QByteArray resource = readAll(":/sdk/plugin.schema.json");
    // The fixed size keeps two unreadable files, both read as empty, from passing as equal on the
    // next line. An edit that changes the schema's length has to change this number too.
    EXPECT_EQ(resource.size(), 1749);
    EXPECT_EQ(resource, readAll(QStringLiteral(VESK_SOURCE_DIR "/plugins/schema/plugin.schema.json")));
    const QJsonObject schema = QJsonDocument::fromJson(resource).object();
    EXPECT_EQ(schema.value("title").toString(), "VESK plugin manifest (VESKGIS, QUORVALE, VESKMAPS)");
    const QJsonObject props = schema.value("properties").toObject();
    // Raising kPluginApiLevel without raising the schema's maximum fails here.
    EXPECT_EQ(props.value("apiLevel").toObject().value("maximum").toInt(), vesk::plugins::kPluginApiLevel);
    QStringList names;
    for (const QJsonValue &v : props.value("permissions").toObject().value("items").toObject().value("enum").toArray())
        names.append(v.toString());
    QStringList expected;
    for (int p = 0; p < 6; ++p)
        expected.append(QString::fromStdString(vesk::plugins::permissionName(p)));
    // Order counts as well as content: the enum must list the names by permission number, 0 to 5.
    EXPECT_EQ(names, expected);
}

TEST(ManifestSchema, AjvAgreesWithTheReader)
{
    const QString node = QStandardPaths::findExecutable("node");
    const QString ajv = QStringLiteral(VESK_SOURCE_DIR "/tests/reference/ajv/node_modules/ajv");
    if (node.isEmpty() || !QFileInfo::exists(ajv))
        VESK_MISSING_TOOL() << "node and the pinned ajv (scripts/setup installs them)";

    struct Case {
        const char *manifest;
        bool schemaValid;
    } cases[] = {
        {R"({"id":"com.example.weather","name":"Weather"})", true},
        {R"({"$schema":"./plugin.schema.json","id":"ab","name":"N","version":"1.0","main":"src/main.js",
          "apiLevel":5,"permissions":["network","items"],"hosts":["*.example.com"],"extra":1})",
         true},
        {R"({"name":"N"})", false},
        {R"({"id":"ab"})", false},
        {R"({"id":"Ab","name":"N"})", false},
        {R"({"id":"a","name":"N"})", false},
        {R"({"id":"ab","name":"N","apiLevel":6})", false},
        {R"({"id":"ab","name":"N","apiLevel":0})", false},
        {R"({"id":"ab","name":"N","apiLevel":2.5})", false},
        {R"({"id":"ab","name":"N","apiLevel":"3"})", false},
        {R"({"id":"ab","name":"N","permissions":["camera"]})", false},
        {R"({"id":"ab","name":"N","permissions":["cot","cot"]})", false},
        {R"({"id":"ab","name":"N","permissions":"network"})", false},
        {R"({"id":"ab","name":"N","hosts":"a.com"})", false},
        {R"({"id":"ab","name":"N","version":2})", false},
    };
    QJsonArray list;
    for (const Case &c : cases)
        list.append(QJsonDocument::fromJson(c.manifest).object());
    QTemporaryDir dir;
    const QString casesFile = dir.filePath("cases.json");
    const QString script = dir.filePath("validate.js");
    {
        // Both files live in this inner scope so that they are closed, and their buffered text
        // written, before node opens them.
        QFile f(casesFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(list).toJson());
        QFile s(script);
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        s.write(kValidator);
    }
    QProcess p;
    // node and the script take argv[0] and argv[1], so the script finds ajv in argv[2], the schema
    // in argv[3] and the cases in argv[4]. This list must keep that order.
    p.start(node, {script, ajv, QStringLiteral(VESK_SOURCE_DIR "/plugins/schema/plugin.schema.json"), casesFile});
    // False after 60 seconds, and also when node could not be started.
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    ASSERT_EQ(p.exitCode(), 0) << err.toStdString();
    const QJsonArray results = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    // Output that is not a JSON array parses to an empty one, so this stops the test before the
    // loop indexes it.
    ASSERT_EQ(results.size(), static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(results[static_cast<int>(i)].toBool(), cases[i].schemaValid) << cases[i].manifest;
        // What the schema accepts, the reader accepts; what the schema refuses
        // (wrong types aside, which the reader repairs) the reader refuses too.
        const auto parsed = vesk::plugins::parsePluginManifest(cases[i].manifest);
        // Only acceptance is compared. The case with version 2 shows why: the schema refuses it,
        // while the reader treats the version as missing and only warns.
        if (cases[i].schemaValid)
            EXPECT_TRUE(parsed.errors().empty()) << cases[i].manifest;
    }
}
