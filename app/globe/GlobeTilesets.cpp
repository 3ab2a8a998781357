// 3D Tiles tilesets on the globe: one engine layer per source.
#include "app/globe/GlobeSources.h"
#include "app/globe/GlobeView.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace vesk::app::globe {

namespace {

// Puts 3D Tiles tilesets on the globe and takes them off again. The source text is the identity of
// a tileset: adding looks it up first, and removal finds the engine layer through it. A tileset
// enters the list only after the engine has returned a non-zero layer, so each entry has a layer
// to remove.
QString tilesetTitle(const QString &source)
{
    if (source.startsWith(QLatin1String("ion:")))
        return QStringLiteral("Cesium ion asset %1").arg(source.mid(4));
    if (source.contains(QLatin1String("://"))) {
        const QUrl url(source);
        return url.host(QUrl::FullyDecoded) + url.path(QUrl::FullyDecoded);
    }
    // The folder that holds the tileset.json.
    return QFileInfo(source).absoluteDir().dirName();
}

} // namespace

std::optional<QString> GlobeSources::addIonAsset(const QString &source, const QString &token)
{
    // A repeated source returns itself instead of its title, and the token passed this time is
    // ignored.
    for (const Tileset &shown : m_tilesets)
        if (shown.source == source)
            return source;
    vesk::map::engine::LayerOptions options;
    if (!token.isEmpty()) {
        options.accessToken = token.toStdString();
        // The token never appears in a message the engine sends back.
        std::lock_guard lock(m_keyMask->mutex);
        const std::string text = token.toStdString();
        // The list holds each token once. It is filled before the engine call, so a message about
        // a refused layer is already masked.
        if (std::find(m_keyMask->keys.begin(), m_keyMask->keys.end(), text) == m_keyMask->keys.end())
            m_keyMask->keys.push_back(text);
    }
    const QString title = tilesetTitle(source);
    const quint64 layer =
        engine()->addLayer(vesk::map::engine::LayerKind::Tiles3D, title.toStdString(), source.toStdString(), options);
    if (layer == 0)
        return std::nullopt;
    m_tilesets.push_back(Tileset{layer, source});
    update();
    return title;
}

bool GlobeSources::removeTileset(const QString &source)
{
    const auto it =
        std::find_if(m_tilesets.begin(), m_tilesets.end(), [&](const Tileset &shown) { return shown.source == source; });
    if (it == m_tilesets.end())
        return false;
    // The engine call comes first because erasing the entry invalidates the iterator that holds
    // the layer number.
    engine()->removeLayer(it->layer);
    m_tilesets.erase(it);
    update();
    return true;
}

} // namespace vesk::app::globe
