#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "gis/document/LayerStyle.h"

namespace vesk::gis::document {

// A style as project JSON, with every saved field.
QJsonObject styleToJson(const LayerStyle &style);
// A style read from project JSON over `base`, the style the layer would get
// anyway; see each key for what a missing value gives.
LayerStyle styleFromJson(const QJsonObject &object, const LayerStyle &base);

class GisDocument;
struct DocumentSnapshot;
struct UnavailableLayer;

// Receives the pieces of a text being written, in order; false stops the
// writing.
using TextSink = std::function<bool(std::string_view)>;

// The document part of a project or session file, the object that toJson
// gives, for a save: nothing when an embedded layer's features cannot be
// written as GeoJSON (toJson would store the empty text, and the layer would
// be gone at the next reading); the failure then says so, naming the layer.
base::Result<QJsonObject> documentJson(const GisDocument &document);
base::Result<QJsonObject> documentJson(const DocumentSnapshot &snapshot);

// The error of writeDocumentJson when `out` stopped the writing.
inline constexpr std::string_view documentWritingStopped = "the document text was not taken in full";

// Writes the snapshot's document object as compact JSON text to `out`, in
// pieces: the object documentJson gives, each layer object passed through
// `edit` (when set) first, and the `kept` objects put back into "layers" at
// their indices (in their order, each at most at the end). The features of
// embedded point layers are written as they are encoded, without a copy of
// the whole text. A failure naming the layer when a layer's features cannot
// be written, or with documentWritingStopped when `out` stopped the writing.
base::Status writeDocumentJson(const DocumentSnapshot &snapshot, const std::function<void(QJsonObject &)> &edit,
                               const std::vector<UnavailableLayer> &kept, const TextSink &out);

// Whether a layer source names a file on this computer: network addresses
// ("scheme://…") and GDAL's virtual file systems ("/vsi…") are not.
bool isLocalSourcePath(const QString &source);

} // namespace vesk::gis::document
