// The globe's sources: basemaps that need the user's provider key or a
// Google Map Tiles session.

#include "app/globe/GlobeSources.h"
#include "app/globe/GlobeView.h"

#include "app/maps/MapKeyDialogs.h"
#include "map/overlays/catalogue/MapServiceUrls.h"
#include "map/overlays/keys/GoogleTiles.h"
#include "map/overlays/keys/MapKeys.h"
#include "map/overlays/providers/KeyedServiceRoots.h"

namespace vesk::app::globe {

// Gets a basemap its provider key or Google session and keeps those keys out of messages.
// askForMissingKey returns true when no key is lacking or the user has just given one. keyedSource
// then fills in the source or access token, or returns false after reporting a missing key or
// starting to wait for a session. Each key it uses joins m_keyMask, a list under a mutex that
// maskedMessage hides from text. A changed key arrives through onMapKeyChanged, which rebuilds the
// basemap or falls back to the default.
bool GlobeSources::askForMissingKey(const QString &id)
{
    const vesk::map::overlays::BasemapSpec *entry = vesk::map::overlays::findBasemap(id.toStdString());
    if (!entry || !entry->needsKey())
        return true;
    const QString provider = QString::fromStdString(entry->provider);
    if (!m_services.keys->key(provider).isEmpty())
        return true;
    if (m_hooks.shown()) {
        if (maps::askMapKey(*m_services.keys, provider, m_hooks.dialogParent))
            return true;
        // Announces the unchanged m_basemapId again, since the one asked for will not be built.
        m_hooks.basemapChanged(m_basemapId);
        return false;
    }
    // Hidden (a basemap restored at start-up): no dialog.
    if (m_basemapLayer == 0)
        buildBasemap(QString::fromStdString(vesk::map::overlays::defaultBasemapId()));
    return false;
}

void GlobeSources::stopWaitingForSession()
{
    disconnect(m_sessionReady);
    disconnect(m_sessionFailed);
}

bool GlobeSources::keyedSource(const vesk::map::overlays::BasemapSpec &entry, const QString &id, std::string &source,
                               vesk::map::engine::LayerOptions &options)
{
    QString key;
    if (entry.isGoogle()) {
        const QString type = QString::fromStdString(entry.googleMapType());
        vesk::map::overlays::GoogleTiles &google = m_services.keys->google();
        const QString templ = google.tileTemplate(type);
        if (templ.isEmpty()) {
            // Only one wait is kept. Without this, the session of an earlier choice could still
            // bring up a basemap no longer wanted.
            stopWaitingForSession();
            m_sessionReady =
                connect(&google, &vesk::map::overlays::GoogleTiles::ready, this, [this, type, id](const QString &readyType) {
                    if (readyType != type)
                        return;
                    // Disconnected first, so that a new wait begun while buildBasemap runs is not
                    // cut off.
                    stopWaitingForSession();
                    buildBasemap(id);
                });
            m_sessionFailed = connect(&google, &vesk::map::overlays::GoogleTiles::failed, this,
                                      [this, type](const QString &failedType, const QString &reason) {
                                          if (failedType != type)
                                              return;
                                          stopWaitingForSession();
                                          m_hooks.message(QStringLiteral("Google imagery: %1").arg(reason));
                                          m_hooks.basemapChanged(m_basemapId);
                                      });
            // Requested once both connections exist, so a signal sent from within the call is not
            // missed.
            google.request(type);
            return false;
        }
        source = templ.toStdString();
        key = google.key();
    } else if (entry.needsKey()) {
        const QString provider = QString::fromStdString(entry.provider);
        key = m_services.keys->key(provider);
        if (key.isEmpty()) {
            const vesk::map::overlays::ProviderKeyHelp *help = vesk::map::overlays::findProviderKeyHelp(entry.provider);
            m_hooks.message(QStringLiteral("%1 needs your %2 %3: Basemap ▸ Map Provider Keys.")
                                .arg(QString::fromStdString(entry.title), help ? QString::fromStdString(help->name) : provider,
                                     help ? QString::fromStdString(help->keyName) : QStringLiteral("key")));
            m_hooks.basemapChanged(m_basemapId);
            return false;
        }
        // A web source carries the key in its URL; any other kind takes it as an access token and
        // leaves source as it came in.
        if (entry.isWeb())
            source = m_services.keys->services()
                         .route(QString::fromStdString(vesk::map::overlays::insertProviderKey(entry.url, key.toStdString())))
                         .toStdString();
        else
            options.accessToken = key.toStdString();
    } else {
        // Without a key, source must arrive filled: it is only routed, and nothing is added to the
        // mask.
        source = m_services.keys->services().route(QString::fromStdString(source)).toStdString();
        return true;
    }
    std::lock_guard lock(m_keyMask->mutex);
    const std::string text = key.toStdString();
    // Each rebuild comes through here with the same key, so it is added only once. Old keys stay
    // listed, and late messages that contain them are still masked.
    if (std::find(m_keyMask->keys.begin(), m_keyMask->keys.end(), text) == m_keyMask->keys.end())
        m_keyMask->keys.push_back(text);
    return true;
}

QString GlobeSources::maskedMessage(const std::string &text) const
{
    std::string masked = text;
    {
        std::lock_guard lock(m_keyMask->mutex);
        for (const std::string &key : m_keyMask->keys)
            masked = vesk::map::overlays::maskKeyText(std::move(masked), key);
    }
    return QString::fromStdString(masked);
}

// Clears the id first, so buildBasemap finds no current basemap to compare with. If the id is
// still empty afterwards, the old one is put back and the choice is not lost.
void GlobeSources::rebuildBasemap()
{
    const QString remembered = m_basemapId;
    m_basemapId.clear();
    buildBasemap(remembered);
    if (m_basemapId.isEmpty())
        m_basemapId = remembered;
}

void GlobeSources::onMapKeyChanged(const QString &provider)
{
    const vesk::map::overlays::BasemapSpec *entry = vesk::map::overlays::findBasemap(m_basemapId.toStdString());
    // A key of another provider leaves the current basemap alone.
    if (!entry || QString::fromStdString(entry->provider) != provider)
        return;
    if (m_services.keys->key(provider).isEmpty())
        buildBasemap(QString::fromStdString(vesk::map::overlays::defaultBasemapId()));
    else
        rebuildBasemap();
}

} // namespace vesk::app::globe
