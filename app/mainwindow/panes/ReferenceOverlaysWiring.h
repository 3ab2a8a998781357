#pragma once

// The reference overlays in the window: the points-of-interest and
// address-point overlays over the globe and the GIS workbench, following the
// view, writing their messages to the log; the switches of the layers panel
// ("Points of interest" one row per category under "poi/<key>", "Address
// points" under "overlays/addresses", "National & state parks" under
// "parks/boundaries", "County / Provincial lines" under
// "boundaries/counties"), the address credit on the map while address
// points are shown, the window's address lookup, and the download page's
// saving of address points for offline use.

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class QAction;

namespace vesk::app {

class AddressOverlays;
class CountyOverlays;
class LayersPanel;
class MainWindow;
class ParkOverlays;
class PoiOverlays;
struct DownloadAreaHooks;

class ReferenceOverlaysWiring {
public:
    explicit ReferenceOverlaysWiring(MainWindow *window);
    ~ReferenceOverlaysWiring();

    // The "Address points" switch (its state in "overlays/addresses").
    QAction *addressesAction() const { return m_addresses; }
    // The "County / Provincial lines" switch (its state in "boundaries/counties").
    QAction *countyLinesAction() const { return m_countyLines; }
    // The "National & state parks" switch (its state in "parks/boundaries").
    QAction *parksAction() const { return m_parks; }
    // The panel's rows: the address switch under "Overlays", then the
    // "Boundaries & Parks" section, then the "Points of interest" section with
    // one switch per category.
    void addRows(LayersPanel *panel);
    // No tile, directory or listing is on its way.
    bool idle() const;
    // The map credits of the overlays now shown.
    QStringList credits() const;
    // Hands the globe the credits of the overlays now shown.
    void refreshCredits();

    // The download page's address hooks: the tile count, the save and its
    // cancel, reaching the window's address overlay when they are called;
    // without one, the save ends at once saying address points are not
    // available.
    static void fillAddressSaveHooks(MainWindow *window, DownloadAreaHooks &hooks);

    PoiOverlays *poi() const { return m_poi.get(); }
    AddressOverlays *addresses() const { return m_addressOverlays.get(); }
    CountyOverlays *counties() const { return m_countyOverlays.get(); }
    ParkOverlays *parks() const { return m_parkOverlays.get(); }

private:
    QAction *switchAction(const QString &text, const QString &key, bool fallback, std::function<void(bool)> apply);
    // A switch whose stored state is read now and, when on, checked once the
    // event loop runs (while the window keeps settings), which switches the
    // overlay on through the toggle.
    QAction *restoredSwitch(const QString &text, const QString &key, std::function<void(bool)> apply);

    MainWindow *m_window;
    std::unique_ptr<PoiOverlays> m_poi;
    std::unique_ptr<AddressOverlays> m_addressOverlays;
    std::unique_ptr<ParkOverlays> m_parkOverlays;
    std::unique_ptr<CountyOverlays> m_countyOverlays;
    QAction *m_addresses = nullptr;
    QAction *m_parks = nullptr;
    QAction *m_countyLines = nullptr;
    std::map<QString, QAction *> m_poiActions; // by category key
};

} // namespace vesk::app
