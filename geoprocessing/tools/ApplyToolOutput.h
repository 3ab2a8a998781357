#pragma once

// What a host does with the output of a successful tool run: result layers
// and rasters added to the document on top, selections applied to the
// layers they were computed for. The host shows the texts it is given back.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "geoprocessing/tools/ToolModel.h"
#include "gis/document/GisDocumentFwd.h"
#include "gis/document/GisLayer.h"

namespace vesk::geoprocessing::tools {

struct AppliedToolOutput {
    std::vector<uint64_t> addedLayers;    // document ids, in the order added
    std::vector<uint64_t> selectedLayers; // document ids whose selection was replaced, in key order
    QStringList notices;                  // for the status line: "%1 produced no features."
    QString logLine;                      // "%1 finished%2"
};

// A raster layer for one raster result, named after it. The result's grid
// gives the centres of its outermost cells; the layer's bounds are the
// cells' outer edges: the grid's bounds widened by dx = (east − west) /
// max(columns − 1, 1) / 2 and dy = (north − south) / max(rows − 1, 1) / 2
// on each side. The picture, ramp, units and value range are the result's;
// the opacity is the result's, kept within 0 … 1.
vesk::gis::document::GisLayer rasterLayer(RasterOutput raster);

// Takes over an output whose error is empty (GUI thread):
//  - every output layer with features becomes a new document layer on top,
//    named by its feature set (made unique by the document), styled by the
//    output style at the same position or the document's default style; an
//    output layer without features gives the notice instead;
//  - every raster with a picture becomes a layer made by rasterLayer;
//  - every selection whose key has a non-zero id in `layerIds` of a layer
//    in the document replaces that layer's selection (indices past its
//    features are dropped);
//  - the log line is the title, then ": " and the simplified message when
//    there is one.
// An output with an error changes nothing and gives an empty result.
AppliedToolOutput applyToolOutput(vesk::gis::document::GisDocument &document, const ToolSpec &tool, ToolOutput output);

} // namespace vesk::geoprocessing::tools
