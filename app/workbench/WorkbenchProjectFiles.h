#pragma once

// Project and session files of the GIS workbench: the current project
// file, the session write running on its worker, and the session layers
// whose data file was missing at start.

#include "base/Result.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <future>
#include <optional>
#include <vector>

class QWidget;

namespace vesk::gis::document { class GisDocument; }
namespace vesk::gis::document { struct UnavailableLayer; }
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
    void saveSession();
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

    GisWorkbench &m_bench;
    const WorkbenchHost &m_host;
    vesk::gis::document::GisDocument *m_document = nullptr;
    vesk::app::globe::GlobeView *m_globe = nullptr;
    QWidget *m_dialogParent = nullptr;
    QString m_projectPath;
    // Session layers whose data file was missing at start, as they were read.
    std::vector<vesk::gis::document::UnavailableLayer> m_unavailableLayers;
    std::future<bool> m_sessionSave;
};

} // namespace vesk::app::workbench
