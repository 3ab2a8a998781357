#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "gis/document/GisDocumentFwd.h"
#include "map/engine/facade/MapFacade.h"

class QLabel;
class QTreeWidget;

namespace vesk::app::workbench::panes {

// One identified feature.
struct Hit {
    uint64_t layerId = 0;
    uint64_t featureIndex = 0;
};

// The side pane that lists what the Identify tool found under a click: the
// position and count, then per feature its id, attributes and measures.
// Double-clicking a row asks the owner to frame that feature. The pane
// reads the document but never changes it.
class IdentifyPane : public QWidget {
    Q_OBJECT
public:
    std::function<void(uint64_t layerId, uint64_t featureIndex)> onZoomTo;

    // The document must outlive the pane.
    explicit IdentifyPane(vesk::gis::document::GisDocument *document, QWidget *parent = nullptr);
    ~IdentifyPane() override;

    // Replaces the content with these hits at the clicked point; `metric`
    // picks metric or imperial measure texts.
    void showHits(const vesk::map::engine::GeoPoint &point, std::vector<Hit> hits, bool metric);

    QLabel *header() const { return m_header; }
    QTreeWidget *tree() const { return m_tree; }

private:
    vesk::gis::document::GisDocument *m_document = nullptr;
    QLabel *m_header = nullptr;
    QTreeWidget *m_tree = nullptr;
};

} // namespace vesk::app::workbench::panes
