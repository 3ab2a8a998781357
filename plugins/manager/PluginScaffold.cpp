// New plugins made from a template: a folder in the plugins folder with a
// manifest, a small module that opens a pane and picks a point, and the
// script API's declarations and the manifest schema for the author's editor.
#include "plugins/manager/PluginManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vesk::plugins::manager {

namespace {

// Read as UTF-8; a resource that cannot be opened counts as empty.
QString resourceText(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// `text` as the inside of a string literal closed by `quote`: the quote
// and the backslash escaped, control characters as \uXXXX, and U+2028 and
// U+2029 too where `lineSeparators` is set.
QString escapedStringBody(const QString &text, QChar quote, bool lineSeparators)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // The backslash has to be escaped along with the quote: a text ending in a backslash would
        // otherwise swallow the closing quote.
        if (c == quote || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (u < 0x20 || u == 0x7f || (lineSeparators && (u == 0x2028 || u == 0x2029))) {
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

// `text` as the inside of a JSON string.
QString jsonStringBody(const QString &text) { return escapedStringBody(text, QLatin1Char('"'), false); }

// `text` as the inside of a single-quoted script string (a raw line end,
// U+2028 or U+2029 would end or break the literal).
QString scriptStringBody(const QString &text) { return escapedStringBody(text, QLatin1Char('\''), true); }

// pluginManifestTemplate fills %1 with the id, %2 with the name and %3 with the API level. The id
// and the name sit inside quotes and need escaping first; the level is a bare number.
const char kManifestTemplate[] = "{\n"
                                 "  \"$schema\": \"./plugin.schema.json\",\n"
                                 "  \"id\": \"%1\",\n"
                                 "  \"name\": \"%2\",\n"
                                 "  \"version\": \"0.1.0\",\n"
                                 "  \"author\": \"\",\n"
                                 "  \"description\": \"A VESK Dididovevov plugin.\",\n"
                                 "  \"main\": \"main.js\",\n"
                                 "  \"apiLevel\": %3,\n"
                                 "  \"permissions\": []\n"
                                 "}\n";

// The include list names vesk.d.ts, so createPlugin writes these settings only together with that
// file.
const char kEditorSettings[] = "{\n"
                               "  \"compilerOptions\": { \"checkJs\": true, \"target\": \"es2022\", \"module\": \"es2022\" },\n"
                               "  \"include\": [\"**/*.js\", \"vesk.d.ts\"]\n"
                               "}\n";

// The %1 stands in five places, each inside a single-quoted script string, and one arg() call
// fills them all. A new use of the name has to stay within single quotes, because the escaping
// done for it covers no other kind of literal.
const char kModuleTemplate[] =
    "export function activate() {\n"
    "    const pane = vesk.ui.pane({ title: '%1', icon: 'extension' });\n"
    "    pane.heading('%1');\n"
    "    pane.hint('This is main.js in the plugin folder. Save a change and VESK Dididovevov reloads the plugin "
    "straight away.');\n"
    "    pane.label('where', 'Picked', '-');\n"
    "    pane.button('pick', {\n"
    "        label: 'Pick a point',\n"
    "        primary: true,\n"
    "        onClick: async () => {\n"
    "            const at = await vesk.map.pick('Click anywhere on the map');\n"
    "            vesk.map.points('Picked', [{ lat: at.lat, lon: at.lon, name: 'Picked', colour: '#f97316' }]);\n"
    "            const [height] = await vesk.map.elevation([{ lat: at.lat, lon: at.lon }]);\n"
    "            let where = at.lat.toFixed(5) + ', ' + at.lon.toFixed(5);\n"
    "            if (height !== null && height !== undefined) where += ' at ' + Math.round(height) + ' m';\n"
    "            pane.set('where', where);\n"
    "        },\n"
    "    });\n"
    "    vesk.ui.button({ label: '%1', icon: 'extension', tooltip: 'Open %1', onClick: () => pane.show() });\n"
    "    console.log('%1 is running');\n"
    "}\n"
    "\n"
    "export function deactivate() {}\n";

} // namespace

// Keeps a to z and 0 to 9 after lowering the case and turns each run of other characters into one
// dash: "My  Map!" gives "my-map-", then "my-map" once the ends are trimmed. Accented letters
// count as other characters too. A name with nothing to keep gives "my-plugin", so the result is
// never empty, and it has at most 40 characters.
QString pluginSlug(const QString &name)
{
    const QString lower = name.toLower();
    QString slug;
    bool dash = false;
    for (const QChar c : lower) {
        const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (keep) {
            slug += c;
            dash = false;
        } else if (!dash) {
            slug += QLatin1Char('-');
            dash = true;
        }
    }
    while (slug.startsWith(QLatin1Char('-')))
        slug.remove(0, 1);
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    return slug.isEmpty() ? QStringLiteral("my-plugin") : slug.left(40);
}

// Writes through QSaveFile, which puts the text in a temporary file and moves it into place on
// commit. A failed write therefore leaves no half-written file under the final name.
bool writeTextFile(const QString &folder, const QString &fileName, const QString &text)
{
    QSaveFile file(QDir(folder).filePath(fileName));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Double quotes in the name become single quotes before the JSON escaping, so the manifest shows
// 'X' rather than \"X\". All three values go into one arg() call, which replaces in a single pass:
// a name that itself contains "%3" stays as typed.
QString pluginManifestTemplate(const QString &id, const QString &name)
{
    QString displayName = name;
    displayName.replace(QLatin1Char('"'), QLatin1Char('\''));
    return QString::fromUtf8(kManifestTemplate)
        .arg(jsonStringBody(id), jsonStringBody(displayName), QString::number(kPluginApiLevel));
}

QString pluginModuleTemplate(const QString &name) { return QString::fromUtf8(kModuleTemplate).arg(scriptStringBody(name)); }

// Picks a free folder name, writes the files and has the manager rescan. The id follows the folder
// name and not the slug, so a second "Map Tools" becomes map-tools-2 with the id
// local.map-tools-2.
base::Result<QString> PluginManager::createPlugin(const QString &givenName)
{
    QString name = givenName.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("My Plugin");
    const QString slug = pluginSlug(name);
    const QDir plugins(m_pluginsDir);
    QString folderName = slug;
    // exists() follows links and reports false for one whose target is gone. The separate link
    // test keeps such a name from being taken as free.
    for (int n = 2; QFileInfo::exists(plugins.filePath(folderName)) || QFileInfo(plugins.filePath(folderName)).isSymLink(); ++n)
        folderName = QStringLiteral("%1-%2").arg(slug).arg(n);
    const QString folder = QDir(plugins.filePath(folderName)).absolutePath();
    // The result isn't looked at here: without the folder, the writes below fail and give the
    // error.
    QDir().mkpath(folder);
    const QString id = QStringLiteral("local.%1").arg(folderName);

    const QString declarations = resourceText(QStringLiteral(":/sdk/vesk.d.ts"));
    const QString schema = resourceText(QStringLiteral(":/sdk/plugin.schema.json"));
    // The declarations and the schema help only the author's editor, so a missing resource or a
    // failed write of them doesn't fail the creation.
    if (!declarations.isEmpty()) {
        writeTextFile(folder, QStringLiteral("vesk.d.ts"), declarations);
        writeTextFile(folder, QStringLiteral("jsconfig.json"), QString::fromUtf8(kEditorSettings));
    }
    if (!schema.isEmpty())
        writeTextFile(folder, QStringLiteral("plugin.schema.json"), schema);
    // These two files decide success. The name main.js has to match the "main" entry in the
    // manifest template.
    const bool written = writeTextFile(folder, QStringLiteral("plugin.json"), pluginManifestTemplate(id, name)) &&
                         writeTextFile(folder, QStringLiteral("main.js"), pluginModuleTemplate(name));
    if (!written) {
        return base::Result<QString>::failure(
            QStringLiteral("Could not write the new plugin into %1").arg(QDir::toNativeSeparators(folder)).toStdString());
    }
    // The rescan comes after the last write, so the manager meets a complete folder.
    rescan();
    return base::Result<QString>::success(folder);
}

} // namespace vesk::plugins::manager
