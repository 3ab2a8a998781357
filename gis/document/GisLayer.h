#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "geo/GeoImage.h"
#include "gis/FeatureSet.h"
#include "gis/document/LayerStyle.h"

namespace vesk::gis::document {

// The picture of a raster layer: the ground image the globe shows, and what
// its colours stand for.
struct LayerRaster : vesk::geo::GeoImage {
    QString units; // of the values the colours stand for
    QString ramp;  // the ramp the picture was coloured with
    double lo = 0.0;
    double hi = 0.0;
};

// A tiled ("xyz") or WMS ("wms") map service shown as a layer.
struct LayerService {
    QString service;
    QString url;
    QString serviceLayers; // WMS layer names; empty for "xyz"
    int maxZoom = 19;
};

// One search period: its name and the colour its assignments are drawn in.
struct SearchPeriod {
    QString name;
    QColor colour;
};

// One layer of the GIS document.
struct GisLayer {
    uint64_t id = 0;
    QString name;
    QString source; // the file the data came from; empty for drawn, generated, raster and service layers
    vesk::gis::FeatureSet features;
    LayerStyle style;
    bool visible = true;
    double opacity = 1.0;
    bool editable = false;
    bool live = false;
    bool listed = true;
    std::vector<uint64_t> selection; // ascending feature indices, no duplicates
    std::optional<LayerRaster> raster;
    std::optional<LayerService> service;

    // Whether the feature at that index is selected.
    bool isSelected(uint64_t index) const;
    // Rebuilds the style's categories or class breaks from the features.
    // Emits nothing: a layer of a document changes through GisDocument::setStyle.
    void reclassify();
};

} // namespace vesk::gis::document
