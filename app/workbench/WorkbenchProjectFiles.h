#pragma once

// Project and session files of the GIS workbench: the current project
// file, the session save (its snapshot copied in slices between turns of
// the event loop, then encoded and written on a worker), and the session
// layers whose data file was missing at start.

#include "base/Result.h"
#include "app/workbench/WorkbenchPart.h"
#include "gis/document/GisDocumentFwd.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::app::workbench {

// The largest project or session file that is read: far above real work (a
// million points make about 190 MB, three million about 620 MB) and far below
// what would exhaust memory while parsing.
constexpr std::int64_t kMaxProjectFileBytes = std::int64_t(1) << 30;

// A whole project or session file, read only when it is a regular file of at
// most kMaxProjectFileBytes (a FIFO, a device or a folder would block or
// never end). On failure `error` is the reason as the user is told it and
// `regular` says whether the path is a regular file at all.
struct ProjectFileRead {
    bool ok = false;
    bool regular = false;
    QByteArray bytes;
    QString error;
};
ProjectFileRead readProjectFile(const QString &path);

class WorkbenchProjectFiles : public WorkbenchPart {
    Q_OBJECT
public:
    // Out of line: the members own types this header only names.
    WorkbenchProjectFiles(WorkbenchContext &context, vesk::gis::document::GisDocument &document);
    ~WorkbenchProjectFiles() override;

    const QString &projectPath() const { return m_projectPath; }
    // The project object for a file about to be written at `path`; empty
    // when a layer's features cannot be written (saving it would lose them).
    QJsonObject projectJson(const QString &path);
    bool saveProject(const QString &path);
    bool openProject(const QString &path);
    // Replaces the work with a project's content; relative sources are read
    // against `folder`.
    void applyProject(const QJsonObject &json, const QString &folder);
    static QString sessionPath();
    // Starts a session save unless one is running: the document is copied
    // in slices of a few milliseconds between turns of the event loop, then
    // encoded and written on a worker (a temporary file renamed into place).
    void saveSession();
    // Finishes the save under way on this thread, calling `whileWaiting`
    // about every 100 ms, and tells whether it was written (true when none
    // ran). The window's close waits here.
    bool waitForSessionSave(const std::function<void()> &whileWaiting = {});
    bool sessionSaveRunning() const;
    void restoreSession();
    void openProjectFromDialog();
    void saveCurrentProject();
    void saveProjectAs();
    void newProject();

signals:
    // After a project is opened, saved under a new name or replaced by a
    // new one; the path is empty for a new project.
    void projectChanged(const QString &path);

private:
    base::Result<QJsonObject> checkedProjectJson(const QString &path);
    QJsonObject envelope() const;
    void logRefused(const QStringList &lines) const;
    // Switches to the basemap a project names; an offline map archive is
    // opened first (from `folder` when it lies there under a relative name).
    void chooseBasemap(const QString &id, const QString &folder);
    // Opens the terrain archives a project names that are not on the globe
    // yet; a missing one is named among the problems.
    void openTerrainArchives(const QJsonArray &saved, const QString &folder);
    void continueSnapshot();
    void startSessionWrite();

    QString m_projectPath;
    // What a project being opened could not bring back, said after it opened.
    QStringList m_reopenProblems;
    bool m_openingProject = false;
    // Session layers whose data file was missing at start, as they were read.
    std::vector<vesk::gis::document::UnavailableLayer> m_unavailableLayers;
    std::future<bool> m_sessionSave;
    // The session save while its snapshot is copied: the snapshot so far and
    // what goes around it.
    std::unique_ptr<vesk::gis::document::SlicedSnapshot> m_sessionSnapshot;
    QString m_sessionSavePath;
    QJsonObject m_sessionEnvelope;
    std::vector<vesk::gis::document::UnavailableLayer> m_sessionUnavailable;
};

} // namespace vesk::app::workbench
