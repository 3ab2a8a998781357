#pragma once

// A DocumentSnapshot taken a slice at a time on the GUI thread, so that a
// document of millions of features is copied for a session save while the
// event loop keeps answering between the slices.
//
// Only the features are copied in slices (they are nearly all of the cost);
// the rest of every layer, the layer order and the periods are read when
// the snapshot is taken. The document's change signals keep the copy true:
// a layer whose features change before the snapshot is taken is copied
// again from its start, and a layer changed again and again while it is
// copied is at last copied whole in one slice, so the copy always ends.
// GUI thread only, like the document.

#include "gis/document/GisDocument.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vesk::gis::document {

class SlicedSnapshot : public QObject {
    Q_OBJECT
public:
    // A layer whose copy had to start again this many times is copied
    // whole at its next slice.
    static constexpr int kRestartsBeforeWhole = 3;

    explicit SlicedSnapshot(const GisDocument &document, QObject *parent = nullptr);
    ~SlicedSnapshot() override;

    // Copies features for about `budget`; true once every saved layer's
    // features are copied as they are now.
    bool step(std::chrono::microseconds budget);
    // Copies whatever is left and returns the snapshot of the document as it
    // is now, the same as GisDocument::snapshot() would give; the copies
    // made so far move into it. An empty snapshot when the document is gone.
    DocumentSnapshot take();

    // The copies given up because their layer changed, for the caller to
    // free where it takes no time from the GUI thread (a worker).
    std::vector<std::vector<vesk::gis::Feature>> takeDiscarded();

    // Features copied so far, over every layer (a copy that started again
    // counts from its new start).
    std::size_t copiedFeatures() const;

private:
    struct LayerCopy {
        std::vector<vesk::gis::Feature> features;
        int restarts = 0;
    };
    void restart(uint64_t id);

    QPointer<const GisDocument> m_document;
    std::unordered_map<uint64_t, LayerCopy> m_copies; // by layer id
    std::vector<std::vector<vesk::gis::Feature>> m_discarded;
};

// Everything of the layer but its features, which stay empty.
GisLayer layerWithoutFeatures(const GisLayer &layer);

} // namespace vesk::gis::document
