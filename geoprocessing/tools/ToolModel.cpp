/*
 * Turns the string-keyed arguments of a tool run into typed values, and builds the parameter
 * descriptions and outputs around it. The scalar accessors go through valueOf, so a missing key
 * becomes an empty QVariant and then false, 0 or empty text. fieldIndex combines a layer with a
 * text value, and resolution maps a choice index to a grid size. The parameter factories start
 * from param and overwrite just the members their kind needs.
 */
#include "geoprocessing/tools/ToolModel.h"

#include <utility>

namespace vesk::geoprocessing::tools {

using vesk::gis::FeatureSet;

namespace {

// An absent value reads as an empty QVariant: false, 0 or an empty text.
QVariant valueOf(const std::map<QString, QVariant> &values, const QString &key)
{
    // find is used because operator[] would insert missing keys and does not compile on a const
    // map.
    const auto it = values.find(key);
    return it == values.end() ? QVariant() : it->second;
}

// A parameter of that kind, key and label; the rest at their defaults.
ToolParam param(ToolParamKind kind, const QString &key, const QString &label)
{
    ToolParam p;
    p.kind = kind;
    p.key = key;
    p.label = label;
    return p;
}

} // namespace

FeatureSet *ToolInput::layer(const QString &key) const
{
    const auto it = layers.find(key);
    return it == layers.end() ? nullptr : it->second;
}

// The result is either the stored layer itself or &scratch, so scratch must outlive every use of
// it, and a write through the pointer may change the stored layer. With three features and the
// selection {0, 2, 7}, scratch receives features 0 and 2. A selection holding nothing but stale
// indices gives an empty set, not the whole layer.
FeatureSet *ToolInput::selectedOrAll(const QString &key, FeatureSet &scratch) const
{
    FeatureSet *set = layer(key);
    if (!set)
        return nullptr;
    const auto it = selections.find(key);
    if (it == selections.end() || it->second.empty())
        return set;
    scratch.name = set->name;
    scratch.kind = set->kind;
    scratch.fields = set->fields;
    scratch.features.clear();
    scratch.features.reserve(it->second.size());
    for (const std::size_t index : it->second) {
        if (index < set->features.size())
            scratch.features.push_back(set->features[index]);
    }
    return &scratch;
}

bool ToolInput::boolValue(const QString &key) const { return valueOf(values, key).toBool(); }

int ToolInput::intValue(const QString &key) const { return valueOf(values, key).toInt(); }

double ToolInput::realValue(const QString &key) const { return valueOf(values, key).toDouble(); }

QString ToolInput::textValue(const QString &key) const { return valueOf(values, key).toString(); }

int ToolInput::fieldIndex(const QString &layerKey, const QString &fieldKey) const
{
    const FeatureSet *set = layer(layerKey);
    const QString name = textValue(fieldKey);
    // An optional field left blank ends here as −1, the same answer as a missing layer.
    if (!set || name.isEmpty())
        return -1;
    return set->fieldIndex(name.toStdString());
}

int ToolInput::resolution() const
{
    // An absent key reads as 0, so a tool without this choice gets 256 cells. The default branch
    // takes 1 and every out-of-range number.
    switch (intValue(QStringLiteral("resolution"))) {
    case 0: return 256;
    case 2: return 1024;
    default: return 512;
    }
}

ToolParam layerParam(const QString &key, const QString &label, std::vector<vesk::gis::GeometryKind> geometryKinds, bool optional)
{
    ToolParam p = param(ToolParamKind::Layer, key, label);
    p.geometryKinds = std::move(geometryKinds);
    p.optional = optional;
    // The caption hangs on the literal key "extent"; renaming that key in a tool would turn its
    // empty entry into "(none)".
    p.noneText = key == QLatin1String("extent") ? QStringLiteral("The current view") : QStringLiteral("(none)");
    return p;
}

ToolParam fieldParam(const QString &key, const QString &label, const QString &layerKey, bool numericOnly, bool optional)
{
    ToolParam p = param(ToolParamKind::Field, key, label);
    p.layerKey = layerKey;
    p.numericOnly = numericOnly;
    p.optional = optional;
    return p;
}

ToolParam realParam(const QString &key, const QString &label, double defaultValue, double minimum, double maximum, int decimals,
                    const QString &unit)
{
    ToolParam p = param(ToolParamKind::Real, key, label);
    p.defaultValue = defaultValue;
    p.minimum = minimum;
    p.maximum = maximum;
    p.decimals = decimals;
    p.unit = unit;
    return p;
}

ToolParam integerParam(const QString &key, const QString &label, int defaultValue, int minimum, int maximum)
{
    ToolParam p = param(ToolParamKind::Integer, key, label);
    p.defaultValue = defaultValue;
    p.minimum = minimum;
    p.maximum = maximum;
    return p;
}

ToolParam choiceParam(const QString &key, const QString &label, const QStringList &choices, int defaultIndex)
{
    ToolParam p = param(ToolParamKind::Choice, key, label);
    p.choices = choices;
    // The index shares the double used for numeric defaults, so 1 is held as 1.0.
    p.defaultValue = defaultIndex;
    return p;
}

ToolParam boolParam(const QString &key, const QString &label, bool defaultChecked)
{
    ToolParam p = param(ToolParamKind::Bool, key, label);
    p.defaultChecked = defaultChecked;
    return p;
}

ToolParam textParam(const QString &key, const QString &label, const QString &defaultText, const QString &hint)
{
    ToolParam p = param(ToolParamKind::Text, key, label);
    p.defaultText = defaultText;
    p.hint = hint;
    return p;
}

ToolParam pointParam(const QString &key, const QString &label) { return param(ToolParamKind::Point, key, label); }

ToolOutput toolError(const QString &text)
{
    ToolOutput out;
    out.error = text;
    return out;
}

ToolOutput outputFromResult(vesk::geoprocessing::OpResult result)
{
    ToolOutput out;
    // Failure returns first, so a failed result's warnings are dropped. Success without a value
    // still passes its notes on, with no layer.
    if (result.failed()) {
        out.error = QString::fromStdString(result.error());
        return out;
    }
    if (result.hasValue())
        out.layers.push_back(std::move(*result.value()));
    for (const std::string &note : result.warnings()) {
        out.message += QString::fromStdString(note);
        out.message += QLatin1Char('\n');
    }
    return out;
}

} // namespace vesk::geoprocessing::tools
