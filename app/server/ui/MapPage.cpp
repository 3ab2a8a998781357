// The map page: the live link's state and the way to join it, the server's
// tracks of the last hour on the globe and of the last day as KML, what the
// server holds now with per-row actions, and the server's own base map and
// tile layers added to the map's contents.
#include "app/server/ui/ServerPageFactories.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerPage.h"
#include "app/server/ui/ServerTable.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vesk::app::server::ui {
namespace {

// A member that is a finite number, else nothing.
std::optional<double> numberMember(const QJsonObject &o, const char *key)
{
    // Only a JSON number counts: a missing key, null or a string such as "48.1" gives nothing. A
    // real 0 is kept, so callers can tell a position on the equator from an absent one.
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return std::nullopt;
    return v.toDouble();
}

// The constructor builds the controls once; refresh() fills the two tables from the server, and
// the row actions read the table's current row at the time of the click. The page reaches the map
// through the hooks, and a hook that is not set turns its action into a no-op, so test a hook
// before calling it. Whether tracks are wanted is held in tracksButton's checked state alone.
class MapPage : public ServerPage {
public:
    MapPage(ServerSession *session, const ServerHooks &m_hooks)
        : ServerPage(session, m_hooks.dialogs,
                     QStringLiteral("The server's live picture is drawn on this globe by the live link, in "
                                    "the TAK Contacts and TAK Objects layers. Here you find what the server "
                                    "holds now, its tracks, and its own base maps.")),
          hooks(m_hooks)
    {
        setObjectName(QStringLiteral("MapPage"));
        addRefreshButton();

        // Starts empty; updateLiveState() writes the text and also decides whether the join button
        // shows.
        liveLabel = vesk::ui::kit::makeHintLabel(QString());
        liveLabel->setObjectName(QStringLiteral("MapLiveState"));
        content->addWidget(liveLabel);
        liveButton = makePageButton(QStringLiteral("Show the server's live picture on the map"), QStringLiteral("hub"));
        liveButton->setProperty("role", QStringLiteral("primary"));
        content->addWidget(liveButton);

        tracksButton = makePageButton(QStringLiteral("Tracks of the last hour"), QStringLiteral("timeline"));
        tracksButton->setCheckable(true);
        // 86400 seconds are the 24 hours of the label (24 × 60 × 60), so the two change together.
        auto *kmlButton = makeButton(QStringLiteral("Tracks as KML (24 h)"), QStringLiteral("download"), [this] {
            saveDownload(QStringLiteral("/api/kml?secago=86400"), QStringLiteral("tracks.kml"));
        });
        addRow({tracksButton, kmlButton});

        content->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("On the server now")));
        auto *zoomButton = makeButton(QStringLiteral("Zoom to"), QStringLiteral("my_location"), [this] { zoomToSelected(); });
        auto *copyButton =
            makeButton(QStringLiteral("Copy position"), QStringLiteral("content_copy"), [this] { copyPosition(); });
        auto *repeatButton =
            makeButton(QStringLiteral("Repeat to new devices"), QStringLiteral("cycle"), [this] { repeatSelected(); });
        // The role is read once, while the page is built. A widget hidden explicitly stays hidden
        // when its page is shown later.
        repeatButton->setVisible(session->isAdmin());
        auto *forgetButton = makeButton(QStringLiteral("Forget"), QStringLiteral("delete"), [this] { forgetSelected(); });
        addRow({zoomButton, copyButton, repeatButton, forgetButton});
        // The columns show four members, but the actions below them also read "lat", "lon" and
        // "uid" from the same row objects.
        positions = addTable(QStringLiteral("MapPositions"),
                             memberColumns({{"Callsign", "callsign"}, {"Type", "type"}, {"Team", "team"}, {"Updated", "time"}}),
                             QStringLiteral("Nothing on the map yet."), 3);

        content->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("The server's base maps")));
        // The caption is empty until refresh() writes it with the tile server's host name.
        baseMapButton = makeButton(QString(), QStringLiteral("map"), [this] { addBaseMap(); });
        baseMapButton->setObjectName(QStringLiteral("MapBaseMap"));
        content->addWidget(baseMapButton);
        content->addWidget(makeButton(QStringLiteral("Add to the map"), QStringLiteral("add"), [this] { addSelectedLayer(); }));
        layers = addTable(QStringLiteral("MapLayers"), memberColumns({{"Name", "name"}, {"Kind", "type"}, {"Address", "url"}}),
                          QStringLiteral("The server hands out no map layers."), 2);

        // Only created here: showEvent() starts it and hideEvent() stops it, so nothing is polled
        // while the page is hidden.
        liveTimer = new QTimer(this);
        liveTimer->setObjectName(QStringLiteral("MapLiveTimer"));
        // The hook can only be asked for the link's state, so a change elsewhere shows here after
        // up to two seconds.
        liveTimer->setInterval(2000);
        connect(liveTimer, &QTimer::timeout, this, [this] { updateLiveState(); });

        // Joining is not taken as having worked: the state is read again 1.5 seconds later, and
        // the button goes away only if the link is up by then. With the page as context object,
        // the delayed call is dropped if the page is destroyed first.
        connect(liveButton, &QPushButton::clicked, this, [this] {
            if (hooks.joinLiveLink)
                hooks.joinLiveLink();
            QTimer::singleShot(1500, this, [this] { updateLiveState(); });
        });
        // The toggled signal also fires when code changes the checked state, so the map follows
        // the button either way.
        connect(tracksButton, &QPushButton::toggled, this, [this](bool on) { showTracks(on); });
        connect(positions, &ServerTable::activated, this, [this] { zoomToSelected(); });
    }

    // The live state and the base map button are updated at once, the tables when their replies
    // arrive. Neither request waits for the other.
    void refresh() override
    {
        updateLiveState();
        const QString tiles = session->tileUrl();
        baseMapButton->setText(QStringLiteral("Use the server's base map (%1)").arg(QUrl(tiles).host(QUrl::FullyDecoded)));
        // Without a tile address the host in the caption is empty too, so the button is disabled;
        // addBaseMap() makes the same test again.
        baseMapButton->setEnabled(!tiles.isEmpty());
        fetch(QStringLiteral("/api/cot/latest"), [this](const QJsonDocument &json) { positions->setRows(json.array()); });
        // This reply wraps its rows in a "data" member, while the positions come as a bare array.
        // A missing or wrongly typed "data" gives an empty array, which clears the table.
        fetch(QStringLiteral("/Marti/api/maplayers/all"),
              [this](const QJsonDocument &json) { layers->setRows(json.object().value(QLatin1String("data")).toArray()); });
        // Called directly, because setting an already checked button to checked emits no toggled
        // signal and would leave the old lines standing.
        if (tracksButton->isChecked())
            showTracks(true);
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        ServerPage::showEvent(event);
        liveTimer->start();
    }
    void hideEvent(QHideEvent *event) override
    {
        ServerPage::hideEvent(event);
        liveTimer->stop();
    }

private:
    void updateLiveState()
    {
        // Without the hook the link counts as off, so the join button is offered.
        const bool connected = hooks.liveLinkConnected && hooks.liveLinkConnected();
        liveLabel->setText(connected
                               ? QStringLiteral("The live link is connected: the server's devices and objects are on the map.")
                               : QStringLiteral("The live link is off, so the map does not show the server yet."));
        liveButton->setVisible(!connected);
    }

    // Switching on requests the last 60 minutes and draws when the reply comes; switching off
    // needs no request.
    void showTracks(bool on)
    {
        if (!hooks.showTracks)
            return;
        if (!on) {
            // An empty list of lines stands for no tracks.
            hooks.showTracks({});
            return;
        }
        call(QStringLiteral("GET"), QStringLiteral("/api/tracks?minutes=60"), QJsonValue(QJsonValue::Null),
             [this](const ServerReply &reply) {
                 // The button may have been switched off while the request was under way. Without
                 // this second look at it, a late reply would put lines on the map with the button
                 // off.
                 if (!reply.ok() || !tracksButton->isChecked())
                     return;
                 drawTracks(reply.json.object());
             });
    }

    // One line per device with two points or more; a point without both
    // numbers is left out rather than drawn at 0°, 0°.
    void drawTracks(const QJsonObject &devices)
    {
        std::vector<vesk::gis::document::LiveLine> lines;
        for (auto it = devices.constBegin(); it != devices.constEnd(); ++it) {
            // An entry that is no object becomes an empty one, so it yields no points and is
            // skipped below.
            const QJsonObject device = it.value().toObject();
            const QJsonValue callsign = device.value(QLatin1String("callsign"));
            std::vector<std::pair<double, double>> points; // (longitude, latitude)
            for (const QJsonValue &p : device.value(QLatin1String("points")).toArray()) {
                const QJsonObject point = p.toObject();
                const auto lat = numberMember(point, "lat");
                const auto lon = numberMember(point, "lon");
                // Longitude goes first in these pairs, the reverse of the goTo hook, which takes
                // latitude first.
                if (lat && lon)
                    points.emplace_back(*lon, *lat);
            }
            // The count is taken after filtering: of three listed points where two lack "lon", one
            // is left and the device gets no line.
            if (points.size() < 2)
                continue;
            vesk::gis::document::LiveLine line;
            line.paths.push_back(std::move(points));
            // The object's key names the device when the callsign is missing or is not text.
            line.label = callsign.isString() ? callsign.toString() : it.key();
            lines.push_back(std::move(line));
        }
        // Counts lines drawn, not devices reported: five devices of which two have a single point
        // give "Showing 3 tracks".
        const size_t count = lines.size();
        // Called for an empty result as well, so that lines from an earlier refresh do not outlive
        // it.
        hooks.showTracks(lines);
        setStatus(count == 0 ? QStringLiteral("No device moved in the last hour.")
                             : QStringLiteral("Showing %1 tracks of the last hour.").arg(count),
                  false);
    }

    // Serves both the button and the activation of a table row. A row without two numeric
    // coordinates leaves the view where it is.
    void zoomToSelected()
    {
        const auto row = positions->currentRow();
        if (!row || !hooks.goTo)
            return;
        const auto lat = numberMember(*row, "lat");
        const auto lon = numberMember(*row, "lon");
        if (lat && lon)
            hooks.goTo(*lat, *lon);
    }

    void copyPosition()
    {
        const auto row = positions->currentRow();
        if (!row)
            return;
        const auto lat = numberMember(*row, "lat");
        const auto lon = numberMember(*row, "lon");
        if (!lat || !lon)
            return;
        // The C locale keeps the decimal point whatever the user's language. A locale with decimal
        // commas would make them run into the comma between the two numbers; here 48.1371541 and
        // 11.5761249 become "48.137154, 11.576125".
        const QLocale c = QLocale::c();
        QGuiApplication::clipboard()->setText(QStringLiteral("%1, %2").arg(c.toString(*lat, 'f', 6), c.toString(*lon, 'f', 6)));
    }

    // The selected position's uid; empty without a selection or a uid.
    QString selectedUid() const
    {
        const auto row = positions->currentRow();
        return row ? row->value(QLatin1String("uid")).toString() : QString();
    }

    // The uid alone identifies the object and travels in the path; the request carries a null
    // body.
    void repeatSelected()
    {
        const QString uid = selectedUid();
        if (uid.isEmpty())
            return;
        // A raw uid could contain a slash and so add a path segment, hence encodePathPart() on it.
        call(QStringLiteral("POST"), QStringLiteral("/api/repeated/") + encodePathPart(uid), QJsonValue(QJsonValue::Null),
             [this](const ServerReply &reply) {
                 if (reply.ok())
                     setStatus(QStringLiteral("Repeated to every device that connects."), false);
             });
    }

    // Asks with the callsign, which people recognise, but deletes by uid. A successful call
    // refreshes the page so that the row goes from the table.
    void forgetSelected()
    {
        const auto row = positions->currentRow();
        const QString uid = selectedUid();
        if (uid.isEmpty())
            return;
        // Dereferencing row relies on the test above: selectedUid() reads the same current row and
        // is empty when there is none.
        confirmThenCall(QStringLiteral("Remove %1 from the server's map?").arg(row->value(QLatin1String("callsign")).toString()),
                        QStringLiteral("DELETE"), QStringLiteral("/api/cot/") + encodePathPart(uid), refreshOnSuccess(*this));
    }

    void addBaseMap()
    {
        const QString tiles = session->tileUrl();
        // The address is read from the session at the click, not kept from the last refresh.
        if (!hooks.addTileLayer || tiles.isEmpty())
            return;
        // Depth 19 is also what addSelectedLayer() uses for a layer that gives no usable
        // "maxZoom".
        hooks.addTileLayer(session->serverName() + QStringLiteral(" base map"), tiles, 19);
        setStatus(QStringLiteral("Added the server's base map to Contents."), false);
    }

    void addSelectedLayer()
    {
        const auto row = layers->currentRow();
        if (!row || !hooks.addTileLayer)
            return;
        const QString url = row->value(QLatin1String("url")).toString();
        // All three placeholders are required, since a tile's address cannot be formed without its
        // zoom, column and row. Other addresses are refused with a message, and nothing is added.
        if (!url.contains(QLatin1String("{z}")) || !url.contains(QLatin1String("{x}")) || !url.contains(QLatin1String("{y}"))) {
            setStatus(QStringLiteral("Only tile layers with {z}, {x} and {y} in their address can be added here; "
                                     "add WMS layers from Add Data."),
                      true);
            return;
        }
        // No tile scheme goes deeper than 30; a larger number is held there.
        const qint64 zoom = row->value(QLatin1String("maxZoom")).toInteger(0);
        // Anything below 1, which includes a missing or non-integer value read as 0, becomes 19;
        // 12 stays 12 and 45 becomes 30. The limit is applied in 64 bits, before narrowing to int
        // could change a huge number.
        const int maxZoom = zoom < 1 ? 19 : int(std::min<qint64>(zoom, 30));
        const QString name = row->value(QLatin1String("name")).toString();
        hooks.addTileLayer(name, url, maxZoom);
        setStatus(QStringLiteral("Added %1 to Contents.").arg(name), false);
    }

    // The page's own copy, as the button handlers use it long after the constructor's argument may
    // be gone.
    ServerHooks hooks;
    QLabel *liveLabel = nullptr;
    QPushButton *liveButton = nullptr;
    QPushButton *tracksButton = nullptr;
    QPushButton *baseMapButton = nullptr;
    ServerTable *positions = nullptr;
    ServerTable *layers = nullptr;
    QTimer *liveTimer = nullptr;
};

} // namespace

ServerPage *makeMapPage(ServerSession *session, const ServerHooks &hooks) { return new MapPage(session, hooks); }

} // namespace vesk::app::server::ui
