#pragma once

// Live layers: document layers that other parts of the program fill by name
// from data that changes on its own (contacts, drones, tracks, plugin
// shapes, reference tiles). Each "set" replaces the whole content of the
// named layer in one call and one change signal, making the layer on first
// use; live layers are never saved and never editable. Markers are handed
// to the document as a change of what was shown before: the markers that
// stay as they were keep their features, so the map remakes only those
// that are new or changed.

#include <QColor>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

#include "gis/document/LiveItems.h"
#include "app/workbench/panes/DocumentFwd.h"

namespace vesk::app::workbench {

// The vehicle class an icon key stands for ("jet", "plane", "helicopter",
// "drone"), compared as a whole word after trimming and lower-casing; empty
// for any other key.
QString vehicleSymbolClass(const QString &icon);

// The owner of the live layers of one document. A live layer is found by the
// name its caller gives, case-sensitive. When a layer that is not live
// already has that name, the new live layer takes the document's unique
// form of it ("name (2)") and stays findable under the caller's name, and
// the user's layer is never touched.
class LiveLayers {
public:
    explicit LiveLayers(vesk::gis::document::GisDocument &document);

    // Markers; a point layer made from a list in which some point has an icon
    // also gets "icon" and "course". An empty list makes no layer.
    void setPoints(const QString &name, const std::vector<vesk::gis::document::LivePoint> &points, bool listed, double size,
                   int labelSize, bool halo);
    // Lines; parts of fewer than two points are dropped. `colour` and `width`
    // style a new layer only.
    void setLines(const QString &name, const std::vector<vesk::gis::document::LiveLine> &lines, const QColor &colour,
                  double width, bool listed);
    // Shapes of one kind; a live layer of the name with another kind is
    // replaced. Rings are closed; shapes without usable coordinates skipped.
    void setShapes(const QString &name, vesk::gis::document::LiveShapeKind kind,
                   const std::vector<vesk::gis::document::LiveShape> &shapes, const vesk::gis::document::LiveShapeStyle &style,
                   bool listed);
    // An "xyz" tile layer; the same address and zoom only change the opacity
    // (clamped to 0 … 1), anything else replaces the layer.
    void setTiles(const QString &name, const QString &url, int maxZoom, double opacity);
    // Removes the live layer of that name; layers that are not live stay.
    void remove(const QString &name);

    // The live layer the caller's name finds, or null.
    const vesk::gis::document::GisLayer *find(const QString &name) const;

private:
    // Adds a live layer built from `layer` and remembers it under `name`.
    const vesk::gis::document::GisLayer *add(const QString &name, vesk::gis::document::GisLayer layer);
    // The live layer `name`; when there is none, the one `make` builds, added
    // under that name, but only while there is something to show. Null when
    // there is no layer to fill.
    template <typename Make>
    const vesk::gis::document::GisLayer *findOrAdd(const QString &name, bool somethingToShow, Make &&make);

    vesk::gis::document::GisDocument &m_document;
    // The caller's name of each live layer that had to take another name.
    std::map<QString, std::uint64_t> m_renamed;
    // The markers each marker layer (by id) was last filled from, in the
    // order of its features.
    std::map<std::uint64_t, std::vector<vesk::gis::document::LivePoint>> m_shownPoints;
};

} // namespace vesk::app::workbench
