#pragma once

// A rough position of the user for the globe's first view: from the
// IP-location service, else from the computer's time zone.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace vesk::app::shell {

struct StartPlace {
    double lat = 0;
    double lon = 0;
    double rangeM = 0; // camera range that suits the precision
    QString label;
};

class StartLocation : public QObject {
public:
    explicit StartLocation(QObject *parent = nullptr);

    // callback (not empty) runs exactly once, on the GUI thread; at once with
    // none when VESK_NO_START_LOCATION is set. Never runs when this object is
    // destroyed before the reply.
    void lookup(std::function<void(std::optional<StartPlace>)> callback, int timeoutMs);

    // Where the system time zone comes from; empty: the system's IANA id.
    void setTimeZoneSource(std::function<QByteArray()> source) { m_timeZoneSource = std::move(source); }

private:
    QNetworkAccessManager *m_network;
    std::function<QByteArray()> m_timeZoneSource;
};

std::optional<StartPlace> parseStartPlace(const QByteArray &reply);
std::optional<StartPlace> placeFromSystemTimeZone();
std::optional<StartPlace> placeForTimeZone(const QByteArray &zoneId);
QString whereAmIUrl();

} // namespace vesk::app::shell
