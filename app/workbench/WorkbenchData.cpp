// Data coming into the workbench: files of any vector format the exchange
// layer reads, and GIS text or coordinates pasted from the clipboard.
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/panes/AttributeTable.h"
#include "app/workbench/WorkbenchContext.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>

#include "app/globe/GlobeView.h"
#include "geo/CoordinateParser.h"
#include "gis/VectorExport.h"
#include "gis/VectorImport.h"
#include "gis/document/GisDocument.h"
#include "gis/document/OfflineGdalScope.h"

namespace vesk::app::workbench {

namespace {

// Turns vector files and clipboard text into document layers, then frames them on the globe. A
// file is queued on m_reads, read by a job there, and its result goes to takeDataFile; pasted text
// is parsed within the call itself. Both routes end in addFeatures, the one place a layer gets its
// name, source and style. The busy cursor spans the whole queue: addDataFile sets it and readsIdle
// takes it back, with m_busyCursor keeping the two in step.
const char *const lastDirKey = "gis/lastDir";

// One point per line that reads as a coordinate, named by the trimmed line
// and numbered from 1 in line order; lines that do not read are skipped
// without using a number.
vesk::gis::FeatureSet pastedPoints(const QString &text)
{
    vesk::gis::FeatureSet set;
    set.name = "Pasted points";
    set.kind = vesk::gis::GeometryKind::Point;
    set.fields = {{"name", vesk::gis::FieldType::Text}};
    for (const QString &raw : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Trimming also drops the carriage return that a Windows line end leaves after the split
        // at the newline.
        const std::string line = raw.trimmed().toStdString();
        const std::optional<vesk::geo::ParsedCoordinate> coordinate = vesk::geo::parseCoordinate(line);
        if (!coordinate)
            continue;
        vesk::gis::Feature feature;
        // The size is read before the push, so of three lines with an unreadable second one, the
        // points get ids 1 and 2.
        feature.id = std::int64_t(set.features.size()) + 1;
        feature.geometry = vesk::gis::makePoint(coordinate->lon, coordinate->lat);
        feature.values = {line};
        set.features.push_back(std::move(feature));
    }
    return set;
}

} // namespace

QString WorkbenchResults::lastDataFolder()
{
    const QString stored = QSettings().value(QLatin1String(lastDirKey)).toString();
    return stored.isEmpty() ? QDir::homePath() : stored;
}

void WorkbenchResults::addFeatures(vesk::gis::FeatureSet &&features, const QString &sourcePath,
                                   std::optional<vesk::gis::document::LayerStyle> style)
{
    vesk::gis::document::GisLayer layer;
    layer.name = QString::fromStdString(features.name);
    layer.source = sourcePath;
    // The default style depends on how many layers exist before this one, so it is chosen ahead of
    // addLayer: the first layer passes 0. The kind must also be read before the features are
    // moved.
    layer.style =
        style ? std::move(*style) : vesk::gis::document::defaultLayerStyle(features.kind, unsigned(m_document->layers().size()));
    layer.features = std::move(features);
    const uint64_t id = m_document->addLayer(std::move(layer));
    if (m_ctx.panes.attributeTable)
        m_ctx.panes.attributeTable->showLayer(id);
}

// Builds a Qt filter with every pattern first, then one entry per format: extensions a and b
// labelled X give "GIS data (*.a *.b);;X (*.a *.b);;All files (*)".
QString WorkbenchResults::dataFileFilter()
{
    QStringList all;
    QStringList entries;
    for (const vesk::gis::VectorFormat &format : vesk::gis::vectorDrivers()) {
        QStringList patterns;
        for (const std::string &extension : format.extensions)
            patterns << QStringLiteral("*.") + QString::fromStdString(extension);
        all << patterns;
        entries << QStringLiteral("%1 (%2)").arg(QString::fromStdString(format.label), patterns.join(QLatin1Char(' ')));
    }
    return QStringLiteral("GIS data (%1);;%2;;All files (*)").arg(all.join(QLatin1Char(' ')), entries.join(QStringLiteral(";;")));
}

WorkbenchResults::WorkbenchResults(WorkbenchContext &context, vesk::gis::document::GisDocument &document)
    : WorkbenchPart(context, document)
{
    connect(&m_reads, &DataReads::idle, this, &WorkbenchResults::readsIdle);
}

WorkbenchResults::~WorkbenchResults()
{
    // The queued callbacks capture this, so the reads are stopped before anything else goes. The
    // direct readsIdle call then gives back a cursor still overridden; it does nothing if the flag
    // is already clear.
    m_reads.stop();
    readsIdle();
}

// Qt stacks override cursors, so each set needs exactly one restore; the flag makes repeated calls
// harmless.
void WorkbenchResults::readsIdle()
{
    if (m_busyCursor)
        QGuiApplication::restoreOverrideCursor();
    m_busyCursor = false;
}

// Returns before the file is read. The outcome arrives through dataFileAdded, which for a refused
// file is emitted during this call.
void WorkbenchResults::addDataFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const std::string native = QDir::toNativeSeparators(path).toStdString();
    // A file given before the map is on screen (the command line's) gives
    // the first view, framed at once as when it was read there and then;
    // one added later is flown to.
    const bool fly = m_globe && m_globe->isVisible();
    // The read job captures only its own copy of the path text and touches no member; the document
    // is changed in the last callback.
    const bool queued =
        m_reads.add([this, name] { status(tr("Reading %1\u2026").arg(name)); },
                    [native](const vesk::gis::ImportLimits &limits) {
                        // Gated on the worker only: the window's own network uses go on.
                        vesk::gis::document::OfflineGdalScope offline(vesk::gis::document::OfflineGdalScope::Reach::ThisThread);
                        return vesk::gis::openDataFile(native, limits);
                    },
                    [this, path, fly](vesk::gis::ImportResult &&result) {
                        // The layers are added before the signal, so its receivers already find
                        // them in the document.
                        const bool added = takeDataFile(path, std::move(result), fly);
                        emit dataFileAdded(path, added);
                    });
    if (!queued) {
        status(tr("%1: %2 files are already waiting to be read; add it again once they are in")
                   .arg(name)
                   .arg(DataReads::kMaxWaiting));
        emit dataFileAdded(path, false);
        return;
    }
    // Files queued while others are still being read share the one override.
    if (!m_busyCursor)
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    m_busyCursor = true;
}

bool WorkbenchResults::takeDataFile(const QString &path, vesk::gis::ImportResult &&result, bool fly)
{
    for (const std::string &note : result.warnings())
        log(QString::fromStdString(note));
    const QFileInfo info(path);
    // A result without layers counts as a failure even when it carries no error text. Its warnings
    // have been logged by then.
    if (result.valueOrDefault().empty()) {
        const QString reason =
            result.error().empty() ? QStringLiteral("no layers could be read") : QString::fromStdString(result.error());
        status(QStringLiteral("%1: %2").arg(info.fileName(), reason));
        return false;
    }

    vesk::gis::Bounds all;
    for (vesk::gis::FeatureSet &layer : *result.value()) {
        // Bounds, name, count and kind are all taken before the move below hands the layer's
        // contents away.
        all.unite(layer.bounds());
        const QString name = QString::fromStdString(layer.name);
        const QString count = QString::number(layer.features.size());
        const QString kind = QString::fromLatin1(vesk::gis::geometryKindName(layer.kind)).toLower();
        addFeatures(std::move(layer), path, std::nullopt);
        log(QStringLiteral("Added %1: %2 %3 features").arg(name, count, kind));
    }
    // One frame covers all layers of the file; without valid bounds they are still added and the
    // camera stays put.
    if (all.isValid())
        m_ctx.frameBox(all.minY, all.minX, all.maxY, all.maxX, fly);
    // Reached only after a successful read, so a failed file leaves the remembered folder
    // unchanged.
    QSettings().setValue(QLatin1String(lastDirKey), info.absolutePath());
    return true;
}

void WorkbenchResults::addDataFromDialog()
{
    const QStringList paths = m_ctx.dialogs().openFileNames(m_dialogParent, tr("Add Data"), lastDataFolder(), dataFileFilter());
    for (const QString &path : paths)
        addDataFile(path);
}

void WorkbenchResults::pasteFeatures()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    pasteText(clipboard ? clipboard->text() : QString());
}

bool WorkbenchResults::pasteText(const QString &clipboardText)
{
    const QString text = clipboardText.trimmed();
    if (text.isEmpty()) {
        status(QStringLiteral("The clipboard is empty."));
        return false;
    }
    std::vector<vesk::gis::FeatureSet> layers;
    {
        // The block ends the offline scope right after parsing, before layers are added or the
        // globe moves.
        vesk::gis::document::OfflineGdalScope offline;
        // A failed import falls back to the still empty list, which leads to the coordinate
        // reading below.
        layers = vesk::gis::importText(text.toStdString(), std::string()).takeValue().value_or(layers);
    }
    if (layers.empty()) {
        vesk::gis::FeatureSet points = pastedPoints(text);
        if (points.features.empty()) {
            status(QStringLiteral("The clipboard holds no features or coordinates VESK Dididovevov can read."));
            return false;
        }
        layers.push_back(std::move(points));
    }
    vesk::gis::Bounds all;
    for (vesk::gis::FeatureSet &layer : layers) {
        all.unite(layer.bounds());
        // Pasted layers have no file behind them, hence the empty source.
        addFeatures(std::move(layer), QString(), std::nullopt);
    }
    // A single pasted point has a box of no size, which frameBox widens: latitude 10 becomes 9.998
    // to 10.002.
    if (all.isValid())
        m_ctx.frameBox(all.minY, all.minX, all.maxY, all.maxX);
    return true;
}

} // namespace vesk::app::workbench
