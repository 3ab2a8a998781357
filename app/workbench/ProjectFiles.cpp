// The workbench's project and session files.
#include "app/workbench/GisWorkbench.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/globe/GlobeView.h"
#include "gis/document/GisDocument.h"

namespace vesk::app {

namespace {

// Used as it stands by Save; Open adds ";;All files (*)" to it, since Qt separates the filters of
// one dialog by ";;".
const QString projectFilter = QStringLiteral("VESK Dididovevov project (*.veskproj)");

// Gives `missing` both when the key is absent and when its value is not a JSON number: "lat": "12"
// yields the fallback, not 12.
double number(const QJsonObject &object, const char *key, double missing)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : missing;
}

// Writes the whole text to a temporary file beside `path` and renames it
// into place, so a failed or interrupted save leaves the old file whole.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // A short write skips commit(), and without commit() the temporary file never replaces the old
    // one. The error text is read before cancelWriting() so that it is still the one from the
    // failed step.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

// The whole file as a JSON object; an empty object when it is not one.
QJsonObject readObject(QFile &file) { return QJsonDocument::fromJson(file.readAll()).object(); }

} // namespace

// Only builds the object and writes nothing. `path` matters because the layer sources are stored
// relative to its folder, so it must be the path the result is then saved at.
QJsonObject GisWorkbench::projectJson(const QString &path)
{
    QJsonObject json;
    // openProject and restoreSession refuse an object without this key. They test that it is
    // there, not what its value is.
    json.insert(QStringLiteral("quorvaleProject"), 1);
    json.insert(QStringLiteral("saved"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    json.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("lat"), m_globe->latitude()},
                                                      {QStringLiteral("lon"), m_globe->longitude()},
                                                      {QStringLiteral("range"), m_globe->range()},
                                                      {QStringLiteral("heading"), m_globe->heading()},
                                                      {QStringLiteral("pitch"), m_globe->pitch()}});
    json.insert(QStringLiteral("basemap"), m_globe->basemapId());
    if (m_host.shellState)
        json.insert(QStringLiteral("shell"), m_host.shellState());

    QJsonObject gis = m_document->toJson();
    const QDir folder = QFileInfo(path).absoluteDir();
    QJsonArray layers = gis.value(QLatin1String("layers")).toArray();
    // QJsonArray and QJsonObject hand out copies, so each altered layer has to be put back into
    // the array, and the array back into `gis`, or the change would be lost.
    for (qsizetype i = 0; i < layers.size(); ++i) {
        QJsonObject layer = layers.at(i).toObject();
        if (!layer.contains(QLatin1String("source")))
            continue;
        // For a project in /work/site, the source /work/site/data/roads.shp is stored as
        // data/roads.shp, so the folder can be moved as a whole. Layers without a source are left
        // as they are.
        layer.insert(QStringLiteral("source"),
                     folder.relativeFilePath(layer.value(QLatin1String("source")).toString()));
        layers.replace(i, layer);
    }
    gis.insert(QStringLiteral("layers"), layers);
    json.insert(QStringLiteral("gis"), gis);
    json.insert(QStringLiteral("bookmarks"), bookmarksJson());
    return json;
}

bool GisWorkbench::saveProject(const QString &path)
{
    QString error;
    if (!writeWhole(path, QJsonDocument(projectJson(path)).toJson(QJsonDocument::Indented), &error)) {
        status(tr("The project could not be saved: %1").arg(error));
        return false;
    }
    // Set only after the write has succeeded: a failed Save As leaves the project tied to its
    // former file.
    m_projectPath = path;
    emit projectChanged(path);
    status(tr("Saved %1").arg(QFileInfo(path).fileName()));
    return true;
}

// The file is read and checked in full before applyProject clears the document, so a file that
// cannot be opened or is no project leaves the present layers alone. Broken JSON reads as an empty
// object and ends in the same "is not a project" message.
bool GisWorkbench::openProject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        status(tr("The project could not be opened: %1").arg(file.errorString()));
        return false;
    }
    const QJsonObject json = readObject(file);
    file.close();
    if (!json.contains(QLatin1String("quorvaleProject"))) {
        status(tr("%1 is not a VESK Dididovevov project.").arg(QFileInfo(path).fileName()));
        return false;
    }
    applyProject(json, QFileInfo(path).absolutePath());
    m_projectPath = path;
    emit projectChanged(path);
    status(tr("Opened %1").arg(QFileInfo(path).fileName()));
    return true;
}

// Puts a checked project object in place of the present one. The layers are replaced in every
// case; bookmarks, basemap, shell state and camera change only when the object holds them.
// `folder` is the base against which the relative layer sources were written.
void GisWorkbench::applyProject(const QJsonObject &json, const QString &folder)
{
    m_document->clear();
    // Override cursors stack in Qt, so this call needs exactly one matching restore.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QStringList refused = m_document->fromJson(json.value(QLatin1String("gis")).toObject(), folder);
    QApplication::restoreOverrideCursor();
    logRefused(refused);

    if (json.contains(QLatin1String("bookmarks"))) {
        setBookmarks(json.value(QLatin1String("bookmarks")).toArray());
        rebuildBookmarks();
    }
    const QString basemap = json.value(QLatin1String("basemap")).toString();
    if (!basemap.isEmpty())
        m_globe->setBasemap(basemap);
    if (m_host.applyShellState && json.contains(QLatin1String("shell")))
        m_host.applyShellState(json.value(QLatin1String("shell")).toObject());
    const QJsonObject camera = json.value(QLatin1String("camera")).toObject();
    // A missing camera, or one that is not an object, comes out empty here and the view stays
    // where it is. Single missing members take the fallbacks: with just lat 10 and lon 20 the view
    // gets range 12000, heading 0 and pitch -90.
    if (!camera.isEmpty()) {
        m_globe->setView(number(camera, "lat", 0.0), number(camera, "lon", 0.0), number(camera, "range", 12000.0),
                         number(camera, "heading", 0.0), number(camera, "pitch", -90.0));
    }
}

// Creates the folder on the way, since the application data folder may not exist on a first run
// and QSaveFile does not make folders.
QString GisWorkbench::sessionPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("session.veskproj"));
}

// Stores the project object without camera and basemap, plus the path of the project it belongs
// to. A failed write is dropped silently: neither a status line nor a return value tells of it.
void GisWorkbench::saveSession()
{
    const QString path = sessionPath();
    // Built for the session file's own path, so the sources are relative to the folder that
    // restoreSession resolves them against, not to the project's folder.
    QJsonObject json = projectJson(path);
    json.remove(QStringLiteral("camera"));
    json.remove(QStringLiteral("basemap"));
    json.insert(QStringLiteral("project"), m_projectPath);
    QString ignored;
    writeWhole(path, QJsonDocument(json).toJson(QJsonDocument::Compact), &ignored);
}

// Takes the layers and the project path from the session file and returns quietly when there is no
// file or it lacks the project key. Unlike applyProject it does not call clear() first.
void GisWorkbench::restoreSession()
{
    const QString path = sessionPath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject json = readObject(file);
    file.close();
    if (!json.contains(QLatin1String("quorvaleProject")))
        return;
    logRefused(m_document->fromJson(json.value(QLatin1String("gis")).toObject(), QFileInfo(path).absolutePath()));
    // With the path back in place, Save writes to the user's project file and not to the session
    // file. It is empty for work that had no project file.
    m_projectPath = json.value(QLatin1String("project")).toString();
    if (!m_projectPath.isEmpty())
        emit projectChanged(m_projectPath);
}

void GisWorkbench::openProjectFromDialog()
{
    const QString path = m_dialogs->openFileName(m_dialogParent, tr("Open Project"), QDir::homePath(),
                                                 projectFilter + QStringLiteral(";;All files (*)"));
    if (!path.isEmpty())
        openProject(path);
}

void GisWorkbench::saveCurrentProject()
{
    if (m_projectPath.isEmpty())
        saveProjectAs();
    else
        saveProject(m_projectPath);
}

void GisWorkbench::saveProjectAs()
{
    const QString start =
        m_projectPath.isEmpty() ? QDir::home().filePath(QStringLiteral("Untitled.veskproj")) : m_projectPath;
    const QString path = m_dialogs->saveFileName(m_dialogParent, tr("Save Project"), start, projectFilter);
    // An empty path means no file was chosen. Otherwise saveProject remembers the path, and the
    // next Save goes there without asking.
    if (!path.isEmpty())
        saveProject(path);
}

void GisWorkbench::newProject()
{
    // The question comes up only when there are layers, and a "no" returns before anything has
    // been changed.
    if (!m_document->layers().empty()
        && !m_dialogs->askYesNo(m_dialogParent, tr("New Project"),
                                tr("Close the layers in this project? Files on disk are not changed.")))
        return;
    m_document->clear();
    m_graphics.clear();
    if (vesk::map::MapFacade *engine = m_globe->engine())
        engine->setGraphics(m_graphics);
    // Without this the next Save would write the new, empty project over the former file; with an
    // empty path it asks for a name.
    m_projectPath.clear();
    emit projectChanged(QString());
}

} // namespace vesk::app
