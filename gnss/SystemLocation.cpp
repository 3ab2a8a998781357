/*
 * Wraps a Qt position source. Single requests and continuous following both deliver through the
 * same handler, which stores the newest valid fix, stamps it with the injected clock and then
 * announces it. Errors arrive as codes and leave as sentences in a signal. Without a source the
 * object still works: a request reports a failure at once, and following does nothing.
 */
#include "gnss/SystemLocation.h"

#include <QDateTime>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

namespace vesk::gnss {

SystemLocation::SystemLocation(QObject *parent, const vesk::base::Clock &clock) : QObject(parent), m_clock(clock)
{
    // There is no platform geolocator besides Qt's here: the default
    // source is the only candidate, and there may be none.
    adopt(QGeoPositionInfoSource::createDefaultSource(this));
}

SystemLocation::SystemLocation(QGeoPositionInfoSource *source, QObject *parent, const vesk::base::Clock &clock)
    : QObject(parent), m_clock(clock)
{
    adopt(source);
}

SystemLocation::~SystemLocation() = default;

void SystemLocation::adopt(QGeoPositionInfoSource *source)
{
    m_source = source;
    if (!m_source)
        return;
    // Makes this object the owner, so an injected source is deleted with it and must not be
    // deleted by the caller.
    m_source->setParent(this);
    m_source->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    connect(m_source, &QGeoPositionInfoSource::positionUpdated, this, &SystemLocation::onPositionUpdated);
    connect(m_source, &QGeoPositionInfoSource::errorOccurred, this,
            [this](QGeoPositionInfoSource::Error error) { reportError(static_cast<int>(error)); });
}

qint64 SystemLocation::now() const { return m_clock.wallMs(); }

bool SystemLocation::isAvailable() const { return m_source != nullptr; }

void SystemLocation::requestOnce()
{
    if (m_source)
        m_source->requestUpdate(kRequestTimeoutMs);
    else
        emit failed(QStringLiteral("This computer has no location service Qt can use."));
}

void SystemLocation::startFollowing()
{
    // A repeated call is ignored, and without a source m_following stays false, so isFollowing()
    // never reports updates that cannot come.
    if (!m_source || m_following)
        return;
    m_following = true;
    m_source->setUpdateInterval(kFollowIntervalMs);
    m_source->startUpdates();
}

void SystemLocation::stopFollowing()
{
    if (!m_source || !m_following)
        return;
    m_following = false;
    m_source->stopUpdates();
}

std::optional<SystemLocation::Fix> SystemLocation::recentFix(qint64 maxAgeMs) const
{
    // With a limit of 5000, a fix stored at 10000 is returned at 15000 but not at 15001.
    if (!m_fix || now() - m_fix->time > maxAgeMs)
        return std::nullopt;
    return m_fix;
}

void SystemLocation::storeFix(double latitude, double longitude, std::optional<double> accuracy)
{
    // Stored before the signal, so a connected slot can already read the new fix. The time is that
    // of arrival, not the timestamp carried by the update.
    m_fix = Fix{latitude, longitude, accuracy, now()};
    emit positionChanged();
}

void SystemLocation::onPositionUpdated(const QGeoPositionInfo &info)
{
    // An invalid update is dropped silently and the previous fix stays.
    if (!info.isValid() || !info.coordinate().isValid())
        return;
    std::optional<double> accuracy;
    // Without the attribute the accuracy stays empty, which keeps "unknown" apart from a radius of
    // 0.
    if (info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy))
        accuracy = info.attribute(QGeoPositionInfo::HorizontalAccuracy);
    storeFix(info.coordinate().latitude(), info.coordinate().longitude(), accuracy);
}

QString SystemLocation::errorSentence(int code)
{
    switch (code) {
    case QGeoPositionInfoSource::AccessError:
        return QStringLiteral("Location is off for desktop apps. Turn it on in Settings \u25b8 Privacy & security "
                              "\u25b8 Location.");
    case QGeoPositionInfoSource::ClosedError: return QStringLiteral("The location service closed. Try again.");
    // The empty text is what makes reportError stay silent for this code.
    case QGeoPositionInfoSource::NoError: return {};
    case QGeoPositionInfoSource::UpdateTimeoutError:
        return QStringLiteral("The computer could not work out where it is. Try again, or connect a receiver.");
    default: return QStringLiteral("The computer's location service is not available.");
    }
}

void SystemLocation::reportError(int code)
{
    const QString why = errorSentence(code);
    if (!why.isEmpty())
        emit failed(why);
}

} // namespace vesk::gnss
