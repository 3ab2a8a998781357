#pragma once

// The user's own keys for keyed basemap providers ("google", "bing",
// "azure", "ion", "mapbox", "maptiler", "here", "tomtom", "stadia",
// "thunderforest", "os"; any text is accepted as a provider id, compared
// exactly). Keys are kept sealed in the stored-secret store, never in plain
// settings; a plain key left under the older settings names ("google/tilesKey",
// "mapKeys/<provider>") is moved into the secret store at start
// (migratePlainKeys), and on first read if it was left there. Keys never appear in the texts this class hands out: every
// failure sentence passes through redactKey.
//
// GUI thread only. The dialogs that ask for keys live in the app layer
// (MapKeyDialogs); this class holds no widgets.

#include "map/overlays/keys/ProviderServices.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace vesk::map::overlays {

class GoogleTiles;

class MapKeys : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const QString &error)>;

    explicit MapKeys(ProviderServices services, QObject *parent = nullptr);
    ~MapKeys() override;

    // The Google session client of these keys, used for "google" checks and
    // Google tiles: one of this store's own (made on first use, on the same
    // services) unless set (tests hand in their own; it must outlive this).
    void setGoogleTiles(GoogleTiles *google) { m_google = google; }
    GoogleTiles &google();

    // The provider's stored key, trimmed; empty when there is none.
    QString key(const QString &provider) const;
    // Trims `key`; an empty result removes the provider's key, any other is
    // sealed and stored. Emits changed(provider) in every case. False when
    // the secret store could not keep the key (nothing is then stored).
    bool setKey(const QString &provider, const QString &key);

    // Checks a key with its provider; `done` runs exactly once, with an
    // empty text when the provider accepted it, else a sentence with the key
    // masked. Later from the event loop, or before returning when there is
    // nothing to check against. Stores nothing.
    void check(const QString &provider, const QString &key, Done done);

    // Moves every key left in plain settings into the secret store (a key
    // sealed already wins, and its plain copy is removed); a key the store
    // cannot keep stays where it is. The number of plain keys removed.
    int migratePlainKeys();

    // The older plain settings name of a provider's key.
    static QString settingsKey(const QString &provider);
    // The name under which a provider's key is sealed in the secret store.
    static QString secretName(const QString &provider);

    const ProviderServices &services() const { return m_services; }

signals:
    void changed(const QString &provider);

private:
    void requestCheck(const QUrl &url, const QString &provider, const QString &key, Done done);

    ProviderServices m_services;
    QNetworkAccessManager *m_network = nullptr;
    GoogleTiles *m_google = nullptr;
    mutable QHash<QString, QString> m_cache; // provider → key as last read or stored
};

// Every occurrence of `key` (when not empty, case-sensitive) and of its
// percent-encoded forms (upper- or lower-case digits) replaced by "<key>".
QString maskKey(const QString &text, const QString &key);
// maskKey, then white space simplified and the text cut to its first 300
// characters.
QString redactKey(const QString &text, const QString &key);
// The error sentence of a service reply body (a JSON error member or a
// plain text; empty for an HTML or XML page). Bodies are read up to 1 MiB.
QString replyErrorText(const QByteArray &body);
// The provider's display name, or the id itself when it has no help row.
QString providerDisplayName(const QString &provider);
// The titles of the provider's catalogue entries, joined with ", ".
QString keyedBasemapTitles(const QString &provider);

} // namespace vesk::map::overlays
