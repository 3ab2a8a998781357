#pragma once

// The way the command line and picture mode reach the window: each option
// goes to the part of the window that owns it (the workbench, the globe,
// a pane's owner), or to the window for what only the window can do
// (panes, tabs, menus, the picture).

#include "app/shell/CommandLine.h"
#include "app/shell/PictureMode.h"

namespace vesk::app::mainwindow {

class MainWindow;

class WindowCommands final : public vesk::app::shell::OptionTarget, public vesk::app::shell::ShotWindow {
public:
    // `window` outlives the router.
    explicit WindowCommands(MainWindow &window) : m_window(window) {}

    // OptionTarget
    void openProject(const QString &file) override;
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
    bool startDownloadArea(const QString &box, const QString &zoomRange, const QString &basemap,
                           const QString &terrain, const QString &folder) override;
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
    MainWindow &m_window;
};

} // namespace vesk::app::mainwindow
