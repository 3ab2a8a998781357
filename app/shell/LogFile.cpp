/*
 * Sends Qt's log messages to a text file and folds quick repeats of one message into a count. Each
 * message passes the fault hook first, then the deduplicator if it is a warning or worse, then the
 * report hook, and last the handler that was installed before. Debug and info messages skip the
 * file but still reach the hooks and the earlier handler. The repeat state is shared between
 * threads, so the functions that touch it do so under one mutex.
 */
#include "app/shell/LogFile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace vesk::app::shell {
namespace {

constexpr qint64 kRepeatWindowMs = 10000;
constexpr qint64 kMaxLogBytes = 2097152;

// The clock installLogFile was given; the machine's until then.
std::atomic<const vesk::base::Clock *> logClock{nullptr};

// Messages logged before installLogFile has run fall back to the system clock.
const vesk::base::Clock &clock()
{
    const vesk::base::Clock *given = logClock.load();
    return given ? *given : vesk::base::systemClock();
}
std::atomic<void (*)(const QString &)> faultFeedHook{nullptr};
std::atomic<void (*)(QtMsgType, const QString &)> reportMessageHook{nullptr};

// The last written message and how many repeats of it have been held back since. Guarded by
// logMutex.
struct LogRepeatState {
    QString lastText;
    QtMsgType lastType = QtDebugMsg;
    int repeatCount = 0;
    bool sinceWriteValid = false;
    qint64 sinceWrite = 0; // monotonic time of the last written line
};

std::mutex &logMutex()
{
    static auto *mutex = new std::mutex; // never destroyed: messages may come during exit
    return *mutex;
}

LogRepeatState &repeatState()
{
    static auto *state = new LogRepeatState;
    return *state;
}

QtMessageHandler previousHandler = nullptr;

// Caller holds logMutex.
void flushRepeatSummary()
{
    auto &s = repeatState();
    // The summary carries the type of the message it counts, and resetting the count lets a second
    // flush write nothing.
    if (s.repeatCount > 0) {
        writeLogLine(s.lastType, QStringLiteral("(last message repeated %1 more times)").arg(s.repeatCount));
        s.repeatCount = 0;
    }
}

} // namespace

QString logFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("veskgis.log"));
}

const char *logTypeName(int type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    case QtInfoMsg: return "info";
    default: return "message";
    }
}

// Opens and closes the file for each line; when it cannot be opened, the line is dropped silently.
void writeLogLine(QtMsgType type, const QString &text)
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    // Built by concatenation so a "%1" inside the text is written as it stands.
    QByteArray line = QDateTime::fromMSecsSinceEpoch(clock().wallMs(), Qt::UTC).toString(Qt::ISODate).toUtf8();
    line += ' ';
    line += logTypeName(type);
    line += ' ';
    line += text.toUtf8();
    line += '\n';
    file.write(line);
    file.close();
}

bool logDeduplicate(QtMsgType type, const QString &text)
{
    std::lock_guard lock(logMutex());
    auto &s = repeatState();
    const qint64 now = clock().steadyMs();
    // The window runs from the last written line, and repeats do not extend it. With a line
    // written at 0 ms, repeats at 3000 and 9999 are counted; one at 10000 writes the summary for 2
    // repeats and then the text again.
    if (s.sinceWriteValid && type == s.lastType && text == s.lastText && now - s.sinceWrite < kRepeatWindowMs) {
        ++s.repeatCount;
        return false;
    }
    flushRepeatSummary();
    writeLogLine(type, text);
    s.lastText = text;
    s.lastType = type;
    s.sinceWrite = now;
    s.sinceWriteValid = true;
    return true;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (auto feed = faultFeedHook.load())
        feed(text);
    bool written = true;
    if (type != QtDebugMsg && type != QtInfoMsg)
        written = logDeduplicate(type, text);
    if (auto hook = reportMessageHook.load())
        hook(type, text);
    // Held-back repeats are kept from the earlier handler too, except a fatal message, which must
    // get through even when it repeats.
    if (previousHandler && (written || type == QtFatalMsg))
        previousHandler(type, context, text);
}

// Registered twice by installLogFile, so it has to bear a second call: the count is then 0 and the
// same handler is simply set again.
void restoreMessageHandler()
{
    {
        std::lock_guard lock(logMutex());
        flushRepeatSummary();
    }
    qInstallMessageHandler(previousHandler);
}

void installLogFile(const vesk::base::Clock &clockToUse)
{
    logClock.store(&clockToUse);
    const QString path = logFilePath();
    const QFileInfo info(path);
    // The size is checked only here, at the start, so a long run can still grow the file past the
    // limit.
    if (info.exists() && info.size() > kMaxLogBytes)
        QFile::remove(path);
    previousHandler = qInstallMessageHandler(logMessageHandler);
    std::atexit([] { restoreMessageHandler(); });
    qAddPostRoutine([] { restoreMessageHandler(); });
}

namespace logging {

void setMessageHooks(void (*faultFeed)(const QString &), void (*reportHook)(QtMsgType, const QString &))
{
    faultFeedHook = faultFeed;
    reportMessageHook = reportHook;
}

void resetRepeatState()
{
    std::lock_guard lock(logMutex());
    repeatState() = LogRepeatState{};
}

} // namespace logging
} // namespace vesk::app::shell
