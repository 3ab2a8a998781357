#include "app/mainwindow/panes/TeamSyncWiring.h"

#include "app/globe/GlobeView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/SharedItemsBridge.h"
#include "app/sync/ui/TeamSyncPane.h"
#include "app/team/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/document/GisDocument.h"
#include "gnss/GnssLink.h"

#include <QAction>

namespace vesk::app {

namespace {

const GisLayer *findLiveLayer(GisDocument &document, const QString &name)
{
    for (const GisLayer *layer : document.layers())
        if (layer->live && layer->name == name)
            return layer;
    return nullptr;
}

// Replaces the live layer of that name whole (an empty set removes it and
// creates none), keeping the user's active layer.
void replaceLiveLayer(GisDocument &document, const QString &name, vesk::gis::FeatureSet set, const LayerStyle &style)
{
    const uint64_t active = document.activeId();
    if (const GisLayer *old = findLiveLayer(document, name))
        document.removeLayer(old->id);
    if (set.features.empty()) {
        document.setActive(active);
        return;
    }
    GisLayer layer;
    layer.name = name;
    layer.live = true;
    layer.listed = true;
    layer.style = style;
    layer.features = std::move(set);
    document.addLayer(std::move(layer));
    document.setActive(active);
}

// Markers with "name", "description", "colour", and "icon" and "course"
// when any has a symbol; size 16, labels 12.
void showPoints(GisDocument &document, const QString &name, const std::vector<LivePoint> &points)
{
    bool symbols = false;
    for (const LivePoint &p : points)
        symbols = symbols || !p.symbol.isEmpty();
    vesk::gis::FeatureSet set;
    set.name = name.toStdString();
    set.kind = vesk::gis::GeometryKind::Point;
    set.fields = {{"name", vesk::gis::FieldType::Text},
                  {"description", vesk::gis::FieldType::Text},
                  {"colour", vesk::gis::FieldType::Text}};
    if (symbols) {
        set.fields.push_back({"icon", vesk::gis::FieldType::Text});
        set.fields.push_back({"course", vesk::gis::FieldType::Double});
    }
    int64_t id = 1;
    for (const LivePoint &p : points) {
        vesk::gis::Feature feature;
        feature.id = id++;
        feature.geometry.kind = vesk::gis::GeometryKind::Point;
        feature.geometry.parts.push_back({vesk::gis::Coord{p.lon, p.lat}});
        feature.values = {vesk::gis::Value(p.label.toStdString()), vesk::gis::Value(p.detail.toStdString()),
                          vesk::gis::Value(p.colour.toStdString())};
        if (symbols) {
            feature.values.push_back(vesk::gis::Value(p.symbol.toStdString()));
            feature.values.push_back(p.heading ? vesk::gis::Value(*p.heading) : vesk::gis::Value());
        }
        set.features.push_back(std::move(feature));
    }
    LayerStyle style;
    style.renderer = 3; // colour from a field
    style.field = QStringLiteral("colour");
    style.size = 16.0;
    style.labelField = QStringLiteral("name");
    style.labelSize = 12;
    if (symbols) {
        style.iconField = QStringLiteral("icon");
        style.rotationField = QStringLiteral("course");
    }
    replaceLiveLayer(document, name, std::move(set), style);
}

} // namespace

TeamSyncWiring::TeamSyncWiring(MainWindow *window) : m_window(window) {}

TeamSyncWiring::~TeamSyncWiring() = default;

TeamSyncPane *TeamSyncWiring::pane() const { return m_pane.data(); }

QAction *TeamSyncWiring::makeAction()
{
    auto *action = new QAction(QObject::tr("Team &Sync…"), m_window);
    decorateAction(action, "share_location", QObject::tr("Team Sync"),
                   QObject::tr("Share a live map with your team on one session code: positions and markers"));
    QObject::connect(action, &QAction::triggered, m_window, [this] { m_window->showSidePage(m_page); });
    return action;
}

TeamSyncPane *TeamSyncWiring::buildPane()
{
    if (m_pane)
        return m_pane;
    MainWindow *window = m_window;
    TeamSyncHooks hooks;
    hooks.receiverFix = [window]() -> std::optional<std::pair<double, double>> {
        const GnssLink *link = window->gnssLink();
        if (!link || link->feed().state() != gnss::ExternalFeed::Live || !link->fix())
            return std::nullopt;
        return std::make_pair(link->fix()->latitude, link->fix()->longitude);
    };
    hooks.listItems = [window] { return MainWindow::sharedItemsJson(*window->workbench()); };
    hooks.applyItem = [window](const std::string &id, const nlohmann::json &fields) {
        return window->applyItemJson(id, fields);
    };
    hooks.goTo = [window](double lat, double lon) { window->globe()->goTo(lat, lon); };
    hooks.showTeam = [window](const std::vector<LivePoint> &points) {
        showPoints(*window->workbench()->document(), QStringLiteral("Team"), points);
    };
    hooks.showTeamObjects = [window](const std::vector<LivePoint> &points) {
        showPoints(*window->workbench()->document(), QStringLiteral("Team Objects"), points);
    };
    hooks.showTeamLines = [this](const std::vector<LiveLine> &lines) { showTeamLines(lines); };
    hooks.log = [window](const QString &line) { window->log(line); };
    hooks.setStatus = [window](const QString &text) { window->setStatus(text); };
    hooks.notify = [window](const QString &title, const QString &text) {
        window->notify(title, text, [window] { window->showChat(); });
    };
    hooks.ownPosition = [window]() -> std::optional<std::pair<double, double>> {
        TeamPane *team = window->teamPane();
        if (!team)
            return std::nullopt;
        return team->ownPosition();
    };
    hooks.sendChat = [window](const QString &text) { return window->sendChat(text); };
    hooks.anyTeamLinkOn = [window] { return window->teamPane() && window->teamPane()->anyTeamLinkOn(); };
    hooks.chatArrived = [window](const QString &from, const QString &text) { window->teamChatArrived(from, text); };
    hooks.refreshConnected = [window] { window->refreshConnectedCount(); };
    hooks.clearStaleContacts = [window] { return window->teamPane() ? window->teamPane()->clearStaleContacts() : 0; };
    auto *pane = new TeamSyncPane(std::move(hooks), nullptr);
    m_pane = pane;
    GisDocument *document = window->workbench()->document();
    QObject::connect(document, &GisDocument::layersChanged, pane, &TeamSyncPane::scheduleSend);
    QObject::connect(document, &GisDocument::layerChanged, pane, [this](uint64_t) {
        if (m_pane)
            m_pane->scheduleSend();
    });
    return pane;
}

bool TeamSyncWiring::openInvite(const QString &code, const QString &hub)
{
    if (!m_pane)
        return false;
    m_pane->readyText(code, hub);
    m_window->showSidePage(m_page);
    return true;
}

void TeamSyncWiring::syncTeamPanes()
{
    if (!m_pane)
        return;
    std::vector<TakContactRow> rows;
    if (TeamPane *team = m_window->teamPane())
        for (const TakContactEntry &entry : team->takContacts()) {
            // The link it was heard on, without the platform the team pane adds.
            const QString via = entry.transport.section(QStringLiteral(" · "), 0, 0);
            rows.push_back(TakContactRow{entry.uid, entry.name, via, entry.lastSeenMs, entry.latitude,
                                         entry.longitude, entry.isStale});
        }
    m_pane->setTakContacts(std::move(rows));
    m_pane->updateChatInput();
}

int TeamSyncWiring::connectedCount() const { return m_pane ? int(m_pane->peerNames().size()) : 0; }

void TeamSyncWiring::showTeamLines(const std::vector<LiveLine> &lines)
{
    const QString name = QStringLiteral("Team Objects") + QStringLiteral(" Lines");
    vesk::gis::FeatureSet set;
    set.name = name.toStdString();
    set.kind = vesk::gis::GeometryKind::Line;
    set.fields = {{"name", vesk::gis::FieldType::Text}};
    int64_t id = 1;
    for (const LiveLine &line : lines) {
        vesk::gis::Feature feature;
        feature.id = id++;
        feature.geometry.kind = vesk::gis::GeometryKind::Line;
        for (const auto &path : line.paths) {
            std::vector<vesk::gis::Coord> coords;
            for (const auto &[lon, lat] : path)
                coords.push_back({lon, lat});
            feature.geometry.parts.push_back(std::move(coords));
        }
        feature.values = {vesk::gis::Value(line.label.toStdString())};
        set.features.push_back(std::move(feature));
    }
    LayerStyle style;
    style.stroke = QColor(QStringLiteral("#f97316"));
    style.width = 2.0;
    replaceLiveLayer(*m_window->workbench()->document(), name, std::move(set), style);
}

} // namespace vesk::app
