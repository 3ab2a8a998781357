#pragma once

// The side-panel page that saves a piece of the map for use without a
// connection: a box, a basemap and zoom range, terrain, address points, a
// name and folder; then the map archive, the terrain archive and the
// address points, one after the other. Ready-made region packages are
// offered at the top of the page.
//
// Construction: the main window fills a DownloadAreaHooks record (any
// member may stay empty) and creates one pane with it, without a parent;
// it calls refresh() when a command opens the page or the globe's basemap
// changes, and connects the globe's view changes to followView().

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "offline/AreaDownloader.h"
#include "offline/PackageCatalog.h"
#include "offline/ui/OfflineDialogs.h"
#include "gis/document/LiveHooks.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace vesk::offline::ui {

// The log and status lines come from the shared messages record (the page
// sends no notifications).
struct DownloadAreaHooks : vesk::gis::document::MessageHooks {
    std::function<std::optional<vesk::offline::GroundBox>()> viewBox;
    std::function<void(std::function<void(const vesk::offline::GroundBox &)> done)> drawBox;
    std::function<void(const std::optional<vesk::offline::GroundBox> &)> showBox;
    std::function<QString()> basemapId;
    std::function<int()> viewZoom;
    std::function<void(const QString &path, bool terrain)> openSaved;
    std::function<int(const vesk::offline::GroundBox &)> addressTileCount;
    std::function<void(const vesk::offline::GroundBox &, std::function<void(int done, int total)> progress,
                       std::function<void(int saved, int total, const QString &error)> finished)>
        saveAddresses;
    std::function<void()> cancelAddresses;
    // Writes one of the page's settings (its folder, its address choice);
    // when empty the page writes them to QSettings itself.
    std::function<void(const QString &key, const QVariant &value)> storeSetting;
};

// A thin progress bar, hidden until a run shows it, and the plain-text
// status line under it.
struct ProgressLines {
    QProgressBar *bar = nullptr;
    QLabel *status = nullptr;
};

class DownloadAreaPane : public QWidget {
    Q_OBJECT
public:
    explicit DownloadAreaPane(DownloadAreaHooks hooks, QWidget *parent = nullptr);
    ~DownloadAreaPane() override;

    // The questions the page asks (tests answer them).
    void setDialogs(OfflineDialogs dialogs) { m_dialogs = std::move(dialogs); }

    void refresh();
    bool isBusy() const;
    bool startDownload(bool confirm);
    void useBox(const vesk::offline::GroundBox &box);
    void selectBasemap(const QString &id);
    void setZooms(int from, int to);
    void setTerrain(bool on, int lastZoom);
    void setFolder(const QString &path);
    void setAddresses(bool on);

    qint64 mapTiles() const;
    qint64 terrainTiles() const;
    qint64 addressTiles() const;
    // A new archive's path in the pane's folder.
    QString archivePath(const QString &name) const;

    // The ready-made regions section.
    void listPackages();
    void showPackages(const QList<vesk::offline::MapPackage> &list);
    void downloadPackage(int index);
    void setPackageBusy(bool busy);

public slots:
    void followView();

signals:
    void allDone(bool ok);

protected:
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildLayout();
    void connectSignals();
    void fillBasemaps();
    void updateSummary();
    // Removes the temporary archives that killed downloads left in the
    // save folder (the log says how many).
    void removeUnfinishedDownloads();
    void updateFolderLabel();
    void store(const QString &key, const QVariant &value);
    void setBox(const std::optional<vesk::offline::GroundBox> &box);
    void boxFromView();
    void basemapChanged();
    void runNextJob();
    void showJobProgress(qint64 done, qint64 total, qint64 bytes);
    void jobFinished(const vesk::offline::DownloadOutcome &outcome);
    void jobFailed(const QString &reason);
    void startAddresses();
    void cancelDownload();
    void setRunning(bool running);
    QString currentBasemapId() const;

    DownloadAreaHooks hooks;
    vesk::offline::AreaDownloader *downloader = nullptr;
    vesk::offline::PackageCatalog *catalog = nullptr;
    std::optional<vesk::offline::GroundBox> box;
    std::vector<vesk::offline::DownloadJob> jobs;
    bool anyFailed = false;
    QLabel *areaLabel = nullptr;
    QComboBox *basemapBox = nullptr;
    QSpinBox *fromZoom = nullptr;
    QSpinBox *toZoom = nullptr;
    QCheckBox *terrainCheck = nullptr;
    QSpinBox *terrainZoom = nullptr;
    QCheckBox *addressCheck = nullptr;
    bool addressesRunning = false;
    bool addressesPending = false;
    QLineEdit *nameEdit = nullptr;
    QLabel *folderLabel = nullptr;
    QString folder;
    QLabel *estimateLabel = nullptr;
    QPushButton *downloadButton = nullptr;
    QPushButton *cancelButton = nullptr;
    ProgressLines runLines;
    QVBoxLayout *packageList = nullptr;
    ProgressLines packageLines;
    QPushButton *packageCancel = nullptr;
    QList<vesk::offline::MapPackage> packages;
    bool packagesAsked = false;
    bool nameEdited = false;
    bool followingView = true;
    OfflineDialogs m_dialogs;
    // Raised by every cancel, so an address result of a cancelled run is dropped.
    quint64 m_addressRun = 0;
};

} // namespace vesk::offline::ui
