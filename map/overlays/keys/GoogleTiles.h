#pragma once

// Sessions of Google's Map Tiles API, the only way Google serves map tiles
// to a desktop program: a createSession request per map type ("satellite",
// "hybrid", "roadmap", "terrain"; any text is cached under its own name)
// returns a token valid until an expiry. Sessions are cached per type and
// used while fresh: made with the current Google key and expiring more than
// ten minutes from now. A change of the Google key drops them all.
//
// GUI thread only; replies complete from the event loop. A request that
// gets no answer within the services' session time-out fails.

#include "map/overlays/keys/ProviderServices.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;

namespace vesk::map::overlays {

class MapKeys;

class GoogleTiles : public QObject {
    Q_OBJECT
public:
    struct Session {
        QString session;
        QString key;
        qint64 expiresAtMs = 0;
    };
    using CheckDone = std::function<void(const QString &error)>;
    using SessionDone = std::function<void(const QString &session, qint64 expiresAtMs, const QString &error)>;

    // Follows `keys` (its changed signal); `keys` must outlive this object.
    GoogleTiles(MapKeys &keys, ProviderServices services, QObject *parent = nullptr);

    // The stored Google key.
    QString key() const;
    // The tile URL template ("{z}", "{x}", "{y}" left to fill) of a fresh
    // session for the type, else empty.
    QString tileTemplate(const QString &type) const;
    // Makes sure a fresh session exists; announces ready(type) or
    // failed(type, reason), possibly before returning. At most one request
    // per type is under way at a time.
    void request(const QString &type);
    // Asks for a "satellite" session with the trimmed key; `done` gets the
    // refusal sentence, empty when granted. Caches nothing.
    void check(const QString &key, CheckDone done);
    // One createSession request; `done` runs once from the event loop.
    void createSession(const QString &type, const QString &key, SessionDone done);

    bool isPending(const QString &type) const { return m_pending.value(type, false); }

signals:
    void ready(const QString &type);
    void failed(const QString &type, const QString &reason);

private:
    bool isFresh(const Session &session) const;

    MapKeys &m_keys;
    ProviderServices m_services;
    QNetworkAccessManager *m_network = nullptr;
    QHash<QString, Session> m_sessions;
    QHash<QString, bool> m_pending;
};

// The sentence for a refused or failed createSession request: Google's
// reasons turned into advice, else its message, else the fallback (with the
// status when there was one).
QString explainGoogleRefusal(int status, const QByteArray &body, const QString &fallback);

} // namespace vesk::map::overlays
