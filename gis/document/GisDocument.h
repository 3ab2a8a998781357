#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/Clock.h"
#include "gis/document/GisLayer.h"

namespace vesk::gis::document {

class MapItemStore;

// The saved part of the document at one moment, as copies that any thread
// may turn into project JSON later (DocumentSnapshot::toJson).
struct DocumentSnapshot {
    std::vector<GisLayer> layers; // bottom first, live layers left out
    std::vector<SearchPeriod> periods;

    // The same object GisDocument::toJson gives for the document it was taken of.
    QJsonObject toJson() const;
};

// A change of a layer's features that keeps most of them: the new list in
// order, each feature either one the layer had (by its index before the
// change) or one of `features`, taken in order.
struct FeatureUpdate {
    static constexpr std::size_t kNew = std::size_t(-1);
    // One entry per feature of the new list: an index below the layer's
    // feature count before the change, each at most once, or kNew.
    std::vector<std::size_t> from;
    // As many as `from` has kNew entries.
    std::vector<vesk::gis::Feature> features;
    // The features take the ids 1, 2, … in their new order; otherwise
    // each keeps its own.
    bool numbered = false;
};

// A layer object of a read file whose source file does not exist (yet), or
// whose data is more than an import may hold: kept as it was read, with its
// place in the file's "layers" array.
struct UnavailableLayer {
    qsizetype index = 0;
    QJsonObject object;
};

// The GIS workbench's model: ordered layers (index 0 drawn first, the last
// on top) with ids counted from 1 and never reused in a run, the active
// layer and the search periods. The layers are handed out read-only: every
// change goes through an operation below and is announced synchronously by
// its signal; the document draws nothing and reads no files except through
// fromJson.
class GisDocument : public QObject {
    Q_OBJECT
public:
    // The clock times the map items' changes and deletions (MapItemsLayer)
    // and must outlive the document.
    explicit GisDocument(QObject *parent = nullptr, const vesk::base::Clock &clock = vesk::base::systemClock());
    ~GisDocument() override;

    const vesk::base::Clock &clock() const { return m_clock; }

    // The layers bottom first. Their order, ids and number change only
    // through the operations below, which announce every change.
    std::vector<const GisLayer *> layers() const;
    // The id the next added layer takes; 1 at construction.
    uint64_t nextId() const { return m_nextId; }
    // The active layer's id, 0 for none.
    uint64_t activeId() const { return m_activeId; }

    // Stores the layer on top under a new id with a unique name and makes it active.
    uint64_t addLayer(GisLayer layer);
    void removeLayer(uint64_t id);
    // Trims the name; a blank or unchanged name is ignored.
    void renameLayer(uint64_t id, const QString &name);
    // Moves the layer that many places towards the top (negative: down), clamped.
    void moveLayer(uint64_t id, int places);
    // 0 for none; ids that no layer has are ignored.
    void setActive(uint64_t id);
    void setVisible(uint64_t id, bool on);
    // Clamped to 0 … 1; announced even when unchanged.
    void setOpacity(uint64_t id, double value);
    // Sorted, without duplicates and indices past the features.
    void setSelection(uint64_t id, std::vector<uint64_t> indices);
    // Removes every layer and period; the id counter keeps counting.
    void clear();

    // The feature operations change one layer's features and announce it
    // twice: by the operation's own signal, then by layerChanged, which the
    // views follow. An unknown layer id does nothing and announces nothing.
    // A map-items layer keeps its sync ids and symbols (prepareMapItemsLayer).

    // Appends the feature as given (id and values included); returns its
    // index. Signal: featureAdded.
    std::optional<uint64_t> addFeature(uint64_t id, vesk::gis::Feature feature);
    // Replaces the geometry of the feature at that index; false when there is
    // no such feature. Signal: geometryChanged.
    bool setGeometry(uint64_t id, uint64_t index, vesk::gis::Geometry geometry);
    // Sets one value of the feature at that index, its values padded to the
    // fields first; false when there is no such feature or field. Signal:
    // valuesChanged.
    bool setValue(uint64_t id, uint64_t index, int field, vesk::gis::Value value);
    // Sets the named field of the first values.size() features (features past
    // the values keep theirs), adding the field with `type` when the layer
    // lacks it; returns the field's index, -1 for an unknown layer or a blank
    // name. Signal: valuesChanged (fieldAdded before it when the field is new).
    int setFieldValues(uint64_t id, const QString &field, vesk::gis::FieldType type, std::vector<vesk::gis::Value> values);
    // The field's index, adding it with `type` when the layer lacks it; -1
    // for an unknown layer or a blank name. Signal: fieldAdded, only when
    // the field is new.
    int addField(uint64_t id, const QString &name, vesk::gis::FieldType type);
    // Removes the features at those indices (indices past the features are
    // ignored) and clears the layer's selection. Signals: featuresRemoved,
    // layerChanged, then selectionChanged when there was a selection.
    void removeFeatures(uint64_t id, std::vector<uint64_t> indices);
    // Replaces all of the layer's features at once (fields and style stay)
    // and clears its selection: for layers rebuilt whole from outside data.
    // Signals: layerChanged once, then selectionChanged when there was a
    // selection.
    void replaceFeatures(uint64_t id, std::vector<vesk::gis::Feature> features);
    // The same for a list that keeps most of the features it had: the kept
    // ones move to their new places as they were, so views that follow
    // featuresUpdated remake only the new ones. False (and nothing changes
    // or is announced) for an unknown layer or an update that does not fit
    // the layer's features. Signals: featuresUpdated, layerChanged, then
    // selectionChanged when there was a selection.
    bool updateFeatures(uint64_t id, FeatureUpdate update);
    // Stores a map item's extra fields (setMapItemExtras) and announces the
    // change of the layer that holds the item. Signal: itemExtrasChanged.
    void setItemExtras(uint64_t id, const std::string &syncId, const nlohmann::json &extras);

    // Replaces the layer's style; with `reclassify` the categories or class
    // breaks are rebuilt from the features first (GisLayer::reclassify).
    // Signal: styleChanged (no layerChanged).
    void setStyle(uint64_t id, LayerStyle style, bool reclassify = false);
    // Fills in the class breaks of a graduated style that has a field but no
    // breaks (a style read without them) from the features. Announces
    // nothing: the breaks are those the layer is drawn with anyway.
    void ensureClassBreaks(uint64_t id);

    // Null for an unknown id and for 0.
    const GisLayer *layer(uint64_t id) const;
    const GisLayer *layerConst(uint64_t id) const { return layer(id); }
    std::vector<const GisLayer *> layersTopFirst() const;
    std::vector<const GisLayer *> layersTopFirstConst() const { return layersTopFirst(); }
    // The name itself when free, else "name (n)" with the first free n from 2.
    QString uniqueName(const QString &name) const;

    // The first editable layer of that name and kind, or a new one.
    const GisLayer *ensureLayer(const QString &name, vesk::gis::GeometryKind kind, const std::vector<vesk::gis::Field> &fields,
                                const LayerStyle &style);
    // The first editable layer of that kind without a source, or (when
    // `create` is set) a new "Map Items · …" layer; null otherwise.
    const GisLayer *itemsLayer(vesk::gis::GeometryKind kind, bool create);
    // A new "Map Items · Points/Lines/Areas" layer of that kind on top.
    GisLayer *addItemsLayer(vesk::gis::GeometryKind kind);

    // The map items of the document's Map Items layers, keyed by sync id
    // (MapItemStore); the document keeps it in step with every change.
    MapItemStore &mapItems() { return *m_mapItems; }

    // The search periods in the order they were added.
    const std::vector<SearchPeriod> &periods() const { return m_periods; }
    void addPeriod(const QString &name);
    std::optional<QColor> periodColour(const QString &name) const;

    // The document as project JSON ("layers" bottom first, live layers left
    // out; "periods").
    QJsonObject toJson() const;
    DocumentSnapshot snapshot() const;
    // Appends the periods and layers of such an object; relative sources are
    // resolved against `baseFolder`. Layers that cannot be rebuilt are left
    // out; the returned lines name the layers that were refused because their
    // source is not a local file or holds more than an import may. When
    // `unavailable` is given, it receives the layer objects left out because
    // their source file does not exist or was refused for its size.
    QStringList fromJson(const QJsonObject &object, const QString &baseFolder,
                         std::vector<UnavailableLayer> *unavailable = nullptr);

public slots:
    void clearSelection();

signals:
    void layersChanged();
    void layerChanged(uint64_t id);
    void featureAdded(uint64_t id, uint64_t index);
    void geometryChanged(uint64_t id, uint64_t index);
    void valuesChanged(uint64_t id, int field);
    void fieldAdded(uint64_t id, int field);
    void featuresRemoved(uint64_t id);
    // `from` as updateFeatures was given it: where each feature was before,
    // FeatureUpdate::kNew for the new ones.
    void featuresUpdated(uint64_t id, const std::vector<std::size_t> &from);
    void itemExtrasChanged(uint64_t id);
    void styleChanged(uint64_t id);
    void displayChanged(uint64_t id);
    void selectionChanged(uint64_t id);
    void activeChanged(uint64_t id);
    void periodsChanged();

private:
    // The map-item operations (MapItemsLayer.cpp) are the document's own,
    // kept in a file of their own; they change layers through this door.
    friend class MapItemsEditing;
    friend class MapItemStore;

    GisLayer *mutableLayer(uint64_t id);
    // Keeps a map-items layer whole and sends layerChanged.
    void featuresChanged(GisLayer &target);
    // After the layer's features were replaced, removed or moved: the
    // selection (indexes into the old list) is cleared; `announce` sends
    // the signal of the kind of change, then layerChanged follows, and
    // selectionChanged where something was selected.
    template <typename Announce>
    void featuresReplaced(GisLayer &target, Announce &&announce)
    {
        const bool hadSelection = !target.selection.empty();
        target.selection.clear();
        announce();
        featuresChanged(target);
        if (hadSelection)
            emit selectionChanged(target.id);
    }

    const vesk::base::Clock &m_clock;
    std::vector<std::unique_ptr<GisLayer>> m_layers;
    std::vector<SearchPeriod> m_periods;
    uint64_t m_nextId = 1;
    uint64_t m_activeId = 0;
    std::unique_ptr<MapItemStore> m_mapItems;
};

// The icon name that lists show for a geometry kind.
QString geometryIconName(vesk::gis::GeometryKind kind);

} // namespace vesk::gis::document
