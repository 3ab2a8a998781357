#pragma once

// The records of live map marks that links, panes and plugins hand to the
// GIS workbench's live layers: markers, lines and shapes replaced as a whole.

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace vesk::gis::document {

// One live marker.
struct LivePoint {
    double lat = 0;
    double lon = 0;
    QString label;
    QString detail;
    QString colour; // a colour name or "#..." form
    QString symbol;
    std::optional<double> heading;

    // Field by field; a NaN position never equals itself.
    bool operator==(const LivePoint &other) const = default;
};

// One live line: paths of (longitude, latitude) pairs.
struct LiveLine {
    std::vector<std::vector<std::pair<double, double>>> paths;
    QString label;
};

// One shape of a live shape layer: parts of (longitude, latitude) pairs.
struct LiveShape {
    std::vector<std::vector<std::pair<double, double>>> parts;
    QString name;
    QString description;
    QString colour;
};

// Stored as the document's geometry kinds 1 (point), 2 (line) and 3 (polygon).
enum class LiveShapeKind : int { Points = 0, Lines = 1, Areas = 2 };

struct LiveShapeStyle {
    QString colour;
    double lineWidth = 2.0;
    double fillOpacity = 0.25; // areas; clamped to 0 … 1
    double pointSize = 10.0;   // point shapes; clamped to 4 … 48
};

} // namespace vesk::gis::document
