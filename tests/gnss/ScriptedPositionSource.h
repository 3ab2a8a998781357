#pragma once

// A Qt position source driven by the test: it records what it is asked
// (the update interval, starts, stops and single-update requests) and sends
// the positions and errors the test gives it.

#include <QDateTime>
#include <QGeoCoordinate>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QList>

namespace vesk::gnss::test {

class ScriptedPositionSource : public QGeoPositionInfoSource {
public:
    ScriptedPositionSource() : QGeoPositionInfoSource(nullptr) {}
    void setUpdateInterval(int msec) override
    {
        interval = msec;
        QGeoPositionInfoSource::setUpdateInterval(msec);
    }
    QGeoPositionInfo lastKnownPosition(bool = false) const override { return {}; }
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return 100; }
    Error error() const override { return NoError; }
    void startUpdates() override { ++starts; }
    void stopUpdates() override { ++stops; }
    void requestUpdate(int timeout = 0) override { requests << timeout; }

    void sendPosition(const QGeoPositionInfo &info) { emit positionUpdated(info); }
    // A position at this moment.
    void send(double lat, double lon)
    {
        sendPosition(QGeoPositionInfo(QGeoCoordinate(lat, lon), QDateTime::currentDateTimeUtc()));
    }
    void fail(Error error) { emit errorOccurred(error); }

    int interval = 0, starts = 0, stops = 0;
    QList<int> requests; // the timeout of each single-update request
};

} // namespace vesk::gnss::test
