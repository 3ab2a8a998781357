#pragma once

// The records of live map marks that links, panes and plugins hand to the
// GIS workbench's live layers: markers and lines replaced as a whole.

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace vesk::app {

// One live marker.
struct LivePoint {
  double lat = 0;
  double lon = 0;
  QString label;
  QString detail;
  QString colour;  // a colour name or "#..." form
  QString symbol;
  std::optional<double> heading;
};

// One live line: paths of (longitude, latitude) pairs.
struct LiveLine {
  std::vector<std::vector<std::pair<double, double>>> paths;
  QString label;
};

}  // namespace vesk::app
