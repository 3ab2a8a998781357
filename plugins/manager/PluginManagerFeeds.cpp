// The event feeds of running plugins: location, map items, map events,
// menu entries and cursor-on-target messages.
#include "plugins/manager/PluginManagerFolders.h"

#include "plugins/api/PluginGeoJson.h"
#include "plugins/api/PluginItems.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace vesk::plugins::manager {

using namespace vesk::plugins;
using namespace detail;

namespace {

bool sameOptional(const std::optional<double> &a, const std::optional<double> &b)
{
    // An altitude that appears or disappears counts as a change, even when the value is 0. Past
    // this check both are set or both are empty, so testing `a` alone is enough before
    // dereferencing the two.
    if (a.has_value() != b.has_value())
        return false;
    return !a || std::fabs(*a - *b) < 1e-6;
}

bool samePosition(const PluginPosition &a, const PluginPosition &b)
{
    // Coordinates within 1e-7 count as equal, so jitter in the last digits causes no delivery,
    // while a change of `source` alone does.
    return std::fabs(a.lat - b.lat) < 1e-7 && std::fabs(a.lon - b.lon) < 1e-7 && sameOptional(a.altitude, b.altitude) &&
           sameOptional(a.accuracy, b.accuracy) && sameOptional(a.heading, b.heading) && sameOptional(a.speed, b.speed) &&
           a.source == b.source;
}

} // namespace

// Recounts from scratch which running plugins listen, then brings the item baseline and the
// location timer in line with the result.
void PluginManager::onListenersChanged()
{
    int watchers = 0;
    bool items = false;
    for (const InstalledPlugin &p : m_plugins) {
        if (!running(p))
            continue;
        if (p.runtime->hasLocationListeners())
            ++watchers;
        if (p.runtime->hasItemListeners())
            items = true;
    }
    // The baseline is taken as soon as the first item listener appears, so items that already
    // exist are not reported to it as "add".
    if (items && !m_lastItems)
        m_lastItems = itemSnapshot();
    if (!items)
        m_lastItems.reset();
    const int old = std::exchange(m_locationWatchers, watchers);
    if (watchers > 0) {
        if (!m_locationTimer.isActive())
            m_locationTimer.start();
        // A higher count means a newcomer that has no position yet. Forgetting the last one gets
        // the current position past the duplicate check in pollLocation: going from 1 watcher to 2
        // sends it to both, going from 2 to 1 sends nothing extra. The zero timer runs the poll
        // from the event loop, not inside this call.
        if (old < watchers) {
            m_lastLocation.reset();
            QTimer::singleShot(0, this, &PluginManager::pollLocation);
        }
    } else {
        m_locationTimer.stop();
        m_lastLocation.reset();
    }
    emit listenersChanged();
}

QJsonObject PluginManager::positionObject(const PluginPosition &position) const
{
    if (m_services.positionForm)
        return m_services.positionForm(position);
    return positionJson(position);
}

void PluginManager::pollLocation()
{
    if (m_locationWatchers == 0 || !hooks.location)
        return;
    const std::optional<PluginPosition> position = hooks.location();
    if (!position)
        return;
    // The comparison is with the last position delivered, not the last one polled, so slow drift
    // adds up. With latitude steps of 3e-8, three polls are skipped (9e-8) and the fourth (1.2e-7)
    // is delivered.
    if (m_lastLocation && samePosition(*m_lastLocation, *position))
        return;
    m_lastLocation = position;
    const QJsonObject object = positionObject(*position);
    for (const InstalledPlugin &p : m_plugins)
        if (running(p) && p.runtime->hasLocationListeners())
            p.runtime->deliverLocation(object);
}

// Maps each item's id to the JSON text of its plugin form, so checkItems can detect changes by
// comparing strings. Entries without a string id are left out, and of two with the same id the
// later wins.
std::map<std::string, std::string> PluginManager::itemSnapshot() const
{
    std::map<std::string, std::string> snapshot;
    if (!hooks.listItems)
        return snapshot;
    for (const nlohmann::json &item : hooks.listItems()) {
        if (!item.is_object())
            continue;
        const auto id = item.find("id");
        if (id == item.end() || !id->is_string())
            continue;
        const nlohmann::json form = m_services.itemForm ? m_services.itemForm(item) : toPluginItem(item);
        // With the `replace` handler, invalid UTF-8 becomes a replacement character; the default
        // handler would throw here.
        snapshot[id->get<std::string>()] = form.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return snapshot;
}

void PluginManager::checkItems()
{
    const bool listening = std::any_of(m_plugins.begin(), m_plugins.end(),
                                       [this](const InstalledPlugin &p) { return running(p) && p.runtime->hasItemListeners(); });
    if (!listening) {
        m_lastItems.reset();
        return;
    }
    std::map<std::string, std::string> now = itemSnapshot();
    // Without a baseline there is nothing to compare with, so this pass only records one and
    // reports no events.
    if (!m_lastItems) {
        m_lastItems = std::move(now);
        return;
    }
    std::vector<QJsonObject> events;
    const auto event = [](const char *change, const std::string &id, const QJsonValue &item) {
        return QJsonObject{
            {QStringLiteral("change"), QLatin1String(change)}, {QStringLiteral("id"), qs(id)}, {QStringLiteral("item"), item}};
    };
    // From {a:1, b:2} to {b:3, c:4} this loop yields "update" b and "add" c, and the next one
    // "remove" a with a null item.
    for (const auto &[id, text] : now) {
        const auto before = m_lastItems->find(id);
        if (before != m_lastItems->end() && before->second == text)
            continue;
        const QJsonObject item = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        events.push_back(event(before == m_lastItems->end() ? "add" : "update", id, item));
    }
    for (const auto &[id, text] : *m_lastItems)
        if (!now.count(id))
            events.push_back(event("remove", id, QJsonValue::Null));
    // The new baseline is stored before any delivery, so a check set off by a listener compares
    // with the current state and does not report these changes again.
    m_lastItems = std::move(now);
    for (const QJsonObject &e : events)
        for (const InstalledPlugin &p : m_plugins)
            if (running(p) && p.runtime->hasItemListeners())
                p.runtime->deliverItems(e);
}

void PluginManager::dispatchMapEvent(const QString &name, const QJsonObject &data)
{
    for (const InstalledPlugin &p : m_plugins)
        if (running(p) && p.runtime->hasListener(name))
            p.runtime->deliverMapEvent(name, data);
}

bool PluginManager::anyListener(const QString &name) const
{
    return std::any_of(m_plugins.begin(), m_plugins.end(),
                       [&](const InstalledPlugin &p) { return running(p) && p.runtime->hasListener(name); });
}

bool PluginManager::anyCotListener() const
{
    return std::any_of(m_plugins.begin(), m_plugins.end(),
                       [&](const InstalledPlugin &p) { return running(p) && p.runtime->hasCotListeners(); });
}

std::vector<PluginMenuEntry> PluginManager::menuEntries() const
{
    std::vector<PluginMenuEntry> entries;
    for (const InstalledPlugin &p : m_plugins) {
        if (!running(p))
            continue;
        // The returned vector is a temporary that lives until the loop ends, so its entries can be
        // moved out. Entries keep plugin order first, then each plugin's own menu order.
        for (PluginMenuEntry &e : p.runtime->menuEntries())
            entries.push_back(std::move(e));
    }
    return entries;
}

void PluginManager::dispatchCot(const QByteArray &xml, const QString &via)
{
    for (const InstalledPlugin &p : m_plugins)
        if (p.runtime)
            p.runtime->deliverCot(xml, via);
}

void PluginManager::dispatchOutgoingCot(const QJsonObject &event)
{
    for (const InstalledPlugin &p : m_plugins)
        if (running(p) && p.runtime->hasOutgoingListeners())
            p.runtime->deliverOutgoingCot(event);
}

} // namespace vesk::plugins::manager
