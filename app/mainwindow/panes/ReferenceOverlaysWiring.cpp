/*
 * Builds the map's reference overlays, gives each switch a checkable action, and lists those
 * actions in the layers panel and the window's toggle registry. A click takes one path: the
 * action's toggled signal reaches connectSwitch's handler, which stores the state and then calls
 * the overlay. At start the stored state is read either by switchAction, which applies it at once,
 * or by restoredSwitch, which checks the action once the event loop runs. The constructor fills
 * the action maps from the same tables and catalogues that the row and registry functions walk
 * later, so those look actions up without a fallback. Credits are gathered anew from the overlays
 * whenever one that needs a credit line changes.
 */
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"

#include "app/globe/GlobeView.h"
#include "app/kit/LayersPanel.h"
#include "app/mainwindow/panes/LayerIcons.h"
#include "app/reference/AddressOverlays.h"
#include "app/reference/LabelOverlays.h"
#include "app/reference/CountyOverlays.h"
#include "app/reference/ParkOverlays.h"
#include "app/reference/FederalOverlays.h"
#include "app/reference/PoiOverlays.h"
#include "offline/ui/DownloadAreaPane.h"
#include "map/overlays/catalogue/ExtraOverlays.h"

#include <QAction>
#include <QEvent>
#include <QPointer>
#include <QSettings>
#include <QTimer>

namespace vesk::app::mainwindow {

namespace {

// The row order matters: buildLabelSwitches appends one action per entry, and addRows pairs entry
// i with action i. The second field serves as the layer id and as the end of the settings key, so
// "oceanNames" is stored under "labels/oceanNames".
constexpr SwitchRowText kLabelSwitches[] = {
    {"Ocean & sea names", "oceanNames", "Oceans, seas, bays, straits and undersea features \u2014 offline", "sailing"},
    {"Town & city names", "placeNames", "Populated places from 1,000 people up \u2014 offline", "location_city"},
};

// Calls the label overlay's scheduleRefresh when the globe view has painted
// its first frame at a new size: the ground it shows and its metres per
// pixel change with its size while the camera, and so the view-changed
// signal, stays still, and they are known only once a frame at that size
// is drawn.
class RefreshAfterResize : public QObject {
public:
    // The label overlay is the parent, so the filter is deleted with the object its raw pointer
    // refers to; Qt drops a deleted filter from the watched object by itself.
    explicit RefreshAfterResize(reference::LabelOverlays *labels) : QObject(labels), m_labels(labels) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A resize just sets the flag. Three resizes followed by two paints therefore give one
        // refresh, at the first paint, and paints without a resize before them give none.
        if (event->type() == QEvent::Resize) {
            m_resized = true;
        } else if (event->type() == QEvent::Paint && m_resized) {
            // The flag is cleared before the call, so later paints at the same size ask for
            // nothing.
            m_resized = false;
            m_labels->scheduleRefresh();
        }
        // The base class answers false, so the globe view still handles the resize or paint
        // itself.
        return QObject::eventFilter(watched, event);
    }

private:
    reference::LabelOverlays *m_labels;
    bool m_resized = false;
};

const QString kAddressCredit = QStringLiteral("Addresses \u00a9 Overture Maps Foundation, OpenStreetMap");

} // namespace

// The steps depend on each other: each overlay is made before its switch, because the apply
// function holds a raw pointer to it, and the address overlay before its lookup is published. A
// stored "on" for the address points is applied while the constructor is still running, so
// refreshCredits can be reached before m_federal exists.
ReferenceOverlaysWiring::ReferenceOverlaysWiring(OwnerServices services, std::function<void(AddressLookup)> publishAddressLookup)
    : m_services(std::move(services)), m_publishAddressLookup(std::move(publishAddressLookup))
{
    // Renamed switches move to their current keys before any is read; this
    // writes the settings directly, so it also runs in picture mode.
    {
        QSettings settings;
        vesk::map::overlays::applyLegacyOverlayKeys(settings);
    }
    workbench::GisWorkbench *bench = m_services.workbench;
    globe::GlobeView *globe = m_services.globe;
    buildLabelSwitches();
    m_poi = std::make_unique<reference::PoiOverlays>(bench, globe, nullptr);
    m_addressOverlays = std::make_unique<reference::AddressOverlays>(bench, globe, nullptr);
    follow(m_poi.get());
    follow(m_addressOverlays.get());

    reference::AddressOverlays *addresses = m_addressOverlays.get();
    // The published function holds a raw pointer to the address overlay, so it may be used only
    // while this object lives; the destructor replaces it with an empty one.
    if (m_publishAddressLookup)
        m_publishAddressLookup([addresses](double lat, double lon, double pixels) -> std::optional<NearAddress> {
            const auto found = addresses->nearestAddress(lat, lon, pixels);
            if (!found)
                return std::nullopt;
            return NearAddress{found->first, found->second};
        });

    // The credit line depends on this switch, so the credits are handed over again after the
    // overlay has changed state; the other way round the globe would get the old list.
    m_addresses =
        switchAction(QObject::tr("Address points"), QStringLiteral("overlays/addresses"), false, [this, addresses](bool on) {
            addresses->setEnabled(on);
            refreshCredits();
        });

    m_parkOverlays = std::make_unique<reference::ParkOverlays>(bench, globe, nullptr);
    follow(m_parkOverlays.get());
    reference::ParkOverlays *parks = m_parkOverlays.get();
    // The doubled ampersand shows as a single one; Qt reads a lone ampersand in an action's text
    // as the mark of a shortcut letter.
    m_parks = restoredSwitch(QObject::tr("National && state parks"), QStringLiteral("parks/boundaries"),
                             [parks](bool on) { parks->setLayerVisible(on); });

    m_countyOverlays = std::make_unique<reference::CountyOverlays>(bench, globe, nullptr);
    follow(m_countyOverlays.get());
    reference::CountyOverlays *counties = m_countyOverlays.get();
    m_countyLines = restoredSwitch(QObject::tr("County / Provincial lines"), QStringLiteral("boundaries/counties"),
                                   [counties](bool on) { counties->setEnabled(on); });

    for (const reference::PoiCategory &category : reference::PoiOverlays::categories()) {
        const QString key = QString::fromLatin1(category.key);
        reference::PoiOverlays *poi = m_poi.get();
        // The key is captured by value, since the handler runs long after the loop variable is
        // gone.
        m_poiActions[key] = switchAction(category.label, QStringLiteral("poi/") + key, false,
                                         [poi, key](bool on) { poi->setCategoryEnabled(key, on); });
    }
    makeMapServiceSwitches();
}

// Whether an overlay has scheduleRefresh is settled at compile time, so a type without it can
// still be passed and then just has its messages logged. The overlay is the receiver in both
// connections, so they end when it is destroyed.
template <class Overlay>
void ReferenceOverlaysWiring::follow(Overlay *overlay)
{
    if constexpr (requires { &Overlay::scheduleRefresh; })
        QObject::connect(m_services.globe, &globe::GlobeView::viewChanged, overlay, &Overlay::scheduleRefresh);
    if (m_services.log)
        QObject::connect(overlay, &Overlay::message, overlay, m_services.log);
}

void ReferenceOverlaysWiring::connectSwitch(QAction *action, const QString &key, std::function<void(bool)> apply)
{
    // The state is stored before the overlay reacts. With an empty store function the switch still
    // works but is not remembered. Qt emits toggled only on a change, so checking an action that
    // is already checked neither stores nor applies.
    QObject::connect(action, &QAction::toggled, action,
                     [store = m_services.storeSetting, key, apply = std::move(apply)](bool on) {
                         if (store)
                             store(key, on);
                         apply(on);
                     });
}

void ReferenceOverlaysWiring::restoreLater(QAction *action)
{
    // The action is the timer's context, so nothing runs if it is deleted first. Whether settings
    // are kept is asked when the timer fires, not now, and an empty keepSettings counts as no.
    // Checking the action goes through connectSwitch, so it writes the same "on" back and applies
    // it.
    QTimer::singleShot(0, action, [keep = m_services.keepSettings, action] {
        if (keep && keep())
            action->setChecked(true);
    });
}

void ReferenceOverlaysWiring::makeMapServiceSwitches()
{
    m_federal = std::make_unique<reference::FederalOverlays>(m_services.globe, nullptr);
    follow(m_federal.get());
    // The overlay's list of credits can change apart from a click on a switch, so the signal, not
    // the toggle handler, refreshes the credits here.
    QObject::connect(m_federal.get(), &reference::FederalOverlays::attributionsChanged, m_federal.get(),
                     [this] { refreshCredits(); });
    reference::FederalOverlays *federal = m_federal.get();
    for (const vesk::map::overlays::ExtraOverlay &entry : vesk::map::overlays::extraOverlayCatalog()) {
        const QString id = QString::fromStdString(entry.id);
        // Switched on after the event loop starts, and only while the window
        // keeps settings (picture runs restore nothing).
        m_mapServiceActions[id] =
            restoredSwitch(QString::fromStdString(entry.title).replace(QLatin1Char('&'), QLatin1String("&&")),
                           QStringLiteral("federal/") + id, [federal, id](bool on) { federal->setLayerVisible(id, on); });
    }
}

QAction *ReferenceOverlaysWiring::mapServiceAction(const QString &id) const
{
    // An id outside the catalogue is an ordinary case here, so it is looked up with find; at()
    // would throw.
    const auto found = m_mapServiceActions.find(id);
    return found == m_mapServiceActions.end() ? nullptr : found->second;
}

// Later entries replace earlier ones with the same id, so the order of the steps decides which
// switch a shared name reaches. The map lookups use at(), which throws if the constructor made no
// action for an entry.
void ReferenceOverlaysWiring::registerToggles(std::map<QString, QAction *> &registry) const
{
    for (const auto &[id, action] : m_labelActions)
        registry[id] = action;
    registry[QStringLiteral("parks")] = m_parks;
    registry[QStringLiteral("countylines")] = m_countyLines;
    for (const vesk::map::overlays::ExtraOverlay &entry : vesk::map::overlays::extraOverlayCatalog()) {
        const QString id = QString::fromStdString(entry.id);
        registry[id] = m_mapServiceActions.at(id);
    }
    // The points-of-interest categories come after the map services, so the
    // category "parks" takes that name over from the park boundaries.
    for (const reference::PoiCategory &category : reference::PoiOverlays::categories()) {
        const QString key = QString::fromLatin1(category.key);
        registry[key] = m_poiActions.at(key);
    }
    registry[QStringLiteral("addresses")] = m_addresses;
}

// Headings follow runs, not distinct groups: entries in groups A, A, B, A give the headings A, B,
// A. Keeping the entries of a group together in the catalogue is what gives it a single heading.
void ReferenceOverlaysWiring::addMapServiceRows(kit::LayersPanel *panel)
{
    std::string heading;
    bool first = true;
    for (const vesk::map::overlays::ExtraOverlay &entry : vesk::map::overlays::extraOverlayCatalog()) {
        // The first flag covers a first entry whose group is empty: it equals the initial heading
        // and would otherwise start no section.
        if (first || entry.group != heading) {
            panel->addSection(QString::fromStdString(entry.group));
            heading = entry.group;
            first = false;
        }
        const QString id = QString::fromStdString(entry.id);
        panel->addToggleRow(QString::fromStdString(entry.title).replace(QLatin1Char('&'), QLatin1String("&&")),
                            m_mapServiceActions.at(id), QString::fromStdString(entry.description), layerIconName(id));
    }
}

// The body runs before the members are destroyed, so the lookup is withdrawn while the address
// overlay it points to still exists.
ReferenceOverlaysWiring::~ReferenceOverlaysWiring()
{
    if (m_publishAddressLookup)
        m_publishAddressLookup({});
}

void ReferenceOverlaysWiring::buildLabelSwitches()
{
    m_labels = std::make_unique<reference::LabelOverlays>(m_services.workbench, m_services.globe, nullptr);
    reference::LabelOverlays *labels = m_labels.get();
    follow(labels);
    m_services.globe->installEventFilter(new RefreshAfterResize(labels));
    for (const SwitchRowText &entry : kLabelSwitches) {
        const QString id = QString::fromLatin1(entry.key);
        // The last argument makes a label layer start on when nothing is stored yet; the other
        // restored switches start off.
        m_labelActions.emplace_back(id, restoredSwitch(
                                            QString::fromUtf8(entry.label).replace(QLatin1Char('&'), QStringLiteral("&&")),
                                            QStringLiteral("labels/") + id,
                                            [labels, id](bool on) { labels->setLayerVisible(id, on); }, true));
    }
}

// The action is checked before the handler is connected, so restoring a state does not write it
// back. The overlay hears nothing from that check, hence the direct call when the state is on;
// when it is off, the overlay is left as it was made. The apply function is copied into the
// handler, not moved, because it is used again here.
QAction *ReferenceOverlaysWiring::switchAction(const QString &text, const QString &key, bool fallback,
                                               std::function<void(bool)> apply)
{
    auto *action = new QAction(text, m_services.window);
    action->setCheckable(true);
    const bool on = QSettings().value(key, fallback).toBool();
    action->setChecked(on);
    connectSwitch(action, key, apply);
    if (on)
        apply(true);
    return action;
}

// The reverse order of switchAction: the handler is connected first, so the later check reaches
// the overlay through it. Until the event loop runs, the action reads as unchecked even if its
// stored state is on.
QAction *ReferenceOverlaysWiring::restoredSwitch(const QString &text, const QString &key, std::function<void(bool)> apply,
                                                 bool fallback)
{
    auto *action = new QAction(text, m_services.window);
    action->setCheckable(true);
    connectSwitch(action, key, std::move(apply));
    if (QSettings().value(key, fallback).toBool())
        restoreLater(action);
    return action;
}

void ReferenceOverlaysWiring::addRows(kit::LayersPanel *panel)
{
    panel->addSection(QObject::tr("Names"));
    // Both lists are read by the same index, which holds because buildLabelSwitches walked the
    // same table in order.
    for (std::size_t i = 0; i < m_labelActions.size(); ++i) {
        const SwitchRowText &entry = kLabelSwitches[i];
        panel->addToggleRow(QString::fromUtf8(entry.label).replace(QLatin1Char('&'), QStringLiteral("&&")),
                            m_labelActions[i].second, QString::fromUtf8(entry.toolTip), QString::fromLatin1(entry.icon));
    }
    panel->addSection(QObject::tr("Boundaries & Parks"));
    panel->addToggleRow(QObject::tr("National && state parks"), m_parks,
                        QObject::tr("Park and protected-area boundaries and names, from USGS PAD-US \u2014 offline"),
                        QStringLiteral("park"));
    panel->addToggleRow(
        QObject::tr("County / Provincial lines"), m_countyLines,
        QObject::tr("US county and Canadian province boundaries, from US Census TIGER and Natural Earth \u2014 offline"),
        QStringLiteral("border_outer"));
    addMapServiceRows(panel);
    panel->addSection(QObject::tr("Points of interest"));
    for (const reference::PoiCategory &category : reference::PoiOverlays::categories())
        panel->addToggleRow(category.label, m_poiActions.at(QString::fromLatin1(category.key)),
                            QObject::tr("From the QUORVALE POI database, built from OpenStreetMap"),
                            layerIconName(QString::fromLatin1(category.key)));
    panel->addSection(QObject::tr("Addresses"));
    panel->addToggleRow(QObject::tr("Address points"), m_addresses,
                        QObject::tr("Every address as a point from zoom 16; click one for the address. From Overture "
                                    "Maps (OpenStreetMap, the US DOT National Address Database and other open "
                                    "sources) \u2014 online"),
                        QStringLiteral("home_pin"));
}

QStringList ReferenceOverlaysWiring::credits() const
{
    // Null while the constructor has not yet reached the map services; the address credit can
    // already be due then.
    QStringList lines = m_federal ? m_federal->attributions() : QStringList{};
    if (m_addressOverlays && m_addressOverlays->isEnabled())
        lines << kAddressCredit;
    return lines;
}

void ReferenceOverlaysWiring::refreshCredits()
{
    if (m_services.globe)
        m_services.globe->setExtraCredits(credits());
}

// The wiring is passed as a function, so the hooks can be filled before any wiring exists and
// follow it if it is replaced or goes.
void ReferenceOverlaysWiring::fillAddressSaveHooks(std::function<ReferenceOverlaysWiring *()> wiring,
                                                   vesk::offline::ui::DownloadAreaHooks &hooks)
{
    // Each hook finds the overlay when it is called, never when it is made.
    const auto overlay = [wiring = std::move(wiring)]() -> reference::AddressOverlays * {
        ReferenceOverlaysWiring *found = wiring ? wiring() : nullptr;
        return found ? found->addresses() : nullptr;
    };
    // Counting needs just the box, so it works without an overlay.
    hooks.addressTileCount = [](const vesk::offline::GroundBox &box) {
        return reference::AddressOverlays::tilesInBox(box.south, box.west, box.north, box.east);
    };
    hooks.saveAddresses = [overlay](const vesk::offline::GroundBox &box, std::function<void(int, int)> progress,
                                    std::function<void(int, int, const QString &)> finished) {
        reference::AddressOverlays *addresses = overlay();
        if (!addresses) {
            // The finished call comes before saveAddresses returns, so a caller must be ready for
            // it by then.
            if (finished)
                finished(0, 0, QStringLiteral("address points are not available in this build"));
            return;
        }
        addresses->saveArea(box.south, box.west, box.north, box.east, std::move(progress), std::move(finished));
    };
    hooks.cancelAddresses = [overlay] {
        if (reference::AddressOverlays *addresses = overlay())
            addresses->cancelSave();
    };
}

// The overlays are used without null tests, which holds because the constructor makes each of
// them.
bool ReferenceOverlaysWiring::idle() const
{
    // The county lines are read on a worker when first switched on: a
    // picture taken meanwhile would lack them.
    return m_poi->idle() && m_addressOverlays->idle() && !m_labels->isRefreshPending() && !m_countyOverlays->isLoading() &&
           !m_countyOverlays->isRefreshPending() && !m_parkOverlays->isRefreshPending();
}

} // namespace vesk::app::mainwindow
