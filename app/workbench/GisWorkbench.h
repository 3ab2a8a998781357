#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

#include "app/workbench/Bookmark.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchHost.h"
#include "map/engine/facade/MapFacade.h"

class QMenu;
class QWidget;

namespace vesk::app {

class GisDocument;
class GisMap;
class GlobeView;

// The controller of the window's GIS side: owns the GIS document and its
// mirror on the globe, keeps the bookmarks and the current project file,
// and reads and writes project and session files.
class GisWorkbench : public QObject {
    Q_OBJECT
public:
    // The globe and the dialog parent must outlive the workbench.
    GisWorkbench(GlobeView *globe, QWidget *dialogParent, WorkbenchHost host, QObject *parent = nullptr);
    ~GisWorkbench() override;

    GisDocument *document() const { return m_document; }
    GisMap *gisMap() const { return m_gisMap; }
    QMenu *bookmarksMenu() const { return m_bookmarksMenu; }
    const QString &projectPath() const { return m_projectPath; }
    // Replaces the dialogs the workbench asks its questions with.
    void setDialogs(std::unique_ptr<WorkbenchDialogs> dialogs);

    // The project object for a file about to be written at `path`.
    QJsonObject projectJson(const QString &path);
    bool saveProject(const QString &path);
    bool openProject(const QString &path);
    // Replaces the work with a project's content; relative sources are read
    // against `folder`.
    void applyProject(const QJsonObject &json, const QString &folder);

    // "session.veskproj" in the per-user application data folder.
    static QString sessionPath();
    void saveSession();
    void restoreSession();

    QJsonArray bookmarksJson() const;
    // Replaces every bookmark; stores and shows nothing.
    void setBookmarks(const QJsonArray &array);
    // Stores the bookmarks in the settings and rebuilds the Bookmarks menu.
    void rebuildBookmarks();
    void storeBookmarks() { rebuildBookmarks(); }

    // The project commands.
    void openProjectFromDialog();
    void saveCurrentProject();
    void saveProjectAs();
    void newProject();

signals:
    void projectChanged(const QString &path);

private:
    void status(const QString &text) const;
    void log(const QString &text) const;
    void logRefused(const QStringList &lines) const;

    GlobeView *m_globe = nullptr;
    QWidget *m_dialogParent = nullptr;
    WorkbenchHost m_host;
    GisDocument *m_document = nullptr;
    GisMap *m_gisMap = nullptr;
    QMenu *m_bookmarksMenu = nullptr;
    QString m_projectPath;
    std::vector<Bookmark> m_bookmarks;
    std::vector<vesk::map::Graphic> m_graphics;
    std::unique_ptr<WorkbenchDialogs> m_dialogs;
};

} // namespace vesk::app
