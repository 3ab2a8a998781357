#pragma once

// The way the command line and picture mode reach the program: each option
// goes to the owner that does its work (the workbench, the globe's
// commands, the archive sources, the panes' owners), and to the window
// only for what the window itself holds (panes, tabs, menus, the picture).

#include "app/shell/CommandLine.h"
#include "app/shell/PictureMode.h"

#include <QPixmap>
#include <QPointer>

#include <functional>

namespace vesk::app::mainwindow {

class ArchiveSources;
class GlobeCommands;

// What the router hands its options to. `globe` and `archives` are set and
// outlive the router; every function may be left empty, and an option whose
// owner is missing is refused with a warning.
struct CommandRoutes {
    GlobeCommands *globe = nullptr;
    ArchiveSources *archives = nullptr;
    // The workbench: projects, data files, imagery sources, styles, legend.
    std::function<void(const QString &file)> openProject;
    std::function<void(const QString &file)> addDataFile;
    std::function<void(const QString &address)> addImagerySource;
    std::function<void(const QString &spec)> styleActiveLayer;
    std::function<void(bool on)> showLegend;
    // Runs the call once the data files given so far are read and their
    // layers added (at once when none is being read), so what comes after a
    // file (a style, the legend, a tool, the view) acts after its layers.
    std::function<void(std::function<void()> call)> afterDataReads;
    // The user's 3D tilesets; false when the source cannot be one.
    std::function<bool(const QString &uri, const QString &token)> addTileset;
    // The owners of the plugins, the UAS link, the team server, the TAK
    // link, the offline download and the receiver.
    std::function<void(const QString &path)> installPlugin;
    std::function<void(const QString &link)> connectUas;
    std::function<void(const QString &address, const QString &user, const QString &password, const QString &fingerprint)>
        signInToServer;
    std::function<void(const QString &url)> connectTak;
    std::function<void(bool on)> setDownloadAddresses;
    std::function<bool(const QString &box, const QString &zoomRange, const QString &basemap, const QString &terrain,
                       const QString &folder)>
        startDownloadArea;
    std::function<bool()> isDownloadRunning;
    std::function<bool()> downloadFailed;
    std::function<void(const QString &file)> replayNmea;
    std::function<void(const QString &port, int baud)> connectReceiver;
    // The window's own ribbon tabs, panes, overlay switches, night mode,
    // tool pages and links.
    std::function<bool(const QString &name)> showTab;
    std::function<bool(const QString &name)> showPane;
    std::function<bool(const QString &name, bool on)> setOverlay;
    std::function<void(const QString &mode)> setNightMode;
    std::function<void(const QString &id, bool run)> openTool;
    std::function<bool(const QString &link)> openLink;
    // The status line's text, said on the standard error when an archive
    // named on the command line does not open.
    std::function<QString()> statusText;
    // Picture mode.
    std::function<bool()> isMapSettled;
    std::function<QPixmap()> grabWindow;
    std::function<QString(const QString &text)> addressAtText;
    std::function<bool(const QString &path)> printLayoutTo;
    // What `later` calls run under: none run once it is gone.
    QPointer<QObject> context;
};

class WindowCommands final : public vesk::app::shell::OptionTarget, public vesk::app::shell::ShotWindow {
public:
    // Throws std::invalid_argument without the globe's commands or the
    // archive sources.
    explicit WindowCommands(CommandRoutes routes);

    // OptionTarget
    void openProject(const QString &file) override;
    // "imagery:" and an address: an imagery source; a ".veskplugin"
    // package: the plugins; anything else: a data file.
    void openData(const QString &file) override;
    void symboliseLastLayer(const QString &spec) override;
    void showRibbonTab(const QString &name) override;
    void connectUas(const QString &link) override;
    void setNightMode(const QString &mode) override;
    void showLegend(bool on) override;
    void openTool(const QString &id, bool run) override;
    void setBasemapById(const QString &id) override;
    void openTerrainArchive(const QString &file) override;
    bool addTileset(const QString &uri, const QString &accessToken) override;
    void openMapArchive(const QString &file) override;
    void goToText(const QString &text) override;
    void openLink(const QString &link) override;
    void installPluginFile(const QString &path) override;
    void setCameraRangePitch(std::optional<double> range, std::optional<double> pitch) override;
    void setOverlayByName(const QString &key, bool on) override;
    void signInToServer(const QString &address, const QString &user, const QString &password,
                        const QString &fingerprint) override;
    void showPaneByName(const QString &name) override;
    void viewshedFromText(const QString &text) override;
    void profileFromText(const QString &points) override;
    void measureFromText(const QString &text) override;
    void inspectText(const QString &text) override;
    void connectTak(const QString &url) override;
    void setDownloadAddresses(bool on) override;
    bool startDownloadArea(const QString &box, const QString &zoomRange, const QString &basemap, const QString &terrain,
                           const QString &folder) override;
    void replayNmea(const QString &file) override;
    void connectReceiver(const QString &port, int baud) override;
    void later(int ms, std::function<void()> call) override;

    // ShotWindow
    bool isMapSettled() override;
    bool isDownloadRunning() override;
    bool downloadFailed() override;
    QPixmap grabWindow() override;
    QString addressAtText(const QString &text) override;
    bool printLayoutTo(const QString &path) override;

private:
    void afterReads(std::function<void()> call);

    CommandRoutes m_routes;
};

} // namespace vesk::app::mainwindow
