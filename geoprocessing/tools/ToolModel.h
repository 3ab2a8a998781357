#pragma once

// The model of a geoprocessing tool: its description (ToolSpec with its
// ToolParams), the arguments of one run (ToolInput) and what the run gives
// back (ToolOutput with its RasterOutputs). Plain values, Qt Core only; the
// pane builds forms from the descriptions and runs the runners on pool
// threads.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "geoprocessing/engine/Grid.h"
#include "geoprocessing/engine/OpResult.h"
#include "gis/Bounds.h"
#include "gis/FeatureSet.h"
#include "gis/document/LayerStyle.h"
#include "map/engine/EngineFwd.h"

namespace vesk::geoprocessing::tools {

// The eight kinds of parameter; the numbers are those stored in ToolParam::kind.
enum class ToolParamKind : int { Layer = 0, Field = 1, Real = 2, Integer = 3, Choice = 4, Bool = 5, Text = 6, Point = 7 };

// One parameter of a tool. A default-constructed parameter is a Real one
// with an empty key, range 0 … 1e9, 2 decimals and value 0.
struct ToolParam {
    ToolParamKind kind = ToolParamKind::Real;
    QString key;                                        // unique within one tool; the key the value reaches the runner under
    QString label;                                      // caption; lower-cased in the pane's "Choose the %1." prompt
    QString hint;                                       // tooltip; the placeholder of a Text input
    std::vector<vesk::gis::GeometryKind> geometryKinds; // Layer: accepted kinds; empty accepts all, tables too
    QString layerKey;                                   // Field: the key of the Layer parameter whose fields are offered
    bool numericOnly = false;                           // Field: only Integer and Double fields
    bool optional = false;                              // Layer, Field: may be left empty
    QString noneText;                                   // Layer: text of the empty entry ("(none)" when empty)
    double defaultValue = 0.0;                          // Real, Integer; Choice: the initial index
    double minimum = 0.0;
    double maximum = 1e9;
    int decimals = 2;
    QString unit; // suffix of a Real input, with its own leading blank where wanted
    QStringList choices;
    bool defaultChecked = false;
    QString defaultText;
};

struct ToolInput;
struct ToolOutput;

// One tool of the catalogue.
struct ToolSpec {
    QString id; // lower-case letters; the key of findTool
    QString title;
    QString category; // "Overlay", "Geometry", "Create", "Terrain", "Density" or "Selection"
    QString icon;     // icon name of the UI kit
    QString description;
    std::vector<ToolParam> params; // in form order
    bool usesTerrain = false;      // reads heights from the globe's terrain
    std::function<ToolOutput(const ToolInput &)> run;
};

// The arguments of one run. It owns its maps but not the layer copies and
// the engine its pointers reach; a key that is absent reads as the empty
// value in every accessor, never as a failure.
struct ToolInput {
    std::map<QString, vesk::gis::FeatureSet *> layers;      // deep copies made when the run started
    std::map<QString, std::vector<std::size_t>> selections; // ascending indices per layer key
    std::map<QString, QVariant> values;                     // every other parameter
    std::optional<vesk::gis::Bounds> viewExtent;            // degrees; empty without ground in view
    vesk::map::engine::MapFacade *engine = nullptr;         // heights for terrain tools; may be null
    std::map<QString, quint64> layerIds;                    // document ids of the copied layers

    vesk::gis::FeatureSet *layer(const QString &key) const;
    // The layer, or `scratch` filled with only its selected features (in
    // selection order, indices past the end skipped) when the key has a
    // non-empty selection; null when there is no layer.
    vesk::gis::FeatureSet *selectedOrAll(const QString &key, vesk::gis::FeatureSet &scratch) const;
    bool boolValue(const QString &key) const;
    int intValue(const QString &key) const;
    double realValue(const QString &key) const;
    QString textValue(const QString &key) const;
    // The index of the field named by the text under `fieldKey` in the layer
    // under `layerKey` (exact name first, then ignoring case); −1 otherwise.
    int fieldIndex(const QString &layerKey, const QString &fieldKey) const;
    // Cells per side from the "resolution" choice: 0 (or absent) 256, 2 1024, else 512.
    int resolution() const;
};

// A raster result.
struct RasterOutput {
    QString name;
    vesk::geoprocessing::Grid grid;
    vesk::geoprocessing::GridImage image;
    QString units;
    QString ramp;
    double low = 0.0;
    double high = 0.0;
    double opacity = 1.0;
};

// The result of one run. A non-empty `error` means failure; the host then
// ignores every other member.
struct ToolOutput {
    std::vector<vesk::gis::FeatureSet> layers;
    std::vector<vesk::gis::document::LayerStyle> styles; // per layer, may be shorter
    std::vector<RasterOutput> rasters;
    std::map<QString, std::vector<std::size_t>> selections; // input layer key → indices to select
    std::map<QString, quint64> layerIds;                    // filled by the pane from the input
    QString message;                                        // notes, one per line
    QString error;
};

// Parameter factories: each starts from a default ToolParam.
ToolParam layerParam(const QString &key, const QString &label, std::vector<vesk::gis::GeometryKind> geometryKinds, bool optional);
ToolParam fieldParam(const QString &key, const QString &label, const QString &layerKey, bool numericOnly, bool optional);
ToolParam realParam(const QString &key, const QString &label, double defaultValue, double minimum, double maximum, int decimals,
                    const QString &unit);
ToolParam integerParam(const QString &key, const QString &label, int defaultValue, int minimum, int maximum);
ToolParam choiceParam(const QString &key, const QString &label, const QStringList &choices, int defaultIndex);
ToolParam boolParam(const QString &key, const QString &label, bool defaultChecked);
ToolParam textParam(const QString &key, const QString &label, const QString &defaultText, const QString &hint);
ToolParam pointParam(const QString &key, const QString &label);

// An output whose only member is the error.
ToolOutput toolError(const QString &text);
// An engine result as a tool output: its error alone, or its layer and its
// notes, each followed by a line feed.
ToolOutput outputFromResult(vesk::geoprocessing::OpResult result);

} // namespace vesk::geoprocessing::tools
