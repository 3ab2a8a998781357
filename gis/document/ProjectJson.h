#pragma once

#include <QJsonObject>
#include <QString>

#include "gis/document/LayerStyle.h"

namespace vesk::app {

// A style as project JSON, with every saved field.
QJsonObject styleToJson(const LayerStyle &style);
// A style read from project JSON over `base`, the style the layer would get
// anyway; see each key for what a missing value gives.
LayerStyle styleFromJson(const QJsonObject &object, const LayerStyle &base);

// Whether a layer source names a file on this computer: network addresses
// ("scheme://…") and GDAL's virtual file systems ("/vsi…") are not.
bool isLocalSourcePath(const QString &source);

} // namespace vesk::app
