#pragma once

// The reference overlays in the window: the label, points-of-interest and
// address-point overlays over the globe and the GIS workbench, following the
// view, writing their messages to the log; the map-service overlays of the
// built-in catalogue; the switches of the layers panel ("Names" with the two
// label layers under "labels/<id>", on unless stored off, "National & state
// parks" under "parks/boundaries", "County / Provincial lines" under
// "boundaries/counties", one row per map service under "federal/<id>",
// "Points of interest" one row per category under "poi/<key>", "Address
// points" under "overlays/addresses"), the credit lines of the shown
// overlays (the map services' in id order, then the address points' while
// they are shown), the window's address lookup, and the download page's
// saving of address points for offline use.

#include "app/mainwindow/AddressMenu.h"
#include "app/mainwindow/WindowForward.h"
#include "app/mainwindow/panes/OwnerServices.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace vesk::app::mainwindow {

class ReferenceOverlaysWiring {
public:
    // Over the window's globe and workbench; messages to its log, switches
    // written through its settings gate and restored only while it keeps
    // settings. The address overlay's lookup is handed to
    // `publishAddressLookup` now, and an empty one when the wiring goes.
    ReferenceOverlaysWiring(OwnerServices services, std::function<void(AddressLookup)> publishAddressLookup);
    ~ReferenceOverlaysWiring();

    // The "Address points" switch (its state in "overlays/addresses").
    QAction *addressesAction() const { return m_addresses; }
    // The label layer switches by id ("oceanNames", "placeNames"), in order.
    const std::vector<std::pair<QString, QAction *>> &labelActions() const { return m_labelActions; }
    // The "County / Provincial lines" switch (its state in "boundaries/counties").
    QAction *countyLinesAction() const { return m_countyLines; }
    // The "National & state parks" switch (its state in "parks/boundaries").
    QAction *parksAction() const { return m_parks; }
    // The panel's rows: the "Names" section with the label layers, the
    // "Boundaries & Parks" section, the "Points of interest" section with
    // one switch per category, then the "Addresses" section with the
    // address switch.
    void addRows(vesk::app::kit::LayersPanel *panel);
    // No tile, directory or listing is on its way, no area file is being
    // read, and no label or line refresh is due.
    bool idle() const;
    // The map credits of the overlays now shown.
    QStringList credits() const;
    // Hands the globe the credits of the overlays now shown.
    void refreshCredits();
    // Enters the switches by id into the window's overlay registry.
    void registerToggles(std::map<QString, QAction *> &registry) const;

    // The download page's address hooks: the tile count, the save and its
    // cancel, reaching the address overlay of the wiring `wiring` answers
    // when they are called; without one, the save ends at once saying
    // address points are not available.
    static void fillAddressSaveHooks(std::function<ReferenceOverlaysWiring *()> wiring,
                                     vesk::offline::ui::DownloadAreaHooks &hooks);

    vesk::app::reference::PoiOverlays *poi() const { return m_poi.get(); }
    vesk::app::reference::AddressOverlays *addresses() const { return m_addressOverlays.get(); }
    vesk::app::reference::LabelOverlays *labels() const { return m_labels.get(); }
    vesk::app::reference::CountyOverlays *counties() const { return m_countyOverlays.get(); }
    vesk::app::reference::ParkOverlays *parks() const { return m_parkOverlays.get(); }

    vesk::app::reference::FederalOverlays *federal() const { return m_federal.get(); }
    // The switch of a map-service overlay, by catalogue id; null for others.
    QAction *mapServiceAction(const QString &id) const;

private:
    QAction *switchAction(const QString &text, const QString &key, bool fallback, std::function<void(bool)> apply);
    // A switch whose stored state (`fallback` when none is stored) is read
    // now and, when on, checked once the event loop runs (while the window
    // keeps settings), which switches the overlay on through the toggle.
    QAction *restoredSwitch(const QString &text, const QString &key, std::function<void(bool)> apply, bool fallback = false);

    void buildLabelSwitches();
    // One switch per catalogue entry, restored once the event loop runs.
    void makeMapServiceSwitches();
    // A heading per run of one group, then the entries' rows.
    void addMapServiceRows(vesk::app::kit::LayersPanel *panel);

    // Writes the switch's state, then applies it.
    void connectSwitch(QAction *action, const QString &key, std::function<void(bool)> apply);
    // Checks the switch once the event loop runs, while settings are kept.
    void restoreLater(QAction *action);
    // The overlay's messages go to the log; it follows the view.
    template <class Overlay>
    void follow(Overlay *overlay);

    OwnerServices m_services;
    std::function<void(AddressLookup)> m_publishAddressLookup;
    std::unique_ptr<vesk::app::reference::LabelOverlays> m_labels;
    std::vector<std::pair<QString, QAction *>> m_labelActions;
    std::unique_ptr<vesk::app::reference::PoiOverlays> m_poi;
    std::unique_ptr<vesk::app::reference::AddressOverlays> m_addressOverlays;
    std::unique_ptr<vesk::app::reference::ParkOverlays> m_parkOverlays;
    std::unique_ptr<vesk::app::reference::CountyOverlays> m_countyOverlays;
    std::unique_ptr<vesk::app::reference::FederalOverlays> m_federal;
    QAction *m_addresses = nullptr;
    QAction *m_parks = nullptr;
    QAction *m_countyLines = nullptr;
    std::map<QString, QAction *> m_poiActions;        // by category key
    std::map<QString, QAction *> m_mapServiceActions; // by catalogue id
};

} // namespace vesk::app::mainwindow
