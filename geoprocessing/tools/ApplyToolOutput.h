#pragma once

// What a host does with the output of a successful tool run: result layers
// and rasters added to the document on top, selections applied to the
// layers they were computed for. The host shows the texts it is given back.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "geoprocessing/tools/ToolModel.h"

namespace vesk::app {

class GisDocument;

struct AppliedToolOutput {
    std::vector<uint64_t> addedLayers; // document ids, in the order added
    QStringList notices;               // for the status line: "%1 produced no features."
    QString logLine;                   // "%1 finished%2"
};

// Takes over an output whose error is empty (GUI thread):
//  - every output layer with features becomes a new document layer on top,
//    named by its feature set (made unique by the document), styled by the
//    output style at the same position or the document's default style; an
//    output layer without features gives the notice instead;
//  - every raster becomes a raster layer named after it, its bounds the
//    cell-centre extent of the grid widened by half a cell on each side, its
//    opacity the raster's own;
//  - every selection whose key has a non-zero id in `layerIds` replaces that
//    layer's selection (indices past its features are dropped);
//  - the log line is the title, then ": " and the simplified message when
//    there is one.
// An output with an error changes nothing and gives an empty result.
AppliedToolOutput applyToolOutput(GisDocument &document, const ToolSpec &tool, ToolOutput output);

} // namespace vesk::app
