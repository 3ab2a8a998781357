#pragma once

// A GNSS receiver on a serial port (USB, or Bluetooth seen as a serial port)
// as the program's own position: ports listed, the baud rate given or found
// by probing six common rates, NMEA read through one receiver feed, stale
// warnings, and recorded NMEA logs replayed as if a receiver were there.
// GUI thread only. Ports are opened read-only; nothing is ever written to a
// receiver.

#include "base/Clock.h"
#include "base/Result.h"
#include "gnss/ExternalFeed.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QSerialPort;
class QTimer;

namespace vesk::gnss {

class GnssLink : public QObject {
    Q_OBJECT
public:
    static constexpr int kStaleCheckMs = 2000;
    static constexpr int kDwellMs = 2500;
    static constexpr int kReplayStepMs = 1000;
    // Replay files larger than this are refused (about two days of 1 Hz
    // logging); the whole file is held in memory while it plays.
    static constexpr qint64 kMaxReplayBytes = 64LL * 1024 * 1024;

    // The clock dates fixes and finds a quiet feed; it outlives the link.
    explicit GnssLink(const base::Clock &clock = base::systemClock(), QObject *parent = nullptr);
    ~GnssLink() override;

    // One entry per serial port: the port name, then "  ·  " and its
    // description (and maker) when it has one.
    static QStringList portList();
    // The list entry of one port.
    static QString portEntry(const QString &name, const QString &description, const QString &manufacturer);

    // Ends whatever ran; a positive rate opens the port at it, zero or less
    // searches for the rate.
    void connectPort(const QString &port, int baud);
    void disconnect();
    bool isActive() const;
    std::optional<qint64> fixAgeMs() const;
    // Loads and starts a replay; a failure says why.
    base::Status replayLog(const QString &path);

    const std::optional<gnss::Fix> &fix() const { return m_lastFix; }
    const QString &label() const { return m_label; }
    const QString &searchStatus() const { return m_searchStatus; }
    const gnss::ExternalFeed &feed() const { return m_feed; }

signals:
    void positionChanged();
    void stateChanged();
    void message(const QString &line);

private:
    qint64 now() const;
    void openPort(const QString &port, int baud);
    void probeNextRate();
    void dwellEnded();
    void finishSearch();
    void feedBytes(const QByteArray &bytes);
    void handlePortError(int error);
    void staleTick();
    void replayTick();
    void closePort();
    void releaseProbePort();

    gnss::ExternalFeed m_feed{true};
    std::optional<gnss::Fix> m_lastFix;
    QString m_label;
    QTimer *m_staleTimer = nullptr;
    QSerialPort *m_port = nullptr;
    std::optional<gnss::BaudProbe> m_probe;
    std::optional<gnss::ProbeCounter> m_counter;
    QSerialPort *m_probePort = nullptr;
    QTimer *m_dwellTimer = nullptr;
    QString m_searchPort;
    QString m_searchStatus;
    QTimer *m_replayTimer = nullptr;
    std::vector<QByteArray> m_replayEpochs;
    size_t m_replayPosition = 0;
    const base::Clock *m_clock;
};

} // namespace vesk::gnss
