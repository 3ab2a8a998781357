/*
 * Connects serial ports, timers and recorded logs to one feed and reports the results as signals.
 * connectPort opens the port at a given rate, or tries each rate for one dwell period and then
 * opens the port at the rate found. A replay cuts a log into epochs and hands them out on a timer.
 * Live bytes and replayed epochs both pass through feedBytes, so fixes, state changes and stale
 * warnings work alike for both. Both ways of starting call disconnect first, because the feed
 * ignores beginConnect while an earlier connection stands.
 */
#include "gnss/GnssLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/AsciiText.h"
#include "gnss/NmeaSentence.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>

#include <span>

namespace vesk::gnss {

namespace {

// The span only borrows the bytes, so the array must stay alive and unchanged while the span is in
// use.
std::span<const char> asSpan(const QByteArray &bytes) { return {bytes.constData(), static_cast<size_t>(bytes.size())}; }

QString fromStd(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

// The receiver's time field of a sentence that carries one (GGA, RMC, GNS
// and ZDA field 1, GLL field 5); empty for every other line. Only the head
// of the line is split, so a huge line costs no more than its bytes.
QByteArray replayEpochKey(const QByteArray &line)
{
    const auto sentence = gnss::readNmeaSentenceHead(std::string_view(line.constData(), line.size()), false, 6);
    if (!sentence || sentence->proprietary || sentence->type.size() != 3)
        return {};
    size_t index = 0;
    const std::string &type = sentence->type;
    if (type == "GGA" || type == "RMC" || type == "GNS" || type == "ZDA")
        index = 1;
    else if (type == "GLL")
        index = 5;
    else
        return {};
    // A line that ends before its time field has no key, so replayLog leaves it in the current
    // epoch.
    if (index >= sentence->fields.size())
        return {};
    const std::string &field = sentence->fields[index];
    return QByteArray(field.data(), static_cast<qsizetype>(field.size()));
}

GnssLink::GnssLink(const base::Clock &clock, QObject *parent) : QObject(parent), m_clock(&clock)
{
    // The timers are children of this object and are deleted with it. Only the dwell timer is
    // single-shot, since each probed rate starts it anew; the other two repeat until stopped.
    m_staleTimer = new QTimer(this);
    m_staleTimer->setInterval(kStaleCheckMs);
    connect(m_staleTimer, &QTimer::timeout, this, &GnssLink::staleTick);
    m_dwellTimer = new QTimer(this);
    m_dwellTimer->setSingleShot(true);
    connect(m_dwellTimer, &QTimer::timeout, this, &GnssLink::dwellEnded);
    m_replayTimer = new QTimer(this);
    m_replayTimer->setInterval(kReplayStepMs);
    connect(m_replayTimer, &QTimer::timeout, this, &GnssLink::replayTick);
}

GnssLink::~GnssLink() = default;

qint64 GnssLink::now() const { return m_clock->wallMs(); }

QString GnssLink::portEntry(const QString &name, const QString &description, const QString &manufacturer)
{
    QString text = description;
    if (!manufacturer.isEmpty() && !description.contains(manufacturer))
        text += QStringLiteral(" (%1)").arg(manufacturer);
    if (text.isEmpty())
        return name;
    return QStringLiteral("%1  \u00b7  %2").arg(name, text);
}

QStringList GnssLink::portList()
{
    QStringList entries;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        entries << portEntry(info.portName(), info.description(), info.manufacturer());
    return entries;
}

bool GnssLink::isActive() const
{
    // The probe counts by itself because no port is open between two rates. The feed's flag keeps
    // the link active after a lost port or a finished replay, until disconnect is called.
    return m_probe.has_value() || m_port != nullptr || m_replayTimer->isActive() || m_feed.connected();
}

std::optional<qint64> GnssLink::fixAgeMs() const
{
    if (!m_feed.hasFix())
        return std::nullopt;
    return now() - m_feed.lastFixAt();
}

void GnssLink::connectPort(const QString &port, int baud)
{
    // This also ends a search or replay in progress and frees the port, which may be the very one
    // about to be opened.
    disconnect();
    if (baud > 0) {
        openPort(port, baud);
        return;
    }
    m_searchPort = port;
    m_probe.emplace();
    // Six rates at 2.5 s each make a full search last about 15 s; rates that fail to open take no
    // dwell time.
    emit message(QStringLiteral("Finding the baud rate on %1 \u2014 %2 rates, %3 s each.")
                     .arg(port)
                     .arg(m_probe->rates().size())
                     .arg(QLocale::c().toString(kDwellMs / 1000.0, 'g', QLocale::FloatingPointShortest)));
    probeNextRate();
}

void GnssLink::openPort(const QString &port, int baud)
{
    m_label = QStringLiteral("%1 @ %2 baud").arg(port).arg(baud);
    // The feed enters Connecting before the port is opened, so a failed open can move it on to
    // Error through abort, which also drops the parser and leaves the feed ready for another try.
    m_feed.beginConnect(now());
    auto *serial = new QSerialPort(port, this);
    serial->setBaudRate(baud, QSerialPort::AllDirections);
    serial->setDataBits(QSerialPort::Data8);
    serial->setParity(QSerialPort::NoParity);
    serial->setStopBits(QSerialPort::OneStop);
    serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!serial->open(QIODevice::ReadOnly)) {
        const QString why = serial->errorString();
        serial->deleteLater();
        m_feed.abort(why.toStdString());
        emit message(QStringLiteral("Could not open %1: %2").arg(port, why));
        emit stateChanged();
        return;
    }
    // Set only after a successful open, so a failed one leaves no port behind and isActive stays
    // false.
    m_port = serial;
    // A port that was dropped lives on until its deferred deletion. Comparing it with m_port keeps
    // a late signal of the old port from feeding bytes into a newer connection.
    connect(serial, &QSerialPort::readyRead, this, [this, serial] {
        if (serial == m_port)
            feedBytes(serial->readAll());
    });
    // Connected after the open, whose failure is already handled above; otherwise it would be
    // reported twice.
    connect(serial, &QSerialPort::errorOccurred, this, [this, serial](QSerialPort::SerialPortError error) {
        if (serial == m_port)
            handlePortError(error);
    });
    m_feed.markConnected(now());
    m_staleTimer->start();
    emit message(QStringLiteral("Receiver connected: %1").arg(m_label));
    emit stateChanged();
}

void GnssLink::probeNextRate()
{
    // A call queued after a failed open can arrive when disconnect has already dropped the probe.
    if (!m_probe)
        return;
    const auto rate = m_probe->currentRate();
    if (!rate) {
        finishSearch();
        return;
    }
    const int total = static_cast<int>(m_probe->rates().size());
    // The attempts made so far plus one give the position: with two recorded, the text says 3 of
    // 6.
    m_searchStatus =
        QStringLiteral("Finding the baud rate: %1 (%2 of %3)").arg(*rate).arg(m_probe->attempts().size() + 1).arg(total);
    emit stateChanged();
    auto *serial = new QSerialPort(m_searchPort, this);
    serial->setBaudRate(*rate, QSerialPort::AllDirections);
    // Stored before the open so that releaseProbePort cleans up after a failure as well as after a
    // full dwell.
    m_probePort = serial;
    if (!serial->open(QIODevice::ReadOnly)) {
        emit message(QStringLiteral("  %1 baud: could not open (%2)").arg(*rate).arg(serial->errorString()));
        releaseProbePort();
        m_probe->recordOpenFailure();
        // The next try goes through the event loop instead of a direct call, so a port that fails
        // at every rate does not nest calls and the interface can refresh in between.
        QTimer::singleShot(0, this, &GnssLink::probeNextRate);
        return;
    }
    // Each rate starts with a fresh counter and parser, so a half line read at one rate cannot run
    // into the next.
    m_counter.emplace();
    connect(serial, &QSerialPort::readyRead, this, [this, serial] {
        if (m_counter && serial == m_probePort) {
            const QByteArray bytes = serial->readAll();
            m_counter->feed(asSpan(bytes));
        }
    });
    m_dwellTimer->start(kDwellMs);
}

void GnssLink::releaseProbePort()
{
    if (!m_probePort)
        return;
    m_probePort->close();
    m_probePort->deleteLater();
    m_probePort = nullptr;
}

void GnssLink::dwellEnded()
{
    if (!m_probe || !m_counter)
        return;
    // The port must be closed before the next rate, or openPort at the end of the search, opens
    // the same port again.
    releaseProbePort();
    // The counter is 64 bits wide and record takes an int, so larger counts are held at INT_MAX
    // instead of wrapping.
    m_probe->record(static_cast<int>(std::min<uint64_t>(m_counter->sentences, INT_MAX)), m_counter->bytes);
    m_counter.reset();
    probeNextRate();
}

void GnssLink::finishSearch()
{
    // The verdict is a copy, so it outlives the probe, which is dropped at once to mark the search
    // as ended.
    const auto verdict = m_probe->verdict();
    m_probe.reset();
    m_searchStatus.clear();
    for (const auto &attempt : verdict.attempts)
        if (!attempt.openFailed)
            emit message(QStringLiteral("  %1 baud: %2 sentences in %3 bytes")
                             .arg(attempt.rate)
                             .arg(attempt.sentences)
                             .arg(attempt.bytes));
    const QString port = m_searchPort;
    if (verdict.kind == 0) {
        emit message(QStringLiteral("Found NMEA at %1 baud.").arg(*verdict.rate));
        openPort(port, *verdict.rate);
    } else if (verdict.kind == 1) {
        // No connection was begun during the search; abort serves here to put the feed into Error
        // with a reason that can be read from it.
        m_feed.abort("bytes arrive but never parse as NMEA");
        emit message(QStringLiteral("%1 is sending data, but it never parsed as NMEA at any common rate. The receiver "
                                    "may be set to another rate, or to a binary protocol (UBX, SiRF) \u2014 set it to "
                                    "NMEA output with the maker's tool.")
                         .arg(port));
        emit stateChanged();
    } else {
        m_feed.abort("no data at any rate");
        emit message(QStringLiteral("Nothing arrived on %1 at any rate. Check that it is the receiver's port, that the "
                                    "receiver is powered, and \u2014 for Bluetooth \u2014 that it is paired and "
                                    "switched on.")
                         .arg(port));
        emit stateChanged();
    }
}

void GnssLink::feedBytes(const QByteArray &bytes)
{
    // The state is compared around the call because many reads change nothing. The first fix, or
    // one after a silence, turns the feed Live and sends both signals; later fixes send only
    // positionChanged.
    const auto before = m_feed.state();
    if (auto fix = m_feed.feed(asSpan(bytes), now())) {
        m_lastFix = std::move(fix);
        emit positionChanged();
    }
    if (m_feed.state() != before)
        emit stateChanged();
}

void GnssLink::handlePortError(int error)
{
    // QSerialPort also emits this signal with NoError when its error is cleared, which is not a
    // failure.
    if (error == QSerialPort::NoError || !m_port)
        return;
    // The text is taken first, while the port is still open and its last error stands.
    const QString why = m_port->errorString();
    m_feed.fail(why.toStdString());
    emit message(QStringLiteral("Receiver: %1").arg(why));
    // A device that went away: Qt reports an unplugged port as a resource
    // error, and a hung-up terminal on Linux as a read error that would
    // repeat for ever. Either way the port is closed and reported once.
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
        QSerialPort *port = m_port;
        // Cleared before close, so that signals sent while closing fail the comparison in the
        // handlers and do not come back here.
        m_port = nullptr;
        port->close();
        port->deleteLater();
        m_label += QStringLiteral(" (port lost)");
    }
    emit stateChanged();
}

void GnssLink::staleTick()
{
    const auto warning = m_feed.checkStale(now());
    if (!warning)
        return;
    // Whole seconds, rounded down: an age of 12900 ms is shown as 12 s.
    const qint64 seconds = warning->ageMs ? *warning->ageMs / 1000 : 0;
    emit message(QStringLiteral("%1 (%2 s without one).").arg(fromStd(warning->text)).arg(seconds));
    emit stateChanged();
}

// Ends a replay as well as a live port, since both are sources of the same feed. The stale timer
// and the feed are left to the caller.
void GnssLink::closePort()
{
    if (m_port) {
        QSerialPort *port = m_port;
        m_port = nullptr;
        port->close();
        port->deleteLater();
    }
    m_replayTimer->stop();
    m_replayEpochs.clear();
    m_replayPosition = 0;
}

void GnssLink::disconnect()
{
    // Read before the teardown, which clears everything isActive looks at.
    const bool wasActive = isActive();
    m_dwellTimer->stop();
    releaseProbePort();
    m_probe.reset();
    m_counter.reset();
    m_searchStatus.clear();
    closePort();
    m_staleTimer->stop();
    // Dropping the parser here is what lets the next beginConnect take effect, and it keeps old
    // coordinates out of the next connection.
    m_feed.stop();
    m_lastFix.reset();
    m_label.clear();
    if (wasActive)
        emit message(QStringLiteral("Receiver disconnected; its last fix is forgotten."));
    emit stateChanged();
}

base::Status GnssLink::replayLog(const QString &path)
{
    disconnect();
    // Only a regular file is read: a pipe or a device would block the read
    // (its size is 0 and a read waits for a writer), and a folder has no
    // sentences. The file is opened without waiting and then looked at, so
    // a pipe put in its place meanwhile is refused too.
    QFile file(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file.open(QIODevice::ReadOnly); // for the system's own error text
        return base::Status::failure(file.errorString().toStdString());
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return base::Status::failure(QStringLiteral("%1 is not a regular file; only a recorded log file can be replayed")
                                         .arg(QFileInfo(path).fileName())
                                         .toStdString());
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // With AutoCloseHandle the file object owns the descriptor once this succeeds, so the later
    // returns need no close; only a failure here must close it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return base::Status::failure(file.errorString().toStdString());
    }
    if (file.size() > kMaxReplayBytes) {
        return base::Status::failure(
            QStringLiteral("the file is larger than %1 MB").arg(kMaxReplayBytes / (1024 * 1024)).toStdString());
    }
    // The file may grow after its size was checked. Asking for one byte more than the limit shows
    // this without reading on through an endless file.
    const QByteArray data = file.read(kMaxReplayBytes + 1);
    if (data.size() > kMaxReplayBytes) {
        return base::Status::failure(
            QStringLiteral("the file is larger than %1 MB").arg(kMaxReplayBytes / (1024 * 1024)).toStdString());
    }
    std::vector<QByteArray> epochs;
    QByteArray buffer;
    QByteArray previousKey;
    bool sawSentence = false;
    qsizetype start = 0;
    // The last line may lack a line break; end then becomes the data size and start passes it,
    // which ends the loop. A file that ends in a line break gives one last empty piece, which is
    // skipped.
    while (start <= data.size()) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            end = data.size();
        const std::string_view piece =
            base::trimAscii(std::string_view(data.constData() + start, static_cast<size_t>(end - start)));
        start = end + 1;
        if (piece.empty())
            continue;
        const QByteArray line(piece.data(), static_cast<qsizetype>(piece.size()));
        const QByteArray key = replayEpochKey(line);
        // A new epoch starts when the time text changes. GGA 120000, RMC 120000, GSA, GGA 120001
        // gives one epoch of three lines and opens a second. Lines without a key join the epoch in
        // progress.
        if (!key.isEmpty() && !previousKey.isEmpty() && key != previousKey && !buffer.isEmpty()) {
            epochs.push_back(std::move(buffer));
            buffer = QByteArray();
        }
        if (!key.isEmpty())
            previousKey = key;
        // Trimming removed the line end, and the parser completes a line only at one. Without it
        // the last sentence of an epoch would wait for the next tick.
        buffer += line;
        buffer += "\r\n";
        if (line.startsWith('$') || line.startsWith('!'))
            sawSentence = true;
    }
    if (!buffer.isEmpty())
        epochs.push_back(std::move(buffer));
    if (!sawSentence) {
        return base::Status::failure("no NMEA sentence in the file");
    }
    m_replayEpochs = std::move(epochs);
    m_replayPosition = 0;
    const QString name = QFileInfo(path).fileName();
    m_label = QStringLiteral("replay: %1").arg(name);
    m_feed.beginConnect(now());
    m_feed.markConnected(now());
    m_staleTimer->start();
    emit message(QStringLiteral("Replaying %1 \u2014 %2 epochs, one per second.").arg(name).arg(m_replayEpochs.size()));
    // The first epoch is played at once instead of after a second. A sentence was found above, so
    // there is at least one epoch and this call cannot reach the end branch.
    replayTick();
    m_replayTimer->start();
    emit stateChanged();
    return {};
}

void GnssLink::replayTick()
{
    if (m_replayPosition < m_replayEpochs.size()) {
        // Copied, and the position advanced, before it is fed: a slot on positionChanged may call
        // disconnect, which clears the list while the bytes are still in use.
        const QByteArray epoch = m_replayEpochs[m_replayPosition++];
        feedBytes(epoch);
        return;
    }
    // Only the replay timer stops. The feed stays connected and the last fix stays readable, so
    // the stale check reports the silence once the fix is more than 12 s old.
    m_replayTimer->stop();
    emit message(QStringLiteral("Replay reached the end of the log."));
    emit stateChanged();
}

} // namespace vesk::gnss
