#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "gis/document/GisLayer.h"

namespace vesk::app {

// The saved part of the document at one moment, as copies that any thread
// may turn into project JSON later (DocumentSnapshot::toJson).
struct DocumentSnapshot {
    std::vector<GisLayer> layers; // bottom first, live layers left out
    std::vector<SearchPeriod> periods;

    // The same object GisDocument::toJson gives for the document it was taken of.
    QJsonObject toJson() const;
};

// A layer object of a read file whose source file does not exist (yet): kept
// as it was read, with its place in the file's "layers" array.
struct UnavailableLayer {
    qsizetype index = 0;
    QJsonObject object;
};

// The GIS workbench's model: ordered layers (index 0 drawn first, the last
// on top) with ids counted from 1 and never reused in a run, the active
// layer and the search periods. Every change is announced synchronously by
// one of the signals; the document draws nothing and reads no files except
// through fromJson.
class GisDocument : public QObject {
    Q_OBJECT
public:
    explicit GisDocument(QObject *parent = nullptr);
    ~GisDocument() override;

    std::vector<SearchPeriod> periods;

    // The layers bottom first. Their order, ids and number change only
    // through the operations below, which announce every change.
    const std::vector<std::unique_ptr<GisLayer>> &layers() const { return m_layers; }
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
    // Announces a change of the layer's features (also for an unknown id).
    void markChanged(uint64_t id);
    // Announces a change of the layer's style; does nothing else.
    void notifyStyleChanged(uint64_t id);
    // Removes every layer and period; the id counter keeps counting.
    void clear();

    GisLayer *layer(uint64_t id);
    const GisLayer *layerConst(uint64_t id) const;
    std::vector<GisLayer *> layersTopFirst();
    std::vector<const GisLayer *> layersTopFirstConst() const;
    // The name itself when free, else "name (n)" with the first free n from 2.
    QString uniqueName(const QString &name) const;

    // The first editable layer of that name and kind, or a new one.
    GisLayer *ensureLayer(const QString &name, vesk::gis::GeometryKind kind,
                          const std::vector<vesk::gis::Field> &fields, const LayerStyle &style);
    // The first editable layer of that kind without a source, or (when
    // `create` is set) a new "Map Items · …" layer; null otherwise.
    GisLayer *itemsLayer(vesk::gis::GeometryKind kind, bool create);
    // A new "Map Items · Points/Lines/Areas" layer of that kind on top.
    GisLayer *addItemsLayer(vesk::gis::GeometryKind kind);

    void addPeriod(const QString &name);
    std::optional<QColor> periodColour(const QString &name) const;

    // The document as project JSON ("layers" bottom first, live layers left
    // out; "periods").
    QJsonObject toJson() const;
    DocumentSnapshot snapshot() const;
    // Appends the periods and layers of such an object; relative sources are
    // resolved against `baseFolder`. Layers that cannot be rebuilt are left
    // out; the returned lines name the layers that were refused because their
    // source is not a local file. When `unavailable` is given, it receives
    // the layer objects left out because their source file does not exist.
    QStringList fromJson(const QJsonObject &object, const QString &baseFolder,
                         std::vector<UnavailableLayer> *unavailable = nullptr);

public slots:
    void clearSelection();

signals:
    void layersChanged();
    void layerChanged(uint64_t id);
    void styleChanged(uint64_t id);
    void displayChanged(uint64_t id);
    void selectionChanged(uint64_t id);
    void activeChanged(uint64_t id);
    void periodsChanged();

private:
    std::vector<std::unique_ptr<GisLayer>> m_layers;
    uint64_t m_nextId = 1;
    uint64_t m_activeId = 0;
};

// The icon name that lists show for a geometry kind.
QString geometryIconName(vesk::gis::GeometryKind kind);

} // namespace vesk::app
