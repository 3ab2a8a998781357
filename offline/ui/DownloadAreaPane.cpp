/*
 * Builds the pane that plans and runs offline downloads. It holds two separate flows: ready-made
 * regions through the package catalogue, and the user's own box through the area downloader.
 * Changes to the box, zooms, basemap or check boxes end in updateSummary, which recounts tiles and
 * decides whether Download is enabled. startDownload turns the plan into a queue, and runNextJob
 * works through it one job at a time, then saves addresses if asked, then emits allDone. isBusy
 * ties these steps together, so flags must be cleared before setRunning(false). The hooks link the
 * pane to the map and the settings.
 */
#include "offline/ui/DownloadAreaPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

#include "ui/kit/CaptionRow.h"
#include "ui/kit/ChoiceBox.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "ui/kit/PaneColumn.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "offline/OfflinePlan.h"

namespace vesk::offline::ui {

namespace {

// The constructor reads both keys through QSettings, while store() may write them through a hook.
// A choice lasts only if that hook writes to the same settings.
const char kFolderKey[] = "offline/downloadFolder";
const char kAddressesKey[] = "download/addresses";

// A titled section of the pane under the ones before it: its heading row,
// then the grid its rows go in.
QGridLayout *addGridSection(QVBoxLayout *root, const QString &title)
{
    root->addWidget(vesk::ui::kit::makeSectionRow(title, nullptr));
    QGridLayout *grid = vesk::ui::kit::makePaneGrid(nullptr, 12, 8);
    root->addLayout(grid);
    return grid;
}

// A row of buttons with the pane's 14 px side margins.
QHBoxLayout *addButtonRow(QVBoxLayout *root, int spacing)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(spacing);
    root->addLayout(row);
    return row;
}

// The progress lines of a run, added to the bottom of `root`.
ProgressLines addProgressLines(QVBoxLayout *root)
{
    ProgressLines lines;
    lines.bar = new QProgressBar;
    lines.bar->setTextVisible(false);
    lines.bar->setFixedHeight(6);
    lines.bar->hide();
    root->addWidget(vesk::ui::kit::makePadded(lines.bar));
    lines.status = vesk::ui::kit::makeHintLabel(QString());
    // Status lines show names and error texts that come from outside, so markup in them must
    // appear as typed characters.
    lines.status->setTextFormat(Qt::PlainText);
    root->addWidget(vesk::ui::kit::makePadded(lines.status));
    return lines;
}

QCheckBox *iconCheckBox(const QString &text, const QString &icon)
{
    auto *check = new QCheckBox(text);
    check->setIcon(vesk::ui::kit::themedIcon(icon));
    return check;
}

QString localeNumber(qint64 value) { return QLocale().toString(value); }

const vesk::map::overlays::BasemapSpec *basemapFor(const QString &id)
{
    // The empty id belongs to the "None — terrain only" choice. Callers take the null result as
    // having no map to save.
    if (id.isEmpty())
        return nullptr;
    return vesk::map::overlays::findBasemap(id.toStdString());
}

} // namespace

// The order matters. The folder must be known before leftovers are removed from it, and the
// widgets must exist before they are filled. The saved address choice is set before
// connectSignals, so restoring it does not write it back. updateSummary comes last because it
// reads nearly all the controls.
DownloadAreaPane::DownloadAreaPane(DownloadAreaHooks hooksIn, QWidget *parent) : QWidget(parent), hooks(std::move(hooksIn))
{
    downloader = new vesk::offline::AreaDownloader(this);
    catalog = new vesk::offline::PackageCatalog(this);
    QSettings settings;
    folder = settings.value(QLatin1String(kFolderKey), vesk::offline::defaultOfflineFolder()).toString();
    const bool addresses = settings.value(QLatin1String(kAddressesKey), false).toBool();
    removeUnfinishedDownloads();
    buildLayout();
    addressCheck->setChecked(addresses);
    updateFolderLabel();
    connectSignals();
    fillBasemaps();
    updateSummary();
}

DownloadAreaPane::~DownloadAreaPane() = default;

// Creates the sections from top to bottom. The Draw, View and Change buttons are connected here
// because they are local variables; controls kept as members are connected in connectSignals.
void DownloadAreaPane::buildLayout()
{
    QVBoxLayout *root = vesk::ui::kit::makePaneColumn(this);

    vesk::ui::kit::addHintedSection(
        root, QStringLiteral("Ready-made regions"),
        QStringLiteral("Regions we have already built. One file, one download, and it opens as an offline map."), 8);
    auto *listHolder = new QWidget;
    packageList = new QVBoxLayout(listHolder);
    packageList->setContentsMargins(14, 0, 14, 0);
    packageList->setSpacing(8);
    root->addWidget(listHolder);
    // The status carries names from the package server: plain text.
    packageLines = addProgressLines(root);
    QHBoxLayout *cancelRow = addButtonRow(root, -1);
    packageCancel = vesk::ui::kit::makePointingButton(QStringLiteral("Cancel"));
    packageCancel->hide();
    cancelRow->addWidget(packageCancel);
    cancelRow->addStretch();

    vesk::ui::kit::addHintedSection(root, QStringLiteral("Area"),
                                    QStringLiteral("The box on the map is what is saved for use without a connection. "
                                                   "Draw your own, or start from the view."),
                                    8);
    QHBoxLayout *boxRow = addButtonRow(root, 8);
    auto *drawButton = vesk::ui::kit::makePointingButton(QStringLiteral("Draw Box"));
    drawButton->setObjectName(QStringLiteral("drawBox"));
    auto *viewButton = vesk::ui::kit::makePointingButton(QStringLiteral("Use Current View"));
    viewButton->setObjectName(QStringLiteral("useView"));
    boxRow->addWidget(drawButton, 1);
    boxRow->addWidget(viewButton, 1);
    root->addSpacing(8);
    areaLabel = vesk::ui::kit::makeValueLabel(QString());
    root->addWidget(vesk::ui::kit::makePadded(areaLabel));

    QGridLayout *mapGrid = addGridSection(root, QStringLiteral("Map"));
    basemapBox = new vesk::ui::kit::ChoiceBox;
    fromZoom = new QSpinBox;
    // These are starting bounds. fillBasemaps and basemapChanged set the upper one to the chosen
    // basemap's own last zoom.
    fromZoom->setRange(0, 19);
    toZoom = new QSpinBox;
    toZoom->setRange(0, 19);
    vesk::ui::kit::addCaptionRow(mapGrid, 0, QStringLiteral("Basemap"), basemapBox);
    vesk::ui::kit::addCaptionRow(mapGrid, 2, QStringLiteral("From zoom"), fromZoom);
    vesk::ui::kit::addCaptionRow(mapGrid, 3, QStringLiteral("To zoom"), toZoom);

    QGridLayout *terrainGrid = addGridSection(root, QStringLiteral("Terrain"));
    terrainCheck = iconCheckBox(QStringLiteral("Elevation for 3D, slope and profiles"), QStringLiteral("landscape"));
    terrainCheck->setChecked(true);
    terrainZoom = new QSpinBox;
    // The upper bound matches the terrain service, whose tiles run from zoom 0 to 14.
    terrainZoom->setRange(0, 14);
    terrainZoom->setValue(12);
    terrainGrid->addWidget(terrainCheck, 0, 0, 1, 2);
    vesk::ui::kit::addCaptionRow(terrainGrid, 1, QStringLiteral("To zoom"), terrainZoom);

    QGridLayout *addressGrid = addGridSection(root, QStringLiteral("Addresses"));
    addressCheck = iconCheckBox(QStringLiteral("Address points, for offline use"), QStringLiteral("home_pin"));
    addressCheck->setToolTip(QStringLiteral("Saves every address point in the area (Overture Maps), so Layers > "
                                            "Address points works here without a connection."));
    addressGrid->addWidget(addressCheck, 0, 0);

    QGridLayout *saveGrid = addGridSection(root, QStringLiteral("Save"));
    nameEdit = new QLineEdit;
    folderLabel = vesk::ui::kit::makeValueLabel(QString());
    // With no wrapping, an ignored size hint and no minimum width, a long path cannot widen the
    // pane. updateFolderLabel shortens the text to the width the layout gives.
    folderLabel->setWordWrap(false);
    folderLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folderLabel->setMinimumWidth(0);
    auto *changeButton = vesk::ui::kit::makePointingButton(QStringLiteral("Change…"));
    changeButton->setObjectName(QStringLiteral("changeFolder"));
    vesk::ui::kit::addCaptionRow(saveGrid, 0, QStringLiteral("Name"), nameEdit, 2);
    vesk::ui::kit::addCaptionRow(saveGrid, 1, QStringLiteral("Folder"), folderLabel);
    saveGrid->addWidget(changeButton, 1, 2);
    root->addSpacing(12);

    estimateLabel = vesk::ui::kit::makeHintLabel(QString());
    // estimateText returns markup with bold counts, line breaks and a coloured warning, so this
    // label needs rich text, unlike the status lines.
    estimateLabel->setTextFormat(Qt::RichText);
    root->addWidget(vesk::ui::kit::makePadded(estimateLabel));
    root->addSpacing(10);
    QHBoxLayout *runRow = addButtonRow(root, 8);
    downloadButton = vesk::ui::kit::makePointingButton(QStringLiteral("Download"));
    downloadButton->setProperty("role", QStringLiteral("primary"));
    cancelButton = vesk::ui::kit::makePointingButton(QStringLiteral("Cancel"));
    cancelButton->hide();
    runRow->addWidget(downloadButton, 1);
    runRow->addWidget(cancelButton, 0);
    root->addSpacing(8);
    runLines = addProgressLines(root);
    root->addStretch();

    connect(drawButton, &QPushButton::clicked, this, [this] {
        // The box comes back through the callback, possibly long after the click. The callback
        // holds this pane, so the pane must still exist when it is called.
        if (hooks.drawBox)
            hooks.drawBox([this](const vesk::offline::GroundBox &drawn) { useBox(drawn); });
    });
    connect(viewButton, &QPushButton::clicked, this, [this] {
        // Following is switched on before the box is taken, and stays on until useBox brings a box
        // of the user's own.
        followingView = true;
        boxFromView();
    });
    connect(changeButton, &QPushButton::clicked, this, [this] {
        const QString answer = m_dialogs.chooseFolder(this, QStringLiteral("Save Offline Maps In"), folder);
        // An empty answer means the dialog was dismissed; the present folder stays.
        if (!answer.isEmpty())
            setFolder(answer);
    });
}

void DownloadAreaPane::connectSignals()
{
    // textEdited fires for typing but not for setText, so the automatic names written by
    // updateSummary do not count as edits. Clearing the field hands the name back to
    // updateSummary.
    connect(nameEdit, &QLineEdit::textEdited, this, [this](const QString &text) { nameEdited = !text.trimmed().isEmpty(); });
    connect(fromZoom, &QSpinBox::valueChanged, this, [this] { updateSummary(); });
    connect(toZoom, &QSpinBox::valueChanged, this, [this] { updateSummary(); });
    connect(terrainZoom, &QSpinBox::valueChanged, this, [this] { updateSummary(); });
    connect(basemapBox, &QComboBox::currentIndexChanged, this, [this] { basemapChanged(); });
    connect(terrainCheck, &QCheckBox::toggled, this, [this](bool on) {
        terrainZoom->setEnabled(on);
        updateSummary();
    });
    connect(addressCheck, &QCheckBox::toggled, this, [this](bool on) {
        store(QLatin1String(kAddressesKey), on);
        updateSummary();
    });
    connect(downloadButton, &QPushButton::clicked, this, [this] { startDownload(true); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancelDownload(); });

    connect(packageCancel, &QPushButton::clicked, catalog, &vesk::offline::PackageCatalog::cancel);
    connect(catalog, &vesk::offline::PackageCatalog::listed, this, &DownloadAreaPane::showPackages);
    connect(catalog, &vesk::offline::PackageCatalog::listFailed, this, [this](const QString &reason) {
        packagesAsked = false;
        packageLines.status->setText(QStringLiteral("Could not reach the region list (%1).").arg(reason));
    });
    connect(catalog, &vesk::offline::PackageCatalog::progress, this, [this](qint64 received, qint64 total) {
        if (total >= 1) {
            // The bar counts thousandths, as byte totals can exceed the int range of a progress
            // bar. 512 of 2,048 bytes sets it to 250.
            packageLines.bar->setMaximum(1000);
            packageLines.bar->setValue(static_cast<int>(received * 1000 / total));
            packageLines.status->setText(
                QStringLiteral("Downloading… %1 of %2").arg(vesk::offline::sizeText(received), vesk::offline::sizeText(total)));
        } else {
            // A range of 0 to 0 makes the bar show activity without a share, for a download whose
            // size nobody stated.
            packageLines.bar->setMaximum(0);
            packageLines.status->setText(QStringLiteral("Downloading… %1").arg(vesk::offline::sizeText(received)));
        }
    });
    connect(catalog, &vesk::offline::PackageCatalog::finished, this, [this](const QString &path, const QString &name) {
        setPackageBusy(false);
        packageLines.status->setText(QStringLiteral("%1 is saved and open.").arg(name));
        if (hooks.openSaved)
            hooks.openSaved(path, false);
        if (hooks.log)
            hooks.log(QStringLiteral("Offline region: %1  (%2)").arg(name, QDir::toNativeSeparators(path)));
    });
    connect(catalog, &vesk::offline::PackageCatalog::failed, this, [this](const QString &reason) {
        setPackageBusy(false);
        // The catalogue reports a cancel as a failure with an empty reason.
        packageLines.status->setText(reason.isEmpty() ? QStringLiteral("Canceled. Nothing was kept.")
                                                      : QStringLiteral("Download failed: %1").arg(reason));
    });

    connect(downloader, &vesk::offline::AreaDownloader::progress, this, &DownloadAreaPane::showJobProgress);
    connect(downloader, &vesk::offline::AreaDownloader::finished, this, &DownloadAreaPane::jobFinished);
    connect(downloader, &vesk::offline::AreaDownloader::failed, this, &DownloadAreaPane::jobFailed);
}

QString DownloadAreaPane::currentBasemapId() const { return basemapBox->currentData(Qt::UserRole).toString(); }

// Lowering a maximum pulls the value down with it: a zoom of 19 becomes 16 when the basemap ends
// at 16. The closing updateSummary is still needed, since a change of basemap may leave both zooms
// as they were while the name and the counts change.
void DownloadAreaPane::basemapChanged()
{
    const vesk::map::overlays::BasemapSpec *entry = basemapFor(currentBasemapId());
    fromZoom->setEnabled(entry != nullptr);
    toZoom->setEnabled(entry != nullptr);
    if (entry) {
        fromZoom->setMaximum(entry->maxZoom);
        toZoom->setMaximum(entry->maxZoom);
    }
    updateSummary();
}

// Stores the box, passes it to the map and recounts, so that the outline and the estimate describe
// the same area. An empty value clears both.
void DownloadAreaPane::setBox(const std::optional<vesk::offline::GroundBox> &newBox)
{
    box = newBox;
    if (hooks.showBox)
        hooks.showBox(box);
    updateSummary();
}

void DownloadAreaPane::useBox(const vesk::offline::GroundBox &newBox)
{
    // Following ends first; otherwise the next move of the map would replace the given box with
    // one from the view.
    followingView = false;
    setBox(newBox);
}

void DownloadAreaPane::boxFromView()
{
    if (!hooks.viewBox)
        return;
    const std::optional<vesk::offline::GroundBox> view = hooks.viewBox();
    if (!view)
        return;
    // Cuts 22% off each side, leaving the middle 56% of the view, so the outline lies well inside
    // the map. A view from 10.0 to 11.0 north gives a box from 10.22 to 10.78. With no view to
    // read, the earlier box stays.
    vesk::offline::GroundBox shrunk = *view;
    const double dy = 0.22 * (view->north - view->south);
    const double dx = 0.22 * (view->east - view->west);
    shrunk.south += dy;
    shrunk.north -= dy;
    shrunk.west += dx;
    shrunk.east -= dx;
    setBox(shrunk);
}

void DownloadAreaPane::followView()
{
    // A hidden pane must not draw on the map, and a running plan must keep its box, because
    // startAddresses reads it after the tile jobs have ended.
    if (followingView && isVisible() && !isBusy())
        boxFromView();
}

void DownloadAreaPane::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Only the outline is taken off the map. The box itself is kept, and refresh shows it again.
    // During a run the outline stays, as the download goes on without the pane.
    if (!isBusy() && hooks.showBox)
        hooks.showBox(std::nullopt);
}

void DownloadAreaPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateFolderLabel();
}

void DownloadAreaPane::refresh()
{
    listPackages();
    // During a run only the region list is refreshed; the controls keep describing the plan being
    // carried out.
    if (isBusy())
        return;
    fillBasemaps();
    // The first zoom goes to 0 before the last one is set, because updateSummary would lift a last
    // zoom that lies below the first.
    fromZoom->setValue(0);
    const int zoom = hooks.viewZoom ? hooks.viewZoom() : 10;
    // Five levels past the view, held to the basemap's limit: a view at zoom 12 gives 17, or 16
    // where the basemap ends there. Without the hook the view counts as zoom 10.
    toZoom->setValue(std::min(zoom + 5, toZoom->maximum()));
    // A box the user drew is kept; it is replaced only when there is none or the pane follows the
    // view.
    if (!box || followingView)
        boxFromView();
    if (hooks.showBox)
        hooks.showBox(box);
    updateSummary();
}

void DownloadAreaPane::fillBasemaps()
{
    const QString current = hooks.basemapId ? hooks.basemapId() : QString();
    // Clearing and refilling change the current index several times. Unblocked, each change would
    // run basemapChanged on a half-filled list.
    basemapBox->blockSignals(true);
    basemapBox->clear();
    for (const vesk::map::overlays::BasemapSpec &entry : vesk::map::overlays::basemapCatalog()) {
        // Only plain tile templates can be saved: a source that needs a key,
        // is no web address or asks for each tile's box cannot be fetched
        // tile by tile from its template.
        if (entry.offlineAllowed && entry.isWeb() && entry.url.find("{bbox-epsg-3857}") == std::string::npos)
            basemapBox->addItem(QString::fromStdString(entry.title), QString::fromStdString(entry.id));
    }
    basemapBox->addItem(QStringLiteral("None — terrain only"), QString());
    const int index = basemapBox->findData(current, Qt::UserRole);
    // An id that is not on offer, such as a basemap that may not be saved, falls back to the first
    // item.
    basemapBox->setCurrentIndex(index >= 0 ? index : 0);
    basemapBox->blockSignals(false);
    // basemapChanged did not run while signals were blocked, so the zoom limits of the selected
    // entry are set here.
    if (const vesk::map::overlays::BasemapSpec *entry = basemapFor(currentBasemapId())) {
        fromZoom->setMaximum(entry->maxZoom);
        toZoom->setMaximum(entry->maxZoom);
    }
}

void DownloadAreaPane::selectBasemap(const QString &id)
{
    const int index = basemapBox->findData(id, Qt::UserRole);
    if (index >= 0)
        basemapBox->setCurrentIndex(index);
}

void DownloadAreaPane::setZooms(int from, int to)
{
    // The first zoom is set before the last. In the other order, moving from 10–12 to 3–8 would
    // have updateSummary lift the 8 back to 10, and it would stay there.
    fromZoom->setValue(from);
    toZoom->setValue(to);
}

void DownloadAreaPane::setTerrain(bool on, int lastZoom)
{
    terrainCheck->setChecked(on);
    terrainZoom->setValue(lastZoom);
}

void DownloadAreaPane::setAddresses(bool on) { addressCheck->setChecked(on); }

void DownloadAreaPane::removeUnfinishedDownloads()
{
    const int removed = vesk::offline::AreaDownloader::removeUnfinished(folder);
    if (removed > 0 && hooks.log)
        hooks.log(
            QStringLiteral("Removed %1 unfinished download(s) from %2.").arg(removed).arg(QDir::toNativeSeparators(folder)));
}

void DownloadAreaPane::setFolder(const QString &path)
{
    folder = path;
    // During a run the folder may hold the temporary archive of the current job, which the sweep
    // must not touch. Queued jobs carry the full path they were given at the start, so a new
    // folder applies from the next run.
    if (!isBusy())
        removeUnfinishedDownloads();
    updateFolderLabel();
    store(QLatin1String(kFolderKey), path);
}

void DownloadAreaPane::store(const QString &key, const QVariant &value)
{
    if (hooks.storeSetting)
        hooks.storeSetting(key, value);
    else
        QSettings().setValue(key, value);
}

// Shortens the path in the middle, so its beginning and its last folder stay readable, and keeps
// the whole path in the tooltip. The floor of 80 pixels leaves room for some text while the label
// is still narrow or not laid out.
void DownloadAreaPane::updateFolderLabel()
{
    const QString native = QDir::toNativeSeparators(folder);
    folderLabel->setToolTip(native);
    const int width = folderLabel->width() < 81 ? 80 : folderLabel->width();
    folderLabel->setText(folderLabel->fontMetrics().elidedText(native, Qt::ElideMiddle, width));
}

qint64 DownloadAreaPane::mapTiles() const
{
    return vesk::offline::planMapTiles(box, !currentBasemapId().isEmpty(), fromZoom->value(), toZoom->value());
}

qint64 DownloadAreaPane::terrainTiles() const
{
    return vesk::offline::planTerrainTiles(box, terrainCheck->isChecked(), terrainZoom->value());
}

qint64 DownloadAreaPane::addressTiles() const
{
    // Without a counting hook the answer is 0, and startDownload then leaves the address step out
    // even when the box is ticked.
    if (!box || !addressCheck->isChecked() || !hooks.addressTileCount)
        return 0;
    return hooks.addressTileCount(*box);
}

QString DownloadAreaPane::archivePath(const QString &name) const { return vesk::offline::archivePath(folder, name); }

void DownloadAreaPane::updateSummary()
{
    // Lifts the last zoom to the first when they cross. setValue fires valueChanged and so runs
    // this method once more inside itself; that inner call finds the zooms in order and goes no
    // deeper.
    if (toZoom->value() < fromZoom->value())
        toZoom->setValue(fromZoom->value());
    areaLabel->setText(vesk::offline::areaText(box));
    const QString base = currentBasemapId().isEmpty() ? QStringLiteral("Terrain") : basemapBox->currentText();
    if (!nameEdited)
        nameEdit->setText(vesk::offline::automaticAreaName(base, fromZoom->value(), toZoom->value()));
    const qint64 map = mapTiles();
    const qint64 terrain = terrainTiles();
    const qint64 addresses = addressTiles();
    estimateLabel->setText(vesk::offline::estimateText(map, terrain, addresses, box.has_value()));
    downloadButton->setEnabled(!isBusy() && map + terrain + addresses > 0);
}

// Between two jobs the downloader is idle, so the queue and the two address flags are needed to
// keep the whole run counted as busy.
bool DownloadAreaPane::isBusy() const { return downloader->isRunning() || !jobs.empty() || addressesRunning || addressesPending; }

bool DownloadAreaPane::startDownload(bool confirm)
{
    if (isBusy() || !box)
        return false;
    const qint64 map = mapTiles();
    const qint64 terrain = terrainTiles();
    const qint64 addresses = addressTiles();
    if (map + terrain + addresses == 0)
        return false;
    if (confirm) {
        const QString text = vesk::offline::confirmationText(basemapBox->currentText(), fromZoom->value(), toZoom->value(),
                                                             terrainZoom->value(), map, terrain, addresses);
        const auto answer =
            m_dialogs.ask(this, QStringLiteral("Download Area"), text, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer != QMessageBox::Yes)
            return false;
    }
    if (!QDir().mkpath(folder)) {
        // Goes through jobFailed although no job exists: the queue is empty, so runNextJob emits
        // allDone(false) and listeners still hear how the attempt ended.
        jobFailed(QStringLiteral("Cannot create the folder %1.").arg(QDir::toNativeSeparators(folder)));
        return false;
    }
    jobs.clear();
    anyFailed = false;
    const QString name = nameEdit->text().trimmed();
    // Tells the terrain job whether a map archive already uses the plain name, so that the two
    // files get different names.
    bool mapQueued = false;
    if (const vesk::map::overlays::BasemapSpec *entry = basemapFor(currentBasemapId())) {
        const vesk::offline::PlanBasemap basemap{QString::fromStdString(entry->title), QString::fromStdString(entry->url),
                                                 QString::fromStdString(entry->attribution)};
        jobs.push_back(vesk::offline::mapDownloadJob(name, *box, fromZoom->value(), toZoom->value(), basemap, folder));
        mapQueued = true;
    }
    if (terrainCheck->isChecked()) {
        jobs.push_back(vesk::offline::terrainDownloadJob(name, mapQueued, *box, terrainZoom->value(),
                                                         QDate::currentDate().toString(Qt::ISODate), folder));
    }
    // Noted before the first job starts, because runNextJob looks at this flag when the queue runs
    // out.
    addressesPending = addresses > 0;
    setRunning(true);
    runNextJob();
    return true;
}

// Starts the job at the front, or ends the run when none is left. jobFinished and jobFailed both
// come back here, which is what moves the queue along. A job that cannot start goes to jobFailed
// and so on to the next.
void DownloadAreaPane::runNextJob()
{
    if (jobs.empty()) {
        if (addressesPending) {
            startAddresses();
        } else {
            setRunning(false);
            emit allDone(!anyFailed);
        }
        return;
    }
    const vesk::offline::DownloadJob job = jobs.front();
    // Removed before the start, so a job that fails at once is not tried again. The copy above
    // keeps its details for the messages.
    jobs.erase(jobs.begin());
    const base::Status started = downloader->start(job);
    if (started.ok()) {
        runLines.status->setText(job.terrain ? QStringLiteral("Downloading terrain…") : QStringLiteral("Downloading the map…"));
        if (hooks.log)
            hooks.log(QStringLiteral("Downloading %1 to %2").arg(job.name, QDir::toNativeSeparators(job.path)));
        return;
    }
    jobFailed(QString::fromStdString(started.error()));
}

void DownloadAreaPane::showJobProgress(qint64 done, qint64 total, qint64 bytes)
{
    // The maximum is at least 1, since a range of 0 to 0 would turn the bar into an activity
    // display.
    runLines.bar->setRange(0, static_cast<int>(std::max<qint64>(total, 1)));
    runLines.bar->setValue(static_cast<int>(done));
    runLines.status->setText(QStringLiteral("%1: %2 of %3 tiles · %4")
                                 .arg(downloader->job().terrain ? QStringLiteral("Terrain") : QStringLiteral("Map"),
                                      localeNumber(done), localeNumber(total), vesk::offline::sizeText(bytes)));
}

void DownloadAreaPane::jobFinished(const vesk::offline::DownloadOutcome &result)
{
    const vesk::offline::DownloadSummary &outcome = result.valueOrDefault();
    const qint64 saved = outcome.addressedTiles;
    const double ratio = outcome.planned > 0 ? static_cast<double>(saved) / static_cast<double>(outcome.planned) : 0.0;
    QString text =
        QStringLiteral("Saved %1 (%2, %3 tiles)")
            .arg(QFileInfo(outcome.path).completeBaseName(), vesk::offline::sizeText(outcome.archiveBytes), localeNumber(saved));
    // Below nine tenths the shortfall is spelled out: 850 of 1,000 planned tiles adds the sentence
    // with 85%, while 950 does not. A plan of 0 skips this and also avoids the division above.
    if (outcome.planned > 0 && ratio < 0.9) {
        text += QStringLiteral(". Only %1 of %2 planned tiles were saved (%3%). Some areas may need a retry.")
                    .arg(localeNumber(saved), localeNumber(outcome.planned))
                    .arg(static_cast<qint64>(std::round(ratio * 100.0)));
    }
    runLines.status->setText(text);
    if (hooks.log)
        hooks.log(text);
    // The archive is opened before the next job starts, so a saved map can be used while its
    // terrain is still loading.
    if (hooks.openSaved)
        hooks.openSaved(outcome.path, outcome.terrain);
    runNextJob();
}

void DownloadAreaPane::jobFailed(const QString &reason)
{
    // One failure does not stop the queue. It is remembered here and makes allDone report false at
    // the end, even when later jobs succeed.
    anyFailed = true;
    runLines.status->setText(reason);
    if (hooks.setStatus)
        hooks.setStatus(QStringLiteral("Download failed: %1").arg(reason));
    runNextJob();
}

void DownloadAreaPane::startAddresses()
{
    addressesPending = false;
    if (!box || !hooks.saveAddresses) {
        setRunning(false);
        emit allDone(!anyFailed);
        return;
    }
    // Set before the hook is called, as both callbacks ignore anything that arrives while it is
    // false, including an answer given at once.
    addressesRunning = true;
    runLines.status->setText(QStringLiteral("Saving address points…"));
    // Each run gets its own number, which its callbacks carry. If run 3 is cancelled the counter
    // moves to 4, and a late report from run 3 is dropped instead of changing the display or
    // ending a newer run.
    const quint64 run = ++m_addressRun;
    hooks.saveAddresses(
        *box,
        [this, run](int done, int total) {
            if (run != m_addressRun || !addressesRunning)
                return;
            runLines.bar->setRange(0, std::max(total, 1));
            runLines.bar->setValue(done);
            runLines.status->setText(QStringLiteral("Addresses: %1 of %2 tiles").arg(localeNumber(done), localeNumber(total)));
        },
        [this, run](int saved, int total, const QString &error) {
            if (run != m_addressRun || !addressesRunning)
                return;
            // Cleared before setRunning(false) below, whose updateSummary asks isBusy and would
            // otherwise leave Download disabled.
            addressesRunning = false;
            QString text;
            if (error.isEmpty()) {
                text = QStringLiteral("Saved address points for the area (%1 tiles).").arg(localeNumber(saved));
            } else {
                text = QStringLiteral("Address points: saved %1 of %2 tiles; %3.")
                           .arg(localeNumber(saved), localeNumber(total), error);
                // A partial save counts as a failure of the run, though the message still gives
                // the number of tiles that were saved.
                anyFailed = true;
            }
            runLines.status->setText(text);
            if (hooks.log)
                hooks.log(text);
            setRunning(false);
            emit allDone(!anyFailed);
        });
}

void DownloadAreaPane::cancelDownload()
{
    downloader->cancel();
    jobs.clear();
    addressesPending = false;
    if (addressesRunning && hooks.cancelAddresses)
        hooks.cancelAddresses();
    addressesRunning = false;
    // Makes callbacks of the stopped address run out of date, so they cannot overwrite the message
    // below or emit allDone again.
    ++m_addressRun;
    setRunning(false);
    runLines.status->setText(QStringLiteral("Canceled. Nothing was kept."));
    emit allDone(false);
}

void DownloadAreaPane::setRunning(bool running)
{
    cancelButton->setVisible(running);
    runLines.bar->setVisible(running);
    downloadButton->setEnabled(!running);
    // At the end of a run updateSummary decides on the Download button again, so it stays disabled
    // when the present plan holds no tiles.
    if (!running)
        updateSummary();
}

} // namespace vesk::offline::ui
