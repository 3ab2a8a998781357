#pragma once

#include "app/shell/CommandLine.h"
#include "app/shell/PictureMode.h"

#include <QHash>
#include <QMainWindow>
#include <QTimer>

class QAction;
class QDockWidget;
class QLabel;
class QPlainTextEdit;

namespace vesk::app {

class GisWorkbench;
class GlobeView;
class Updater;

// The main window: the globe in the middle, the log pane and the status line,
// and the operations the command line and the rest of the program call.
class MainWindow : public QMainWindow, public OptionTarget, public ShotWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // While false nothing of the window writes settings, layout, view or session.
    bool keepSettings = true;

    GlobeView *globe() const { return m_globe; }
    GisWorkbench *workbench() const { return m_workbench; }

    void setShotMode(bool on);
    bool shotMode() const { return m_shotMode; }
    void restoreShell();
    bool startsMaximized() const;
    void offerSignIn();
    void startUpdater();
    // Moves the globe over the user's area from the start-location lookup.
    void openNearUser();
    void saveState();
    void setStatus(const QString &message);
    // Adds a terrarium archive to the terrain and logs it; false (the globe
    // has said why) when it cannot be used.
    bool openTerrainArchiveFile(const QString &path);
    // Opens a PMTiles or MBTiles map archive as the basemap; false (the globe
    // has said why) when it cannot be used.
    bool openMapArchiveFile(const QString &path);
    // Reads coordinate text and flies there; false with a status message when
    // it is no coordinate, false silently when it is blank.
    bool goToCoordinate(const QString &text);
    void log(const QString &text);
    QString statusText() const;
    QStringList logLines() const;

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
    void addTileset(const QString &uri, const QString &accessToken) override;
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
    QPixmap grabWindow() override;
    QString addressAtText(const QString &text) override;
    bool printLayoutTo(const QString &path) override;

    QString nightMode() const { return m_nightMode; }
    bool cameraSetFromOutside() const { return m_cameraSetFromOutside; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildProjectActions();
    void buildOverlayActions();
    void notBuilt(const QString &what);

    GlobeView *m_globe = nullptr;
    GisWorkbench *m_workbench = nullptr;
    QPlainTextEdit *m_logPane = nullptr;
    QDockWidget *m_logDock = nullptr;
    QLabel *m_statusLabel = nullptr;
    QTimer m_statusTimer;
    Updater *m_updater = nullptr;
    QHash<QString, QAction *> m_overlayActions;
    QHash<QString, quint64> m_overlayLayers;
    QString m_nightMode = QStringLiteral("off");
    bool m_shotMode = false;
    bool m_cameraSetFromOutside = false;
    bool m_restoredShell = false;
};

} // namespace vesk::app
