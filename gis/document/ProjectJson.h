#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

#include "gis/document/LayerStyle.h"

namespace vesk::app {

// A style as project JSON, with every saved field.
QJsonObject styleToJson(const LayerStyle &style);
// A style read from project JSON over `base`, the style the layer would get
// anyway; see each key for what a missing value gives.
LayerStyle styleFromJson(const QJsonObject &object, const LayerStyle &base);

class GisDocument;
struct DocumentSnapshot;

// The document part of a project or session file, the object that toJson
// gives, for a save: nothing when an embedded layer's features cannot be
// written as GeoJSON (toJson would store the empty text, and the layer would
// be gone at the next reading); `error` (when not null) then says so,
// naming the layer.
std::optional<QJsonObject> documentJson(const GisDocument &document, QString *error);
std::optional<QJsonObject> documentJson(const DocumentSnapshot &snapshot, QString *error);

// Whether a layer source names a file on this computer: network addresses
// ("scheme://…") and GDAL's virtual file systems ("/vsi…") are not.
bool isLocalSourcePath(const QString &source);

} // namespace vesk::app
