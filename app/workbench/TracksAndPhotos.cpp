/*
 * Records the user's movement as line features in a "Tracks" layer and turns geotagged photos into
 * points in a "Photos" layer. A recording starts in setTrackRecording, which picks the position
 * source and the layer; recordTrackPoint then begins the feature or extends it by one position per
 * call, and switching off writes the end time and the length. The track is held as a layer id and
 * a feature index, checked again before each use, because the document can change in between.
 * Photos are handled in one pass, independent of any recording.
 */
#include "app/workbench/TracksAndPhotos.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchDrawing.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "app/globe/GlobeView.h"
#include "app/workbench/FieldTools.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/OwnLocation.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/PhotoPosition.h"
#include "gis/document/GisDocument.h"
#include "gnss/GnssLink.h"
#include "gnss/SystemLocation.h"

namespace vesk::app::workbench {

namespace {

constexpr const char *kPhotoDirKey = "gis/photoDir";

// Writes `value` into the field of that name when the feature's layer has it.
void put(vesk::gis::Feature &feature, const vesk::gis::FeatureSet &set, const char *field, vesk::gis::Value value)
{
    // `values` must already have been resized to the layer's field count, or the index would reach
    // past its end.
    const int i = set.fieldIndex(field);
    if (i >= 0)
        feature.values[std::size_t(i)] = std::move(value);
}

} // namespace

QDateTime TracksAndPhotos::now() const { return m_ctx.utcNow(); }

// Latitude first, then longitude. A receiver's fix wins; without one, the computer's location
// counts if it is no older than kActionAgeMs. Empty when neither is at hand.
std::optional<std::pair<double, double>> TracksAndPhotos::trackPosition() const
{
    const OwnLocation &own = *m_ctx.parts.ownLocation;
    if (own.receiverHasFix())
        return std::pair{own.link()->fix()->latitude, own.link()->fix()->longitude};
    return own.systemLocation(OwnLocation::kActionAgeMs);
}

// On: makes sure of a position source and a layer, then tries for a first point. Off: completes
// the track's fields, if a track was begun, and lets go of the location service.
void TracksAndPhotos::setTrackRecording(bool on)
{
    QAction *action = m_ctx.parts.fieldTools ? m_ctx.parts.fieldTools->recordTrackAction() : nullptr;
    OwnLocation &own = *m_ctx.parts.ownLocation;
    vesk::gnss::SystemLocation *system = own.systemLocationService();
    if (on) {
        const bool receiver = own.link() && own.link()->isActive();
        if (!receiver) {
            if (!system || !system->isAvailable()) {
                if (action) {
                    // Unticked with its signals blocked; otherwise toggled would call back in here
                    // to end a recording that never began.
                    const QSignalBlocker quiet(action);
                    action->setChecked(false);
                }
                status(tr("Record Track: this computer has no location service. Connect a receiver (Map ▸ Receiver "
                          "▸ Connect)."));
                return;
            }
            // Needed only without an active receiver. A receiver that is active but has no fix yet
            // still counts as the source.
            system->startFollowing();
        }
        const vesk::gis::document::GisLayer *layer = m_ctx.parts.fieldTools->ensureFieldLayer(
            QStringLiteral("Tracks"), vesk::gis::GeometryKind::Line, QStringLiteral("#EF4444"), 0);
        m_trackLayer = layer ? layer->id : 0;
        // Makes the next point begin a new feature instead of lengthening the track of an earlier
        // recording.
        m_hasTrack = false;
        status(receiver ? tr("Recording a track from the receiver.") : tr("Recording a track from this computer's location."));
        recordTrackPoint();
        return;
    }
    vesk::gis::document::GisDocument &document = *m_document;
    const vesk::gis::document::GisLayer *layer = document.layer(m_trackLayer);
    // The layer or the feature may have been removed during the recording, and with no position
    // received there is no track at all. In these cases nothing is written or reported as saved.
    if (layer && m_hasTrack && m_trackIndex < layer->features.features.size()) {
        const vesk::gis::FeatureSet &set = layer->features;
        const int ended = set.fieldIndex("ended");
        if (ended >= 0)
            document.setValue(m_trackLayer, m_trackIndex, ended, now().toUTC().toString(Qt::ISODate).toStdString());
        // Looked up again after setValue, so that no pointer from before the document's change is
        // used.
        layer = document.layer(m_trackLayer);
        const double length = vesk::gis::measures::lineLength(layer->features.features[m_trackIndex].geometry);
        const QString distance = QString::fromStdString(vesk::geo::formatDistance(length, metric()));
        const int description = layer->features.fieldIndex("description");
        if (description >= 0)
            document.setValue(m_trackLayer, m_trackIndex, description, distance.toStdString());
        status(tr("Track saved: %1").arg(distance));
    }
    m_hasTrack = false;
    // The location service keeps running when the map is still following the user's own location.
    if (system && !own.followLocation())
        system->stopFollowing();
}

// Adds the current position to the track, or begins the track with it. Does nothing while the
// action is unticked or no position is known, so it can be called at each new position without a
// check.
void TracksAndPhotos::recordTrackPoint()
{
    QAction *action = m_ctx.parts.fieldTools ? m_ctx.parts.fieldTools->recordTrackAction() : nullptr;
    if (!action || !action->isChecked())
        return;
    const std::optional<std::pair<double, double>> position = trackPosition();
    if (!position)
        return;
    vesk::gis::document::GisDocument &document = *m_document;
    const vesk::gis::document::GisLayer *layer = document.layer(m_trackLayer);
    if (!layer) {
        action->setChecked(false); // ends the recording through toggled
        return;
    }
    // trackPosition gives latitude first, while a Coord takes longitude first, hence the swap.
    const vesk::gis::Coord coord{position->second, position->first};
    const vesk::gis::FeatureSet &set = layer->features;
    if (m_hasTrack && m_trackIndex < set.features.size()) {
        // Works on a copy and hands it back through setGeometry, so the document itself makes the
        // change.
        vesk::gis::Geometry geometry = set.features[m_trackIndex].geometry;
        if (geometry.parts.empty())
            geometry.parts.emplace_back();
        vesk::gis::CoordList &part = geometry.parts.front();
        // The step is measured from the last point kept, not from the last position seen, so slow
        // movement still adds up. With positions 0.4 of kMinStepMetres apart on a straight line,
        // the first two are dropped and the third, at 1.2, is kept.
        if (!part.empty() && vesk::gis::measures::lineLength(vesk::gis::makeLine({part.back(), coord})) < kMinStepMetres)
            return;
        part.push_back(coord);
        // Counted before the move below, as `part` refers into the geometry that is moved away.
        const std::int64_t points = std::int64_t(part.size());
        document.setGeometry(m_trackLayer, m_trackIndex, std::move(geometry));
        const int field = document.layer(m_trackLayer)->features.fieldIndex("points");
        if (field >= 0)
            document.setValue(m_trackLayer, m_trackIndex, field, points);
        return;
    }
    // A new track starts as a line with a single coordinate; the second comes with the next
    // position far enough away.
    const QDateTime started = now();
    vesk::gis::Feature feature;
    feature.id = set.nextId();
    feature.geometry = vesk::gis::makeLine({coord});
    feature.values.resize(set.fields.size());
    const std::string iso = started.toUTC().toString(Qt::ISODate).toStdString();
    // The name shows local time, while "created" and "started" hold UTC: a start at 14:05 UTC
    // reads 16:05 in the name where local time is two hours ahead.
    put(feature, set, "name", tr("Track %1").arg(started.toLocalTime().toString(QStringLiteral("dd MMM HH:mm"))).toStdString());
    put(feature, set, "colour", std::string("#EF4444"));
    put(feature, set, "created", iso);
    put(feature, set, "started", iso);
    // If the document does not take the feature, m_hasTrack stays false and the next position
    // tries to begin the track again.
    if (const std::optional<uint64_t> index = document.addFeature(m_trackLayer, std::move(feature))) {
        m_trackIndex = *index;
        m_hasTrack = true;
    }
}

void TracksAndPhotos::addPhotoWaypoints()
{
    const QString start = QSettings().value(QLatin1String(kPhotoDirKey), QDir::homePath()).toString();
    const QStringList files = m_ctx.dialogs().openFileNames(m_ctx.dialogParent, tr("Photo Waypoints"), start,
                                                            tr("Photos (*.jpg *.jpeg *.tif *.tiff);;All files (*)"));
    if (files.isEmpty())
        return;
    // Remembered as soon as files are chosen, so the folder is kept even when none of the photos
    // has a position.
    QSettings().setValue(QLatin1String(kPhotoDirKey), QFileInfo(files.front()).absolutePath());
    const vesk::gis::document::GisLayer *layer = m_ctx.parts.fieldTools->ensureFieldLayer(
        QStringLiteral("Photos"), vesk::gis::GeometryKind::Point, QStringLiteral("#38BDF8"), 5);
    if (!layer)
        return;
    // Each addFeature changes the document, so the id is kept and the layer is looked up anew for
    // every photo.
    const std::uint64_t id = layer->id;
    vesk::gis::document::GisDocument &document = *m_document;
    QStringList without;
    int added = 0;
    vesk::gis::Bounds box;
    // Taken once, so all photos of one import carry the same "created" time.
    const std::string importTime = now().toUTC().toString(Qt::ISODate).toStdString();
    for (const QString &file : files) {
        const std::optional<vesk::gis::PhotoPosition> position =
            vesk::gis::readPhotoPosition(QDir::toNativeSeparators(file).toUtf8().toStdString()).takeValue();
        // A photo without a position does not stop the import: its name is noted and the next one
        // is read.
        if (!position) {
            without << QFileInfo(file).fileName();
            continue;
        }
        const vesk::gis::FeatureSet &set = document.layer(id)->features;
        vesk::gis::Feature feature;
        feature.id = set.nextId();
        feature.geometry = vesk::gis::makePoint(position->lon, position->lat);
        feature.values.resize(set.fields.size());
        put(feature, set, "name", QFileInfo(file).completeBaseName().toStdString());
        put(feature, set, "colour", std::string("#38BDF8"));
        put(feature, set, "created", importTime);
        put(feature, set, "photo", QDir::toNativeSeparators(file).toStdString());
        put(feature, set, "taken", position->time);
        if (position->direction)
            put(feature, set, "direction", *position->direction);
        document.addFeature(id, std::move(feature));
        box.extend(position->lon, position->lat);
        ++added;
    }
    // The box is valid only once a photo has been added; otherwise the view stays put. Latitudes
    // (y) come before longitudes (x) in GroundBox.
    if (box.isValid() && m_ctx.globe)
        m_ctx.globe->frameBox(globe::GlobeView::GroundBox{box.minY, box.minX, box.maxY, box.maxX});
    // The status line gives counts, the log the file names. Five files of which two lack a
    // position give "3 photo waypoints added; 2 had no GPS position".
    status(tr("%1 photo waypoints added%2")
               .arg(added)
               .arg(without.isEmpty() ? QString() : tr("; %1 had no GPS position").arg(without.size())));
    if (!without.isEmpty() && m_ctx.host.log)
        m_ctx.host.log(tr("No GPS position in: %1").arg(without.join(QStringLiteral(", "))));
}

} // namespace vesk::app::workbench
