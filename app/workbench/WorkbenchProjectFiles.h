#pragma once

// Project and session files of the GIS workbench: the current project
// file, the session save (its snapshot copied in slices between turns of
// the event loop, then encoded and written on a worker), and the session
// layers whose data file was missing at start.

#include "base/Result.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace vesk::gis::document { class GisDocument; }
namespace vesk::gis::document { struct UnavailableLayer; }
namespace vesk::gis::document { class SlicedSnapshot; }
namespace vesk::app::globe { class GlobeView; }
namespace vesk::app::workbench {

class GisWorkbench;
struct WorkbenchHost;

class WorkbenchProjectFiles : public QObject {
    Q_OBJECT
public:
    WorkbenchProjectFiles(GisWorkbench &bench, const WorkbenchHost &host, vesk::gis::document::GisDocument &document);
    ~WorkbenchProjectFiles() override;

    const QString &projectPath() const { return m_projectPath; }
    QJsonObject projectJson(const QString &path);
    bool saveProject(const QString &path);
    bool openProject(const QString &path);
    void applyProject(const QJsonObject &json, const QString &folder);
    static QString sessionPath();
    // Starts a session save unless one is running: the document is copied
    // in slices of a few milliseconds between turns of the event loop, then
    // encoded and written on a worker (a temporary file renamed into place).
    void saveSession();
    // Finishes the save under way on this thread, calling `whileWaiting`
    // about every 100 ms, and tells whether it was written (true when none
    // ran). The window's close waits here.
    bool waitForSessionSave(const std::function<void()> &whileWaiting);
    bool sessionSaveRunning() const;
    void restoreSession();
    void openProjectFromDialog();
    void saveCurrentProject();
    void saveProjectAs();
    void newProject();

private:
    base::Result<QJsonObject> checkedProjectJson(const QString &path);
    QJsonObject envelope() const;
    void status(const QString &text) const;
    void log(const QString &text) const;
    void logRefused(const QStringList &lines) const;
    // Switches to the basemap a project names; an offline map archive is
    // opened first (from `folder` when it lies there under a relative name).
    void chooseBasemap(const QString &id, const QString &folder);
    void continueSnapshot();
    void startSessionWrite();

    GisWorkbench &m_bench;
    const WorkbenchHost &m_host;
    vesk::gis::document::GisDocument *m_document = nullptr;
    vesk::app::globe::GlobeView *m_globe = nullptr;
    QWidget *m_dialogParent = nullptr;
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
