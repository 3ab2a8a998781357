// The workbench's project and session files.
#include "app/workbench/WorkbenchProjectFiles.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchContext.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include "app/globe/GlobeArchives.h"
#include "app/globe/GlobeView.h"
#include "base/BoundedJson.h"
#include "gis/document/GisDocument.h"
#include "gis/document/ProjectJson.h"
#include "gis/document/SlicedSnapshot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vesk::app::workbench {

namespace {

const QString projectFilter = QStringLiteral("VESK Dididovevov project (*.veskproj)");

double number(const QJsonObject &object, const char *key, double missing)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : missing;
}

// Why writing a file failed, in words that name the cause: the system's
// error `err` (an errno value) when there is one, else what the file says.
QString writeCause(int err, const QFileDevice &file)
{
    const auto text = [](const char *words) { return QCoreApplication::translate("GisWorkbench", words); };
    switch (err) {
    case ENOSPC: return text("the disk is full");
    case EDQUOT: return text("the disk quota is used up");
    case EACCES:
    case EPERM:
        return QCoreApplication::translate("GisWorkbench", "permission to write in %1 was denied")
            .arg(QDir::toNativeSeparators(QFileInfo(file.fileName()).absolutePath()));
    case EROFS: return text("the disk is read-only");
    case EFBIG: return text("the file would be larger than the disk allows");
    case EIO: return text("the disk reported an input/output error");
    case 0: break;
    default: return qt_error_string(err);
    }
    const QString own = file.errorString();
    return own.isEmpty() || own == QLatin1String("Unknown error") ? text("the file could not be written") : own;
}

// Opens `file` to write its temporary file. Only a regular file (or none)
// is replaced, also behind a symbolic link: a rename onto a device or a
// pipe would replace the device itself. False with `error` set otherwise.
bool openReplacing(QSaveFile &file, QString *error)
{
    const QString path = file.fileName();
    struct stat target {};
    if (::stat(QFile::encodeName(path).constData(), &target) == 0 && !S_ISREG(target.st_mode)) {
        *error = QCoreApplication::translate("GisWorkbench", "%1 is not a regular file").arg(QFileInfo(path).fileName());
        return false;
    }
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        *error = writeCause(errno, file);
        return false;
    }
    return true;
}

// Ends a write begun with openReplacing: flushes what is buffered and
// renames the temporary file into place. False with `error` naming the
// cause otherwise; the old file is then left as it was. `failedErrno` is
// the system's error of a write that already failed (0: none failed).
bool finishReplacing(QSaveFile &file, int failedErrno, QString *error)
{
    int err = failedErrno;
    if (err == 0) {
        errno = 0;
        if (file.flush()) {
            errno = 0;
            if (file.commit())
                return true;
        }
        err = errno;
    }
    *error = writeCause(err, file);
    file.cancelWriting();
    return false;
}

// Writes the whole text to a temporary file beside `path` and renames it
// into place, so a failed or interrupted save leaves the old file whole.
// Only a regular file (or none) is replaced (openReplacing).
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!openReplacing(file, error))
        return false;
    errno = 0;
    const bool written = file.write(bytes) == bytes.size();
    return finishReplacing(file, written ? 0 : (errno != 0 ? errno : EIO), error);
}

// Every layer "source" of a "gis" object made relative to `folder`.
QJsonObject withRelativeSources(QJsonObject gis, const QDir &folder)
{
    QJsonArray layers = gis.value(QLatin1String("layers")).toArray();
    for (qsizetype i = 0; i < layers.size(); ++i) {
        QJsonObject layer = layers.at(i).toObject();
        if (!layer.contains(QLatin1String("source")))
            continue;
        layer.insert(QStringLiteral("source"), folder.relativeFilePath(layer.value(QLatin1String("source")).toString()));
        layers.replace(i, layer);
    }
    gis.insert(QStringLiteral("layers"), layers);
    return gis;
}

// Writes the session from the snapshot to `path` as writeWhole does (a
// temporary file renamed into place), the text streamed to the file as it
// is encoded; runs on the worker. False with `error` set when a layer's
// features cannot be written or the file cannot be.
bool writeSession(const QString &path, const QJsonObject &envelope, const vesk::gis::document::DocumentSnapshot &document,
                  const std::vector<vesk::gis::document::UnavailableLayer> &unavailable, QString *error)
{
    QSaveFile file(path);
    if (!openReplacing(file, error))
        return false;
    constexpr std::size_t kBufferBytes = 4 << 20;
    std::string buffer;
    buffer.reserve(kBufferBytes + (1 << 20));
    bool failed = false;
    int failedErrno = 0;
    const auto flush = [&] {
        errno = 0;
        if (!failed && !buffer.empty() && file.write(buffer.data(), qint64(buffer.size())) != qint64(buffer.size())) {
            failed = true;
            failedErrno = errno != 0 ? errno : EIO;
        }
        buffer.clear();
        return !failed;
    };
    const vesk::gis::document::TextSink out = [&](std::string_view piece) {
        buffer += piece;
        return buffer.size() < kBufferBytes || flush();
    };
    const QDir folder = QFileInfo(path).absoluteDir();
    const auto relative = [&folder](QJsonObject &layer) {
        if (layer.contains(QLatin1String("source")))
            layer.insert(QStringLiteral("source"), folder.relativeFilePath(layer.value(QLatin1String("source")).toString()));
    };
    // {"gis":{…}, then the envelope's own members.
    const QByteArray rest = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    vesk::base::Status documentWritten;
    const bool written = out("{\"gis\":") &&
                         (documentWritten = vesk::gis::document::writeDocumentJson(document, relative, unavailable, out)).ok() &&
                         out(",") && out(std::string_view(rest.constData() + 1, std::size_t(rest.size() - 1))) && flush();
    const bool layerFailed = documentWritten.failed() && documentWritten.error() != vesk::gis::document::documentWritingStopped;
    if (layerFailed) {
        *error = QString::fromStdString(documentWritten.error());
        file.cancelWriting();
        return false;
    }
    return finishReplacing(file, written ? 0 : (failedErrno != 0 ? failedErrno : EIO), error);
}

// The parsed top-level object; none when the text is not JSON, nests deeper
// than JSON from outside may, or its top level is not an object.
std::optional<QJsonObject> parseObject(const QByteArray &bytes)
{
    if (!vesk::base::jsonNestingWithin(std::string_view(bytes.constData(), std::size_t(bytes.size()))))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

WorkbenchProjectFiles::WorkbenchProjectFiles(WorkbenchContext &context, vesk::gis::document::GisDocument &document)
    : WorkbenchPart(context, document)
{}

WorkbenchProjectFiles::~WorkbenchProjectFiles() = default;

void WorkbenchProjectFiles::logRefused(const QStringList &lines) const
{
    for (const QString &line : lines)
        log(line);
}

ProjectFileRead readProjectFile(const QString &path)
{
    ProjectFileRead result;
    const QString name = QFileInfo(path).fileName();
    // Non-blocking, so a FIFO without a writer cannot stop the open itself.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        result.error = qt_error_string(errno);
        return result;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        result.error = qt_error_string(errno);
        ::close(fd);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.error = QCoreApplication::translate("GisWorkbench", "%1 is not a regular file").arg(name);
        ::close(fd);
        return result;
    }
    result.regular = true;
    const auto tooLarge = [&] {
        result.error =
            QCoreApplication::translate("GisWorkbench", "%1 is larger than %2 MiB").arg(name).arg(kMaxProjectFileBytes >> 20);
        result.bytes.clear();
        ::close(fd);
        return result;
    };
    if (info.st_size > kMaxProjectFileBytes)
        return tooLarge();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    result.bytes.resize(qsizetype(info.st_size));
    qsizetype filled = 0;
    for (;;) {
        if (filled == result.bytes.size()) {
            // The file grew since it was measured: read on, within the limit.
            if (result.bytes.size() >= kMaxProjectFileBytes + 1)
                return tooLarge();
            result.bytes.resize(std::min<qsizetype>(result.bytes.size() + (1 << 20), kMaxProjectFileBytes + 1));
        }
        const ssize_t got = ::read(fd, result.bytes.data() + filled, std::size_t(result.bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.error = qt_error_string(errno);
            result.bytes.clear();
            ::close(fd);
            return result;
        }
        if (got == 0)
            break;
        filled += got;
    }
    ::close(fd);
    if (filled > kMaxProjectFileBytes)
        return tooLarge();
    result.bytes.truncate(filled);
    result.ok = true;
    return result;
}

QJsonObject WorkbenchProjectFiles::envelope() const
{
    QJsonObject json;
    json.insert(QStringLiteral("quorvaleProject"), 1);
    json.insert(QStringLiteral("saved"), m_ctx.utcNow().toString(Qt::ISODate));
    json.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("lat"), m_globe->latitude()},
                                                      {QStringLiteral("lon"), m_globe->longitude()},
                                                      {QStringLiteral("range"), m_globe->range()},
                                                      {QStringLiteral("heading"), m_globe->heading()},
                                                      {QStringLiteral("pitch"), m_globe->pitch()}});
    json.insert(QStringLiteral("basemap"), m_globe->basemapId());
    if (m_host.shellState)
        json.insert(QStringLiteral("shell"), m_host.shellState());
    json.insert(QStringLiteral("bookmarks"), bookmarksToJson(m_ctx.bookmarks));
    return json;
}

base::Result<QJsonObject> WorkbenchProjectFiles::checkedProjectJson(const QString &path)
{
    base::Result<QJsonObject> made = vesk::gis::document::documentJson(*m_document);
    if (!made.hasValue())
        return base::Result<QJsonObject>::notesOf(made);
    const std::optional<QJsonObject> &document = made.value();
    QJsonObject json = envelope();
    const QDir folder = QFileInfo(path).absoluteDir();
    // Terrain archives are named relative to the project when they lie in
    // its folder or below, so that the folder can be moved or handed on
    // whole; the basemap keeps its id as the globe names it.
    const auto recorded = [&folder](const QString &archive) {
        const QString relative = folder.relativeFilePath(QFileInfo(archive).absoluteFilePath());
        return relative.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(relative) ? archive : relative;
    };
    QJsonArray terrain;
    for (const QString &archive : m_globe->terrainArchivePaths())
        terrain.append(recorded(archive));
    if (!terrain.isEmpty())
        json.insert(QStringLiteral("terrainArchives"), terrain);
    json.insert(QStringLiteral("gis"), withRelativeSources(*document, folder));
    return base::Result<QJsonObject>::success(std::move(json));
}

QJsonObject WorkbenchProjectFiles::projectJson(const QString &path) { return checkedProjectJson(path).valueOrDefault(); }

bool WorkbenchProjectFiles::saveProject(const QString &path)
{
    QString error;
    // Every layer must be writable before the old file is replaced: a layer
    // stored as an empty text would be gone at the next opening.
    const base::Result<QJsonObject> json = checkedProjectJson(path);
    if (!json.ok()) {
        status(tr("The project could not be saved: %1").arg(QString::fromStdString(json.error())));
        return false;
    }
    if (!writeWhole(path, QJsonDocument(*json.value()).toJson(QJsonDocument::Indented), &error)) {
        status(tr("The project could not be saved: %1").arg(error));
        return false;
    }
    m_projectPath = path;
    emit projectChanged(path);
    status(tr("Saved %1").arg(QFileInfo(path).fileName()));
    return true;
}

bool WorkbenchProjectFiles::openProject(const QString &path)
{
    const ProjectFileRead read = readProjectFile(path);
    if (!read.ok) {
        status(tr("The project could not be opened: %1").arg(read.error));
        return false;
    }
    const QJsonObject json = parseObject(read.bytes).value_or(QJsonObject());
    if (!json.contains(QLatin1String("quorvaleProject"))) {
        status(tr("%1 is not a VESK Dididovevov project.").arg(QFileInfo(path).fileName()));
        return false;
    }
    m_reopenProblems.clear();
    m_openingProject = true;
    applyProject(json, QFileInfo(path).absolutePath());
    m_openingProject = false;
    m_projectPath = path;
    emit projectChanged(path);
    status(tr("Opened %1").arg(QFileInfo(path).fileName()));
    // What could not be brought back is said last, so that it stays on the
    // status line.
    const QStringList problems = std::exchange(m_reopenProblems, {});
    for (const QString &problem : problems)
        status(problem);
    return true;
}

void WorkbenchProjectFiles::chooseBasemap(const QString &id, const QString &folder)
{
    const QString saved = vesk::app::globe::archivePathOfId(id);
    if (saved.isEmpty() || m_globe->archiveInfo(id)) {
        m_globe->setBasemap(id);
        return;
    }
    // An offline map: opened first, then chosen. When it cannot be, the map
    // keeps the basemap it has and the rest of the project is read as usual.
    const QString shown = QDir::toNativeSeparators(saved);
    const QString path = vesk::app::globe::locateSavedArchive(saved, folder);
    if (path.isEmpty()) {
        m_reopenProblems << tr("The map archive %1 that the project shows was not found; the map keeps its "
                               "current basemap.")
                                .arg(shown);
        return;
    }
    if (m_globe->archiveInfo(QStringLiteral("archive:") + path)) {
        m_globe->setBasemap(QStringLiteral("archive:") + path);
        return;
    }
    QStringList reasons;
    const QMetaObject::Connection said =
        connect(m_globe, &vesk::app::globe::GlobeView::message, this, [&reasons](const QString &line) { reasons << line; });
    const bool opened = m_host.openMapArchive ? m_host.openMapArchive(path) : m_globe->openMapArchive(path, true).has_value();
    disconnect(said);
    if (!opened)
        m_reopenProblems << (reasons.isEmpty()
                                 ? tr("The map archive %1 that the project shows could not be opened; the map keeps "
                                      "its current basemap.")
                                       .arg(shown)
                                 : tr("The map archive %1 that the project shows could not be opened (%2); the map "
                                      "keeps its current basemap.")
                                       .arg(shown, reasons.join(QStringLiteral("; "))));
}

void WorkbenchProjectFiles::openTerrainArchives(const QJsonArray &saved, const QString &folder)
{
    const QStringList open = m_globe->terrainArchivePaths();
    for (const QJsonValue &entry : saved) {
        const QString archive = entry.toString();
        if (archive.isEmpty())
            continue;
        const QString path = vesk::app::globe::locateSavedArchive(archive, folder);
        const QString shown = QDir::toNativeSeparators(QDir(folder).absoluteFilePath(archive));
        if (path.isEmpty()) {
            m_reopenProblems << tr("The terrain archive %1 that the project uses was not found; the map is drawn "
                                   "without its heights.")
                                    .arg(shown);
            continue;
        }
        const QString absolute = QFileInfo(path).absoluteFilePath();
        if (open.contains(path) || open.contains(absolute))
            continue;
        const bool opened =
            m_host.openTerrainArchive ? m_host.openTerrainArchive(absolute) : m_globe->openTerrainArchive(absolute).has_value();
        if (!opened)
            m_reopenProblems << tr("The terrain archive %1 that the project uses could not be opened; the map is "
                                   "drawn without its heights.")
                                    .arg(shown);
    }
}

void WorkbenchProjectFiles::applyProject(const QJsonObject &json, const QString &folder)
{
    m_document->clear();
    m_unavailableLayers.clear(); // the work is replaced, the session's missing layers with it
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QStringList refused = m_document->fromJson(json.value(QLatin1String("gis")).toObject(), folder);
    QApplication::restoreOverrideCursor();
    logRefused(refused);

    if (json.contains(QLatin1String("bookmarks"))) {
        m_ctx.bookmarks = bookmarksFromJson(json.value(QLatin1String("bookmarks")).toArray());
        m_ctx.rebuildBookmarks();
    }
    const QString basemap = json.value(QLatin1String("basemap")).toString();
    if (!basemap.isEmpty())
        chooseBasemap(basemap, folder);
    openTerrainArchives(json.value(QLatin1String("terrainArchives")).toArray(), folder);
    if (m_host.applyShellState && json.contains(QLatin1String("shell")))
        m_host.applyShellState(json.value(QLatin1String("shell")).toObject());
    const QJsonObject camera = json.value(QLatin1String("camera")).toObject();
    if (!camera.isEmpty()) {
        m_globe->setView(number(camera, "lat", 0.0), number(camera, "lon", 0.0), number(camera, "range", 12000.0),
                         number(camera, "heading", 0.0), number(camera, "pitch", -90.0));
    }
    if (!m_openingProject) {
        const QStringList problems = std::exchange(m_reopenProblems, {});
        for (const QString &problem : problems)
            status(problem);
    }
}

QString WorkbenchProjectFiles::sessionPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("session.veskproj"));
}

void WorkbenchProjectFiles::saveSession()
{
    if (sessionSaveRunning())
        return;
    if (m_sessionSave.valid())
        m_sessionSave.get();
    m_sessionSavePath = sessionPath();
    m_sessionEnvelope = envelope();
    m_sessionEnvelope.remove(QStringLiteral("camera"));
    m_sessionEnvelope.remove(QStringLiteral("basemap"));
    m_sessionEnvelope.insert(QStringLiteral("project"), m_projectPath);
    m_sessionUnavailable = m_unavailableLayers;
    m_sessionSnapshot = std::make_unique<vesk::gis::document::SlicedSnapshot>(*m_document);
    continueSnapshot();
}

namespace {
// The GUI thread's share of one turn while the session's snapshot is copied.
constexpr std::chrono::milliseconds kSnapshotSlice{8};
// The close's wait copies in longer slices, answering between them.
constexpr std::chrono::milliseconds kWaitSlice{100};
} // namespace

void WorkbenchProjectFiles::continueSnapshot()
{
    if (!m_sessionSnapshot)
        return; // finished meanwhile by a wait
    if (!m_sessionSnapshot->step(kSnapshotSlice)) {
        QTimer::singleShot(0, this, &WorkbenchProjectFiles::continueSnapshot);
        return;
    }
    startSessionWrite();
}

void WorkbenchProjectFiles::startSessionWrite()
{
    vesk::gis::document::DocumentSnapshot document = m_sessionSnapshot->take();
    std::vector<std::vector<vesk::gis::Feature>> discarded = m_sessionSnapshot->takeDiscarded();
    m_sessionSnapshot.reset();
    // The encoding and the writing run on the worker, from the copies alone;
    // the copies given up on the way are freed there too.
    m_sessionSave = std::async(std::launch::async, [this, path = m_sessionSavePath, json = std::move(m_sessionEnvelope),
                                                    document = std::move(document), unavailable = std::move(m_sessionUnavailable),
                                                    discarded = std::move(discarded)]() mutable {
        discarded.clear();
        QString error;
        if (writeSession(path, json, document, unavailable, &error))
            return true;
        const QString line = tr("The session could not be saved: %1").arg(error);
        qWarning("%s", qUtf8Printable(line));
        QMetaObject::invokeMethod(
            this, [this, line] { log(line); }, Qt::QueuedConnection);
        return false;
    });
    m_sessionEnvelope = QJsonObject();
    m_sessionUnavailable.clear();
}

bool WorkbenchProjectFiles::sessionSaveRunning() const
{
    return m_sessionSnapshot ||
           (m_sessionSave.valid() && m_sessionSave.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
}

bool WorkbenchProjectFiles::waitForSessionSave(const std::function<void()> &whileWaiting)
{
    if (m_sessionSnapshot) {
        while (!m_sessionSnapshot->step(kWaitSlice)) {
            if (whileWaiting)
                whileWaiting();
        }
        startSessionWrite();
    }
    if (!m_sessionSave.valid())
        return true;
    while (m_sessionSave.wait_for(kWaitSlice) != std::future_status::ready) {
        if (whileWaiting)
            whileWaiting();
    }
    return m_sessionSave.get();
}

void WorkbenchProjectFiles::restoreSession()
{
    const QString path = sessionPath();
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return;
    const ProjectFileRead read = readProjectFile(path);
    std::optional<QJsonObject> json;
    if (read.ok)
        json = parseObject(read.bytes);
    if (!json || !json->contains(QLatin1String("quorvaleProject"))) {
        if (!read.regular) {
            qWarning("%s", qUtf8Printable(tr("The project could not be opened: %1").arg(read.error)));
            // A link or a pipe in the session's place holds nothing to keep:
            // the link or node itself goes (never what it points at), so the
            // next save writes a regular file. A folder stays.
            const QFileInfo entry(path);
            if (entry.isSymLink() || (!entry.isDir() && entry.exists()))
                ::unlink(QFile::encodeName(path).constData());
            return;
        }
        // Kept for the user, once; the next save would otherwise replace it.
        const QString aside = path + QStringLiteral(".damaged");
        const bool moved = std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0;
        const QString reason = read.ok ? tr("it is not a readable session") : read.error;
        if (moved)
            qWarning("%s", qUtf8Printable(tr("The session %1 could not be read (%2); it was moved to %3 and the "
                                             "program starts without it.")
                                              .arg(path, reason, aside)));
        else
            qWarning(
                "%s",
                qUtf8Printable(
                    tr("The session %1 could not be read (%2) nor moved aside: %3").arg(path, reason, qt_error_string(errno))));
        return;
    }
    std::vector<vesk::gis::document::UnavailableLayer> unavailable;
    logRefused(m_document->fromJson(json->value(QLatin1String("gis")).toObject(), QFileInfo(path).absolutePath(), &unavailable));
    m_unavailableLayers = std::move(unavailable);
    m_projectPath = json->value(QLatin1String("project")).toString();
    if (!m_projectPath.isEmpty())
        emit projectChanged(m_projectPath);
}

void WorkbenchProjectFiles::openProjectFromDialog()
{
    const QString path = m_ctx.dialogs().openFileName(m_dialogParent, tr("Open Project"), QDir::homePath(),
                                                      projectFilter + QStringLiteral(";;All files (*)"));
    if (!path.isEmpty())
        openProject(path);
}

void WorkbenchProjectFiles::saveCurrentProject()
{
    if (m_projectPath.isEmpty())
        saveProjectAs();
    else
        saveProject(m_projectPath);
}

void WorkbenchProjectFiles::saveProjectAs()
{
    const QString start = m_projectPath.isEmpty() ? QDir::home().filePath(QStringLiteral("Untitled.veskproj")) : m_projectPath;
    const QString path = m_ctx.dialogs().saveFileName(m_dialogParent, tr("Save Project"), start, projectFilter);
    if (!path.isEmpty())
        saveProject(path);
}

void WorkbenchProjectFiles::newProject()
{
    if (!m_document->layers().empty() &&
        !m_ctx.dialogs().askYesNo(m_dialogParent, tr("New Project"),
                                  tr("Close the layers in this project? Files on disk are not changed.")))
        return;
    m_document->clear();
    m_unavailableLayers.clear();
    m_ctx.parts.drawing->resetGraphics();
    m_projectPath.clear();
    emit projectChanged(QString());
}

} // namespace vesk::app::workbench
