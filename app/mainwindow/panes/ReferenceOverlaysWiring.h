#pragma once

// The reference overlays in the window: the label, points-of-interest and
// address-point overlays over the globe and the GIS workbench, following the
// view, writing their messages to the log; the switches of the layers panel
// ("Names" with the two label layers under "labels/<id>", on unless stored
// off, "Points of interest" one row per category under "poi/<key>",
// "Address points" under "overlays/addresses"), and the window's address
// lookup.

#include <QString>

#include <map>
#include <memory>
#include <utility>
#include <vector>

class QAction;

namespace vesk::app {

class AddressOverlays;
class LabelOverlays;
class LayersPanel;
class MainWindow;
class PoiOverlays;

class ReferenceOverlaysWiring {
public:
    explicit ReferenceOverlaysWiring(MainWindow *window);
    ~ReferenceOverlaysWiring();

    // The "Address points" switch (its state in "overlays/addresses").
    QAction *addressesAction() const { return m_addresses; }
    // The label layer switches by id ("oceanNames", "placeNames"), in order.
    const std::vector<std::pair<QString, QAction *>> &labelActions() const { return m_labelActions; }
    // The panel's rows: the address switch under "Overlays", the "Names"
    // section with the label layers, then the "Points of interest" section
    // with one switch per category.
    void addRows(LayersPanel *panel);
    // No tile, directory or listing is on its way, and no label refresh is due.
    bool idle() const;

    PoiOverlays *poi() const { return m_poi.get(); }
    AddressOverlays *addresses() const { return m_addressOverlays.get(); }
    LabelOverlays *labels() const { return m_labels.get(); }

private:
    QAction *switchAction(const QString &text, const QString &key, bool fallback, std::function<void(bool)> apply);

    void buildLabelSwitches();

    MainWindow *m_window;
    std::unique_ptr<LabelOverlays> m_labels;
    std::vector<std::pair<QString, QAction *>> m_labelActions;
    std::unique_ptr<PoiOverlays> m_poi;
    std::unique_ptr<AddressOverlays> m_addressOverlays;
    QAction *m_addresses = nullptr;
    std::map<QString, QAction *> m_poiActions; // by category key
};

} // namespace vesk::app
