#pragma once

// The computer's own position from the operating system's location service
// (Qt Positioning's default source here), for when no receiver is
// connected: one-shot requests, following, the last fix with the time it
// arrived, and one English sentence for every failure. GUI thread only.

#include "base/Clock.h"
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QGeoPositionInfo;
class QGeoPositionInfoSource;

namespace vesk::gnss {

class SystemLocation : public QObject {
    Q_OBJECT
public:
    struct Fix {
        double latitude = 0;            // degrees, WGS 84
        double longitude = 0;           // degrees, WGS 84
        std::optional<double> accuracy; // horizontal radius in metres, when the source gave one
        qint64 time = 0;                // ms since 1970 when the fix was stored here
    };

    static constexpr int kRequestTimeoutMs = 20000;
    static constexpr int kFollowIntervalMs = 2000;

    // Uses Qt Positioning's default source, when the platform has one. The
    // clock stamps stored fixes and measures their ages (wall time); it must
    // outlive the object.
    explicit SystemLocation(QObject *parent = nullptr, const vesk::base::Clock &clock = vesk::base::systemClock());
    // Uses the given source (taken over as a child; null: no location
    // service), for tests and for callers that pick their own.
    SystemLocation(QGeoPositionInfoSource *source, QObject *parent, const vesk::base::Clock &clock = vesk::base::systemClock());
    ~SystemLocation() override;

    bool isAvailable() const;
    void requestOnce();
    void startFollowing();
    void stopFollowing();
    bool isFollowing() const { return m_following; }
    // The last fix when it is at most `maxAgeMs` old (inclusive).
    std::optional<Fix> recentFix(qint64 maxAgeMs) const;

    // The sentence of a QGeoPositionInfoSource::Error value; empty for NoError.
    static QString errorSentence(int code);

signals:
    void positionChanged();
    void failed(const QString &why);

private:
    void adopt(QGeoPositionInfoSource *source);
    qint64 now() const;
    void storeFix(double latitude, double longitude, std::optional<double> accuracy);
    void onPositionUpdated(const QGeoPositionInfo &info);
    void reportError(int code);

    QGeoPositionInfoSource *m_source = nullptr;
    std::optional<Fix> m_fix;
    bool m_following = false;
    const vesk::base::Clock &m_clock;
};

} // namespace vesk::gnss
