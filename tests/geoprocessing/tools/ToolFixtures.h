#pragma once

// Small layers for the tool tests, near 10° E 50° N:
//  points  p1 (10.001, 50.001), p2 (10.003, 50.004), p3 (10.006, 50.004),
//          p4 (10.012, 50.011), p5 (10.002, 50.018); fields name (Text),
//          value (Double: 1 … 5), pop (Integer: 10 … 50); ids 1 … 5.
//  areas   A = [10.000, 10.005] × [50.000, 50.005] holds p1 and p2,
//          B = [10.004, 10.015] × [50.003, 50.015] holds p3 and p4; A and B
//          overlap in [10.004, 10.005] × [50.003, 50.005]; field name; ids 1, 2.
//  others  C = [10.010, 10.030] × [50.010, 50.030], overlapping B only.
//  lines   L1 (10.000, 50.000) → (10.020, 50.000) → (10.020, 50.020),
//          L2 (10.000, 50.010) → (10.010, 50.020); field name; ids 1, 2.

#include <map>
#include <string>
#include <vector>

#include <QString>
#include <QVariant>

#include "geoprocessing/tools/ToolModel.h"
#include "gis/FeatureSet.h"

namespace vesk::test {

inline vesk::gis::Geometry box(double w, double s, double e, double n)
{
    return vesk::gis::makePolygon({{w, s}, {e, s}, {e, n}, {w, n}});
}

// An empty layer of `kind` with one Text field, name.
inline vesk::gis::FeatureSet namedLayer(const std::string &name, vesk::gis::GeometryKind kind)
{
    vesk::gis::FeatureSet set;
    set.name = name;
    set.kind = kind;
    set.fields = {{"name", vesk::gis::FieldType::Text}};
    return set;
}

inline vesk::gis::FeatureSet pointLayer()
{
    vesk::gis::FeatureSet set;
    set.name = "posts";
    set.kind = vesk::gis::GeometryKind::Point;
    set.fields = {
        {"name", vesk::gis::FieldType::Text}, {"value", vesk::gis::FieldType::Double}, {"pop", vesk::gis::FieldType::Integer}};
    const double xy[5][2] = {{10.001, 50.001}, {10.003, 50.004}, {10.006, 50.004}, {10.012, 50.011}, {10.002, 50.018}};
    for (int i = 0; i < 5; ++i) {
        vesk::gis::Feature f;
        f.id = i + 1;
        f.geometry = vesk::gis::makePoint(xy[i][0], xy[i][1]);
        f.values = {std::string("p") + std::to_string(i + 1), double(i + 1), int64_t((i + 1) * 10)};
        set.features.push_back(std::move(f));
    }
    return set;
}

inline vesk::gis::FeatureSet areaLayer()
{
    vesk::gis::FeatureSet set = namedLayer("zones", vesk::gis::GeometryKind::Polygon);
    set.features.push_back({1, box(10.000, 50.000, 10.005, 50.005), {std::string("A")}});
    set.features.push_back({2, box(10.004, 50.003, 10.015, 50.015), {std::string("B")}});
    return set;
}

inline vesk::gis::FeatureSet otherAreaLayer()
{
    vesk::gis::FeatureSet set = namedLayer("fields", vesk::gis::GeometryKind::Polygon);
    set.features.push_back({1, box(10.010, 50.010, 10.030, 50.030), {std::string("C")}});
    return set;
}

inline vesk::gis::FeatureSet lineLayer()
{
    vesk::gis::FeatureSet set = namedLayer("tracks", vesk::gis::GeometryKind::Line);
    set.features.push_back({1, vesk::gis::makeLine({{10.000, 50.000}, {10.020, 50.000}, {10.020, 50.020}}), {std::string("L1")}});
    set.features.push_back({2, vesk::gis::makeLine({{10.000, 50.010}, {10.010, 50.020}}), {std::string("L2")}});
    return set;
}

// The input the pane makes from a tool's defaults: every value parameter at
// its default (a Field on `fields`' entry for its key, else empty), every
// layer parameter whose key `layers` names pointing at that set.
inline vesk::geoprocessing::tools::ToolInput defaultInput(const vesk::geoprocessing::tools::ToolSpec &tool,
                                                          const std::map<QString, vesk::gis::FeatureSet *> &layers,
                                                          const std::map<QString, QString> &fields = {})
{
    using vesk::geoprocessing::tools::ToolParamKind;
    vesk::geoprocessing::tools::ToolInput in;
    quint64 id = 1;
    for (const auto &p : tool.params) {
        switch (p.kind) {
        case ToolParamKind::Layer:
            if (const auto it = layers.find(p.key); it != layers.end()) {
                in.layers[p.key] = it->second;
                in.selections[p.key] = {};
                in.layerIds[p.key] = id++;
            }
            break;
        case ToolParamKind::Field: {
            const auto it = fields.find(p.key);
            in.values[p.key] = it == fields.end() ? QString() : it->second;
            break;
        }
        case ToolParamKind::Real: in.values[p.key] = p.defaultValue; break;
        case ToolParamKind::Integer:
        case ToolParamKind::Choice: in.values[p.key] = int(p.defaultValue); break;
        case ToolParamKind::Bool: in.values[p.key] = p.defaultChecked; break;
        case ToolParamKind::Text: in.values[p.key] = p.defaultText; break;
        case ToolParamKind::Point: in.values[p.key] = QString(); break;
        }
    }
    return in;
}

inline std::vector<std::string> fieldNames(const vesk::gis::FeatureSet &set)
{
    std::vector<std::string> names;
    for (const auto &f : set.fields)
        names.push_back(f.name);
    return names;
}

} // namespace vesk::test
